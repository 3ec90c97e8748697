/*
 * Wraps SQLite's C calls in owning objects and turns result codes into std::expected values that
 * carry the error text. A Connection hands out Statements, through the pool while it is borrowed
 * and by a direct prepare otherwise; a Statement is then bound, stepped and read, and gives up its
 * sqlite3_stmt when destroyed. A Transaction only sends BEGIN, COMMIT and ROLLBACK through its
 * Connection, so that Connection has to outlive it. The function that spaces out CJK text is also
 * offered to SQL, on each connection where it has been registered.
 */
#include "db/connection.h"

#include <sqlite3.h>

#include <cstring>

#include "base/text.h"
#include "db/pool.h"

namespace mirelo {

// The extern declaration in the header gives this constant external linkage; a namespace-scope
// const would otherwise be private to this file.
const int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;

// ---- Connection ----------------------------------------------------------

Connection::~Connection() { close(); }

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    // The handle already held is released before the new one is taken over, and `other` is left
    // empty so its destructor releases nothing.
    close();
    db_ = std::exchange(other.db_, nullptr);
    pooled_ = std::exchange(other.pooled_, nullptr);
  }
  return *this;
}

void Connection::close() {
  // A borrowed connection must go back through the pool and not be closed here. Both pointers end
  // up null, so closing again does nothing.
  if (pooled_ != nullptr) {
    give_back(std::exchange(pooled_, nullptr));
  } else if (db_ != nullptr) {
    // The _v2 form defers the real close until the last statement is finalized, so a Statement
    // that outlives its unpooled Connection can still be finalized.
    sqlite3_close_v2(db_);
  }
  db_ = nullptr;
}

std::string Connection::error_text() const {
  return db_ != nullptr ? sqlite3_errmsg(db_) : "no database connection";
}

int64_t Connection::changes() const { return sqlite3_changes64(db_); }

int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

// SQLite stops at the first statement that fails; the ones before it in the batch keep their
// effect unless the caller has a transaction open.
std::expected<void, std::string> Connection::exec(std::string_view sql) {
  // sqlite3_exec wants a terminated string; schema batches are short.
  std::string text(sql);
  char* message = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return {};
  // The message is copied before sqlite3_free releases SQLite's buffer; when there is none, the
  // generic text for the code stands in.
  std::string error = message != nullptr ? message : sqlite3_errstr(rc);
  sqlite3_free(message);
  return std::unexpected(std::move(error));
}

std::expected<Statement, std::string> Connection::prepare(std::string_view sql) {
  if (pooled_ != nullptr) return prepare_pooled(*pooled_, sql);
  return prepare_uncached(db_, sql);
}

std::expected<Statement, std::string> prepare_uncached(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // The size is passed, so `sql` needs no terminator. The null tail argument means that only the
  // first statement in the text is compiled and anything after it is ignored.
  int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return std::unexpected(std::string(sqlite3_errmsg(db)));
  }
  return Statement(stmt, db);
}

// ---- Statement -----------------------------------------------------------

Statement::~Statement() { finish(); }

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    finish();
    stmt_ = std::exchange(other.stmt_, nullptr);
    db_ = std::exchange(other.db_, nullptr);
    cached_ = std::exchange(other.cached_, nullptr);
  }
  return *this;
}

// A statement from a pooled connection's cache goes back to it, reset and with
// its bindings cleared; any other is finalized.
void Statement::finish() {
  if (cached_ != nullptr) {
    finish_cached(std::exchange(cached_, nullptr));
  } else {
    sqlite3_finalize(stmt_);
  }
  stmt_ = nullptr;
}

// Bind errors use the fixed text for the result code, while step() reports the connection's more
// detailed message.
std::expected<void, std::string> Statement::check_bind(int rc) {
  if (rc == SQLITE_OK) return {};
  return std::unexpected(std::string(sqlite3_errstr(rc)));
}

std::expected<void, std::string> Statement::bind(int index, std::string_view text) {
  return check_bind(sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

std::expected<void, std::string> Statement::bind(int index, int64_t value) {
  return check_bind(sqlite3_bind_int64(stmt_, index, value));
}

std::expected<void, std::string> Statement::bind(int index, double value) {
  return check_bind(sqlite3_bind_double(stmt_, index, value));
}

std::expected<void, std::string> Statement::bind_blob(int index, std::string_view bytes) {
  return check_bind(sqlite3_bind_blob64(stmt_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT));
}

std::expected<void, std::string> Statement::bind_null(int index) {
  return check_bind(sqlite3_bind_null(stmt_, index));
}

std::expected<bool, std::string> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // The message belongs to the connection and is overwritten by later calls on it, so it is copied
  // at once.
  return std::unexpected(std::string(sqlite3_errmsg(db_)));
}

std::expected<void, std::string> Statement::run() {
  // Steps past result rows too, because a statement that returns rows is complete only at
  // SQLITE_DONE.
  for (;;) {
    auto more = step();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return {};
  }
}

void Statement::reset() { sqlite3_reset(stmt_); }

void Statement::clear_bindings() { sqlite3_clear_bindings(stmt_); }

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

bool Statement::column_is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

int Statement::column_type(int col) const { return sqlite3_column_type(stmt_, col); }

std::string Statement::column_text(int col) const {
  // The text is fetched before its size because the fetch may convert the value to UTF-8, and the
  // size must be that of the converted bytes. Using the size keeps embedded NULs. SQL NULL comes
  // back as an empty string, so callers that care ask column_is_null.
  const unsigned char* text = sqlite3_column_text(stmt_, col);
  int size = sqlite3_column_bytes(stmt_, col);
  if (text == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(size));
}

std::string Statement::column_blob(int col) const { return std::string(column_blob_view(col)); }

std::string_view Statement::column_blob_view(int col) const {
  const void* data = sqlite3_column_blob(stmt_, col);
  int size = sqlite3_column_bytes(stmt_, col);
  // SQLite returns a null pointer for a zero-length blob as well as for NULL, so both give an
  // empty view.
  if (data == nullptr) return {};
  return std::string_view(static_cast<const char*>(data), static_cast<size_t>(size));
}

int64_t Statement::column_int64(int col) const { return sqlite3_column_int64(stmt_, col); }

double Statement::column_double(int col) const { return sqlite3_column_double(stmt_, col); }

// ---- fts_prep ------------------------------------------------------------

namespace {

// In order: basic ideographs, extension A, compatibility ideographs, hiragana, katakana, Hangul
// syllables. A range above U+FFFF added here would never match, since three_byte_char decodes only
// three-byte sequences.
bool is_spaced(char32_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0x3040 && c <= 0x309F) || (c >= 0x30A0 && c <= 0x30FF) || (c >= 0xAC00 && c <= 0xD7A3);
}

// Every spaced character is encoded in three bytes; returns its code point when
// `s` starts with a well-formed three-byte sequence, 0 otherwise.
char32_t three_byte_char(std::string_view s) {
  if (s.size() < 3) return 0;
  auto b0 = static_cast<unsigned char>(s[0]);
  auto b1 = static_cast<unsigned char>(s[1]);
  auto b2 = static_cast<unsigned char>(s[2]);
  if (b0 < 0xE0 || b0 > 0xEF) return 0;
  // After E0 the second byte starts at A0, which refuses overlong forms; after ED it ends at 9F,
  // which refuses surrogates.
  unsigned char lo = b0 == 0xE0 ? 0xA0 : 0x80;
  unsigned char hi = b0 == 0xED ? 0x9F : 0xBF;
  if (b1 < lo || b1 > hi || b2 < 0x80 || b2 > 0xBF) return 0;
  // E4 B8 AD gives 0x4000 | 0xE00 | 0x2D = U+4E2D. The smallest result is U+0800, so 0 is free to
  // mean "no match".
  return (char32_t(b0 & 0x0F) << 12) | (char32_t(b1 & 0x3F) << 6) | char32_t(b2 & 0x3F);
}

void fts_prep_sql(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  (void)argc;  // registered with exactly one argument
  int type = sqlite3_value_type(argv[0]);
  // Numbers, blobs and NULL are refused, not converted, so the SQL statement fails with the type
  // named.
  if (type != SQLITE_TEXT) {
    const char* name = type == SQLITE_NULL      ? "Null"
                       : type == SQLITE_INTEGER ? "Integer"
                       : type == SQLITE_FLOAT   ? "Real"
                                                : "Blob";
    std::string message = std::string("invalid function parameter type ") + name + " at index 0";
    sqlite3_result_error(ctx, message.c_str(), -1);
    return;
  }
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  int size = sqlite3_value_bytes(argv[0]);
  std::string_view input(text != nullptr ? text : "", static_cast<size_t>(size));
  // fts_prep itself would copy malformed bytes through; calls from SQL fail on them instead.
  if (!is_valid_utf8(input)) {
    sqlite3_result_error(ctx, "invalid UTF-8 in function parameter at index 0", -1);
    return;
  }
  std::string out = fts_prep(input);
  // SQLite itself reports "string or blob too big" when the result passes its limit.
  sqlite3_result_text64(ctx, out.data(), out.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

}  // namespace

std::string fts_prep(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);  // a spaced 3-byte character grows to at most 5 bytes
  size_t i = 0;
  while (i < text.size()) {
    char32_t c = three_byte_char(text.substr(i));
    if (c != 0 && is_spaced(c)) {
      // The space after one character serves as the space before the next: two adjacent ideographs
      // X and Y become "X Y ", and "aXb" becomes "a X b". No space is put at the very start, but
      // one after a final character stays.
      if (!out.empty() && out.back() != ' ') out.push_back(' ');
      out.append(text.substr(i, 3));
      out.push_back(' ');
      i += 3;
    } else {
      // Continuation and lead bytes of other sequences never look like the lead
      // of a three-byte sequence, so copying byte by byte keeps characters whole.
      out.push_back(text[i]);
      ++i;
    }
  }
  return out;
}

std::expected<void, std::string> register_fts_prep(Connection& conn) {
  // The argument count of 1 makes SQLite refuse any other number of arguments before fts_prep_sql
  // runs. SQLITE_DETERMINISTIC promises the same output for the same input, so fts_prep must not
  // come to depend on outside state.
  int rc = sqlite3_create_function_v2(conn.handle(), "mirelo_fts_prep", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                      nullptr, &fts_prep_sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(conn.error_text());
  return {};
}

// ---- Transaction ---------------------------------------------------------

std::expected<Transaction, std::string> Transaction::begin(Connection& conn, TxMode mode) {
  // SQLite does not nest BEGIN, so this fails when the connection already has a transaction open.
  auto r = conn.exec(mode == TxMode::kImmediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED");
  if (!r) return std::unexpected(std::move(r.error()));
  return Transaction(&conn);
}

Transaction::~Transaction() {
  // The result is dropped because a destructor cannot report it, and SQLite may already have
  // rolled back by itself after some errors, in which case ROLLBACK fails harmlessly.
  if (conn_ != nullptr) (void)conn_->exec("ROLLBACK");
}

std::expected<void, std::string> Transaction::commit() {
  if (conn_ == nullptr) return std::unexpected(std::string("transaction already finished"));
  auto r = conn_->exec("COMMIT");
  if (!r) return r;  // still open: the destructor rolls it back
  // Clearing the pointer keeps the destructor from sending ROLLBACK and makes a second commit()
  // return an error.
  conn_ = nullptr;
  return {};
}

}  // namespace mirelo
