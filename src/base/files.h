// Whole-file reads of outside input, and writes that never leave a partial file.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace mirelo {

// The first `max_bytes` bytes of the regular file at `path` (links followed).
// Opened without blocking and checked on the open descriptor, so a folder, a
// pipe or a device is refused ("not a regular file") and never read from; a
// path with a NUL byte is refused too.  Other failures give the system's text.
// Callers that cap a file pass one byte more than the cap and compare.
std::expected<std::string, std::string> read_regular_file(const std::filesystem::path& path, size_t max_bytes);

// Writes `bytes` to a temporary file ".{uuid}.tmp" beside `target` (created
// with O_EXCL, so never through an existing name), syncs it and renames it to
// `target`, replacing that name (another hard link of a file there keeps its
// content).  On failure the temporary file is removed and an earlier `target` is
// left as it was; the error is the system's text.
std::expected<void, std::string> write_file_replacing(const std::filesystem::path& target, std::string_view bytes);

// The same with `target` relative to the folder descriptor `dir_fd`.
std::expected<void, std::string> write_file_replacing_at(int dir_fd, const std::filesystem::path& target,
                                                         std::string_view bytes);

// The rename that publishes a finished temporary file, relative to folder
// descriptors (AT_FDCWD for plain paths).  Returns 0 or the errno.  The publish
// hook runs just before it.
int publish_rename(int from_dir, const std::filesystem::path& temp, int to_dir, const std::filesystem::path& target);

// A hook every writer's publishing rename calls first, with the temporary file
// (a path, or a name in the writer's folder).  Tests install one that ends the
// process there, as a kill would; nothing else does.
using PublishHook = void (*)(const std::filesystem::path& temp);
void set_publish_hook(PublishHook hook);

// The system's text for an errno value.
std::string errno_text(int err);

// Flushes the file at `path` to the disk; the error is the system's text.
std::expected<void, std::string> sync_file(const std::filesystem::path& path);

// Flushes the folder's entries (names created, removed or renamed in it), so a
// later step may depend on them after a power cut.  An empty path is the current
// folder.
std::expected<void, std::string> sync_dir(const std::filesystem::path& dir);

}  // namespace mirelo
