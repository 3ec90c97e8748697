// The pool behind open_db.  Each database file keeps a few idle connections,
// found by the path open_db was given.  A connection belongs to one caller at a
// time and comes back when the caller's Connection is destroyed, but only in
// autocommit state with none of the caller's statements left; anything else is
// closed.  Before a connection is handed out again, the file at its path must
// still be the one it opened (device and inode), so a file that was replaced,
// renamed over or deleted meanwhile gets a fresh connection.  Each pooled
// connection keeps its prepared statements by SQL text, so a repeated query
// skips the compilation.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "db/connection.h"

namespace mirelo {

// Idle connections kept per file and for all files together; a connection given
// back beyond either is closed.
inline constexpr size_t kIdleConnectionsPerFile = 4;
inline constexpr size_t kIdleConnectionsInAll = 16;
// Prepared statements kept per pooled connection; the least recently used idle
// one makes room for a new text.
inline constexpr size_t kCachedStatements = 64;

// Closes every idle connection to the database file at `path` (also those that
// reached the same file under another spelling of its path).  Code that renames,
// replaces or deletes the file calls it first, and so does the shutdown: once no
// connection is left open, the last close checkpoints the write-ahead log into
// the file and removes it.  Connections that callers still hold are not touched.
void close_idle_connections(const std::filesystem::path& path);

// How many times open_db was called in this process (pooled, new or failed), so
// that a benchmark can check that a path reaches no database at all.
uint64_t open_db_calls();

// Between db/connection.cpp and db/pool.cpp: the destruction of a pooled
// Connection, a prepare on one, the end of a statement from its cache, and a
// statement that no cache keeps (finalized when it goes).
void give_back(PooledDb* conn);
std::expected<Statement, std::string> prepare_pooled(PooledDb& conn, std::string_view sql);
void finish_cached(CachedStatement* entry);
std::expected<Statement, std::string> prepare_uncached(sqlite3* db, std::string_view sql);

}  // namespace mirelo
