/*
 * Builds a backup archive from a scrubbed database copy and the "vrm" folder, and puts it in place
 * by renaming a finished temporary file. export_backup picks folder and name, build_backup_zip
 * makes the copy and supplies the callback that fills the archive, and write_archive_then_rename
 * owns the temporary file around that callback. Folders are walked recursively with one shared
 * Walk, which carries the writer, the options, the excluded file ids and the folders currently
 * open. Cleanup hangs on guards, so the order in which they are declared matters.
 */
#include "backup/export.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/core.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

#include "backup/export_dir.h"
#include "backup/temp_files.h"
#include "base/fd.h"
#include "base/files.h"
#include "base/kill_point.h"
#include "base/log.h"
#include "base/path_exists.h"
#include "base/random.h"
#include "base/text.h"
#include "base/time.h"
#include "db/snapshot.h"
#include "release_hygiene/scrub.h"

namespace mirelo {
namespace fs = std::filesystem;

namespace {

// "Stripping" `base` from `path` component by component, each component as text.
std::expected<std::string, std::string> entry_name(const fs::path& base, const fs::path& path) {
  // Base "/data" and path "/data/vrm/a" give "vrm/a"; equal paths give an empty name. Comparing
  // whole components keeps "/data" from matching "/database".
  auto b = base.begin();
  auto p = path.begin();
  for (; b != base.end(); ++b, ++p) {
    if (p == path.end() || *p != *b) return std::unexpected(std::string("prefix not found"));
  }
  std::string name;
  for (; p != path.end(); ++p) {
    if (!name.empty()) name += '/';
    name += path_text_lossy(*p);
  }
  return name;
}


// Device and inode identify a file whatever it is called, so a hard link under another name
// compares equal. A path that cannot be examined gives nullopt.
std::optional<FileId> file_id(const fs::path& p) {
  struct stat st{};
  if (::lstat(p.c_str(), &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

bool contains(std::span<const FileId> ids, const FileId& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

void log_skipped_link(const fs::path& path) { log_info("backup", "跳过符号链接: {}", path.string()); }

std::string zip_error_text(const ZipWriteError& error, const fs::path& source, const std::string& name) {
  switch (error.step) {
    case ZipStep::open_source:
      return fmt::format("打开文件 {} 失败: {}", source.string(), error.text);
    case ZipStep::start_entry:
      return fmt::format("zip 写入条目 {} 失败: {}", name, error.text);
    case ZipStep::write_data:
      break;
  }
  return fmt::format("zip 流式写入 {} 失败: {}", name, error.text);
}

// Shared by all levels of one walk. It holds references and a span, so the writer, the options and
// the ids must outlive it.
struct Walk {
  ZipWriter& writer;
  const ZipEntryOptions& options;
  std::span<const FileId> never_add;
  TempFileNames temp_names{fs::path(kDbFileName).stem().string()};
  std::vector<FileId> on_path;  // the folders on the way down: a bind mount can make a loop
};

// Every open here is relative to the folder's own descriptor and follows no
// link, so a name swapped for a link while the walk runs leads nowhere else.
std::expected<void, std::string> add_dir(Walk& w, int dir_fd, const fs::path& dir, const std::string& prefix) {
  // The listing takes over its descriptor and closes it at the end. A duplicate is handed over so
  // that dir_fd stays the caller's and remains usable for the relative calls below.
  UniqueFd list_fd(::dup(dir_fd));
  DIR* listing = list_fd.valid() ? ::fdopendir(list_fd.get()) : nullptr;
  if (listing == nullptr)
    return std::unexpected(fmt::format("读取目录 {} 失败: {}", dir.string(), errno_text(errno)));
  list_fd.release();  // now the listing's
  struct Closer {
    DIR* d;
    ~Closer() { ::closedir(d); }
  } closer{listing};

  for (;;) {
    // A null from readdir means either the end or a failure; clearing errno first is what tells
    // them apart.
    errno = 0;
    const dirent* e = ::readdir(listing);
    if (e == nullptr) {
      if (errno != 0) return std::unexpected(fmt::format("枚举目录项失败: {}", errno_text(errno)));
      return {};
    }
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    const fs::path path = dir / name;
    const std::string entry = prefix + path_text_lossy(fs::path(name));

    struct stat st{};
    if (::fstatat(dir_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
    if (S_ISLNK(st.st_mode)) {
      log_skipped_link(path);
    } else if (S_ISDIR(st.st_mode)) {
      UniqueFd sub(::openat(dir_fd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
      if (!sub.valid() && errno == ELOOP) {
        log_skipped_link(path);
        continue;
      }
      if (!sub.valid() || ::fstat(sub.get(), &st) != 0)
        return std::unexpected(fmt::format("读取目录 {} 失败: {}", path.string(), errno_text(errno)));
      // Taken from the opened descriptor, so it names the folder that will really be walked, even
      // if the name was replaced after the first stat.
      const FileId id{st.st_dev, st.st_ino};
      // Entering a folder that is already on the way down would never end. The same folder reached
      // again through a sibling is not on the path by then and is added normally.
      if (contains(w.on_path, id)) continue;
      if (auto r = zip_writer_add_dir(w.writer, entry + "/", w.options); !r)
        return std::unexpected(fmt::format("zip 写入目录 {} 失败: {}", entry, r.error().text));
      w.on_path.push_back(id);
      auto r = add_dir(w, sub.get(), path, entry + "/");
      // Popped before the result is looked at, so the list again holds just the folders leading to
      // this one.
      w.on_path.pop_back();
      if (!r) return r;
    } else if (S_ISREG(st.st_mode)) {
      if (w.temp_names.in_any(name)) {
        log_info("backup", "跳过临时文件: {}", path.string());
        continue;
      }
      // The name may have become a pipe since the stat, and a plain open would then wait for a
      // writer. O_NONBLOCK returns at once, and the second type check below drops whatever is not
      // a regular file.
      UniqueFd file(::openat(dir_fd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
      if (!file.valid() && errno == ELOOP) {
        log_skipped_link(path);
        continue;
      }
      if (!file.valid() || ::fstat(file.get(), &st) != 0)
        return std::unexpected(fmt::format("打开文件 {} 失败: {}", path.string(), errno_text(errno)));
      if (!S_ISREG(st.st_mode)) continue;  // changed into something else meanwhile
      // Compares the file actually opened, so a hard link to the live database is caught under any
      // name.
      if (contains(w.never_add, FileId{st.st_dev, st.st_ino})) {
        log_info("backup", "跳过数据库文件或正在写入的备份: {}", path.string());
        continue;
      }
      if (auto r = zip_writer_add_fd(w.writer, entry, file.get(), w.options); !r)
        return std::unexpected(zip_error_text(r.error(), path, entry));
    }
    // Anything else (a pipe, a socket, a device) is skipped.
  }
}

// The target with its extension (text after the last dot of the file name)
// replaced by "{uuid}.tmp".
fs::path temp_archive_path(const fs::path& target) {
  // "a.zip" becomes "a.{uuid}.tmp" in the same folder. Staying there keeps both names in one
  // directory, so the rename does not have to cross file systems.
  fs::path temp = target;
  temp.replace_extension(new_uuid_v4() + ".tmp");
  return temp;
}

}  // namespace

std::expected<void, std::string> zip_add_file(ZipWriter& writer, const fs::path& source, const std::string& name,
                                              const ZipEntryOptions& options) {
  auto r = zip_writer_add_file(writer, name, source, options);
  if (r) return {};
  return std::unexpected(zip_error_text(r.error(), source, name));
}

std::expected<void, std::string> zip_add_dir(ZipWriter& writer, const fs::path& base, const fs::path& current,
                                             const ZipEntryOptions& options, std::span<const FileId> never_add) {
  auto prefix = entry_name(base, current);
  if (!prefix) return std::unexpected(fmt::format("路径转换失败: {}", prefix.error()));
  UniqueFd dir(::open(current.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st{};
  if (!dir.valid() || ::fstat(dir.get(), &st) != 0)
    return std::unexpected(fmt::format("读取目录 {} 失败: {}", current.string(), errno_text(errno)));
  Walk w{writer, options, never_add};
  // The starting folder goes on the path first, so a loop leading back to it is noticed as well.
  w.on_path.push_back({st.st_dev, st.st_ino});
  return add_dir(w, dir.get(), current, prefix->empty() ? std::string() : *prefix + "/");
}

std::expected<void, ArchiveError> write_archive_then_rename(const fs::path& data, const fs::path& target,
                                                            const ArchiveFill& fill) {
  const fs::path temp = temp_archive_path(target);
  // Noted first and dropped last: a kill in between leaves the note for the next
  // start, which then removes the temporary file wherever the user sent it.
  const UnfinishedArchiveNote note(data, temp);
  // The writer removes its file until it is finished; the guard covers the
  // finished file until the rename.
  TempDbGuard guard = temp_db_guard(temp, false);
  // Locals are destroyed in reverse order: on an early return first the writer goes, then the
  // guard, and the note last. Reordering these declarations could drop the note while the
  // temporary file still exists.
  auto writer = zip_writer_create(temp);
  if (!writer) return std::unexpected(ArchiveError{ArchiveStep::create, std::move(writer.error())});
  if (auto r = fill(*writer, temp); !r) return std::unexpected(ArchiveError{ArchiveStep::fill, std::move(r.error())});
  kill_point("archive_unfinished");
  if (auto r = zip_writer_finish(*writer); !r)
    return std::unexpected(ArchiveError{ArchiveStep::finish, std::move(r.error())});
  // Zero means success; any other value is the error number.
  if (int err = publish_rename(AT_FDCWD, temp, AT_FDCWD, target))
    return std::unexpected(ArchiveError{ArchiveStep::publish, errno_text(err)});
  // After the rename the temporary name is gone, so the guard has nothing left to remove.
  guard.disarm();
  return {};
}

std::expected<void, std::string> build_backup_zip(const fs::path& app_data, const fs::path& target) {
  const fs::path db = app_data / kDbFileName;
  if (!path_exists(db)) return std::unexpected(fmt::format("数据库文件不存在: {}", db.string()));

  // The copy passes the release hygiene inside snapshot_db and is scrubbed before
  // anything reads it; its guard removes it whatever happens below.
  const fs::path snapshot = app_data / fmt::format(".mirelo_snap_{}_{}.db", backup_timestamp(), new_uuid_v4());
  if (auto r = snapshot_db(db, snapshot); !r) return r;
  TempDbGuard snapshot_guard = temp_db_guard(snapshot, true);
  // A failed scrub ends the backup here, before an archive is even created, so a copy that was not
  // fully scrubbed is never packed.
  if (auto r = scrub_snapshot_secrets(snapshot); !r)
    return std::unexpected(fmt::format("数据库快照卫生处理失败: {}", r.error()));

  ZipEntryOptions options;
  options.level = 6;
  options.unix_mode = 0644;  // folder entries too: one set of options for every entry
  options.mtime = std::chrono::system_clock::to_time_t(now());

  auto written = write_archive_then_rename(
      app_data, target, [&](ZipWriter& writer, const fs::path& temp) -> std::expected<void, std::string> {
        if (auto r = zip_add_file(writer, snapshot, kDbFileName, options); !r) return r;

        // The database reaches the archive only as the scrubbed copy above, and the
        // archive never holds itself, whatever names they have in "vrm".
        std::vector<FileId> never_add;
        // The ids are collected inside the callback because the temporary archive has none until
        // the writer has created it. The "-wal" and "-shm" files need not exist; a path without an
        // id is left out.
        for (const fs::path& p : {db, fs::path(db.native() + "-wal"), fs::path(db.native() + "-shm"), temp})
          if (auto id = file_id(p)) never_add.push_back(*id);

        const fs::path vrm = app_data / "vrm";
        struct stat st{};
        // A missing "vrm" is no error: the archive then holds the database alone. The same goes
        // for a link, which is logged, and for anything else that is not a folder.
        const bool vrm_found = ::lstat(vrm.c_str(), &st) == 0;
        if (vrm_found && S_ISLNK(st.st_mode)) {
          log_skipped_link(vrm);
        } else if (vrm_found && S_ISDIR(st.st_mode)) {
          // The walk writes entries for the folders it finds below its start, not for the start
          // itself, so this one is added by hand.
          if (auto r = zip_writer_add_dir(writer, "vrm/", options); !r)
            return std::unexpected(fmt::format("zip 写入 vrm/ 目录失败: {}", r.error().text));
          if (auto r = zip_add_dir(writer, app_data, vrm, options, never_add); !r) return r;
        }
        return {};
      });
  if (written) return {};
  const std::string& text = written.error().text;
  switch (written.error().step) {
    case ArchiveStep::create:
      return std::unexpected(fmt::format("创建 zip 文件 {} 失败: {}", target.string(), text));
    case ArchiveStep::fill:
      // The callback has already worded its own failures, so the text passes through unchanged,
      // while the other steps get theirs here.
      return std::unexpected(text);
    case ArchiveStep::finish:
      return std::unexpected(fmt::format("完成 zip 写入失败: {}", text));
    case ArchiveStep::publish:
      break;
  }
  return std::unexpected(fmt::format("发布备份 zip 失败: {}", text));
}

std::expected<Json, std::string> export_backup(const AppDataDir& app_data,
                                               const std::optional<std::string>& target_path) {
  if (!app_data) return std::unexpected(fmt::format("无法获取应用数据目录: {}", app_data.error()));
  std::expected<fs::path, std::string> folder;
  // A target of nothing but white space counts as none given and selects the default folder. The
  // test alone trims; the text is passed on as received.
  if (target_path && !trim_ws(*target_path).empty()) {
    folder = validate_export_dir(*target_path, *app_data);
  } else {
    auto backups = ensure_backups_dir(*app_data);
    if (!backups) return std::unexpected(std::move(backups.error()));
    // The default folder goes through the same validation as one chosen by the user.
    folder = validate_export_dir(backups->native(), *app_data);
  }
  if (!folder) return std::unexpected(std::move(folder.error()));

  const fs::path archive = *folder / fmt::format("mirelo_backup_{}.zip", backup_timestamp());
  if (auto r = build_backup_zip(*app_data, archive); !r) return std::unexpected(std::move(r.error()));
  return Json(path_text_lossy(archive));
}

}  // namespace mirelo
