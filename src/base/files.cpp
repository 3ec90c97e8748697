/*
 * Reads whole regular files and replaces files by way of a synced temporary file and a rename,
 * turning failed system calls into the system's text. Both write entry points meet in
 * write_file_replacing_at, which writes, syncs, closes and then hands over to publish_rename, in
 * that order. The one piece of shared state is an atomic hook pointer that publish_rename reads
 * just before renaming. The writers do not sync the folder, so a caller that needs the new name to
 * survive a power cut calls sync_dir afterwards.
 */
#include "base/files.h"

#include <fcntl.h>
#include <fmt/core.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cerrno>
#include <cstring>

#include "base/fd.h"
#include "base/random.h"

namespace mirelo {

namespace fs = std::filesystem;

std::string errno_text(int err) { return std::strerror(err); }

namespace {

std::atomic<PublishHook> g_publish_hook{nullptr};

std::expected<void, std::string> sync_opened(const char* path, int flags) {
  UniqueFd fd(::open(path, flags | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(errno_text(errno));
  if (::fsync(fd.get()) != 0) return std::unexpected(errno_text(errno));
  return {};
}

}  // namespace

std::expected<std::string, std::string> read_regular_file(const fs::path& path, size_t max_bytes) {
  // c_str() ends at the first NUL, so without this check a different, shorter path would be
  // opened.
  if (path.native().find('\0') != std::string::npos) return std::unexpected(std::string("path contains a NUL byte"));
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(errno_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno_text(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("not a regular file"));

  std::string out;
  // The size from fstat is just a first guess, cut to the cap. A file reported as 0 bytes still
  // gets read: got equals out.size() at once, and the buffer grows by up to 65536 bytes.
  out.resize(std::min<size_t>(max_bytes, static_cast<size_t>(st.st_size)));
  size_t got = 0;
  for (;;) {
    if (got == out.size()) {
      // The file may have grown since fstat: keep reading up to the cap.
      if (got >= max_bytes) break;
      out.resize(std::min(max_bytes, got + 65536));
    }
    ssize_t n = ::read(fd.get(), out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_text(errno));
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  out.resize(got);
  return out;
}

std::expected<void, std::string> write_file_replacing(const fs::path& target, std::string_view bytes) {
  return write_file_replacing_at(AT_FDCWD, target, bytes);
}

std::expected<void, std::string> write_file_replacing_at(int dir_fd, const fs::path& target, std::string_view bytes) {
  // Not named after the target: a long target name plus a suffix could pass the
  // file-name limit.
  const fs::path temp = target.parent_path() / fmt::format(".{}.tmp", new_uuid_v4());
  UniqueFd fd(::openat(dir_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd.valid()) return std::unexpected(errno_text(errno));
  // err is passed by value, so errno is captured before the close and the unlink can overwrite it.
  auto fail = [&](int err) -> std::expected<void, std::string> {
    fd.reset();
    ::unlinkat(dir_fd, temp.c_str(), 0);
    return std::unexpected(errno_text(err));
  };
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    done += static_cast<size_t>(n);
  }
  // Synced before the rename, so the name never stands for a file whose bytes
  // did not reach the disk.
  if (::fsync(fd.get()) != 0) return fail(errno);
  // release() gives up ownership before the result is known. If close fails, the reset in fail()
  // then finds -1 and does not close the same number twice, which could hit a descriptor opened
  // meanwhile by another thread.
  if (::close(fd.release()) != 0) return fail(errno);
  if (int err = publish_rename(dir_fd, temp, dir_fd, target)) return fail(err);
  return {};
}

int publish_rename(int from_dir, const fs::path& temp, int to_dir, const fs::path& target) {
  if (PublishHook hook = g_publish_hook.load()) hook(temp);
  return ::renameat(from_dir, temp.c_str(), to_dir, target.c_str()) == 0 ? 0 : errno;
}

void set_publish_hook(PublishHook hook) { g_publish_hook.store(hook); }

std::expected<void, std::string> sync_file(const fs::path& path) { return sync_opened(path.c_str(), O_RDONLY); }

std::expected<void, std::string> sync_dir(const fs::path& dir) {
  return sync_opened(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY);
}

}  // namespace mirelo
