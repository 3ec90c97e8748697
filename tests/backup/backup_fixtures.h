// Fixtures for the backup tests, on top of the shared archive fixtures: an
// application-data folder with a database in it, a pinned clock, and small
// folder and settings helpers.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/open_file.h"
#include "base/time.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "support/test_db.h"
#include "support/time_env.h"
#include "support/zip_fixtures.h"

namespace mirelo::test {

namespace fs = std::filesystem;

// ------------------------------------------------------------ settings rows

using MetaRows = std::map<std::string, std::optional<std::string>>;

// Every app_meta row of a database file, read without the settings store (so
// secret values come back as stored).
inline MetaRows meta_rows(const fs::path& db) {
  auto conn = open_db_file(db);
  if (!conn) throw std::runtime_error(conn.error());
  auto stmt = conn->prepare("SELECT key, value FROM app_meta");
  if (!stmt) throw std::runtime_error(stmt.error());
  MetaRows rows;
  for (;;) {
    auto row = stmt->step();
    if (!row) throw std::runtime_error(row.error());
    if (!*row) break;
    rows[stmt->column_text(0)] =
        stmt->column_is_null(1) ? std::nullopt : std::optional<std::string>(stmt->column_text(1));
  }
  return rows;
}

inline void exec_sql(const fs::path& db, const std::string& sql) {
  auto conn = open_db_file(db);
  if (!conn) throw std::runtime_error(conn.error());
  if (auto r = conn->exec(sql); !r) throw std::runtime_error(r.error());
}

// ------------------------------------------------------------ environment

// An application-data folder holding "mirelo.db" with the base schema, and a home
// folder inside it; USERPROFILE unset, so the allowed export roots are the
// application-data folder and that home.
struct AppEnv {
  TestDb db;
  EnvOverride home{"HOME", (db.dir().path() / "home").string()};
  EnvOverride profile{"USERPROFILE", std::nullopt};

  AppEnv() { fs::create_directories(db.dir().path() / "home"); }
  const fs::path& app_data() const { return db.dir().path(); }
  fs::path db_path() const { return db.path(); }
  fs::path backups() const { return app_data() / "backups"; }
};

// The same with the clock pinned to 2026-05-12 09:30:05 in UTC+8 (01:30:05 UTC),
// so the names that carry a timestamp are known.
inline const TimePoint kPinnedNow = std::chrono::sys_days{std::chrono::year{2026} / 5 / 12} +
                                    std::chrono::hours(1) + std::chrono::minutes(30) + std::chrono::seconds(5);
inline constexpr const char* kPinnedStamp = "20260512_093005";

struct PinnedAppEnv : AppEnv {
  ScopedTimeZone tz{"Asia/Shanghai"};
  ScopedClock clock{kPinnedNow};
};

// Names in a folder that a run may only leave behind by mistake: hidden
// temporary copies and unfinished archives.
inline std::vector<std::string> leftovers_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const std::string& n : names_in(dir))
    if (n.starts_with(".") || n.ends_with(".tmp") || n.find(".pending") != std::string::npos) out.push_back(n);
  return out;
}

}  // namespace mirelo::test
