#include "db/pool.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "db/connection.h"
#include "db/open_file.h"
#include "support/temp_dir.h"

namespace mirelo {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

Connection open(const fs::path& path) {
  auto conn = open_db(path);
  if (!conn) throw std::runtime_error(conn.error());
  return std::move(*conn);
}

std::string text(Connection& conn, const std::string& sql) {
  auto stmt = conn.prepare(sql);
  if (!stmt) throw std::runtime_error(stmt.error());
  auto row = stmt->step();
  if (!row || !*row) throw std::runtime_error("no row: " + sql);
  return stmt->column_text(0);
}

void run(Connection& conn, const std::string& sql) {
  if (auto r = conn.exec(sql); !r) throw std::runtime_error(r.error());
}

// A temporary table lives in one connection only: it tells which connection a
// caller got.
void tag(Connection& conn) { run(conn, "CREATE TEMP TABLE pool_tag(x)"); }
bool tagged(Connection& conn) {
  return text(conn, "SELECT count(*) FROM temp.sqlite_master WHERE name = 'pool_tag'") == "1";
}

// The SQL texts of the statements a connection holds prepared.
std::multiset<std::string> statements_of(Connection& conn) {
  std::multiset<std::string> out;
  for (sqlite3_stmt* s = sqlite3_next_stmt(conn.handle(), nullptr); s != nullptr; s = sqlite3_next_stmt(conn.handle(), s))
    out.insert(sqlite3_sql(s));
  return out;
}

class PoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Connection conn = open(path_);
    run(conn, "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)");
  }
  void TearDown() override { close_idle_connections(path_); }

  test::TempDir tmp_;
  fs::path path_ = tmp_ / "mirelo.db";
};

TEST_F(PoolTest, AConnectionGivenBackInAutocommitIsHandedOutAgainWithItsSettingsRestored) {
  {
    Connection a = open(path_);
    tag(a);
    sqlite3_busy_timeout(a.handle(), 0);
  }
  Connection b = open(path_);
  EXPECT_TRUE(tagged(b));
  EXPECT_EQ(text(b, "PRAGMA busy_timeout"), "5000");
  EXPECT_EQ(text(b, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(text(b, "SELECT mirelo_fts_prep('你好')"), "你 好 ");
}

// A connection that comes back unfit is closed, never handed out again: the next
// caller finds a fresh connection in autocommit, and nothing the old one held
// stands in the way.
TEST_F(PoolTest, AConnectionLeftUnfitIsClosedNotReused) {
  struct Case {
    const char* name;
    std::function<void(Connection&, std::optional<Statement>&)> leave;
  };
  const Case cases[] = {
      {"inside a deferred transaction",
       [](Connection& c, auto&) { run(c, "BEGIN; INSERT INTO t(v) VALUES ('uncommitted')"); }},
      {"inside an immediate transaction",
       [](Connection& c, auto&) { run(c, "BEGIN IMMEDIATE; INSERT INTO t(v) VALUES ('uncommitted')"); }},
      {"with a statement that outlives it",
       [](Connection& c, std::optional<Statement>& kept) {
         run(c, "INSERT INTO t(v) VALUES ('a'), ('b')");
         kept = std::move(*c.prepare("SELECT v FROM t ORDER BY id"));
         ASSERT_TRUE(kept->step().value());
       }},
      {"with a second statement of a text in use that outlives it",
       [](Connection& c, std::optional<Statement>& kept) {
         run(c, "INSERT INTO t(v) VALUES ('a'), ('b')");
         auto outer = c.prepare("SELECT v FROM t ORDER BY id");
         ASSERT_TRUE(outer->step().value());
         kept = std::move(*c.prepare("SELECT v FROM t ORDER BY id"));
         ASSERT_TRUE(kept->step().value());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    close_idle_connections(path_);
    std::optional<Statement> kept;
    {
      Connection a = open(path_);
      tag(a);
      c.leave(a, kept);
    }
    Connection b = open(path_);
    EXPECT_FALSE(tagged(b));
    EXPECT_TRUE(sqlite3_get_autocommit(b.handle()));
    EXPECT_EQ(text(b, "SELECT count(*) FROM t WHERE v = 'uncommitted'"), "0");
    sqlite3_busy_timeout(b.handle(), 0);  // a lock left behind would fail at once
    EXPECT_TRUE(b.exec("BEGIN IMMEDIATE; INSERT INTO t(v) VALUES ('next'); COMMIT"));
    kept.reset();  // the last of the old connection goes with it
    run(b, "DELETE FROM t");
  }
}

// The full-text index prepares statements of its own on the connection and keeps
// them between queries; they do not make the connection unfit.
TEST_F(PoolTest, AConnectionThatQueriedAFullTextIndexIsHandedOutAgain) {
  {
    Connection a = open(path_);
    run(a, "CREATE VIRTUAL TABLE ft USING fts5(body); INSERT INTO ft(body) VALUES ('one two'), ('two three')");
    tag(a);
    EXPECT_EQ(text(a, "SELECT count(*) FROM ft WHERE ft MATCH 'two'"), "2");
    EXPECT_GT(statements_of(a).size(), 2u);  // the cache's two and the index's
  }
  Connection b = open(path_);
  EXPECT_TRUE(tagged(b));
  EXPECT_EQ(text(b, "SELECT count(*) FROM ft WHERE ft MATCH 'three'"), "1");
}

TEST_F(PoolTest, StatementsAreCachedByTextResetAndClearedWhenDone) {
  Connection conn = open(path_);
  {
    auto s = conn.prepare("SELECT ?1, ?2");
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->bind_all("x", 1));
    ASSERT_TRUE(s->step().value());
  }
  // The same text again: the cached statement, from its start, without the old values.
  EXPECT_EQ(statements_of(conn), std::multiset<std::string>{"SELECT ?1, ?2"});
  auto s = conn.prepare("SELECT ?1, ?2");
  ASSERT_TRUE(s);
  ASSERT_TRUE(s->step().value());
  EXPECT_TRUE(s->column_is_null(0));
  EXPECT_TRUE(s->column_is_null(1));
  EXPECT_FALSE(s->step().value());

  // The same text while it is in use (a query inside its own loop) gets a
  // statement of its own, and both run independently.
  run(conn, "INSERT INTO t(v) VALUES ('a'), ('b')");
  auto outer = conn.prepare("SELECT v FROM t ORDER BY id");
  ASSERT_TRUE(outer->step().value());
  auto inner = conn.prepare("SELECT v FROM t ORDER BY id");
  ASSERT_TRUE(inner->step().value());
  ASSERT_TRUE(inner->step().value());
  EXPECT_EQ(inner->column_text(0), "b");
  EXPECT_EQ(outer->column_text(0), "a");
}

TEST_F(PoolTest, TheStatementCacheIsBoundedAndDropsTheLeastRecentlyUsed) {
  Connection conn = open(path_);
  auto use = [&](size_t n) {
    auto s = conn.prepare("SELECT " + std::to_string(n));
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->step().value());
  };
  for (size_t n = 0; n < kCachedStatements; ++n) use(n);
  use(0);                  // now the most recently used
  use(kCachedStatements);  // needs room: "SELECT 1" is the least recently used
  auto held = statements_of(conn);
  EXPECT_EQ(held.size(), kCachedStatements);
  EXPECT_EQ(held.count("SELECT 0"), 1u);
  EXPECT_EQ(held.count("SELECT 1"), 0u);
  EXPECT_EQ(held.count("SELECT " + std::to_string(kCachedStatements)), 1u);
}

TEST_F(PoolTest, TwoThreadsNeverHoldOneConnection) {
  std::mutex mutex;
  std::set<sqlite3*> held;
  std::atomic<int> clashes{0}, failures{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      for (int n = 0; n < 300; ++n) {
        auto conn = open_db(path_);
        if (!conn) {
          ++failures;
          continue;
        }
        {
          std::lock_guard lock(mutex);
          if (!held.insert(conn->handle()).second) ++clashes;
        }
        if (!conn->prepare("SELECT count(*) FROM t")->step()) ++failures;
        std::lock_guard lock(mutex);
        held.erase(conn->handle());
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(clashes, 0);
  EXPECT_EQ(failures, 0);
}

// The old file is gone from the path, so the idle connection to it must not be
// used, and closing it must neither carry its log into the new file nor take the
// new file's log away.  A file that was only moved keeps its last commits.
TEST_F(PoolTest, AReplacedFileIsNeverServedByAnOldConnection) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& dir, const fs::path& db)> replace;
    bool new_file_open_meanwhile;
    const char* moved_to = nullptr;
  };
  auto make_other = [](const fs::path& file) {
    auto c = open_db_file(file);  // rollback journal, as a copied backup is
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT); INSERT INTO t(v) VALUES ('new')"));
  };
  const Case cases[] = {
      {"folder deleted and made again",
       [&](const fs::path& dir, const fs::path& db) {
         fs::remove_all(dir);
         fs::create_directories(dir);
         make_other(db);
       },
       false},
      {"renamed over, its log left beside it",
       [&](const fs::path& dir, const fs::path& db) {
         make_other(dir / "restored.db");
         fs::rename(dir / "restored.db", db);
       },
       false},
      {"deleted, made again and in use before the old connection is met",
       [&](const fs::path& dir, const fs::path& db) {
         fs::remove_all(dir);
         fs::create_directories(dir);
         make_other(db);
       },
       true},
      {"moved away, a new file made in its place",
       [&](const fs::path& dir, const fs::path& db) {
         fs::rename(db, dir / "moved.db");
         make_other(db);
       },
       false, "moved.db"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path dir = tmp_ / c.name;
    fs::create_directories(dir);
    fs::path db = dir / "mirelo.db";
    {
      Connection old = open(db);
      tag(old);
      // Rows left in the old file's log, not yet in the file.
      run(old, "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT); INSERT INTO t(v) VALUES ('old')");
    }
    c.replace(dir, db);
    std::optional<Connection> other;
    if (c.new_file_open_meanwhile) {
      other = open_db_file(db).value();
      run(*other, "PRAGMA journal_mode = WAL; INSERT INTO t(v) VALUES ('logged')");
    }

    Connection fresh = open(db);
    EXPECT_FALSE(tagged(fresh));
    std::string expected = c.new_file_open_meanwhile ? "new,logged" : "new";
    EXPECT_EQ(text(fresh, "SELECT group_concat(v) FROM t"), expected);
    run(fresh, "INSERT INTO t(v) VALUES ('after')");
    EXPECT_EQ(text(fresh, "PRAGMA integrity_check"), "ok");
    if (other) {
      EXPECT_EQ(text(*other, "SELECT group_concat(v) FROM t"), expected + ",after");
      other.reset();
    }
    close_idle_connections(db);
    // Only what was written to the new file is in it, once every connection is gone.
    auto check = open_db_file(db).value();
    EXPECT_EQ(text(check, "SELECT group_concat(v) FROM t"), expected + ",after");
    if (c.moved_to != nullptr) {
      auto moved = open_db_file(dir / c.moved_to).value();
      EXPECT_EQ(text(moved, "SELECT group_concat(v) FROM t"), "old");
    }
  }
}

// The staged import's case: a file that an idle connection holds under another
// name is renamed to the path.  A new connection there would share that
// connection's shared memory but read another log; the idle one is closed first,
// and its rows reach the file.
TEST_F(PoolTest, AFileRenamedToThePathIsOpenedWithEverythingItHeld) {
  fs::path staged = tmp_ / "staged.db";
  fs::path db = tmp_ / "live.db";
  {
    Connection c = open(staged);
    run(c, "CREATE TABLE t(v); INSERT INTO t VALUES ('staged')");
  }
  fs::rename(staged, db);
  Connection fresh = open(db);
  EXPECT_EQ(text(fresh, "SELECT group_concat(v) FROM t"), "staged");
  EXPECT_EQ(text(fresh, "PRAGMA integrity_check"), "ok");
}

TEST_F(PoolTest, MixedReadersAndImmediateWritersFromSixteenThreadsLoseNothing) {
  constexpr int kThreads = 16;
  const auto until = Clock::now() + std::chrono::milliseconds(1500);
  std::vector<std::vector<int64_t>> committed(kThreads);
  std::atomic<int> errors{0};
  std::mutex first_error_mutex;
  std::string first_error;
  auto fail = [&](const std::string& what) {
    std::lock_guard lock(first_error_mutex);
    if (errors++ == 0) first_error = what;
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int n = 0; Clock::now() < until; ++n) {
        auto conn = open_db(path_);
        if (!conn) return fail(conn.error());
        if (n % 2 == 0) {
          // A reader sees at least every row this thread committed before,
          // whichever connection wrote it.
          auto stmt = conn->prepare("SELECT count(*) FROM t WHERE v = ?1");
          if (!stmt || !stmt->bind(1, std::to_string(t)) || !stmt->step().value_or(false))
            return fail("read failed");
          if (stmt->column_int64(0) < static_cast<int64_t>(committed[t].size())) return fail("a commit is missing");
          continue;
        }
        auto id = in_transaction(*conn, TxMode::kImmediate, [&](Connection& c) -> std::expected<int64_t, std::string> {
          auto stmt = c.prepare("INSERT INTO t(v) VALUES (?1)");
          if (!stmt) return std::unexpected(stmt.error());
          if (auto r = stmt->bind(1, std::to_string(t)); !r) return std::unexpected(r.error());
          if (auto r = stmt->run(); !r) return std::unexpected(r.error());
          return c.last_insert_rowid();
        });
        if (!id) return fail(id.error());
        committed[t].push_back(*id);
      }
    });
  }
  for (auto& th : threads) th.join();
  ASSERT_EQ(errors, 0) << first_error;

  Connection conn = open(path_);
  size_t total = 0;
  for (int t = 0; t < kThreads; ++t) {
    total += committed[t].size();
    for (int64_t id : committed[t]) {
      auto stmt = conn.prepare("SELECT v FROM t WHERE id = ?1");
      ASSERT_TRUE(stmt->bind(1, id));
      ASSERT_TRUE(stmt->step().value()) << "row " << id << " is missing";
      EXPECT_EQ(stmt->column_text(0), std::to_string(t));
    }
  }
  EXPECT_GT(total, 0u);
  EXPECT_EQ(text(conn, "SELECT count(*) FROM t"), std::to_string(total));
}

// The program ends with _Exit, which runs no destructor: only the close of the
// idle connections brings the log into the file.  Each case runs in a child
// process that writes through the pool and ends that way.
TEST_F(PoolTest, ClosingTheIdleConnectionsBeforeExitCheckpointsTheLog) {
  for (bool close_first : {true, false}) {
    SCOPED_TRACE(close_first ? "closed before exit" : "not closed");
    fs::path dir = tmp_ / (close_first ? "closed" : "open");
    fs::create_directories(dir);
    fs::path db = dir / "mirelo.db";
    pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      bool ok = false;
      {
        auto conn = open_db(db);
        ok = conn && conn->exec("CREATE TABLE t(v); INSERT INTO t VALUES ('kept')");
      }
      if (ok && close_first) close_idle_connections(db);
      std::_Exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    fs::path wal = db.string() + "-wal";
    if (close_first) {
      EXPECT_FALSE(fs::exists(wal));
      // The file alone holds the rows.
      fs::copy_file(db, dir / "alone.db");
      auto alone = open_db_file(dir / "alone.db").value();
      EXPECT_EQ(text(alone, "SELECT v FROM t"), "kept");
    } else {
      ASSERT_TRUE(fs::exists(wal));
      EXPECT_GT(fs::file_size(wal), 0u);
    }
  }
}

}  // namespace
}  // namespace mirelo
