// A bare SQLite connection for the hygiene routines.  They work on any database
// file (the live one, snapshots, backup copies) and must not depend on the
// application's connection set-up: no journal mode, no SQL functions, auto-commit.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace mirelo::plain_db {

struct Close {
  void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
using Db = std::unique_ptr<sqlite3, Close>;

// Read-write, create, URI names, no mutex; 5 s busy time-out.
std::expected<Db, std::string> open(const std::string& path);

// Runs a batch of statements.
std::expected<void, std::string> exec(sqlite3* db, const char* sql);

// Runs one statement to completion with `arg` bound to ?1.
std::expected<void, std::string> exec_with(sqlite3* db, const char* sql, std::string_view arg);

// First column of the first row; nullopt when there is no row or the value is NULL.
std::expected<std::optional<std::string>, std::string> query_text(
    sqlite3* db, const char* sql, std::optional<std::string_view> arg = std::nullopt);

// First column of the first row as an integer; a missing row is an error.
std::expected<int64_t, std::string> query_int(sqlite3* db, const char* sql);

}  // namespace mirelo::plain_db
