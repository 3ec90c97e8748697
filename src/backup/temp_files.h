// The temporary files our writers put beside their results (each under a name
// with a timestamp or a fresh UUID, renamed or deleted when the work ends), and
// the start-up sweep that removes those a killed run left.
#pragma once

#include <array>
#include <filesystem>
#include <regex>
#include <string_view>

namespace mirelo {

// The folders of the application-data folder our writers put temporary files
// in: the data folder itself (beside the database) and its subfolders.
enum class TempFolder { data, backups, exports, rel_images, vrm, diagnostics, chat_images, moments };
inline constexpr std::size_t kTempFolderCount = 8;

// The folder's name under the data folder ("" for the data folder itself).
std::string_view temp_folder_name(TempFolder folder);

// Recognises the names our writers give temporary files in each folder; `stem`
// is the database file's stem ("mirelo").  The "-wal", "-shm" and "-journal"
// companions of a temporary database count too.  Names that merely look alike
// (no timestamp, no UUID, another prefix or ending) do not.
struct TempFileNames {
  explicit TempFileNames(std::string_view stem);
  bool in(TempFolder folder, std::string_view name) const;
  // In the folder of any writer (the backup's walk of "vrm" skips them all).
  bool in_any(std::string_view name) const;

  std::array<std::regex, kTempFolderCount> patterns;
};

// Removes the regular files with such names from the folder of the database
// `db` and from each of its subfolders above, one log line each.  A subfolder
// that is a link (or no folder) is left alone with one log line: nothing outside
// the data folder is touched.  Runs at start-up before anything could be writing
// them.
void sweep_stale_temp_files(const std::filesystem::path& db);

}  // namespace mirelo
