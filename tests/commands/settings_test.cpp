/*
 * Runs the settings commands against a test database: saving and showing the proxy address and API
 * key, and reading or writing single meta keys by name. The fixture's helpers pass db_'s path to
 * the commands, and the tests then read the stored rows with raw_meta, so the reply and the stored
 * state are checked apart. gtest builds a new fixture for each test, but rows written by one loop
 * case are still there for the next.
 */
#include "commands/settings.h"

#include <gtest/gtest.h>

#include "db/meta.h"
#include "db/secret_meta.h"
#include "deploy_values.h"
#include "support/test_db.h"

namespace mirelo {
namespace {

namespace fs = std::filesystem;

const std::string kNotAllowed = "不允许的 meta key: ";  // followed by the key
const std::string kHttpsOnly = "远程代理必须使用 HTTPS；本地调试可用 http://localhost / 127.0.0.1 / [::1]";

class SettingsTest : public ::testing::Test {
 protected:
  // A failed read is recorded as a test failure and gives a null Json, so the test goes on to its
  // own comparisons.
  Json api_config() {
    auto v = get_api_config(db_.path());
    EXPECT_TRUE(v.has_value()) << v.error();
    return v.value_or(Json());
  }
  std::expected<Json, std::string> save(std::string_view url, std::string_view key, std::string_view window = "main") {
    return save_api_config(db_.path(), window, url, key);
  }
  std::expected<Json, std::string> set(std::string_view key, std::string_view value, std::string_view window = "main") {
    return set_app_meta_cmd(db_.path(), window, key, value);
  }
  std::expected<Json, std::string> get(std::string_view key) { return get_app_meta_cmd(db_.path(), key); }

  test::TestDb db_;
};

TEST_F(SettingsTest, FreshApiConfigShowsTheDefaultAndNoKey) {
  Json v = api_config();
  // Comparing the whole dump also catches a field that should not be in the reply.
  EXPECT_EQ(v.dump(), Json({{"proxy_url", deploy::kDefaultProxyUrl}, {"has_api_key", false}, {"api_key_preview", ""}})
                          .dump());
}

// The built-in address is one the settings form would accept back: the vendor's
// HTTPS base, or a local proxy in a development build that sets its own.
TEST_F(SettingsTest, TheDefaultAddressCanBeSavedBackUnchanged) {
  std::string shown = api_config()["proxy_url"];
  ASSERT_TRUE(save(shown, "")) << shown;
  EXPECT_EQ(db_.raw_meta("proxy_url"), shown);
}

TEST_F(SettingsTest, StoredEmptyProxyUrlIsShownAsEmpty) {
  // A row holding an empty string is not a missing row: the default address stands in for a
  // missing one alone.
  db_.put_raw_meta("proxy_url", "");
  EXPECT_EQ(api_config()["proxy_url"], "");
}

TEST_F(SettingsTest, PreviewMasksTheKeyByCharacters) {
  struct Case {
    std::string key;
    std::string preview;
  };
  // Length is counted in characters, not bytes. Up to eight characters become one star each; a
  // longer key shows its first three and last four. "123456789" has nine, so it gives "123...6789"
  // and hides 4 and 5, while the eight Chinese characters, 24 bytes long, are still fully masked.
  const Case cases[] = {
      {"a", "*"},
      {"12345678", "********"},
      {"123456789", "123...6789"},
      {"sk-abcdefghij1234", "sk-...1234"},
      {"密钥一二三四五六", "********"},
      {"密钥一二三四五六七", "密钥一...四五六七"},
      {"😀😁😂😃😄😅😆😇😈", "😀😁😂...😅😆😇😈"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(set_meta(db_.path(), "api_key", c.key).has_value());
    Json v = api_config();
    EXPECT_EQ(v["has_api_key"], true) << c.key;
    EXPECT_EQ(v["api_key_preview"], c.preview) << c.key;
    // The key "a" is left out because that letter also occurs in the field names of the dump.
    if (c.key.size() > 1) {
      EXPECT_EQ(v.dump().find(c.key), std::string::npos) << c.key;  // never the whole key
    }
  }
  // Three characters, three dots and four characters make 10.
  EXPECT_EQ(api_key_preview("sk-0123456789abcd").size(), 10u);
}

TEST_F(SettingsTest, UndecryptableKeyCountsAsNoKey) {
  ASSERT_TRUE(set_meta(db_.path(), "api_key", "sk-1234567890"));
  // The key was sealed under the earlier machine id and no longer decrypts. The command then
  // answers as if no key were stored instead of returning an error.
  db_.set_machine_id("elsewhere");
  Json v = api_config();
  EXPECT_EQ(v["has_api_key"], false);
  EXPECT_EQ(v["api_key_preview"], "");
}

TEST_F(SettingsTest, SaveStoresTrimmedUrlAndEncryptedKey) {
  // The address ends in a space and U+3000, the ideographic space, so trimming must cover more
  // than ASCII blanks.
  auto r = save("  https://api.example.com/v1 \u3000", "  sk-new-key-12345\t");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_TRUE(r->is_null());
  EXPECT_EQ(db_.raw_meta("proxy_url"), "https://api.example.com/v1");
  auto raw = db_.raw_meta("api_key");
  ASSERT_TRUE(raw.has_value());
  EXPECT_TRUE(raw->starts_with("dpapi:"));
  // raw_meta gives the row as stored, with its prefix, while get_meta gives the decrypted text.
  EXPECT_EQ(get_meta(db_.path(), "api_key").value(), "sk-new-key-12345");
  Json v = api_config();
  EXPECT_EQ(v["proxy_url"], "https://api.example.com/v1");
  EXPECT_EQ(v["api_key_preview"], "sk-...2345");
}

TEST_F(SettingsTest, SaveRefusalsWriteNothing) {
  struct Case {
    std::string window, url, error;
  };
  const Case cases[] = {
      {"pet", "https://a.example", "该操作仅限主窗口发起（来源窗口: pet）"},
      {"toast", "https://a.example", "该操作仅限主窗口发起（来源窗口: toast）"},
      {"main", "", "代理地址不能为空"},
      {"main", " \u3000\t", "代理地址不能为空"},
      {"main", "http://api.example.com", kHttpsOnly},
      {"main", "http://192.168.0.2:8080", kHttpsOnly},
      {"main", "ftp://localhost", kHttpsOnly},
  };
  for (const auto& c : cases) {
    auto r = save(c.url, "sk-would-be-stored", c.window);
    ASSERT_FALSE(r.has_value()) << c.url;
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(db_.raw_meta("proxy_url"), std::nullopt);
    EXPECT_EQ(db_.raw_meta("api_key"), std::nullopt);
  }
}

TEST_F(SettingsTest, LocalPlainHttpWithPortIsAccepted) {
  ASSERT_TRUE(save("http://localhost:11434", ""));
  EXPECT_EQ(db_.raw_meta("proxy_url"), "http://localhost:11434");
  EXPECT_EQ(db_.raw_meta("api_key"), std::nullopt);
}

TEST_F(SettingsTest, EmptyKeyFieldKeepsTheStoredKey) {
  ASSERT_TRUE(save("https://a.example", "sk-first-key-0001"));
  std::string sealed = db_.raw_meta("api_key").value();
  // A key of blanks is trimmed to empty, which means "leave it as it is", so the address can
  // change without the key being typed again. The sealed text must stay identical.
  ASSERT_TRUE(save("https://b.example", "   "));
  EXPECT_EQ(db_.raw_meta("api_key"), sealed);
  EXPECT_EQ(db_.raw_meta("proxy_url"), "https://b.example");
  EXPECT_EQ(api_config()["api_key_preview"], "sk-...0001");
}

TEST_F(SettingsTest, KeyThatCannotBeEncryptedIsRefusedButTheUrlStays) {
  ASSERT_TRUE(save("https://a.example", "sk-first-key-0001"));
  std::string sealed = db_.raw_meta("api_key").value();
  // With mode 0644 other users can read the key file, and encryption then refuses to use it. The
  // address is written before the key is sealed and is not rolled back, so after this error the
  // new address stands beside the old key.
  fs::permissions(db_.key_file(), static_cast<fs::perms>(0644));
  auto r = save("https://b.example", "sk-second-key-0002");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "密钥加密失败，未保存");
  EXPECT_EQ(db_.raw_meta("proxy_url"), "https://b.example");
  EXPECT_EQ(db_.raw_meta("api_key"), sealed);
}

TEST_F(SettingsTest, ReadAllowList) {
  const char* readable[] = {"api_mode",          "ai_enabled",          "birthday_md",
                            "rest_reminded_at",  "crash_report_enabled", "compliance_notice_ack",
                            "chat_last_user_msg_at", "chat_session_started_at", "memory_embedding_enabled",
                            "pet_enabled",       "pet_scale",           "pet_offset_x",
                            "pet_offset_y",      "pet_style",           "custom_prompt",
                            "vrm_model_path",    "npc_max_active",      "npc_generation_mode",
                            "npc_graph_positions", "proactive_enabled"};
  for (const char* key : readable) {
    auto v = get(key);
    ASSERT_TRUE(v.has_value()) << key << ": " << v.error();
    // None of these keys has a row yet; an allowed key without a value reads as null, not as an
    // error.
    EXPECT_TRUE(v->is_null()) << key;
  }
  for (const char* key : {"api_key", "cloud_token", "image_api_key", "proxy_url", "cloud_email", "active_oc_id",
                          "schema_version", "messages_sent", "quiet_until", "AI_ENABLED", "ai_enabled ",
                          "default:custom_prompt", ""}) {
    // The row is stored first, so the refusal comes from the key's name and not from a missing
    // value. Names must match exactly in case and spacing, and the prefixed form
    // "default:custom_prompt" is refused too, so a caller cannot pick an OC's row by name.
    ASSERT_TRUE(set_meta(db_.path(), key, "stored").has_value());
    auto v = get(key);
    ASSERT_FALSE(v.has_value()) << key;
    EXPECT_EQ(v.error(), kNotAllowed + key);
  }
}

TEST_F(SettingsTest, WriteRefusalsInTheirOrder) {
  struct Case {
    std::string window, key, value, error;
  };
  // The first check that fails decides the message: window, then keys reserved for the pet
  // commands, then the write list, then the style value. A pet_scale write from the "pet" window
  // breaks two rules and gets the window error.
  const Case cases[] = {
      // The window is checked first, whatever the key.
      {"pet", "ai_enabled", "false", "该操作仅限主窗口发起（来源窗口: pet）"},
      {"pet", "api_key", "x", "该操作仅限主窗口发起（来源窗口: pet）"},
      {"pet", "pet_scale", "2", "该操作仅限主窗口发起（来源窗口: pet）"},
      // Keys of the desktop-pet commands.
      {"main", "pet_scale", "2", "meta key pet_scale 必须通过桌宠专用命令写入"},
      {"main", "pet_enabled", "true", "meta key pet_enabled 必须通过桌宠专用命令写入"},
      {"main", "pet_offset_x", "10", "meta key pet_offset_x 必须通过桌宠专用命令写入"},
      {"main", "pet_offset_y", "10", "meta key pet_offset_y 必须通过桌宠专用命令写入"},
      // Not on the write list (api_mode is readable only).
      {"main", "api_mode", "direct", kNotAllowed + "api_mode"},
      {"main", "api_key", "sk", kNotAllowed + "api_key"},
      {"main", "cloud_token", "t", kNotAllowed + "cloud_token"},
      {"main", "active_oc_id", "x", kNotAllowed + "active_oc_id"},
      {"main", "Pet_Style", "pixel", kNotAllowed + "Pet_Style"},
      {"main", "messages_sent", "99", kNotAllowed + "messages_sent"},
      // Pet style values.
      {"main", "pet_style", "vrm", "不支持的桌宠形态: vrm"},
      {"main", "pet_style", "Pixel", "不支持的桌宠形态: Pixel"},
      {"main", "pet_style", " pixel", "不支持的桌宠形态:  pixel"},
      {"main", "pet_style", "", "不支持的桌宠形态: "},
  };
  for (const auto& c : cases) {
    auto r = set(c.key, c.value, c.window);
    ASSERT_FALSE(r.has_value()) << c.window << " " << c.key;
    EXPECT_EQ(r.error(), c.error);
  }
  // Nothing reached the table but the seed flag.
  EXPECT_EQ(db_.raw_meta("ai_enabled"), std::nullopt);
  // Per-OC keys are stored under a prefix, so a leaked write would be found under "default:" and
  // not under the bare name.
  EXPECT_EQ(db_.raw_meta("default:pet_style"), std::nullopt);
  EXPECT_EQ(db_.raw_meta("default:pet_scale"), std::nullopt);
  EXPECT_EQ(db_.raw_meta("api_mode"), std::nullopt);
}

TEST_F(SettingsTest, WritesGoToGlobalOrActiveOcRowsAsSent) {
  struct Case {
    std::string key, value, stored_key;
  };
  // Global keys are stored under their own name. Per-OC keys get the active OC's id as prefix,
  // which is "default" while none is set, so pet_style lands in "default:pet_style". Values are
  // kept byte for byte: custom_prompt keeps its outer spaces and newline, unlike the trimmed proxy
  // address.
  const Case cases[] = {
      {"ai_enabled", "false", "ai_enabled"},
      {"birthday_md", "03-14", "birthday_md"},
      {"memory_embedding_enabled", "true", "memory_embedding_enabled"},
      {"chat_session_started_at", "2026-01-02 03:04:05", "chat_session_started_at"},
      {"pet_style", "shimeji", "default:pet_style"},
      {"custom_prompt", "  keep my spaces \n", "default:custom_prompt"},
      {"vrm_model_path", "/m/a.vrm", "default:vrm_model_path"},
      {"npc_max_active", "5", "default:npc_max_active"},
      {"npc_generation_mode", "auto", "default:npc_generation_mode"},
      {"npc_graph_positions", "{\"a\":[1,2]}", "default:npc_graph_positions"},
      {"proactive_enabled", "false", "default:proactive_enabled"},
  };
  for (const auto& c : cases) {
    auto r = set(c.key, c.value);
    ASSERT_TRUE(r.has_value()) << c.key << ": " << r.error();
    EXPECT_TRUE(r->is_null());
    EXPECT_EQ(db_.raw_meta(c.stored_key), c.value) << c.key;
    EXPECT_EQ(get(c.key).value(), c.value) << c.key;
  }
  for (const char* style : {"pixel", "live2d", "shimeji"}) EXPECT_TRUE(set("pet_style", style).has_value());
}

TEST_F(SettingsTest, PerOcKeysFollowTheActiveOc) {
  ASSERT_TRUE(set("custom_prompt", "prompt of default"));
  ASSERT_TRUE(set_meta(db_.path(), "active_oc_id", "oc-b"));
  // The new OC has no row of its own, and the read does not fall back to the prompt of "default".
  EXPECT_TRUE(get("custom_prompt").value().is_null());
  ASSERT_TRUE(set("custom_prompt", "prompt of b"));
  EXPECT_EQ(db_.raw_meta("oc-b:custom_prompt"), "prompt of b");
  EXPECT_EQ(get("custom_prompt").value(), "prompt of b");
  ASSERT_TRUE(set_meta(db_.path(), "active_oc_id", ""));  // empty means the first OC
  EXPECT_EQ(get("custom_prompt").value(), "prompt of default");
  // The pet keys that only the pet commands write are still read per OC.
  db_.put_raw_meta("default:pet_scale", "1.5");
  EXPECT_EQ(get("pet_scale").value(), "1.5");
  db_.put_raw_meta("pet_enabled", "true");
  EXPECT_EQ(get("pet_enabled").value(), "true");
}

TEST_F(SettingsTest, DatabaseErrorsArePassedOn) {
  // SQLite can create a missing file but not a missing folder. The other arguments are valid, so
  // the error comes from opening the database.
  fs::path missing = db_.dir() / "missing" / "mirelo.db";
  EXPECT_EQ(get_api_config(missing).error(), "unable to open database file");
  EXPECT_EQ(get_app_meta_cmd(missing, "ai_enabled").error(), "unable to open database file");
  EXPECT_EQ(set_app_meta_cmd(missing, "main", "ai_enabled", "true").error(), "unable to open database file");
  EXPECT_EQ(save_api_config(missing, "main", "https://a", "").error(), "unable to open database file");
}

}  // namespace
}  // namespace mirelo
