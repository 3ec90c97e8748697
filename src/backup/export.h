// Backup archives: a scrubbed copy of the database as "mirelo.db", then the pet
// models folder "vrm" with the folders and regular files in it.  The archive
// appears only through one final rename, complete or not at all.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "backup/app_data.h"
#include "base/json_value.h"
#include "base/zip.h"

namespace mirelo {

// Writes the archive for the application-data folder `app_data` to `target`
// (an existing file there is replaced).  The database copy holds no credential,
// account identity or private endpoint.  On failure nothing of the attempt remains
// and `target` is unchanged.
std::expected<void, std::string> build_backup_zip(const std::filesystem::path& app_data,
                                                  const std::filesystem::path& target);

// Writes a ZIP archive to `target` through a temporary file beside it: `fill`
// adds the entries, and the finished archive takes its name by one rename (an
// existing file there is replaced).  On any failure no file of the attempt
// remains and `target` is unchanged; after a kill the next start removes the
// temporary file by its note in the application-data folder `data`
// (UnfinishedArchiveNote).  The error names the step that failed,
// with the underlying text, so each caller words its own message.
enum class ArchiveStep { create, fill, finish, publish };
struct ArchiveError {
  ArchiveStep step;
  std::string text;
};
// `temp` is the temporary file being written (so a walk of folders can leave it out).
using ArchiveFill = std::function<std::expected<void, std::string>(ZipWriter& writer, const std::filesystem::path& temp)>;
std::expected<void, ArchiveError> write_archive_then_rename(const std::filesystem::path& data,
                                                            const std::filesystem::path& target,
                                                            const ArchiveFill& fill);

// Streams the file `source` into the archive as the entry `name`.
std::expected<void, std::string> zip_add_file(ZipWriter& writer, const std::filesystem::path& source,
                                              const std::string& name, const ZipEntryOptions& options);

// A file's identity on disk, the same under every name (hard links included).
struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const FileId&) const = default;
};

// Adds the contents of `current` depth first, in listing order, each entry named
// by its path relative to `base`.  Only real folders and regular files go in,
// opened one level at a time without following links: every symbolic link is
// skipped with a log line naming it, and so are the files in `never_add` (the
// live database, the archive being written) and our own temporary files.  Other
// entries (pipes, sockets, devices) are skipped.
std::expected<void, std::string> zip_add_dir(ZipWriter& writer, const std::filesystem::path& base,
                                             const std::filesystem::path& current, const ZipEntryOptions& options,
                                             std::span<const FileId> never_add = {});

// The `export_backup` command: writes "mirelo_backup_{timestamp}.zip" into the
// user's chosen folder `target_path` (when it is not blank) or into `backups`, and
// returns the archive's path as text.
std::expected<Json, std::string> export_backup(const AppDataDir& app_data,
                                               const std::optional<std::string>& target_path);

}  // namespace mirelo
