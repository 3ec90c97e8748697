#include "backup/temp_files.h"

#include <string>
#include <system_error>

#include "base/log.h"

namespace mirelo {
namespace fs = std::filesystem;

namespace {

// The pieces of the names: a backup_timestamp, an optional "_{n}" that makes a
// taken name free, a lower-case version-4 UUID, and the companions of a database.
constexpr std::string_view kStamp = R"(\d{8}_\d{6})";
constexpr std::string_view kCounter = R"((_\d+)?)";
constexpr std::string_view kUuid = R"([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})";
constexpr std::string_view kCompanion = R"((-wal|-shm|-journal)?)";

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
  if (folder == TempFolder::data) {
    // The scrubbed copy of an export, the copy an import extracts, and the
    // unfinished copies of snapshot_db for that scrubbed copy and for the
    // snapshot taken before migrations.
    const std::string snap = R"(\.mirelo_snap_)" + stamp + "_" + uuid + R"(\.db)";
    return "(" + snap + "|" + R"(\.mirelo_import_)" + stamp + "_" + uuid + R"(\.db)" + R"(|\.()" + snap + "|" +
           db_stem + R"(\.backup_)" + stamp + n + R"(\.db)\.pending-)" + uuid + ")" + comp;
  }
  // The unfinished pre-import snapshot, and the unfinished archives of exports and
  // automatic backups into "backups".
  return R"(\.pre-import-)" + db_stem + "_" + stamp + n + R"(\.db\.pending-)" + uuid + comp +
         R"(|(auto_)?mirelo_backup_)" + stamp + R"(\.)" + uuid + R"(\.tmp)";
}

}  // namespace

TempFileNames::TempFileNames(std::string_view stem)
    : data(pattern(TempFolder::data, stem)), backups(pattern(TempFolder::backups, stem)) {}

bool TempFileNames::in(TempFolder folder, std::string_view name) const {
  return std::regex_match(name.begin(), name.end(), folder == TempFolder::data ? data : backups);
}

void sweep_stale_temp_files(const fs::path& db) {
  const TempFileNames names(db.stem().string());
  const fs::path data = db.parent_path();
  const std::pair<fs::path, TempFolder> places[] = {{data, TempFolder::data}, {data / "backups", TempFolder::backups}};
  for (const auto& [dir, folder] : places) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code type_ec;
      if (!names.in(folder, it->path().filename().native()) || !fs::is_regular_file(it->symlink_status(type_ec)))
        continue;
      std::error_code rm;
      fs::remove(it->path(), rm);
      if (rm)
        log_error("sweep", "删除遗留临时文件 {} 失败: {}", it->path().string(), rm.message());
      else
        log_info("sweep", "删除遗留临时文件 {}", it->path().string());
    }
  }
}

}  // namespace mirelo
