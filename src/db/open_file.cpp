/*
 * Opens database files and controls when a connection's write-ahead log is synced and carried into
 * the file. sync_at_checkpoints asks journal_mode first, so only a file in WAL mode gets its
 * settings changed.
 */
#include "db/open_file.h"

#include <sqlite3.h>

namespace mirelo {

std::expected<Connection, std::string> open_db_file(const std::filesystem::path& path) {
  return open_db_file_via(path, nullptr);
}

std::expected<Connection, std::string> open_db_file_via(const std::filesystem::path& path, const char* vfs) {
  const std::string& native = path.native();
  // SQLite takes an empty name as a request for a temporary database, and c_str() would cut
  // "a.db\0x" down to "a.db" and open the wrong file.
  if (native.empty() || native.find('\0') != std::string::npos) {
    return std::unexpected(std::string("invalid database path"));
  }
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(native.c_str(), &raw, kOpenFlags, vfs);
  Connection conn(raw);  // closes the handle on every return below
  if (rc != SQLITE_OK) {
    // The handle is null only when SQLite could not allocate it; then the result code alone gives
    // the text.
    return std::unexpected(raw != nullptr ? std::string(sqlite3_errmsg(raw)) : std::string(sqlite3_errstr(rc)));
  }
  if (sqlite3_busy_timeout(raw, kBusyTimeoutMs) != SQLITE_OK) return std::unexpected(conn.error_text());
  return conn;
}

std::expected<std::string, std::string> journal_mode(Connection& conn) {
  auto mode = conn.prepare("PRAGMA journal_mode");
  if (!mode) return std::unexpected(std::move(mode.error()));
  auto row = mode->step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::string();
  return mode->column_text(0);
}

void close_keeping_log(Connection& conn) {
  // Has to come before the assignment, which closes the handle.
  if (conn.handle() != nullptr) sqlite3_db_config(conn.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  conn = Connection();
}

std::expected<void, std::string> sync_at_checkpoints(Connection& conn) {
  auto mode = journal_mode(conn);
  if (!mode) return std::unexpected(std::move(mode.error()));
  if (*mode != "wal") return {};
  sqlite3_wal_autocheckpoint(conn.handle(), 0);
  return conn.exec("PRAGMA synchronous = NORMAL");
}

}  // namespace mirelo
