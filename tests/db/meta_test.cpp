/*
 * Exercises the app_meta key-value store through real database files: plain values, counters, keys
 * scoped to the active OC, and the three keys whose values are encrypted at rest. Calls go through
 * the public functions, while raw_meta and put_raw_meta look at or plant the stored text behind
 * them, which is how encryption and its failures become visible. The secret tests also disturb the
 * key file or the machine id, and check that a value is neither lost nor replaced.
 */
#include "db/meta.h"

#include <gtest/gtest.h>

#include <thread>

#include "db/secret_meta.h"
#include "support/log_capture.h"
#include "support/test_db.h"

namespace mirelo {
namespace {

namespace fs = std::filesystem;

class MetaTest : public ::testing::Test {
 protected:
  // A database error fails the test here and then comes back as nullopt, the same as an unset key,
  // so a caller comparing with nullopt still ends up with a failed test.
  std::optional<std::string> get(std::string_view key) {
    auto v = get_meta(db_.path(), key);
    EXPECT_TRUE(v.has_value()) << v.error();
    return v.value_or(std::nullopt);
  }
  // ASSERT in a helper returns from the helper only; the calling test goes on after a failed
  // write.
  void set(std::string_view key, std::string_view value) {
    auto r = set_meta(db_.path(), key, value);
    ASSERT_TRUE(r.has_value()) << r.error();
  }
  // Mode 0644 lets group and others read the key file. Encryption then fails, which the tests
  // below use to provoke a failed save.
  void break_key_file() { fs::permissions(db_.key_file(), static_cast<fs::perms>(0644)); }

  test::TestDb db_;
};

TEST_F(MetaTest, UnsetEmptyAndOverwrittenValues) {
  EXPECT_EQ(get("ai_enabled"), std::nullopt);
  set("ai_enabled", "");
  EXPECT_EQ(get("ai_enabled"), "");
  set("ai_enabled", "false");
  set("ai_enabled", "true");
  EXPECT_EQ(get("ai_enabled"), "true");
  EXPECT_EQ(db_.raw_meta("ai_enabled"), "true");
  ASSERT_TRUE(delete_meta(db_.path(), "ai_enabled"));
  EXPECT_EQ(get("ai_enabled"), std::nullopt);
  // Deleting a key that was never set counts as success.
  EXPECT_TRUE(delete_meta(db_.path(), "never_set").has_value());
}

TEST_F(MetaTest, ErrorsAreTheDatabaseText) {
  fs::path missing = db_.dir() / "missing" / "mirelo.db";
  EXPECT_EQ(get_meta(missing, "k").error(), "unable to open database file");
  EXPECT_EQ(set_meta(missing, "k", "v").error(), "unable to open database file");
  EXPECT_EQ(delete_meta(missing, "k").error(), "unable to open database file");
  EXPECT_EQ(incr_meta_counter(missing, "k").error(), "unable to open database file");
  // The folder exists this time, so the open succeeds and it is the query that fails.
  fs::path bare = db_.dir() / "bare.db";  // a database without app_meta
  EXPECT_EQ(get_meta(bare, "k").error(), "no such table: app_meta");
}

TEST_F(MetaTest, CounterStartsAtOneAndCountsLeadingDigits) {
  struct Case {
    std::optional<std::string> stored;
    int64_t expected;
  };
  // Text is read as its leading integer, with leading spaces skipped and no digits counting as 0:
  // "12abc" gives 12 and becomes 13, "abc" becomes 1. The last case reaches the largest int64_t
  // without passing it.
  const Case cases[] = {
      {std::nullopt, 1}, {"", 1},      {"abc", 1},         {"12abc", 13},
      {"41", 42},        {"-5", -4},   {"  7", 8},         {"9223372036854775806", 9223372036854775807},
  };
  for (const auto& c : cases) {
    // The unset case deletes the row, since the cases share one key and an earlier count would
    // otherwise carry over.
    if (c.stored) db_.put_raw_meta("n", *c.stored); else ASSERT_TRUE(delete_meta(db_.path(), "n"));
    auto n = incr_meta_counter(db_.path(), "n");
    ASSERT_TRUE(n.has_value()) << n.error();
    EXPECT_EQ(*n, c.expected) << c.stored.value_or("<unset>");
    EXPECT_EQ(db_.raw_meta("n"), std::to_string(c.expected));
  }
  EXPECT_EQ(incr_meta_counter(db_.path(), "fresh").value(), 1);
  EXPECT_EQ(incr_meta_counter(db_.path(), "fresh").value(), 2);
}

TEST_F(MetaTest, ConcurrentIncrementsLoseNoCount) {
  constexpr int kThreads = 4, kEach = 40;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    // Workers only count failures; the checks wait until after the join. If the read and the write
    // of an increment could interleave between threads, the final value would fall below 4 * 40 =
    // 160.
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        if (!incr_meta_counter(db_.path(), "messages")) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(db_.raw_meta("messages"), std::to_string(kThreads * kEach));
}

TEST_F(MetaTest, OcKeysAndTheActiveOc) {
  EXPECT_EQ(oc_meta_key("default", "quip_refresh_cursor"), "default:quip_refresh_cursor");
  EXPECT_EQ(get_active_oc_id(db_.path()), "default");
  set("active_oc_id", "");
  EXPECT_EQ(get_active_oc_id(db_.path()), "default");
  set("active_oc_id", "5f0c6a2e-0d7e-4a43-9b8f-2a1c9d0e3b11");
  EXPECT_EQ(get_active_oc_id(db_.path()), "5f0c6a2e-0d7e-4a43-9b8f-2a1c9d0e3b11");
  // An unreadable database also yields "default", so callers get a usable id and no error.
  EXPECT_EQ(get_active_oc_id(db_.dir() / "missing" / "mirelo.db"), "default");
}

TEST_F(MetaTest, ScopedKeysFollowTheActiveOc) {
  const char* per_oc[] = {"pet_scale",           "pet_style",           "quiet_until",
                          "first_met_at",        "pet_offset_x",        "pet_offset_y",
                          "custom_prompt",       "messages_sent",       "npc_max_active",
                          "vrm_model_path",      "last_close_time",     "reply_delay_tier",
                          "onboarding_stage",    "proactive_enabled",   "proactive_cooldown",
                          "quip_refresh_cursor", "npc_generation_mode", "npc_graph_positions",
                          "quiet_reply_pending", "last_read_message_id", "last_quip_refresh_at",
                          "quip_refresh_started_at", "quip_refresh_in_progress", "last_real_interaction_at"};
  set("active_oc_id", "oc-b");
  for (const char* key : per_oc) {
    EXPECT_TRUE(is_per_oc_key(key)) << key;
    EXPECT_EQ(scoped_meta_key(db_.path(), key), std::string("oc-b:") + key);
  }
  // Near misses: the match is exact in case and spacing, and a key that already carries its prefix
  // is not prefixed again. Such keys come back unchanged, even with an active OC set.
  for (const char* key : {"ai_enabled", "api_mode", "pet_enabled", "active_oc_id", "Pet_Scale", "pet_scale ",
                          "oc-b:pet_scale", ""}) {
    EXPECT_FALSE(is_per_oc_key(key)) << key;
    EXPECT_EQ(scoped_meta_key(db_.path(), key), key);
  }
}

TEST_F(MetaTest, OnConnReadsPlainTextAndReportsAnUnsetKey) {
  set("api_key", "sk-abc");
  set("birthday_md", "03-14");
  auto conn = open_db(db_.path());
  ASSERT_TRUE(conn.has_value());
  EXPECT_EQ(get_meta_on_conn(*conn, "birthday_md").value(), "03-14");
  EXPECT_TRUE(get_meta_on_conn(*conn, "api_key").value().starts_with("dpapi:"));  // no decryption here
  auto unset = get_meta_on_conn(*conn, "nope");
  // Here an unset key is an error, whereas get_meta reports it as an empty optional.
  ASSERT_FALSE(unset.has_value());
  EXPECT_EQ(unset.error(), "query returned no rows");
}

TEST_F(MetaTest, SecretKeysAreStoredEncrypted) {
  for (const char* key : {"api_key", "cloud_token", "image_api_key"}) {
    set(key, "s3cret-value");
    auto raw = db_.raw_meta(key);
    ASSERT_TRUE(raw.has_value());
    EXPECT_TRUE(raw->starts_with("dpapi:")) << key;
    EXPECT_EQ(raw->find("s3cret"), std::string::npos);
    EXPECT_EQ(get(key), "s3cret-value");
  }
  set("cloud_token", "");
  // An empty secret is stored as an empty string with no prefix, so clearing a token leaves no
  // ciphertext behind.
  EXPECT_EQ(db_.raw_meta("cloud_token"), "");
  EXPECT_EQ(get("cloud_token"), "");
}

TEST_F(MetaTest, OnlyTheExactThreeKeysAreSecret) {
  // The secret check is exact too: an OC prefix, other case or a trailing space makes the key a
  // plain one, and its value is stored readable.
  for (const char* key : {"default:api_key", "API_KEY", "api_key ", "image_api_base", "cloud_email"}) {
    EXPECT_FALSE(is_secret_key(key));
    set(key, "plain");
    EXPECT_EQ(db_.raw_meta(key), "plain") << key;
  }
}

TEST_F(MetaTest, LegacyPlainSecretIsReEncryptedOnRead) {
  // Planted raw, because set_meta would encrypt it. Without the "dpapi:" prefix the read takes it
  // as plain text, returns it and writes the sealed form back.
  db_.put_raw_meta("api_key", "sk-legacy");
  test::LogCapture capture;
  EXPECT_EQ(get("api_key"), "sk-legacy");
  auto raw = db_.raw_meta("api_key");
  ASSERT_TRUE(raw.has_value());
  EXPECT_TRUE(raw->starts_with("dpapi:"));
  EXPECT_EQ(decrypt_secret(*raw).plain, "sk-legacy");
  EXPECT_EQ(get("api_key"), "sk-legacy");
  EXPECT_EQ(db_.raw_meta("api_key"), raw);  // no second rewrite
  EXPECT_TRUE(capture.lines().empty());
}

TEST_F(MetaTest, FailedReEncryptionKeepsThePlainValueAndLogs) {
  set("image_api_key", "k0");  // creates the key file
  db_.put_raw_meta("image_api_key", "legacy-key");
  break_key_file();
  test::LogCapture capture;
  // The read must succeed even though the write-back can't: the caller gets the value and the row
  // stays plain.
  EXPECT_EQ(get("image_api_key"), "legacy-key");
  EXPECT_EQ(db_.raw_meta("image_api_key"), "legacy-key");
  EXPECT_TRUE(capture.contains("[secret_store] 懒迁移重加密写回失败 key=image_api_key: 密钥加密失败，未保存"));
  // The log may name the key but must not show its value.
  for (const auto& line : capture.lines()) EXPECT_EQ(line.text.find("legacy-key"), std::string::npos);
}

TEST_F(MetaTest, UndecryptableSecretReadsEmptyAndIsNeverOverwritten) {
  set("api_key", "sk-original");
  std::string sealed = db_.raw_meta("api_key").value();
  db_.set_machine_id("another-machine-entirely");
  test::LogCapture capture;
  EXPECT_EQ(get("api_key"), "");
  EXPECT_EQ(get("api_key"), "");
  EXPECT_EQ(db_.raw_meta("api_key"), sealed);
  // Two reads give two lines, so the failure is logged on each read and not just the first.
  EXPECT_EQ(capture.lines().size(), 2u);
  EXPECT_TRUE(capture.contains("[secret_store] 密文解密失败（可能已损坏，或密文来自其它机器/账户），本次按空值处理，不覆写原密文"));
  // This must equal the id the fixture started with, or the sealed value would not open again.
  db_.set_machine_id("0123456789abcdef0123456789abcdef");
  EXPECT_EQ(get("api_key"), "sk-original");  // the ciphertext survived
}

TEST_F(MetaTest, BadBase64SecretReadsEmptyAndStaysAsStored) {
  // The prefix alone marks the value as sealed, so a broken body is not mistaken for legacy plain
  // text and encrypted again.
  db_.put_raw_meta("api_key", "dpapi:%%%not-base64");
  EXPECT_EQ(get("api_key"), "");
  EXPECT_EQ(db_.raw_meta("api_key"), "dpapi:%%%not-base64");
}

TEST_F(MetaTest, SecretThatCannotBeEncryptedIsNotStored) {
  set("api_key", "sk-old");
  std::string before = db_.raw_meta("api_key").value();
  break_key_file();
  auto r = set_meta(db_.path(), "api_key", "sk-new");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), kSecretEncryptFailedText);
  // The failed save leaves the row alone: the old ciphertext stays, and the new secret is not
  // written in plain form.
  EXPECT_EQ(db_.raw_meta("api_key"), before);
  // Plain keys are unaffected by the key file.
  EXPECT_TRUE(set_meta(db_.path(), "ai_enabled", "true").has_value());
}

}  // namespace
}  // namespace mirelo
