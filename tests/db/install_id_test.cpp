/*
 * Checks how an install id is read or made. An unset or blank value gives way to a new version 4
 * UUID, which is stored and then reused, while other text comes back untouched. When the database
 * can't be opened, the caller still gets an id, but it lasts for that one call.
 */
#include "db/install_id.h"

#include <gtest/gtest.h>

#include <regex>

#include "db/meta.h"
#include "support/log_capture.h"
#include "support/test_db.h"

namespace mirelo {
namespace {

bool is_uuid_v4(const std::string& s) {
  // The 4 that starts the third group is the UUID version and [89ab] the variant. regex_match must
  // cover the whole string, so padding fails.
  static const std::regex re("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  return std::regex_match(s, re);
}

TEST(InstallId, MissingOrBlankIsReplacedAndAStoredIdIsKeptAsStored) {
  struct Case {
    std::optional<std::string> stored;
    bool replaced;
  };
  // Blank takes in the ideographic space U+3000 too.
  const Case cases[] = {
      {std::nullopt, true},
      {"", true},
      {" \t\u3000", true},
      {" kept-as-stored ", false},
  };
  for (const Case& c : cases) {
    test::TestDb db;
    if (c.stored) {
      ASSERT_TRUE(set_meta(db.path(), kInstallIdKey, *c.stored));
    }
    test::LogCapture log;
    std::string id = read_or_make_install_id(db.path(), "crash");
    if (c.replaced) {
      EXPECT_TRUE(is_uuid_v4(id)) << id;
      EXPECT_EQ(db.raw_meta("install_id"), id);
      EXPECT_EQ(read_or_make_install_id(db.path(), "crash"), id) << "a stored id is reused";
    } else {
      EXPECT_EQ(id, *c.stored);
    }
    EXPECT_TRUE(log.lines().empty());
  }
}

TEST(InstallId, AStoringFailureIsLoggedUnderTheCallersTagAndTheNewIdUsed) {
  test::TestDb db;
  auto missing = db.dir() / "missing" / "mirelo.db";
  test::LogCapture log;
  std::string id = read_or_make_install_id(missing, "feedback");
  EXPECT_TRUE(is_uuid_v4(id)) << id;
  EXPECT_TRUE(log.contains("[feedback] 写入 install_id 失败: unable to open database file"));
  EXPECT_NE(read_or_make_install_id(missing, "feedback"), id) << "nothing was stored, so the next call makes another";
}

}  // namespace
}  // namespace mirelo
