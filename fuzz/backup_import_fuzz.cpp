// Feeds archives to the backup import on a temporary data folder holding a live
// database.  Whatever the archive, nothing is written outside the data folder
// and the live database is left as it was; a refusal leaves the folder exactly
// as it found it; an accepted archive is staged as a sound database whose
// network settings were reset, beside one snapshot of the live database.
//
// Input: byte 0 holds flags (see below), the rest is either the archive file
// or, with kBuilt, the bytes of the archive's "mirelo.db" entry (the archive
// is then made by the archive writer, so the fuzzer reaches the database
// checks behind the ZIP layer).
#include <sqlite3.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>

#include "backup/import.h"
#include "base/text.h"
#include "base/zip.h"
#include "db/meta.h"
#include "db/open_file.h"
#include "db/pool.h"
#include "deploy_values.h"
#include "fuzz_check.h"

namespace {

using namespace mirelo;
using fuzz::check;
namespace fs = std::filesystem;

constexpr std::uint8_t kBuilt = 1;           // else the rest is the archive file
constexpr std::uint8_t kExtraEntry = 2;      // kBuilt: a second entry before mirelo.db
constexpr std::uint64_t kMaxDb = 256 * 1024;  // the cap given to the import

struct Place {
  fs::path root;     // holds only "app" and the archive
  fs::path app;      // the data folder
  fs::path archive;  // outside the data folder
};

// Every file below `dir` (not following links) with its bytes.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    std::string rel = fs::relative(e.path(), dir).string();
    if (e.is_symlink() || !e.is_regular_file()) {
      files[rel] = "<not a file>";
      continue;
    }
    std::ifstream in(e.path(), std::ios::binary);
    files[rel] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return files;
}

const Place& place() {
  static const Place* instance = [] {
    fuzz::quiet_log();
    fs::path dir = fuzz::temp_folder("backup-import-fuzz");
    auto* p = new Place{dir, dir / "app", dir / "in.zip"};
    fs::create_directory(p->app);
    // The live database: a table and meta rows, in the file alone once the
    // connection closes.
    auto conn = open_db_file(p->app / kDbFileName);
    check(conn.has_value());
    check(conn->exec("CREATE TABLE app_meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);"
                     "INSERT INTO app_meta VALUES ('schema_version', '1'), ('proxy_url', 'http://live')")
              .has_value());
    return p;
  }();
  return *instance;
}

bool write_raw(const fs::path& path, std::string_view bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return fclose(f) == 0 && ok;
}

bool write_built(const fs::path& path, std::string_view db, bool extra) {
  std::error_code ec;
  fs::remove(path, ec);  // the writer makes a new file only
  auto writer = zip_writer_create(path);
  if (!writer) return false;
  ZipEntryOptions options;
  options.level = 1;
  if (extra && !zip_writer_add_bytes(*writer, "notes.txt", "x", options)) return false;
  return zip_writer_add_bytes(*writer, kDbFileName, db, options) && zip_writer_finish(*writer);
}

std::string meta_value(const fs::path& db, std::string_view key) {
  auto value = get_meta(db, key);
  check(value && *value);
  return **value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Place& p = place();
  if (size == 0) return 0;
  const std::uint8_t flags = data[0];
  std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  bool written = (flags & kBuilt) ? write_built(p.archive, in, flags & kExtraEntry) : write_raw(p.archive, in);
  if (!written) return 0;

  const auto archive_before = snapshot(p.root).at("in.zip");
  const auto app_before = snapshot(p.app);
  auto result = perform_import(p.app, p.archive.string(), kMaxDb);

  // Outside the data folder: the archive, untouched, and nothing else.
  std::size_t outside = 0;
  for (const auto& e : fs::directory_iterator(p.root)) {
    ++outside;
    check(e.path() == p.app || e.path() == p.archive);
  }
  check(outside == 2 && snapshot(p.root).at("in.zip") == archive_before);

  auto app_after = snapshot(p.app);
  check(app_after.at(kDbFileName) == app_before.at(kDbFileName));
  if (!result) {
    check(!result.error().empty() && is_valid_utf8(result.error()));
    check(app_after == app_before);
    return 0;
  }

  // Staged: a sound database with the network settings reset, and one
  // snapshot of the live database in "backups".
  const fs::path pending = import_pending_path(p.app / kDbFileName);
  std::size_t snapshots = 0;
  for (const auto& [rel, bytes] : app_after) {
    if (rel.starts_with("backups/pre-import-")) ++snapshots;
    else check(rel == kDbFileName || rel == "backups" || rel == pending.filename().string());
  }
  check(snapshots == 1);
  check(meta_value(pending, "cloud_base_url") == deploy::kDefaultCloudBaseUrl);
  check(meta_value(pending, "proxy_url").empty() && meta_value(pending, "crash_report_enabled") == "false");

  // Back to the starting folder for the next input.
  close_idle_connections(pending);
  std::error_code ec;
  fs::remove_all(p.app / "backups", ec);
  fs::remove(pending, ec);
  fs::remove(fs::path(pending.string() + "-wal"), ec);
  fs::remove(fs::path(pending.string() + "-shm"), ec);
  check(snapshot(p.app) == app_before);
  return 0;
}
