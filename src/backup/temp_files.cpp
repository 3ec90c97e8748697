#include "backup/temp_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "base/fd.h"
#include "base/log.h"
#include "platform/asset_scope.h"

namespace mirelo {
namespace fs = std::filesystem;

namespace {

// The pieces of the names: a backup_timestamp, an optional "_{n}" that makes a
// taken name free, a lower-case version-4 UUID, and the companions of a database.
constexpr std::string_view kStamp = R"(\d{8}_\d{6})";
constexpr std::string_view kCounter = R"((_\d+)?)";
constexpr std::string_view kUuid = R"([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})";
constexpr std::string_view kCompanion = R"((-wal|-shm|-journal)?)";

constexpr TempFolder kFolders[] = {TempFolder::data,        TempFolder::backups,     TempFolder::exports,
                                   TempFolder::rel_images,  TempFolder::vrm,         TempFolder::diagnostics,
                                   TempFolder::chat_images, TempFolder::moments};
static_assert(std::size(kFolders) == kTempFolderCount);

std::string escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (std::string_view(R"(\^$.|?*+()[]{})").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

std::string pattern(TempFolder folder, std::string_view stem) {
  const std::string stamp(kStamp), n(kCounter), uuid(kUuid), comp(kCompanion);
  const std::string db_stem = escaped(stem);
  // write_file_replacing's file beside its target (relation-graph pictures and
  // exports, chat and moment pictures).
  const std::string replacing = R"(\.)" + uuid + R"(\.tmp)";
  // What an export leaves where the user may send it (the data folder, "backups"
  // or "exports"): the unfinished archive of a backup, a map package or a history
  // export (the target's extension replaced by "{uuid}.tmp"), or the unfinished
  // relation-graph file.
  const std::string exported =
      replacing + "|(mirelo_backup_|地图_.+_|历史_.+_)" + stamp + R"(\.)" + uuid + R"(\.tmp)";
  switch (folder) {
    case TempFolder::data: {
      // The scrubbed copy of an export, the copy an import extracts, the
      // unfinished copies of snapshot_db for that scrubbed copy and for the
      // snapshot taken before migrations, and the release hygiene's rebuilt copy
      // of the database.
      const std::string snap = R"(\.mirelo_snap_)" + stamp + "_" + uuid + R"(\.db)";
      return "(" + snap + "|" + R"(\.mirelo_import_)" + stamp + "_" + uuid + R"(\.db)" + R"(|\.()" + snap + "|" +
             db_stem + R"(\.backup_)" + stamp + n + R"(\.db)\.pending-)" + uuid + R"(|\.rebuild-)" + uuid +
             R"(\.db)" + ")" + comp + "|" + exported;
    }
    case TempFolder::backups:
      // The unfinished pre-import snapshot and automatic backup.
      return R"(\.pre-import-)" + db_stem + "_" + stamp + n + R"(\.db\.pending-)" + uuid + comp +
             "|auto_mirelo_backup_" + stamp + R"(\.)" + uuid + R"(\.tmp|)" + exported;
    case TempFolder::exports:
      return exported;
    case TempFolder::vrm:
      // An imported model being copied: "{stem}_{timestamp}_{ms}_{hex4}.vrm.part".
      return ".+_" + stamp + R"(_\d{3}_[0-9a-f]{4}\.vrm\.part)";
    case TempFolder::diagnostics:
      return "diagnostic_" + stamp + R"(\.zip\.part)";
    case TempFolder::rel_images:
    case TempFolder::chat_images:
    case TempFolder::moments:
      break;
  }
  return replacing;
}

// Removes our temporary files from the open folder `dir` (shown as `shown`).
void sweep_folder(int dir, const fs::path& shown, const TempFileNames& names, TempFolder folder) {
  UniqueFd list_fd(::dup(dir));
  DIR* listing = list_fd.valid() ? ::fdopendir(list_fd.get()) : nullptr;
  if (listing == nullptr) return;
  list_fd.release();  // now the listing's
  while (const dirent* e = ::readdir(listing)) {
    const std::string_view name = e->d_name;
    if (!names.in(folder, name)) continue;
    struct stat st{};
    if (::fstatat(dir, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    const fs::path path = shown / name;
    if (::unlinkat(dir, e->d_name, 0) != 0)
      log_error("sweep", "删除遗留临时文件 {} 失败: {}", path.string(), std::generic_category().message(errno));
    else
      log_info("sweep", "删除遗留临时文件 {}", path.string());
  }
  ::closedir(listing);
}

}  // namespace

std::string_view temp_folder_name(TempFolder folder) {
  switch (folder) {
    case TempFolder::data: return "";
    case TempFolder::backups: return "backups";
    case TempFolder::exports: return "exports";
    case TempFolder::rel_images: return "rel_images";
    case TempFolder::vrm: return "vrm";
    case TempFolder::diagnostics: return "diagnostics";
    case TempFolder::chat_images: return "chat_images";
    case TempFolder::moments: return "moments";
  }
  return "";
}

TempFileNames::TempFileNames(std::string_view stem) {
  for (TempFolder f : kFolders) patterns[static_cast<std::size_t>(f)] = std::regex(pattern(f, stem));
}

bool TempFileNames::in(TempFolder folder, std::string_view name) const {
  return std::regex_match(name.begin(), name.end(), patterns[static_cast<std::size_t>(folder)]);
}

bool TempFileNames::in_any(std::string_view name) const {
  for (TempFolder f : kFolders)
    if (in(f, name)) return true;
  return false;
}

void sweep_stale_temp_files(const fs::path& db) {
  const TempFileNames names(db.stem().string());
  const fs::path data = db.parent_path();
  for (TempFolder folder : kFolders) {
    const fs::path sub(temp_folder_name(folder));
    auto dir = open_data_folder(data, sub, false);
    if (!dir) {
      // A missing folder holds nothing; a linked one leads outside.
      if (dir.error().err != ENOENT)
        log_error("sweep", "跳过目录 {}: {}", (data / sub).string(), dir.error().text);
      continue;
    }
    sweep_folder(dir->get(), sub.empty() ? data : data / sub, names, folder);
  }
}

}  // namespace mirelo
