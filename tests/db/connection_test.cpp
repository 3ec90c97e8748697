/*
 * Tests the SQLite layer from text preparation up to transactions: the function that spaces out
 * CJK characters, the two openers, the SQL function that open_db adds, waiting on locks, and
 * statements. DbTest gives each test its own folder and path, and two open() calls in one test
 * give two connections that compete for the same file. Where the wrapper offers no call for
 * something, the tests use the SQLite handle directly.
 */
#include "db/connection.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "db/open_file.h"
#include "support/temp_dir.h"

namespace mirelo {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Encodes one code point as UTF-8, with the lead byte chosen by range and six bits in each
// following byte: U+3000 gives E3 80 80. The argument must be a valid code point, since surrogates
// are not checked.
std::string u8(char32_t c) {
  std::string s;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (c >> 18));
    s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
  return s;
}

struct FtsCase {
  std::string input;
  std::string expected;
};

TEST(FtsPrep, SpacesExactlyTheListedScripts) {
  // A listed character gets a space before it, unless it starts the text or the output already
  // ends in a space, and always a space after it. "hi你好" becomes "hi 你 " and then adds "好 ". In "你
  // 好" the input's own space follows the added one, which makes two, and 好 adds no third.
  const FtsCase cases[] = {
      {"", ""},
      {"plain ASCII text, 123!", "plain ASCII text, 123!"},
      {"我爱you", "我 爱 you"},
      {"hi你好", "hi 你 好 "},
      {"你 好", "你  好 "},
      {"カタカナ", "カ タ カ ナ "},
      {"カー", "カ ー "},                    // prolonged sound mark U+30FC is in the Katakana block
      {"\t漢", "\t 漢 "},                    // only an ASCII space counts as a separator
      {"a\n漢", "a\n 漢 "},
      {u8(0x3000) + "漢", u8(0x3000) + " 漢 "},  // ideographic space is not a separator either
      {"a한b", "a 한 b"},
      {"。、！Ａ", "。、！Ａ"},              // CJK punctuation and full-width forms stay
      {u8(0x3105) + u8(0x1100) + u8(0x20000), u8(0x3105) + u8(0x1100) + u8(0x20000)},  // Bopomofo, Jamo, Ext. B
      {"\xff漢\x80", "\xff 漢 \x80"},         // stray bytes are copied, never dropped
  };
  for (const auto& c : cases) EXPECT_EQ(fts_prep(c.input), c.expected) << c.input;
}

TEST(FtsPrep, RangeEdgesAreInclusive) {
  // First and last code point of each block. The leading "x" matters, because at the start of a
  // text no space would be put in front.
  const char32_t inside[] = {0x4E00, 0x9FFF, 0x3400, 0x4DBF, 0xF900, 0xFAFF,
                             0x3040, 0x309F, 0x30A0, 0x30FF, 0xAC00, 0xD7A3};
  for (char32_t c : inside) EXPECT_EQ(fts_prep("x" + u8(c)), "x " + u8(c) + " ") << std::hex << uint32_t(c);
  // Mostly direct neighbours of those blocks. Hiragana and Katakana meet at 309F and 30A0, so
  // there is no gap between them to probe.
  const char32_t outside[] = {0x4DFF, 0x4DC0, 0x33FF, 0xA000, 0xF8FF, 0xFB00, 0x303F, 0xABFF, 0xD7A4, 0x3001};
  for (char32_t c : outside) EXPECT_EQ(fts_prep("x" + u8(c)), "x" + u8(c)) << std::hex << uint32_t(c);
}

class DbTest : public ::testing::Test {
 protected:
  // Each call makes a further connection to the same file, owned by the caller. Tests keep them as
  // locals, so they close before the fixture removes its members.
  Connection open() {
    auto conn = open_db(path_);
    EXPECT_TRUE(conn.has_value()) << conn.error();
    return std::move(*conn);
  }
  // Reads the first column of the first row as text, which is why numbers are compared as strings
  // and several rows are folded with group_concat.
  std::string query_text(Connection& conn, const std::string& sql) {
    auto stmt = conn.prepare(sql);
    EXPECT_TRUE(stmt.has_value()) << stmt.error();
    auto row = stmt->step();
    EXPECT_TRUE(row.has_value() && *row) << sql;
    return stmt->column_text(0);
  }
  // The argument is pasted in as SQL, so callers can pass NULL, a number or a blob literal; text
  // needs its own quotes. Errors from prepare and from running the function both come back.
  std::expected<std::string, std::string> fts_sql(Connection& conn, const std::string& arg_sql) {
    auto stmt = conn.prepare("SELECT mirelo_fts_prep(" + arg_sql + ")");
    if (!stmt) return std::unexpected(stmt.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    return stmt->column_text(0);
  }

  // Must stay above path_, whose initializer uses it: members are initialized in the order they
  // are declared.
  test::TempDir tmp_;
  fs::path path_ = tmp_ / "mirelo.db";
};

TEST_F(DbTest, OpenCreatesAnEmptyWalDatabaseWithTheFixedSettings) {
  ASSERT_FALSE(fs::exists(path_));
  Connection conn = open();
  EXPECT_TRUE(fs::exists(path_));
  EXPECT_EQ(query_text(conn, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(query_text(conn, "PRAGMA busy_timeout"), "5000");
  // Declared foreign keys are therefore not enforced on these connections, so code that deletes
  // rows cannot count on cascades.
  EXPECT_EQ(query_text(conn, "PRAGMA foreign_keys"), "0");
  EXPECT_EQ(query_text(conn, "SELECT count(*) FROM sqlite_master"), "0");
}

TEST_F(DbTest, OpenFailsForAMissingFolderAndCreatesNothing) {
  auto conn = open_db(tmp_ / "missing" / "mirelo.db");
  ASSERT_FALSE(conn.has_value());
  EXPECT_EQ(conn.error(), "unable to open database file");
  EXPECT_FALSE(fs::exists(tmp_ / "missing"));
}

// open_db is open_db_file plus its own settings, so both refuse the same paths alike.
TEST_F(DbTest, BothOpenersRefuseTheSamePaths) {
  struct Case {
    fs::path path;
    std::string error;
  };
  // SQLite takes the path as a C string, so a name with a NUL inside would be cut to "a" and open
  // another file. The length 6 keeps the NUL in the test path.
  const Case cases[] = {
      {fs::path(), "invalid database path"},  // would be SQLite's private temporary database
      {fs::path(std::string("a\0b.db", 6)), "invalid database path"},
      {tmp_ / "missing" / "x.db", "unable to open database file"},
  };
  using Opener = std::expected<Connection, std::string> (*)(const fs::path&);
  for (Opener opener : {&open_db_file, &open_db}) {
    for (const auto& c : cases) {
      auto conn = opener(c.path);
      ASSERT_FALSE(conn.has_value()) << c.path;
      EXPECT_EQ(conn.error(), c.error) << c.path;
    }
  }
  EXPECT_FALSE(fs::exists(tmp_ / "missing"));
}

TEST_F(DbTest, MaintenanceOpenLeavesTheJournalModeAloneAndAddsNoFunction) {
  {
    auto conn = open_db_file(path_);
    ASSERT_TRUE(conn.has_value()) << conn.error();
    EXPECT_EQ(query_text(*conn, "PRAGMA journal_mode"), "delete");
    EXPECT_EQ(query_text(*conn, "PRAGMA busy_timeout"), "5000");
    // SQL functions belong to a connection, not to the file, so the name is unknown here and
    // prepare already fails.
    EXPECT_FALSE(conn->prepare("SELECT mirelo_fts_prep('x')").has_value());
  }
  EXPECT_TRUE(fs::exists(path_));
  Connection app = open();  // the application's opener then switches the same file to WAL
  EXPECT_EQ(query_text(app, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(fts_sql(app, "'x'").value(), "x");
}

TEST_F(DbTest, OpenFailsForAFileThatIsNotADatabase) {
  // An empty file would pass as a new database, so it needs content. SQLite checks the header at
  // the first read, not at the open call, so open_db must read the file to report this.
  std::ofstream(path_) << std::string(4096, 'x');
  auto conn = open_db(path_);
  ASSERT_FALSE(conn.has_value());
  EXPECT_EQ(conn.error(), "file is not a database");
}

TEST_F(DbTest, FtsFunctionTransformsTextAndRefusesOtherTypes) {
  Connection conn = open();
  EXPECT_EQ(fts_sql(conn, "'你好 world'").value(), "你 好  world");
  EXPECT_EQ(fts_sql(conn, "''").value(), "");
  // Other types are refused, not converted, so SQL callers must wrap nullable columns in coalesce.
  // The blob holds the UTF-8 bytes of 你 and is refused all the same.
  for (const char* arg : {"NULL", "1", "1.5", "x'e4bda0'"}) {
    auto r = fts_sql(conn, arg);
    ASSERT_FALSE(r.has_value()) << arg;
    EXPECT_NE(r.error().find("parameter type"), std::string::npos) << r.error();
  }
  EXPECT_EQ(fts_sql(conn, "coalesce(NULL, '')").value(), "");
}

TEST_F(DbTest, FtsFunctionRefusesInvalidUtf8) {
  Connection conn = open();
  auto stmt = conn.prepare("SELECT mirelo_fts_prep(?1)");
  ASSERT_TRUE(stmt.has_value());
  // fts_prep called from C++ copies such stray bytes; the SQL function reports an error instead.
  ASSERT_TRUE(stmt->bind(1, std::string_view("ok\xff", 3)));
  auto row = stmt->step();
  ASSERT_FALSE(row.has_value());
  EXPECT_NE(row.error().find("UTF-8"), std::string::npos) << row.error();
}

TEST_F(DbTest, FtsFunctionResultOverTheLengthLimitIsTooBig) {
  Connection conn = open();
  // The limit holds for this connection alone. The 90-byte input fits under it, so binding
  // succeeds and the error comes from the function's longer result.
  sqlite3_limit(conn.handle(), SQLITE_LIMIT_LENGTH, 100);
  std::string input;
  for (int i = 0; i < 30; ++i) input += "漢";  // 90 bytes in, 120 out
  auto stmt = conn.prepare("SELECT mirelo_fts_prep(?1)");
  ASSERT_TRUE(stmt.has_value());
  ASSERT_TRUE(stmt->bind(1, input));
  auto row = stmt->step();
  ASSERT_FALSE(row.has_value());
  EXPECT_EQ(row.error(), "string or blob too big");
}

TEST_F(DbTest, FtsFunctionWorksInsideTriggers) {
  Connection conn = open();
  ASSERT_TRUE(conn.exec("CREATE TABLE t(a TEXT, b TEXT);"
                        "CREATE TRIGGER t_ai AFTER INSERT ON t BEGIN"
                        "  UPDATE t SET b = mirelo_fts_prep(coalesce(new.a, '')) WHERE rowid = new.rowid; END;"
                        "INSERT INTO t(a) VALUES ('我们'), (NULL);"));
  // The bar at the end shows that the second b is an empty string; group_concat would have skipped
  // a NULL.
  EXPECT_EQ(query_text(conn, "SELECT group_concat(b, '|') FROM t"), "我 们 |");
}

TEST_F(DbTest, FtsFunctionIsDeterministic) {
  // Only deterministic functions may appear in index expressions.
  Connection conn = open();
  ASSERT_TRUE(conn.exec("CREATE TABLE t(a TEXT); CREATE INDEX t_fts ON t(mirelo_fts_prep(a));"
                        "INSERT INTO t VALUES ('漢字');"));
  EXPECT_EQ(query_text(conn, "SELECT a FROM t WHERE mirelo_fts_prep(a) = '漢 字 '"), "漢字");
}

TEST_F(DbTest, BusyWriterWaitsForTheOtherTransaction) {
  Connection holder = open();
  Connection waiter = open();
  ASSERT_TRUE(waiter.exec("CREATE TABLE t(x)"));
  // BEGIN IMMEDIATE takes the write lock at once, and WAL still allows one writer at a time, so
  // the other insert has to wait.
  ASSERT_TRUE(holder.exec("BEGIN IMMEDIATE; INSERT INTO t VALUES (1);"));
  auto start = Clock::now();
  // The holder is handed to this thread and used by it alone.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    (void)holder.exec("COMMIT");
  });
  auto r = waiter.exec("INSERT INTO t VALUES (2)");
  auto waited = Clock::now() - start;
  // Joined before the first ASSERT, since returning from the test with a joinable thread would end
  // the process.
  release.join();
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_GE(waited, std::chrono::milliseconds(250));
  EXPECT_EQ(query_text(waiter, "SELECT group_concat(x) FROM t"), "1,2");
}

TEST_F(DbTest, BusyWriterGivesUpAfterFiveSeconds) {
  Connection holder = open();
  Connection waiter = open();
  ASSERT_TRUE(waiter.exec("CREATE TABLE t(x)"));
  ASSERT_TRUE(holder.exec("BEGIN IMMEDIATE; INSERT INTO t VALUES (1);"));
  auto start = Clock::now();
  auto r = waiter.exec("INSERT INTO t VALUES (2)");
  auto waited = Clock::now() - start;
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "database is locked");
  // Slightly under the 5000 ms busy timeout. There is no upper bound, as a slow machine may take
  // longer.
  EXPECT_GE(waited, std::chrono::milliseconds(4900));
}

TEST_F(DbTest, TransactionCommitsOnSuccessAndRollsBackOnError) {
  Connection conn = open();
  ASSERT_TRUE(conn.exec("CREATE TABLE t(x)"));
  auto ok = in_transaction(conn, TxMode::kDeferred, [](Connection& c) -> std::expected<int, std::string> {
    if (auto r = c.exec("INSERT INTO t VALUES (1); INSERT INTO t VALUES (2);"); !r) return std::unexpected(r.error());
    return 7;
  });
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, 7);
  // The insert of 3 succeeds before the second statement fails, so finding just 1 and 2 afterwards
  // proves that work already done was undone.
  auto failed = in_transaction(conn, TxMode::kImmediate, [](Connection& c) -> std::expected<void, std::string> {
    if (auto r = c.exec("INSERT INTO t VALUES (3)"); !r) return r;
    return c.exec("INSERT INTO missing VALUES (4)");
  });
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "no such table: missing");
  EXPECT_EQ(query_text(conn, "SELECT group_concat(x) FROM t"), "1,2");
  EXPECT_TRUE(sqlite3_get_autocommit(conn.handle()));  // nothing left open
}

TEST_F(DbTest, TransactionGuardRollsBackWhenNotCommitted) {
  Connection conn = open();
  ASSERT_TRUE(conn.exec("CREATE TABLE t(x)"));
  {
    // The guard leaves the block without a commit, and its destructor rolls back.
    auto tx = Transaction::begin(conn, TxMode::kDeferred);
    ASSERT_TRUE(tx.has_value());
    ASSERT_TRUE(conn.exec("INSERT INTO t VALUES (1)"));
  }
  EXPECT_EQ(query_text(conn, "SELECT count(*) FROM t"), "0");
  EXPECT_TRUE(sqlite3_get_autocommit(conn.handle()));
}

TEST_F(DbTest, ImmediateTakesTheWriteLockAtBeginDeferredDoesNot) {
  Connection a = open();
  Connection b = open();
  ASSERT_TRUE(a.exec("CREATE TABLE t(x)"));
  sqlite3_busy_timeout(b.handle(), 0);  // fail at once instead of waiting
  {
    // A deferred transaction takes no lock until its first statement touches the database, so b
    // can still get the write lock. Both guards end with the block, which frees the file for the
    // next pair.
    auto tx = Transaction::begin(a, TxMode::kDeferred);
    ASSERT_TRUE(tx.has_value());
    auto other = Transaction::begin(b, TxMode::kImmediate);
    EXPECT_TRUE(other.has_value());
  }
  {
    auto tx = Transaction::begin(a, TxMode::kImmediate);
    ASSERT_TRUE(tx.has_value());
    auto other = Transaction::begin(b, TxMode::kImmediate);
    ASSERT_FALSE(other.has_value());
    EXPECT_EQ(other.error(), "database is locked");
  }
}

TEST_F(DbTest, StatementBindsAndReadsEveryType) {
  Connection conn = open();
  auto stmt = conn.prepare("SELECT ?1, ?2, ?3, ?4, ?5");
  ASSERT_TRUE(stmt.has_value());
  // Parameters count from 1 and columns from 0. The explicit length 3 keeps the NUL inside the
  // text, and the integer does not fit in 32 bits.
  ASSERT_TRUE(stmt->bind_all(std::string_view("a\0b", 3), int64_t{-9000000000}, 2.5));
  ASSERT_TRUE(stmt->bind_blob(4, std::string_view("\0\1", 2)));
  ASSERT_TRUE(stmt->bind_null(5));
  ASSERT_TRUE(stmt->step().value());
  EXPECT_EQ(stmt->column_text(0), std::string("a\0b", 3));
  EXPECT_EQ(stmt->column_int64(1), -9000000000);
  EXPECT_EQ(stmt->column_double(2), 2.5);
  EXPECT_EQ(stmt->column_blob(3), std::string("\0\1", 2));
  EXPECT_TRUE(stmt->column_is_null(4));
  EXPECT_FALSE(stmt->step().value());
  // SQLite refuses to bind on a statement that has run and not been reset, which would hide the
  // range error expected next.
  stmt->reset();
  auto bad = stmt->bind(6, "x");
  ASSERT_FALSE(bad.has_value());
  // SQLite uses this text for parameter numbers as well.
  EXPECT_EQ(bad.error(), "column index out of range");
}

TEST_F(DbTest, PrepareErrorIsTheDatabaseText) {
  Connection conn = open();
  auto stmt = conn.prepare("SELEC 1");
  ASSERT_FALSE(stmt.has_value());
  EXPECT_EQ(stmt.error(), "near \"SELEC\": syntax error");
}

}  // namespace
}  // namespace mirelo
