/*
 * Tests saving, loading and viewing the picture-generation settings in a temporary database. A
 * save checks the window, provider and base address first, then writes provider, base, model and
 * key one after another, so an early refusal writes nothing while a later failure leaves the
 * earlier values in place. Loading returns the stored values with the key decrypted, and the view
 * reports only whether there is a key. Raw reads of the table show what was really stored, beside
 * what the loader makes of it.
 */
#include "imagegen/settings.h"

#include <gtest/gtest.h>

#include "base/text.h"
#include "db/meta.h"
#include "support/test_db.h"

namespace mirelo {
namespace {

namespace fs = std::filesystem;

const std::string kBadBase = "生图 API 地址不合法：远程必须使用 HTTPS；本地调试可用 http://localhost / 127.0.0.1 / [::1]";

class ImageSettingsTest : public ::testing::Test {
 protected:
  // The window comes last here, although save_image_gen_config takes it before the provider, so
  // that most tests can leave it at "main", the window from which saving is accepted.
  std::expected<Json, std::string> save(std::string_view provider, std::string_view key, std::string_view base,
                                        std::string_view model, std::string_view window = "main") {
    return save_image_gen_config(db_.path(), window, provider, key, base, model);
  }
  // Uses EXPECT because an ASSERT macro cannot be used in a function that returns a value; after a
  // failure the caller gets a null Json.
  Json view() {
    auto v = get_image_gen_config(db_.path());
    EXPECT_TRUE(v.has_value());
    return v.value_or(Json());
  }

  test::TestDb db_;
};

TEST_F(ImageSettingsTest, NewInstallationIsNotConfigured) {
  EXPECT_EQ(view().dump(), R"({"provider":"none","base_url":"","model":"","has_key":false})");
  ImageGenConfig config = load_image_gen_config(db_.path());
  EXPECT_EQ(config.provider, "none");
  EXPECT_EQ(config.api_key, "");
  EXPECT_FALSE(image_gen_configured(config));
}

// Values are trimmed on the way in. The key is the one field stored encrypted, recognisable by its
// prefix, and it loads back as the trimmed text.
TEST_F(ImageSettingsTest, SaveTrimsAndStoresEveryField) {
  auto r = save("  openai ", "  sk-img-1 ", " https://img.example/v1 ", "  gpt-img \t");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_TRUE(r->is_null());
  EXPECT_EQ(db_.raw_meta("image_gen_provider"), "openai");
  EXPECT_EQ(db_.raw_meta("image_api_base"), "https://img.example/v1");
  EXPECT_EQ(db_.raw_meta("image_model"), "gpt-img");
  EXPECT_TRUE(db_.raw_meta("image_api_key").value().starts_with("dpapi:"));
  ImageGenConfig config = load_image_gen_config(db_.path());
  EXPECT_EQ(config.api_key, "sk-img-1");
  EXPECT_TRUE(image_gen_configured(config));
  EXPECT_EQ(view().dump(),
            R"({"provider":"openai","base_url":"https://img.example/v1","model":"gpt-img","has_key":true})");
}

// The toast row is wrong in all three respects and reports the window, so that check comes first.
// Provider names are trimmed but case-sensitive: " Gemini " is refused, and the message quotes it
// without its blanks.
TEST_F(ImageSettingsTest, RefusalsWriteNothing) {
  struct Case {
    std::string window, provider, base, error;
  };
  const Case cases[] = {
      {"pet", "openai", "", "该操作仅限主窗口发起（来源窗口: pet）"},
      {"toast", "bogus", "http://evil", "该操作仅限主窗口发起（来源窗口: toast）"},
      {"main", "OpenAI", "", "不支持的生图后端: OpenAI"},
      {"main", " Gemini ", "", "不支持的生图后端: Gemini"},
      {"main", "", "", "不支持的生图后端: "},
      {"main", "dall-e", "", "不支持的生图后端: dall-e"},
      {"main", "gemini", "http://img.example.com", kBadBase},
      {"main", "gemini", "http://10.0.0.5:7860", kBadBase},
      {"main", "gemini", "img.example.com", kBadBase},
  };
  for (const auto& c : cases) {
    auto r = save(c.provider, "sk-x", c.base, "m", c.window);
    ASSERT_FALSE(r.has_value()) << c.provider << " " << c.base;
    EXPECT_EQ(r.error(), c.error);
  }
  // Looked at once after all the refusals: a single write by one of them would leave a value here.
  for (const char* key : {"image_gen_provider", "image_api_base", "image_model", "image_api_key"}) {
    EXPECT_EQ(db_.raw_meta(key), std::nullopt) << key;
  }
}

// A blank base is accepted and stored as an empty string, unlike in the address rule itself, which
// refuses blank input.
TEST_F(ImageSettingsTest, AcceptedBaseAddresses) {
  for (const char* base : {"http://localhost:7860", "http://127.0.0.1", "http://[::1]:1/x", "https://a", "   ", ""}) {
    auto r = save("gemini", "", base, "");
    ASSERT_TRUE(r.has_value()) << base << ": " << r.error();
    EXPECT_EQ(db_.raw_meta("image_api_base"), std::string(trim_ws(base)));
  }
}

// Having a key is not enough to be configured; the provider "none" keeps the feature off while the
// key remains stored.
TEST_F(ImageSettingsTest, NoneWithAKeyStoresTheKeyButStaysOff) {
  ASSERT_TRUE(save("none", "sk-kept", "", ""));
  ImageGenConfig config = load_image_gen_config(db_.path());
  EXPECT_EQ(config.api_key, "sk-kept");
  EXPECT_FALSE(image_gen_configured(config));
  EXPECT_EQ(view()["has_key"], true);
}

// A blank key field means "leave it as it is", whereas a blank model is written as empty. Changing
// the model therefore does not require entering the key again.
TEST_F(ImageSettingsTest, BlankKeyKeepsTheStoredKeyAndANewOneReplacesIt) {
  ASSERT_TRUE(save("openai", "sk-first", "", ""));
  std::string sealed = db_.raw_meta("image_api_key").value();
  ASSERT_TRUE(save("openai", "  \u3000", "", "m2"));
  // Compares the encrypted text itself, which shows that the key was left alone and not merely
  // encrypted again.
  EXPECT_EQ(db_.raw_meta("image_api_key"), sealed);
  EXPECT_EQ(view()["has_key"], true);
  EXPECT_EQ(db_.raw_meta("image_model"), "m2");
  ASSERT_TRUE(save("openai", " sk-second ", "", ""));
  EXPECT_EQ(load_image_gen_config(db_.path()).api_key, "sk-second");
  EXPECT_EQ(db_.raw_meta("image_model"), "");  // an empty model is written too
}

// Decryption depends on the machine id, so after a change the key loads as empty and the settings
// count as not configured. The stored text is kept.
TEST_F(ImageSettingsTest, UndecryptableKeyMeansNotConfigured) {
  ASSERT_TRUE(save("gemini", "sk-abc", "", ""));
  db_.set_machine_id("a-different-machine");
  ImageGenConfig config = load_image_gen_config(db_.path());
  EXPECT_EQ(config.api_key, "");
  EXPECT_FALSE(image_gen_configured(config));
  EXPECT_EQ(view()["has_key"], false);
  EXPECT_TRUE(db_.raw_meta("image_api_key").value().starts_with("dpapi:"));  // not overwritten
}

TEST_F(ImageSettingsTest, ViewNeverHoldsTheKey) {
  ASSERT_TRUE(save("openai", "sk-super-secret-value", "https://x.example", "m"));
  std::string dump = view().dump();
  EXPECT_EQ(dump.find("sk-super-secret-value"), std::string::npos);
  // The field name is searched for as well; "has_key" does not contain it.
  EXPECT_EQ(dump.find("api_key"), std::string::npos);
}

// Trimming belongs to saving alone: values put straight into the table load with their blanks, and
// a key without the encryption prefix is taken as plain text.
TEST_F(ImageSettingsTest, LoadTakesValuesAsStored) {
  db_.put_raw_meta("image_gen_provider", " openai ");
  db_.put_raw_meta("image_api_base", " https://b ");
  db_.put_raw_meta("image_model", " m ");
  db_.put_raw_meta("image_api_key", " legacy plain key ");
  ImageGenConfig config = load_image_gen_config(db_.path());
  EXPECT_EQ(config.provider, " openai ");
  EXPECT_EQ(config.base_url, " https://b ");
  EXPECT_EQ(config.model, " m ");
  EXPECT_EQ(config.api_key, " legacy plain key ");
}

// A database that cannot be opened gives the same result as a new installation, for the loader and
// for the view, and not an error.
TEST_F(ImageSettingsTest, UnreadableDatabaseGivesTheDefaults) {
  fs::path missing = db_.dir() / "missing" / "mirelo.db";
  ImageGenConfig config = load_image_gen_config(missing);
  EXPECT_EQ(config.provider, "none");
  EXPECT_EQ(config.api_key, "");
  EXPECT_EQ(config.base_url, "");
  EXPECT_EQ(config.model, "");
  EXPECT_EQ(get_image_gen_config(missing).value().dump(),
            R"({"provider":"none","base_url":"","model":"","has_key":false})");
}

// The key is written last, so the other three fields already hold the new values when encryption
// fails, and the old key stays beside them.
TEST_F(ImageSettingsTest, KeyThatCannotBeEncryptedIsRefusedAfterTheOtherWrites) {
  ASSERT_TRUE(save("openai", "sk-first", "", ""));
  std::string sealed = db_.raw_meta("image_api_key").value();
  // 0604 lets other users read the key file, and with that mode encryption is refused.
  fs::permissions(db_.key_file(), static_cast<fs::perms>(0604));
  auto r = save("gemini", "sk-second", "https://g.example", "g-model");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "密钥加密失败，未保存");
  EXPECT_EQ(db_.raw_meta("image_gen_provider"), "gemini");
  EXPECT_EQ(db_.raw_meta("image_api_base"), "https://g.example");
  EXPECT_EQ(db_.raw_meta("image_model"), "g-model");
  EXPECT_EQ(db_.raw_meta("image_api_key"), sealed);
}

// The writes are not one transaction: the provider saved before the failing base address stays,
// and the model and key after it are never reached.
TEST_F(ImageSettingsTest, WriteErrorStopsTheLaterWrites) {
  // A trigger makes the base address write fail; the provider before it stays.
  auto conn = open_db(db_.path());
  ASSERT_TRUE(conn.has_value());
  // Blocking inserts is enough here, because a new database has no image_api_base row that could
  // be updated.
  ASSERT_TRUE(conn->exec("CREATE TRIGGER no_base BEFORE INSERT ON app_meta WHEN new.key = 'image_api_base' "
                         "BEGIN SELECT RAISE(ABORT, 'base refused'); END;"));
  auto r = save("openai", "sk-k", "https://a", "m");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "base refused");
  EXPECT_EQ(db_.raw_meta("image_gen_provider"), "openai");
  EXPECT_EQ(db_.raw_meta("image_model"), std::nullopt);
  EXPECT_EQ(db_.raw_meta("image_api_key"), std::nullopt);
}

}  // namespace
}  // namespace mirelo
