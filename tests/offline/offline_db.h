// A database at the current schema per test, eight hours east of UTC, with
// helpers to put offline batches and chat rows in place and to read them back.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/core.h>

#include "base/time.h"
#include "support/migration_db.h"
#include "support/temp_dir.h"
#include "support/time_env.h"

namespace mirelo::test {

class OfflineDb : public ::testing::Test {
 protected:
  OfflineDb() : db_(dir_.path() / "mirelo.db") { std::filesystem::copy_file(migrated_template(), db_); }

  const std::filesystem::path& db() const { return db_; }
  void sql(std::string_view text) const { exec(db_, text); }
  int64_t count(std::string_view q) const { return query_int(db_, q); }
  std::optional<std::string> text(std::string_view q) const { return query_text(db_, q); }
  std::vector<std::string> column(std::string_view q) const { return query_column(db_, q); }
  std::optional<std::string> meta_of(std::string_view key) const { return meta(db_, key); }
  void put_meta(std::string_view key, std::string_view value) const {
    sql(fmt::format("INSERT OR REPLACE INTO app_meta (key, value) VALUES ('{}', '{}')", key, value));
  }

  // One batch; `generated` is an SQL expression.  Returns its id.
  int64_t add_batch(std::string_view oc, std::string_view start, std::string_view end, std::string_view events,
                    std::string_view generated = "CURRENT_TIMESTAMP") const {
    sql(
        fmt::format("INSERT INTO offline_events (user_id, generated_at, offline_start, offline_end, events) "
                    "VALUES ('{}', {}, '{}', '{}', '{}')",
                    oc, generated, start, end, events));
    return count("SELECT MAX(id) FROM offline_events");
  }

  int64_t add_row(std::string_view oc, std::string_view role, std::string_view content, std::string_view ts) const {
    sql(fmt::format("INSERT INTO chat_history (user_id, role, content, timestamp) VALUES ('{}', '{}', '{}', '{}')", oc,
                    role, content, ts));
    return count("SELECT MAX(id) FROM chat_history");
  }

  // A local wall-clock text as the UTC instant it names here.
  static TimePoint local(std::string_view text) { return *parse_local(text, kDateTimeFmt, LocalPick::kEarliest); }

 private:
  ScopedTimeZone zone_{"CST-8"};
  TempDir dir_;
  std::filesystem::path db_;
};

}  // namespace mirelo::test
