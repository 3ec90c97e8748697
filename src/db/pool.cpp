#include "db/pool.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "db/open_file.h"

namespace mirelo {

// ---- what the pool holds --------------------------------------------------

// A statement in a pooled connection's cache.  While a Statement object uses it,
// `in_use` is set; when the connection is closed under a Statement that still
// lives (a caller that kept one past its connection), the entry is handed over
// to that Statement, which finalizes it.  A `transient` entry is a second
// statement of a text already in use: kept out of the cache and finalized when
// its user is done, but counted like the others while it lives.
struct CachedStatement {
  sqlite3_stmt* stmt = nullptr;
  PooledDb* owner = nullptr;
  uint64_t last_used = 0;
  bool in_use = false;
  bool transient = false;
};

namespace {

struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

}  // namespace

struct PooledDb {
  sqlite3* db = nullptr;
  std::string key;  // the path as open_db was given it
  dev_t dev = 0;    // identity of the file the connection opened
  ino_t ino = 0;
  std::unordered_map<std::string, std::unique_ptr<CachedStatement>, TextHash, std::equal_to<>> statements;
  std::vector<CachedStatement*> transient;  // the live transient entries
  uint64_t clock = 0;    // ticks once per cache hit or insertion, for the LRU order
  size_t statements_in_use = 0;  // every Statement a caller holds, transient ones too
};

// The private constructors of Connection and Statement.
struct PoolAccess {
  static Connection lend(PooledDb* pooled) {
    Connection conn;
    conn.db_ = pooled->db;
    conn.pooled_ = pooled;
    return conn;
  }
  static sqlite3* release(Connection& conn) { return std::exchange(conn.db_, nullptr); }
  static Statement from_cache(CachedStatement* entry, sqlite3* db) {
    Statement stmt(entry->stmt, db);
    stmt.cached_ = entry;
    return stmt;
  }
};

namespace {

// Idle connections of every file, the one given back longest ago first.  The
// list is short (kIdleConnectionsInAll), so it is searched from the end.  Kept
// for the life of the process: connections still idle at exit stay open, as a
// process that ends without closing would leave them.
struct Idle {
  std::mutex mutex;
  std::vector<PooledDb*> connections;
};

Idle& idle() {
  static auto* instance = new Idle;
  return *instance;
}

bool identity_of(const std::filesystem::path& path, dev_t& dev, ino_t& ino) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  dev = st.st_dev;
  ino = st.st_ino;
  return true;
}

bool still_same_file(const PooledDb& pooled, const std::filesystem::path& path) {
  dev_t dev = 0;
  ino_t ino = 0;
  return identity_of(path, dev, ino) && dev == pooled.dev && ino == pooled.ino;
}

void close_pooled(PooledDb* pooled) {
  for (auto& [sql, entry] : pooled->statements) {
    if (entry->in_use) {
      entry->owner = nullptr;
      (void)entry.release();  // now the Statement's to finalize
    } else {
      sqlite3_finalize(entry->stmt);
    }
  }
  for (CachedStatement* entry : pooled->transient) entry->owner = nullptr;  // their Statements finalize them
  // A connection whose file has left its path is closed without a checkpoint, and
  // its log stays under the path's name, where a file put there later would be
  // read through it.  Carry the log into the connection's own file now (through
  // the handles it holds) and empty it.  Readers of that file still busy make it
  // fail; it is not waited for.
  int moved = 0;
  if (sqlite3_file_control(pooled->db, "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK && moved != 0) {
    sqlite3_busy_timeout(pooled->db, 0);
    sqlite3_wal_checkpoint_v2(pooled->db, "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  }
  sqlite3_close_v2(pooled->db);
  delete pooled;
}

PooledDb* take_idle(const std::string& key) {
  Idle& pool = idle();
  std::lock_guard lock(pool.mutex);
  auto& list = pool.connections;
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    if ((*it)->key != key) continue;
    PooledDb* found = *it;
    list.erase(std::next(it).base());
    return found;
  }
  return nullptr;
}

// Fit to be handed out again: no transaction open, no Statement of a caller left
// (a caller may keep one past its connection) and nothing running.  The
// connection may hold statements of its own besides the cache: the full-text
// index keeps some prepared for its tables, idle between queries.
bool reusable(const PooledDb& pooled) {
  if (sqlite3_get_autocommit(pooled.db) == 0 || pooled.statements_in_use != 0) return false;
  for (sqlite3_stmt* s = sqlite3_next_stmt(pooled.db, nullptr); s != nullptr; s = sqlite3_next_stmt(pooled.db, s))
    if (sqlite3_stmt_busy(s)) return false;
  return true;
}

// A statement of its own for a text whose cached one is in use.
std::expected<Statement, std::string> prepare_transient(PooledDb& pooled, std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(pooled.db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return std::unexpected(std::string(sqlite3_errmsg(pooled.db)));
  }
  auto* entry = new CachedStatement{stmt, &pooled, 0, true, true};
  pooled.transient.push_back(entry);
  ++pooled.statements_in_use;
  return PoolAccess::from_cache(entry, pooled.db);
}

// Makes room for one more statement: the least recently used one that no caller
// holds goes.
void evict_one(PooledDb& pooled) {
  auto victim = pooled.statements.end();
  for (auto it = pooled.statements.begin(); it != pooled.statements.end(); ++it) {
    if (it->second->in_use) continue;
    if (victim == pooled.statements.end() || it->second->last_used < victim->second->last_used) victim = it;
  }
  if (victim == pooled.statements.end()) return;
  sqlite3_finalize(victim->second->stmt);
  pooled.statements.erase(victim);
}

// Closes the idle connections to the file at `path` under any name; with
// `by_name`, also those found by that name whatever file they hold.
void close_idle_to(const std::filesystem::path& path, bool by_name) {
  dev_t dev = 0;
  ino_t ino = 0;
  const bool exists = identity_of(path, dev, ino);
  std::vector<PooledDb*> closing;
  {
    Idle& pool = idle();
    std::lock_guard lock(pool.mutex);
    std::erase_if(pool.connections, [&](PooledDb* p) {
      bool match = p->key == path.native() ? by_name : exists && p->dev == dev && p->ino == ino;
      if (match) closing.push_back(p);
      return match;
    });
  }
  for (PooledDb* p : closing) close_pooled(p);
}

// A new connection as open_db has always made it, joined to the pool when its
// file can be identified.
std::expected<Connection, std::string> open_new(const std::filesystem::path& path) {
  auto conn = open_db_file(path);
  if (!conn) return conn;
  if (auto r = conn->exec("PRAGMA journal_mode = WAL"); !r) return std::unexpected(std::move(r.error()));
  if (auto r = register_fts_prep(*conn); !r) return std::unexpected(std::move(r.error()));

  // The identity read here must be that of the file the connection has open:
  // SQLite compares its own open file with the path afterwards.
  auto pooled = std::make_unique<PooledDb>();
  pooled->key = path.native();
  int moved = 1;
  if (!identity_of(path, pooled->dev, pooled->ino) ||
      sqlite3_file_control(conn->handle(), "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK || moved != 0) {
    return conn;  // used for this call only, as before there was a pool
  }
  pooled->db = PoolAccess::release(*conn);
  return PoolAccess::lend(pooled.release());
}

std::atomic<uint64_t> g_open_db_calls{0};

}  // namespace

uint64_t open_db_calls() { return g_open_db_calls.load(std::memory_order_relaxed); }

std::expected<Connection, std::string> open_db(const std::filesystem::path& path) {
  g_open_db_calls.fetch_add(1, std::memory_order_relaxed);
  while (PooledDb* pooled = take_idle(path.native())) {
    if (!still_same_file(*pooled, path)) {
      close_pooled(pooled);  // replaced, renamed over or deleted since it opened
      continue;
    }
    // Undo what the last caller may have changed of the promised settings.
    sqlite3_busy_timeout(pooled->db, kBusyTimeoutMs);
    sqlite3_set_last_insert_rowid(pooled->db, 0);
    return PoolAccess::lend(pooled);
  }
  // An idle connection may hold this very file under the name it had before a
  // rename; a new connection would share its shared memory but not its log.
  close_idle_to(path, /*by_name=*/false);
  return open_new(path);
}

void give_back(PooledDb* pooled) {
  if (!reusable(*pooled)) {
    close_pooled(pooled);
    return;
  }
  PooledDb* surplus = pooled;
  {
    Idle& pool = idle();
    std::lock_guard lock(pool.mutex);
    auto& list = pool.connections;
    size_t same_file = 0;
    for (PooledDb* p : list) same_file += p->key == pooled->key ? 1 : 0;
    if (same_file < kIdleConnectionsPerFile) {
      list.push_back(pooled);
      surplus = nullptr;
      if (list.size() > kIdleConnectionsInAll) {
        surplus = list.front();
        list.erase(list.begin());
      }
    }
  }
  // Closing may checkpoint the log: never under the lock.
  if (surplus != nullptr) close_pooled(surplus);
}

void close_idle_connections(const std::filesystem::path& path) { close_idle_to(path, /*by_name=*/true); }

std::expected<Statement, std::string> prepare_pooled(PooledDb& pooled, std::string_view sql) {
  if (auto it = pooled.statements.find(sql); it != pooled.statements.end()) {
    CachedStatement* entry = it->second.get();
    // The same text already in use on this connection (a query nested in its own
    // loop): a statement of its own for this use.
    if (entry->in_use) return prepare_transient(pooled, sql);
    entry->in_use = true;
    entry->last_used = ++pooled.clock;
    ++pooled.statements_in_use;
    return PoolAccess::from_cache(entry, pooled.db);
  }

  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v3(pooled.db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                              nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return std::unexpected(std::string(sqlite3_errmsg(pooled.db)));
  }
  if (stmt == nullptr) return Statement(nullptr, pooled.db);  // text without a statement
  if (pooled.statements.size() >= kCachedStatements) evict_one(pooled);
  auto entry = std::make_unique<CachedStatement>();
  entry->stmt = stmt;
  entry->owner = &pooled;
  entry->in_use = true;
  entry->last_used = ++pooled.clock;
  CachedStatement* raw = entry.get();
  pooled.statements.emplace(std::string(sql), std::move(entry));
  ++pooled.statements_in_use;
  return PoolAccess::from_cache(raw, pooled.db);
}

void finish_cached(CachedStatement* entry) {
  if (entry->owner == nullptr) {
    sqlite3_finalize(entry->stmt);
    delete entry;
    return;
  }
  if (entry->transient) {
    PooledDb& owner = *entry->owner;
    std::erase(owner.transient, entry);
    --owner.statements_in_use;
    sqlite3_finalize(entry->stmt);
    delete entry;
    return;
  }
  sqlite3_reset(entry->stmt);
  sqlite3_clear_bindings(entry->stmt);
  entry->in_use = false;
  --entry->owner->statements_in_use;
}

}  // namespace mirelo
