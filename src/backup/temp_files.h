// The temporary files that snapshots, backup exports and imports write beside
// their results (each under a name with a fresh UUID, renamed or deleted when
// the work ends), and the start-up sweep that removes those a killed run left.
#pragma once

#include <filesystem>
#include <regex>
#include <string_view>

namespace mirelo {

// Where our code writes temporary files: the application-data folder (beside the
// database) or its "backups" folder.
enum class TempFolder { data, backups };

// Recognises the names our code gives temporary files in each folder; `stem` is
// the database file's stem ("mirelo").  The "-wal", "-shm" and "-journal"
// companions of a temporary database count too.  Names that merely look alike
// (no timestamp, no UUID, another prefix or ending) do not.
struct TempFileNames {
  explicit TempFileNames(std::string_view stem);
  bool in(TempFolder folder, std::string_view name) const;
  bool in_any(std::string_view name) const { return in(TempFolder::data, name) || in(TempFolder::backups, name); }

  std::regex data;
  std::regex backups;
};

// Removes the regular files with such names from the folder of the database
// `db` and from its "backups" folder, one log line each.  Runs at start-up before
// anything could be writing them.
void sweep_stale_temp_files(const std::filesystem::path& db);

}  // namespace mirelo
