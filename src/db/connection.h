// The one way the back-end talks to the database file: a connection per call that
// no one else uses while the caller holds it (taken from a small pool, see
// db/pool.h), prepared statements with numbered parameters, and caller-owned
// transactions.  Errors are SQLite's own message text, which commands pass on
// unchanged.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

struct sqlite3;
struct sqlite3_stmt;

namespace mirelo {

// The database layer's text for a query or change that found no row; callers
// and the front-end match on it.
inline constexpr std::string_view kNoRowsError = "Query returned no rows";

class Statement;
struct PooledDb;
struct CachedStatement;
struct PoolAccess;

// The managed state every command receives: where the database file lives.  It
// holds no connection; each call opens its own with open_db.
struct DbState {
  std::filesystem::path path;
};

// Owns one sqlite3 handle; closes it when destroyed, on every path.  A connection
// from open_db goes back to its pool instead, when it is fit to be used again.
class Connection {
 public:
  Connection() = default;
  explicit Connection(sqlite3* db) : db_(db) {}
  ~Connection();
  Connection(Connection&& other) noexcept
      : db_(std::exchange(other.db_, nullptr)), pooled_(std::exchange(other.pooled_, nullptr)) {}
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  sqlite3* handle() const { return db_; }

  // Runs one or more statements that take no parameters (schema batches,
  // BEGIN/COMMIT).  Result rows are ignored.
  std::expected<void, std::string> exec(std::string_view sql);
  std::expected<Statement, std::string> prepare(std::string_view sql);

  // The message of the connection's most recent failure.
  std::string error_text() const;
  int64_t changes() const;
  int64_t last_insert_rowid() const;

 private:
  friend struct PoolAccess;
  void close();

  sqlite3* db_ = nullptr;
  PooledDb* pooled_ = nullptr;  // set while borrowed from the pool
};

// A prepared statement.  Parameters are numbered from 1 and columns from 0, as in
// SQLite.  Bound text is copied (SQLITE_TRANSIENT), so arguments may be temporaries.
class Statement {
 public:
  Statement() = default;
  Statement(sqlite3_stmt* stmt, sqlite3* db) : stmt_(stmt), db_(db) {}
  ~Statement();
  Statement(Statement&& other) noexcept
      : stmt_(std::exchange(other.stmt_, nullptr)),
        db_(std::exchange(other.db_, nullptr)),
        cached_(std::exchange(other.cached_, nullptr)) {}
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  std::expected<void, std::string> bind(int index, std::string_view text);
  std::expected<void, std::string> bind(int index, const char* text) {
    return bind(index, std::string_view(text));
  }
  std::expected<void, std::string> bind(int index, int64_t value);
  std::expected<void, std::string> bind(int index, int value) { return bind(index, int64_t{value}); }
  std::expected<void, std::string> bind(int index, double value);
  std::expected<void, std::string> bind_blob(int index, std::string_view bytes);
  std::expected<void, std::string> bind_null(int index);
  // Binds the arguments to ?1, ?2, ... in order; stops at the first failure.
  template <typename... Args>
  std::expected<void, std::string> bind_all(const Args&... args) {
    std::expected<void, std::string> result;
    int index = 0;
    (void)(static_cast<bool>(result = bind(++index, args)) && ...);
    return result;
  }

  // true: a row is available; false: the statement has finished.
  std::expected<bool, std::string> step();
  // Steps until done, for statements whose rows (if any) do not matter.
  std::expected<void, std::string> run();
  // Makes the statement ready to run again; bindings stay unless cleared.
  void reset();
  void clear_bindings();

  int column_count() const;
  bool column_is_null(int col) const;
  // The stored type of a column in the current row: SQLITE_INTEGER, SQLITE_FLOAT,
  // SQLITE_TEXT, SQLITE_BLOB or SQLITE_NULL.
  int column_type(int col) const;
  std::string column_text(int col) const;
  std::string column_blob(int col) const;
  // The column's bytes without a copy; valid until the next step or reset.
  std::string_view column_blob_view(int col) const;
  int64_t column_int64(int col) const;
  double column_double(int col) const;

 private:
  friend struct PoolAccess;
  std::expected<void, std::string> check_bind(int rc);
  void finish();

  sqlite3_stmt* stmt_ = nullptr;
  sqlite3* db_ = nullptr;
  CachedStatement* cached_ = nullptr;  // set when it belongs to a pooled connection's cache
};

// The open flags every connection to the database file uses: read-write, create,
// URI file names, no mutex (one thread at a time uses a connection: its holder).
extern const int kOpenFlags;
inline constexpr int kBusyTimeoutMs = 5000;

// A connection to the database at `path` for the caller alone until it is
// destroyed: the open flags above, a 5 s busy time-out, WAL journal mode, the
// mirelo_fts_prep SQL function, every other setting at SQLite's default and no
// transaction open.  A missing file is created; a missing folder is an error.
// The connection comes from the pool of that file when one is idle there, so a
// caller must leave the connection's settings alone (pragmas, limits, functions);
// maintenance code that needs other settings opens the file with open_db_file.
std::expected<Connection, std::string> open_db(const std::filesystem::path& path);

// Installs mirelo_fts_prep on a connection that was opened some other way (the
// migration runner opens the file itself).
std::expected<void, std::string> register_fts_prep(Connection& conn);

// Surrounds every CJK ideograph (basic block, extension A, compatibility), kana
// character and Hangul syllable with single spaces so the full-text tokenizer sees
// each as a word.  Only an ASCII space counts as an existing separator; nothing is
// trimmed, folded or normalised.  Bytes that are not valid UTF-8 are copied as
// they are.
std::string fts_prep(std::string_view text);

enum class TxMode { kDeferred, kImmediate };

// A transaction on a connection the caller holds.  Rolled back when destroyed
// without a successful commit(), so every early return undoes the work.
class Transaction {
 public:
  static std::expected<Transaction, std::string> begin(Connection& conn, TxMode mode);
  ~Transaction();
  Transaction(Transaction&& other) noexcept : conn_(std::exchange(other.conn_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  std::expected<void, std::string> commit();

 private:
  explicit Transaction(Connection* conn) : conn_(conn) {}
  Connection* conn_ = nullptr;
};

// Runs `body(conn)` inside a transaction: committed when it returns a value,
// rolled back when it returns an error (or when the commit itself fails).
template <typename Body>
auto in_transaction(Connection& conn, TxMode mode, Body&& body)
    -> decltype(std::forward<Body>(body)(conn)) {
  auto tx = Transaction::begin(conn, mode);
  if (!tx) return std::unexpected(std::move(tx.error()));
  auto result = std::forward<Body>(body)(conn);
  if (!result) return result;
  if (auto c = tx->commit(); !c) return std::unexpected(std::move(c.error()));
  return result;
}

// Opens a connection to the database at `path` and runs `body(conn)` in an
// IMMEDIATE transaction.  The write lock is taken before the first read, so a
// body that reads and then writes never fails on a snapshot that another
// connection's write has made stale (which a DEFERRED one does under WAL,
// whatever the busy time-out).
template <typename Body>
auto write_transaction(const std::filesystem::path& path, Body&& body)
    -> decltype(std::forward<Body>(body)(std::declval<Connection&>())) {
  auto conn = open_db(path);
  if (!conn) return std::unexpected(std::move(conn.error()));
  return in_transaction(*conn, TxMode::kImmediate, std::forward<Body>(body));
}

// Runs `body(conn)` in an IMMEDIATE transaction once `check(conn)` has passed
// inside it; a failed check is the result and nothing is written.  A task that
// writes for something the user may delete while it waits (an OC, a group)
// writes through this with the look as its check, so the delete comes wholly
// before the look or wholly after the writes.
template <typename Check, typename Body>
auto write_after_check(Connection& conn, Check&& check, Body&& body) -> decltype(std::forward<Body>(body)(conn)) {
  return in_transaction(conn, TxMode::kImmediate, [&](Connection& c) -> decltype(std::forward<Body>(body)(conn)) {
    if (auto passed = check(c); !passed) return std::unexpected(std::move(passed.error()));
    return std::forward<Body>(body)(c);
  });
}
template <typename Check, typename Body>
auto write_after_check(const std::filesystem::path& path, Check&& check, Body&& body)
    -> decltype(std::forward<Body>(body)(std::declval<Connection&>())) {
  auto conn = open_db(path);
  if (!conn) return std::unexpected(std::move(conn.error()));
  return write_after_check(*conn, std::forward<Check>(check), std::forward<Body>(body));
}

}  // namespace mirelo
