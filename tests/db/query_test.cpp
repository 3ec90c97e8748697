#include "db/query.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace mirelo {
namespace {

// A column read as required text refuses every stored type but text, so a row
// written by hand or by an old version surfaces as an error, not as "3".
TEST(ReadText, RefusesEveryStoredTypeButText) {
  test::TempDir dir;
  auto conn = open_db(dir / "q.db");
  ASSERT_TRUE(conn) << conn.error();
  ASSERT_TRUE(conn->exec("CREATE TABLE t (v)"));
  ASSERT_TRUE(conn->exec("INSERT INTO t VALUES ('text'), (NULL), (3), (1.5), (x'00ff')"));

  struct Case {
    const char* expected_value;
    const char* expected_error;
  };
  const Case cases[] = {
      {"text", nullptr},
      {nullptr, "Invalid column type Null at index: 0, name: v"},
      {nullptr, "Invalid column type Integer at index: 0, name: v"},
      {nullptr, "Invalid column type Real at index: 0, name: v"},
      {nullptr, "Invalid column type Blob at index: 0, name: v"},
  };
  auto stmt = conn->prepare("SELECT v FROM t ORDER BY rowid");
  ASSERT_TRUE(stmt) << stmt.error();
  for (const Case& c : cases) {
    auto row = stmt->step();
    ASSERT_TRUE(row && *row);
    auto got = read_text(*stmt, 0, "v");
    if (c.expected_value != nullptr) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, c.expected_value);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.expected_error);
    }
  }
}

}  // namespace
}  // namespace mirelo
