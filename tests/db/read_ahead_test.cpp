// The read-ahead connection serves exactly the pages a plain connection reads:
// across windows, after other connections' writes and checkpoints, and inside
// one read transaction while another connection writes and checkpoints.
#include "db/read_ahead.h"

#include <gtest/gtest.h>

#include <string>

#include "db/connection.h"
#include "db/open_file.h"
#include "support/temp_dir.h"

namespace mirelo {
namespace {

namespace fs = std::filesystem;

constexpr int kRows = 400;  // about 400 pages: several windows

Connection must(std::expected<Connection, std::string> conn) {
  if (!conn) throw std::runtime_error(conn.error());
  return std::move(*conn);
}

// Rows of about 3 KB whose bytes all come from `version`.
void fill(Connection& conn, int version) {
  ASSERT_TRUE(conn.exec("BEGIN"));
  auto stmt = conn.prepare("INSERT OR REPLACE INTO rows (id, body) VALUES (?1, ?2)");
  ASSERT_TRUE(stmt);
  for (int i = 0; i < kRows; ++i) {
    stmt->reset();
    ASSERT_TRUE(stmt->bind(1, i));
    ASSERT_TRUE(stmt->bind_blob(2, std::string(3000, static_cast<char>('a' + (version + i) % 26))));
    ASSERT_TRUE(stmt->run());
  }
  ASSERT_TRUE(conn.exec("COMMIT"));
}

// Each row's body must be 3000 copies of the byte `version` gave it.
void expect_rows(Statement& stmt, int version, int from, int count) {
  for (int n = 0; n < count; ++n) {
    auto more = stmt.step();
    ASSERT_TRUE(more && *more) << "row " << from + n;
    const int id = static_cast<int>(stmt.column_int64(0));
    ASSERT_EQ(id, from + n);
    EXPECT_EQ(stmt.column_blob(1), std::string(3000, static_cast<char>('a' + (version + id) % 26))) << id;
  }
}

void expect_all(Connection& reader, int version) {
  auto stmt = reader.prepare("SELECT id, body FROM rows ORDER BY id");
  ASSERT_TRUE(stmt);
  expect_rows(*stmt, version, 0, kRows);
  EXPECT_FALSE(*stmt->step());
}

class ReadAhead : public ::testing::Test {
 protected:
  ReadAhead() : db_(dir_.path() / "t.db") {
    Connection writer = must(open_db(db_));
    EXPECT_TRUE(writer.exec("CREATE TABLE rows (id INTEGER PRIMARY KEY, body BLOB NOT NULL)"));
    fill(writer, 0);
    EXPECT_TRUE(writer.exec("PRAGMA wal_checkpoint(TRUNCATE)"));
  }
  test::TempDir dir_;
  fs::path db_;
};

TEST_F(ReadAhead, ReadsWhatAPlainConnectionReadsAndSeesLaterCommits) {
  Connection reader = must(open_db_read_ahead(db_));
  expect_all(reader, 0);

  // A file that fits in one window: a later read starts inside the last one.
  Connection small_writer = must(open_db(dir_.path() / "small.db"));
  ASSERT_TRUE(small_writer.exec("CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('old')"));
  Connection small_reader = must(open_db_read_ahead(dir_.path() / "small.db"));
  auto read_v = [&] {
    auto stmt = small_reader.prepare("SELECT v FROM t");
    return stmt && *stmt->step() ? stmt->column_text(0) : std::string("(none)");
  };
  EXPECT_EQ(read_v(), "old");
  ASSERT_TRUE(small_writer.exec("UPDATE t SET v = 'new'; PRAGMA wal_checkpoint(TRUNCATE)"));
  EXPECT_EQ(read_v(), "new");

  // Written and carried into the file by another connection between two reads
  // of the same reader: the second read must not be served from the first's window.
  Connection writer = must(open_db(db_));
  fill(writer, 1);
  ASSERT_TRUE(writer.exec("PRAGMA wal_checkpoint(TRUNCATE)"));
  expect_all(reader, 1);

  // Still in the log only.
  fill(writer, 2);
  expect_all(reader, 2);
}

// The read starts with its rows in the file (version 0) or in the log (1);
// another connection then writes the next version and checkpoints what the
// open read allows, which carries the read's own log pages into the file.
TEST_F(ReadAhead, OneReadKeepsItsSnapshotWhileOthersWriteAndCheckpoint) {
  Connection writer = must(open_db(db_));
  for (int version : {0, 1}) {
    SCOPED_TRACE(version);
    if (version == 1) fill(writer, 1);
    Connection reader = must(open_db_read_ahead(db_));
    auto scan = reader.prepare("SELECT id, body FROM rows ORDER BY id");
    ASSERT_TRUE(scan);
    expect_rows(*scan, version, 0, kRows / 2);

    fill(writer, version + 5);
    ASSERT_TRUE(writer.exec("PRAGMA wal_checkpoint(PASSIVE)"));
    expect_rows(*scan, version, kRows / 2, kRows - kRows / 2);
    EXPECT_FALSE(*scan->step());
    scan = Statement();

    ASSERT_TRUE(writer.exec("PRAGMA wal_checkpoint(TRUNCATE)"));
    expect_all(reader, version + 5);
    fill(writer, version + 1);  // the next round starts from the version it names
    ASSERT_TRUE(writer.exec("PRAGMA wal_checkpoint(TRUNCATE)"));
  }
}

}  // namespace
}  // namespace mirelo
