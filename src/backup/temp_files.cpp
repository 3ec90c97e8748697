#include "backup/temp_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/core.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "base/fd.h"
#include "base/files.h"
#include "base/log.h"
#include "base/random.h"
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

// The longest note read back: a path, with room to spare.
constexpr std::size_t kNoteCap = 4096;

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

// The unfinished archive of a backup, a map package or a history export (the
// target's extension replaced by "{uuid}.tmp"); `prefix` is the automatic
// backup's "auto_" where it may be.
std::string unfinished_archive(std::string_view prefix) {
  return "(" + std::string(prefix) + R"(mirelo_backup_|地图_.+_|历史_.+_))" + std::string(kStamp) + R"(\.)" +
         std::string(kUuid) + R"(\.tmp)";
}

// The note of an archive being written (UnfinishedArchiveNote).
std::string archive_note() { return R"(\.mirelo_archive_)" + std::string(kUuid) + R"(\.note)"; }

std::string pattern(TempFolder folder, std::string_view stem) {
  const std::string stamp(kStamp), n(kCounter), uuid(kUuid), comp(kCompanion);
  const std::string db_stem = escaped(stem);
  // write_file_replacing's file beside its target (relation-graph pictures and
  // exports, chat and moment pictures).
  const std::string replacing = R"(\.)" + uuid + R"(\.tmp)";
  // What an export leaves where the user may send it (the data folder, "backups"
  // or "exports"): an unfinished archive, or the unfinished relation-graph file.
  const std::string exported = replacing + "|" + unfinished_archive("");
  switch (folder) {
    case TempFolder::data: {
      // The scrubbed copy of an export, the copy an import extracts, the
      // unfinished copies of snapshot_db for that scrubbed copy and for the
      // snapshot taken before migrations, the release hygiene's rebuilt copy
      // of the database, and the note of an archive being written.
      const std::string snap = R"(\.mirelo_snap_)" + stamp + "_" + uuid + R"(\.db)";
      return "(" + snap + "|" + R"(\.mirelo_import_)" + stamp + "_" + uuid + R"(\.db)" + R"(|\.()" + snap + "|" +
             db_stem + R"(\.backup_)" + stamp + n + R"(\.db)\.pending-)" + uuid + R"(|\.rebuild-)" + uuid +
             R"(\.db)" + ")" + comp + "|" + exported + "|" + archive_note();
    }
    case TempFolder::backups:
      // The unfinished pre-import snapshot and automatic backup.
      return R"(\.pre-import-)" + db_stem + "_" + stamp + n + R"(\.db\.pending-)" + uuid + comp + "|" + replacing +
             "|" + unfinished_archive("(auto_)?");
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

// Calls `visit` with each name in the open folder `dir`, listed from a copy of
// the descriptor, so the caller's stays its own.
template <typename Visit>
void for_each_entry(int dir, const Visit& visit) {
  UniqueFd list_fd(::dup(dir));
  DIR* listing = list_fd.valid() ? ::fdopendir(list_fd.get()) : nullptr;
  if (listing == nullptr) return;
  list_fd.release();  // now the listing's
  // The copy shares the reading position with `dir`, which an earlier listing
  // left at the end.
  ::rewinddir(listing);
  while (const dirent* e = ::readdir(listing)) visit(e->d_name);
  ::closedir(listing);
}

bool is_regular_at(int dir, const char* name) {
  struct stat st{};
  return ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

// Removes the file `name` of the open folder `dir`, shown as `path`.
void remove_left_file(int dir, const char* name, const fs::path& path) {
  if (::unlinkat(dir, name, 0) != 0)
    log_error("sweep", "删除遗留临时文件 {} 失败: {}", path.string(), std::generic_category().message(errno));
  else
    log_info("sweep", "删除遗留临时文件 {}", path.string());
}

// Removes our temporary files from the open folder `dir` (shown as `shown`).
void sweep_folder(int dir, const fs::path& shown, const TempFileNames& names, TempFolder folder) {
  for_each_entry(dir, [&](const char* name) {
    if (names.in(folder, name) && is_regular_at(dir, name)) remove_left_file(dir, name, shown / name);
  });
}

// Removes the archive a note names, read back as outside input (a restored or
// edited data folder may hold any note): only an absolute path whose name is
// exactly one of our unfinished archives' names, and only a regular file there,
// never what a link points at.  A missing file was renamed or removed by its
// writer.
void remove_noted_archive(const fs::path& note, std::string_view text) {
  static const std::regex archive_name(unfinished_archive("(auto_)?"));
  const fs::path archive{std::string(text)};
  const std::string name = archive.filename().string();
  if (text.find('\0') != std::string_view::npos || !archive.is_absolute() ||
      !std::regex_match(name, archive_name)) {
    log_error("sweep", "忽略无效的归档记录 {}", note.string());
    return;
  }
  UniqueFd dir(::open(archive.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid() && is_regular_at(dir.get(), name.c_str())) remove_left_file(dir.get(), name.c_str(), archive);
}

// Follows the notes in the open data folder `dir` (shown as `data`); the notes
// themselves go with the folder's sweep.
void remove_noted_archives(int dir, const fs::path& data) {
  static const std::regex note_name(archive_note());
  for_each_entry(dir, [&](const char* name) {
    if (!std::regex_match(name, note_name) || !is_regular_at(dir, name)) return;
    const fs::path note = data / name;
    // A path is far shorter; one byte more than the cap shows a longer file.
    auto text = read_regular_file(note, kNoteCap + 1);
    if (!text || text->size() > kNoteCap)
      log_error("sweep", "忽略无效的归档记录 {}", note.string());
    else
      remove_noted_archive(note, *text);
  });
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
    if (folder == TempFolder::data) remove_noted_archives(dir->get(), data);
    sweep_folder(dir->get(), sub.empty() ? data : data / sub, names, folder);
  }
}

UnfinishedArchiveNote::UnfinishedArchiveNote(const fs::path& data, const fs::path& archive) {
  std::error_code ec;
  const std::string text = fs::absolute(archive, ec).native();
  fs::path note = data / fmt::format(".mirelo_archive_{}.note", new_uuid_v4());
  int err = ec.value();
  if (err == 0) {
    // A few hundred bytes at most: one write, and a short one is a failure.
    UniqueFd fd(::open(note.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    const ssize_t n = fd.valid() ? ::write(fd.get(), text.data(), text.size()) : -1;
    if (n != static_cast<ssize_t>(text.size())) err = n < 0 ? errno : ENOSPC;
    if (err != 0 && fd.valid()) ::unlink(note.c_str());
  }
  if (err != 0) {
    log_error("backup", "记录未完成的归档 {} 失败: {}", archive.string(), errno_text(err));
    return;
  }
  note_ = std::move(note);
}

UnfinishedArchiveNote::~UnfinishedArchiveNote() {
  if (!note_.empty() && ::unlink(note_.c_str()) != 0 && errno != ENOENT)
    log_error("backup", "删除归档记录 {} 失败: {}", note_.string(), errno_text(errno));
}

}  // namespace mirelo
