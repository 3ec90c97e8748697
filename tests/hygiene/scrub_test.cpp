/*
 * Checks that scrub_snapshot_secrets removes six named settings from a snapshot database, along
 * with the retired key, and leaves similarly named settings alone. Each test builds its file
 * through a Conn, closes that connection before the scrub, and opens a new one to inspect the
 * result. Evidence of the deletion order therefore has to live in the file itself, in a table
 * filled by a trigger. The failure cases expect the error text of the hygiene step to come back
 * unchanged, with a planted secret still in place.
 */
#include "release_hygiene/scrub.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "hygiene/test_db.h"

namespace mirelo {
namespace {

namespace fs = std::filesystem;
using test::Conn;

// Records every deleted settings row, so the order of the deletions shows.
void log_deletions(Conn& c) {
  // The trigger is stored in the database, so it also fires for deletions made by the scrub's own
  // connection. The rising seq then gives their order.
  c.exec(
      "CREATE TABLE deleted_log(seq INTEGER PRIMARY KEY AUTOINCREMENT, key TEXT);"
      "CREATE TRIGGER log_delete AFTER DELETE ON app_meta "
      "BEGIN INSERT INTO deleted_log(key) VALUES(OLD.key); END;");
}

using Rows = std::vector<std::pair<std::string, std::string>>;

// SQLite's default text ordering compares bytes, as std::sort does on the expected rows, so the
// two lists can be compared directly. Both columns are dereferenced, so no row may hold NULL.
Rows settings(Conn& c) {
  Rows out;
  for (auto& row : c.rows("SELECT key, value FROM app_meta ORDER BY key"))
    out.emplace_back(*row[0], *row[1]);
  return out;
}

// Each secret setting with a value distinctive enough to search the file for.
const Rows kSecrets = {
    {"api_key", "SECRET-api-key-4f1c9e"},
    {"cloud_token", "SECRET-cloud-token-77ab20"},
    {"image_api_key", "SECRET-image-key-c03d5a"},
    {"cloud_email", "secret-mail-91e2@example.org"},
    {"proxy_url", "https://secret-proxy-5b8f.example/v1"},
    {"image_api_base", "https://secret-images-e6a4.example"},
};

// Settings that look alike but are not among the six.
const Rows kKept = {
    {"1:api_key", "per-oc-value-kept-3d"},
    {"API_KEY", "upper-case-kept-8c"},
    {"Cloud_Token", "mixed-case-kept-2a"},
    {"cloud_base_url", "https://kept-cloud-base-71.example"},
    {"theme", "dark"},
};

class Scrub : public ::testing::TestWithParam<bool> {};

TEST_P(Scrub, RemovesExactlyTheSecretsInOrderAndOverwritesThem) {
  const bool wal = GetParam();
  test::TempDir dir;
  fs::path path = dir.path() / "snapshot.db.pending";
  {
    Conn c(path);
    test::create_app_meta(c, wal);
    log_deletions(c);
    // Inserted in reverse so that row order cannot stand in for deletion order.
    for (auto it = kSecrets.rbegin(); it != kSecrets.rend(); ++it)
      c.run("INSERT INTO app_meta VALUES(?1,?2)", {it->first, it->second});
    for (const auto& [k, v] : kKept) c.run("INSERT INTO app_meta VALUES(?1,?2)", {k, v});
    // This insert works only because the guard triggers don't exist yet; the hygiene run adds
    // them.
    c.run("INSERT INTO app_meta VALUES(?1,'old')", {test::retired_key()});
    // Gives the file free pages to begin with, so the later freelist count of 0 shows that they
    // were cleared.
    test::leave_free_pages(c);
  }
  // Proves that the values are findable as plain bytes beforehand; otherwise their absence after
  // the scrub would show nothing.
  for (const auto& [k, v] : kSecrets) ASSERT_TRUE(test::file_contains(path, v)) << k;

  auto r = scrub_snapshot_secrets(path);
  ASSERT_TRUE(r) << r.error();

  Conn c(path);
  Rows expected = kKept;
  expected.emplace_back("release_hygiene_v12", "complete");
  // The marker was appended last but belongs before "theme", so the list must be sorted again.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(settings(c), expected);

  std::vector<std::string> deleted;
  for (auto& row : c.rows("SELECT key FROM deleted_log ORDER BY seq")) deleted.push_back(*row[0]);
  // The retired key comes first because the hygiene run precedes the removal of the secrets. The
  // six then follow in the order of kSecrets, the reverse of how they were inserted.
  const std::vector<std::string> order = {test::retired_key(), "api_key",     "cloud_token",
                                          "image_api_key",     "cloud_email", "proxy_url",
                                          "image_api_base"};
  EXPECT_EQ(deleted, order);

  for (const auto& [k, v] : kSecrets) EXPECT_FALSE(test::file_contains(path, v)) << k;
  // The search does find what is still stored.
  for (const auto& [k, v] : kKept) EXPECT_TRUE(test::file_contains(path, v)) << k;

  EXPECT_EQ(c.integer("PRAGMA freelist_count"), 0);
  EXPECT_EQ(c.integer("SELECT COUNT(*) FROM sqlite_master WHERE type='trigger' AND "
                      "name IN ('app_meta_hygiene_insert','app_meta_hygiene_update')"),
            2);
}

INSTANTIATE_TEST_SUITE_P(JournalModes, Scrub, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Wal" : "Rollback"; });

// Having none of the six keys is no error, and the hygiene still runs, as the added marker row
// shows.
TEST(ScrubSnapshotSecrets, CopyWithoutSecretsKeepsItsSettings) {
  test::TempDir dir;
  fs::path path = dir.path() / "snapshot.db";
  {
    Conn c(path);
    test::create_app_meta(c, false);
    for (const auto& [k, v] : kKept) c.run("INSERT INTO app_meta VALUES(?1,?2)", {k, v});
  }
  auto r = scrub_snapshot_secrets(path);
  ASSERT_TRUE(r) << r.error();
  Conn c(path);
  Rows expected = kKept;
  expected.emplace_back("release_hygiene_v12", "complete");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(settings(c), expected);
}

TEST(ScrubSnapshotSecrets, FailedHygieneStopsTheScrub) {
  test::TempDir dir;
  {
    // The marker cannot be written, so the hygiene fails inside its full path.
    fs::path path = dir.path() / "blocked.db";
    {
      Conn c(path);
      test::create_app_meta(c, false);
      c.exec("INSERT INTO app_meta VALUES('api_key','SECRET-stays-1')");
      // The text given to RAISE becomes SQLite's error message, which is how "marker blocked"
      // reaches the result below.
      c.exec(
          "CREATE TRIGGER block_marker BEFORE INSERT ON app_meta WHEN "
          "NEW.key='release_hygiene_v12' "
          "BEGIN SELECT RAISE(ABORT, 'marker blocked'); END;");
    }
    auto r = scrub_snapshot_secrets(path);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "marker blocked");
    Conn c(path);
    // The secret survives because the scrub deletes none of its own keys once the hygiene has
    // failed.
    EXPECT_EQ(c.text("SELECT value FROM app_meta WHERE key='api_key'"), "SECRET-stays-1");
  }
  {
    fs::path path = dir.path() / "no_settings.db";
    {
      Conn c(path);
      c.exec("CREATE TABLE t(x)");
    }
    auto r = scrub_snapshot_secrets(path);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "no such table: app_meta");
  }
}

}  // namespace
}  // namespace mirelo
