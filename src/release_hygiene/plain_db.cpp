/*
 * Turns SQLite result codes into std::expected values that carry the error text. The
 * single-statement helpers go through prepare, then step the statement, and Stmt finalizes it on
 * every return path. The connection is opened without a mutex, so two threads must not use it at
 * the same time.
 */
#include "release_hygiene/plain_db.h"

namespace mirelo::plain_db {
namespace {

struct Finalize {
  void operator()(sqlite3_stmt* s) const noexcept { sqlite3_finalize(s); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, Finalize>;

// Copied at once, because the next SQLite call on this connection may overwrite the message.
std::string error_of(sqlite3* db) { return sqlite3_errmsg(db); }

std::expected<Stmt, std::string> prepare(sqlite3* db, const char* sql,
                                         std::optional<std::string_view> arg) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK)
    return std::unexpected(error_of(db));
  Stmt stmt(raw);
  // SQLITE_TRANSIENT makes SQLite take its own copy, so arg need not outlive this call.
  if (arg && sqlite3_bind_text(raw, 1, arg->data(), static_cast<int>(arg->size()),
                               SQLITE_TRANSIENT) != SQLITE_OK)
    return std::unexpected(error_of(db));
  return stmt;
}

}  // namespace

std::expected<Db, std::string> open(const std::string& path) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(
      path.c_str(), &raw,
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  // Owned before the check, because SQLite usually returns a handle even when opening fails, and
  // that handle must be closed too. It is null when no memory was left for it, hence the
  // sqlite3_errstr fallback.
  Db db(raw);
  if (rc != SQLITE_OK)
    return std::unexpected(raw != nullptr ? error_of(raw) : std::string(sqlite3_errstr(rc)));
  sqlite3_busy_timeout(raw, 5000);
  return db;
}

std::expected<void, std::string> exec(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
    return std::unexpected(error_of(db));
  return {};
}

std::expected<void, std::string> exec_with(sqlite3* db, const char* sql, std::string_view arg) {
  auto stmt = prepare(db, sql, arg);
  if (!stmt) return std::unexpected(stmt.error());
  int rc;
  while ((rc = sqlite3_step(stmt->get())) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) return std::unexpected(error_of(db));
  return {};
}

std::expected<std::optional<std::string>, std::string> query_text(
    sqlite3* db, const char* sql, std::optional<std::string_view> arg) {
  auto stmt = prepare(db, sql, arg);
  if (!stmt) return std::unexpected(stmt.error());
  int rc = sqlite3_step(stmt->get());
  if (rc == SQLITE_DONE) return std::optional<std::string>();
  if (rc != SQLITE_ROW) return std::unexpected(error_of(db));
  // The text is fetched before its length, so the length is that of the UTF-8 form; passing it on
  // keeps embedded NUL bytes.
  const auto* text = sqlite3_column_text(stmt->get(), 0);
  if (text == nullptr) return std::optional<std::string>();
  return std::optional<std::string>(std::in_place, reinterpret_cast<const char*>(text),
                                    static_cast<size_t>(sqlite3_column_bytes(stmt->get(), 0)));
}

std::expected<int64_t, std::string> query_int(sqlite3* db, const char* sql) {
  auto stmt = prepare(db, sql, std::nullopt);
  if (!stmt) return std::unexpected(stmt.error());
  int rc = sqlite3_step(stmt->get());
  if (rc == SQLITE_DONE) return std::unexpected(std::string("query returned no row"));
  if (rc != SQLITE_ROW) return std::unexpected(error_of(db));
  // SQLite reads a NULL column as 0 here, so unlike a missing row it is no error.
  return sqlite3_column_int64(stmt->get(), 0);
}

}  // namespace mirelo::plain_db
