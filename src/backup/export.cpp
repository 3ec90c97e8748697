#include "backup/export.h"

#include <fmt/core.h>
#include <sys/stat.h>

#include <system_error>
#include <utility>
#include <vector>

#include "backup/export_dir.h"
#include "base/path_exists.h"
#include "base/random.h"
#include "base/text.h"
#include "base/time.h"
#include "db/snapshot.h"
#include "release_hygiene/scrub.h"

namespace mirelo {
namespace fs = std::filesystem;

namespace {

// The target with its extension (text after the last dot of the file name)
// replaced by "{uuid}.tmp".
fs::path temp_archive_path(const fs::path& target) {
  fs::path temp = target;
  temp.replace_extension(new_uuid_v4() + ".tmp");
  return temp;
}

struct DirId {
  dev_t dev;
  ino_t ino;
  bool operator==(const DirId&) const = default;
};

// "Stripping" `base` from `path` component by component, each component as text.
std::expected<std::string, std::string> entry_name(const fs::path& base, const fs::path& path) {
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

std::expected<void, std::string> add_dir(ZipWriter& writer, const fs::path& base, const fs::path& current,
                                         const ZipEntryOptions& options, std::vector<DirId>& on_path) {
  std::error_code ec;
  fs::directory_iterator it(current, ec);
  if (ec) return std::unexpected(fmt::format("读取目录 {} 失败: {}", current.string(), ec.message()));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path path = it->path();
    auto name = entry_name(base, path);
    if (!name) return std::unexpected(fmt::format("路径转换失败: {}", name.error()));

    // Links followed; an entry whose target cannot be read is neither kind and is skipped.
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      DirId id{st.st_dev, st.st_ino};
      bool cycle = false;
      for (const DirId& seen : on_path) cycle = cycle || seen == id;
      if (cycle) continue;
      std::string dir_name = *name + "/";
      if (auto r = zip_writer_add_dir(writer, dir_name, options); !r)
        return std::unexpected(fmt::format("zip 写入目录 {} 失败: {}", *name, r.error().text));
      on_path.push_back(id);
      auto r = add_dir(writer, base, path, options, on_path);
      on_path.pop_back();
      if (!r) return r;
    } else if (S_ISREG(st.st_mode)) {
      if (auto r = zip_add_file(writer, path, *name, options); !r) return r;
    }
  }
  // A failed step of the listing ends it (the iterator becomes the end) with `ec` set.
  if (ec) return std::unexpected(fmt::format("枚举目录项失败: {}", ec.message()));
  return {};
}

}  // namespace

std::expected<void, std::string> zip_add_file(ZipWriter& writer, const fs::path& source, const std::string& name,
                                              const ZipEntryOptions& options) {
  auto r = zip_writer_add_file(writer, name, source, options);
  if (r) return {};
  switch (r.error().step) {
    case ZipStep::open_source:
      return std::unexpected(fmt::format("打开文件 {} 失败: {}", source.string(), r.error().text));
    case ZipStep::start_entry:
      return std::unexpected(fmt::format("zip 写入条目 {} 失败: {}", name, r.error().text));
    case ZipStep::write_data:
      break;
  }
  return std::unexpected(fmt::format("zip 流式写入 {} 失败: {}", name, r.error().text));
}

std::expected<void, std::string> zip_add_dir(ZipWriter& writer, const fs::path& base, const fs::path& current,
                                             const ZipEntryOptions& options) {
  std::vector<DirId> on_path;
  struct stat st{};
  if (::stat(current.c_str(), &st) == 0) on_path.push_back({st.st_dev, st.st_ino});
  return add_dir(writer, base, current, options, on_path);
}

std::expected<void, ArchiveError> write_archive_then_rename(const fs::path& target, const ArchiveFill& fill) {
  const fs::path temp = temp_archive_path(target);
  // The writer removes its file until it is finished; the guard covers the
  // finished file until the rename.
  TempDbGuard guard = temp_db_guard(temp, false);
  auto writer = zip_writer_create(temp);
  if (!writer) return std::unexpected(ArchiveError{ArchiveStep::create, std::move(writer.error())});
  if (auto r = fill(*writer); !r) return std::unexpected(ArchiveError{ArchiveStep::fill, std::move(r.error())});
  if (auto r = zip_writer_finish(*writer); !r)
    return std::unexpected(ArchiveError{ArchiveStep::finish, std::move(r.error())});
  std::error_code ec;
  fs::rename(temp, target, ec);
  if (ec) return std::unexpected(ArchiveError{ArchiveStep::publish, ec.message()});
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
  if (auto r = scrub_snapshot_secrets(snapshot); !r)
    return std::unexpected(fmt::format("数据库快照卫生处理失败: {}", r.error()));

  ZipEntryOptions options;
  options.level = 6;
  options.unix_mode = 0644;  // folder entries too: one set of options for every entry
  options.mtime = std::chrono::system_clock::to_time_t(now());

  auto written = write_archive_then_rename(target, [&](ZipWriter& writer) -> std::expected<void, std::string> {
    if (auto r = zip_add_file(writer, snapshot, kDbFileName, options); !r) return r;
    const fs::path vrm = app_data / "vrm";
    std::error_code ec;
    if (!fs::is_directory(vrm, ec)) return {};
    if (auto r = zip_writer_add_dir(writer, "vrm/", options); !r)
      return std::unexpected(fmt::format("zip 写入 vrm/ 目录失败: {}", r.error().text));
    return zip_add_dir(writer, app_data, vrm, options);
  });
  if (written) return {};
  const std::string& text = written.error().text;
  switch (written.error().step) {
    case ArchiveStep::create:
      return std::unexpected(fmt::format("创建 zip 文件 {} 失败: {}", target.string(), text));
    case ArchiveStep::fill:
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
  if (target_path && !trim_ws(*target_path).empty()) {
    folder = validate_export_dir(*target_path, *app_data);
  } else {
    auto backups = ensure_backups_dir(*app_data);
    if (!backups) return std::unexpected(std::move(backups.error()));
    folder = validate_export_dir(backups->native(), *app_data);
  }
  if (!folder) return std::unexpected(std::move(folder.error()));

  const fs::path archive = *folder / fmt::format("mirelo_backup_{}.zip", backup_timestamp());
  if (auto r = build_backup_zip(*app_data, archive); !r) return std::unexpected(std::move(r.error()));
  return Json(path_text_lossy(archive));
}

}  // namespace mirelo
