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
// the data folder is touched by pattern.  Before that, each note of an archive
// being written (UnfinishedArchiveNote) has the one file it names removed, when
// that is still a regular file under the name of an unfinished archive; the note
// then goes with the sweep.  Runs at start-up before anything could be writing
// them.
void sweep_stale_temp_files(const std::filesystem::path& db);

// An archive may be written into a folder the user chose, which the start-up
// sweep never searches by pattern.  While it is being written, a note in the data
// folder, ".mirelo_archive_{uuid}.note", holds the absolute path of its temporary
// file, so the next start removes that one file should a kill leave it.  The
// note goes with this object: create it before the temporary file and let it end
// after the file is renamed or removed.
class UnfinishedArchiveNote {
 public:
  // A failure to write the note is logged and leaves none; the archive is
  // written all the same.
  UnfinishedArchiveNote(const std::filesystem::path& data, const std::filesystem::path& archive);
  ~UnfinishedArchiveNote();
  UnfinishedArchiveNote(const UnfinishedArchiveNote&) = delete;
  UnfinishedArchiveNote& operator=(const UnfinishedArchiveNote&) = delete;

 private:
  std::filesystem::path note_;  // empty: none written
};

}  // namespace mirelo
