// A database at the current schema version per test (a copy of the migrated
// template), with small helpers to put chat rows, batches and OCs in place and
// to look at what the code under test left.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/core.h>

#include "base/time.h"
#include "support/migration_db.h"
#include "support/temp_dir.h"

namespace mirelo::test {

// `text` ("YYYY-MM-DD HH:MM:SS") read with parse_wall.
inline TimePoint wall(const char* text) { return *parse_wall(text, kDateTimeFmt); }

class ChatDb : public ::testing::Test {
 protected:
  ChatDb() : db_(dir_.path() / "mirelo.db") { std::filesystem::copy_file(migrated_template(), db_); }

  const std::filesystem::path& db() const { return db_; }
  const std::filesystem::path& data_dir() const { return dir_.path(); }
  void sql(std::string_view text) const { exec(db(), text); }
  std::optional<std::string> text(std::string_view q) const { return query_text(db(), q); }
  int64_t count(std::string_view q) const { return query_int(db(), q); }
  std::optional<std::string> meta_of(std::string_view key) const { return meta(db(), key); }

  // One chat row; `ts` is an SQL expression for its timestamp.  Returns its id.
  int64_t add_row(std::string_view oc, std::string_view role, std::string_view content,
                  std::string_view ts = "CURRENT_TIMESTAMP", std::string_view msg_type = "text",
                  std::string_view status = "none", int fallback = 0) const {
    sql(fmt::format("INSERT INTO chat_history (user_id, role, content, timestamp, msg_type, image_status, "
                    "used_fallback) VALUES ('{}', '{}', '{}', {}, '{}', '{}', {})",
                    oc, role, content, ts, msg_type, status, fallback));
    return count("SELECT MAX(id) FROM chat_history");
  }

  // One batch row; `due` is an SQL expression.  Returns its id.
  int64_t add_batch(std::string_view oc, std::string_view status, std::string_view due = "datetime('now')",
                    int attempts = 0) const {
    sql(fmt::format("INSERT INTO message_queue (user_id, scheduled_at, status, attempts) VALUES ('{}', {}, '{}', {})",
                    oc, due, status, attempts));
    return count("SELECT MAX(id) FROM message_queue");
  }

  void add_oc(std::string_view oc, std::string_view name, std::string_view created_at) const {
    sql(fmt::format("INSERT INTO oc_registry (oc_id, display_name, created_at) VALUES ('{}', '{}', '{}')", oc, name,
                    created_at));
  }

  void put_meta(std::string_view key, std::string_view value) const {
    sql(fmt::format("INSERT OR REPLACE INTO app_meta (key, value) VALUES ('{}', '{}')", key, value));
  }

  void set_active(std::string_view oc) const { put_meta("active_oc_id", oc); }

 private:
  TempDir dir_;
  std::filesystem::path db_;
};

}  // namespace mirelo::test
