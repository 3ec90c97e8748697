/*
 * Checks how secrets are turned into stored text and back: encrypt_secret gives "dpapi:" plus
 * Base64 of an encrypted blob, and decrypt_secret sorts a stored value into empty, legacy plain
 * text or ciphertext. It returns no error; ciphertext that does not open gives an empty value and
 * one error line in the log. was_plain marks only values that lack the prefix.
 */
#include "db/secret_meta.h"

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "platform/secret_store.h"
#include "support/log_capture.h"
#include "support/test_db.h"

namespace mirelo {
namespace {

namespace fs = std::filesystem;

const std::string kDecryptFailLine = "[secret_store] 密文解密失败（可能已损坏，或密文来自其它机器/账户），本次按空值处理，不覆写原密文";

class SecretMetaTest : public ::testing::Test {
 protected:
  test::TestDb db_;
  test::LogCapture log_;
};

// An empty value is handled before any key is needed, so no key file may appear.
TEST_F(SecretMetaTest, EmptyStaysEmptyWithoutTouchingTheKey) {
  EXPECT_EQ(encrypt_secret("").value(), "");
  EXPECT_FALSE(fs::exists(db_.key_file()));
  DecryptedSecret d = decrypt_secret("");
  EXPECT_EQ(d.plain, "");
  EXPECT_FALSE(d.was_plain);
}

TEST_F(SecretMetaTest, RoundTripThroughTheStoredForm) {
  auto stored = encrypt_secret("sk-live-密钥");
  ASSERT_TRUE(stored.has_value());
  EXPECT_TRUE(stored->starts_with("dpapi:"));
  // 6 is the length of "dpapi:".
  EXPECT_TRUE(base64_decode(stored->substr(6)).has_value());
  DecryptedSecret d = decrypt_secret(*stored);
  EXPECT_EQ(d.plain, "sk-live-密钥");
  EXPECT_FALSE(d.was_plain);
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(SecretMetaTest, TextWithoutTheExactPrefixIsLegacyPlain) {
  // The prefix must match in case and stand at the very start; one leading space already makes the
  // value plain text.
  for (std::string stored : {"plain-key", "DPAPI:abcd", "dpapi", "dpap", " dpapi:QUJD", "Dpapi:QUJD"}) {
    DecryptedSecret d = decrypt_secret(stored);
    EXPECT_EQ(d.plain, stored);
    EXPECT_TRUE(d.was_plain) << stored;
  }
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(SecretMetaTest, ValuesThatDoNotOpenReadAsEmptyAndAreLogged) {
  std::string good = encrypt_secret("v").value();
  std::string blob = *base64_decode(good.substr(6));
  std::string tampered = blob;
  // Flipping one bit keeps the Base64 valid, so the failure has to come from opening the blob.
  tampered.back() = static_cast<char>(tampered.back() ^ 0x40);
  // Made with protect_secret directly: this blob opens, but its content is not valid UTF-8.
  std::string not_utf8 = protect_secret("\xff\xfe").value();

  const std::string cases[] = {
      "dpapi:",                          // nothing to open
      "dpapi:not base64!",               // not Base64 at all
      "dpapi:QUI",                       // padding is required ("QUI=" would be canonical)
      "dpapi:QUJ=",                      // non-zero trailing bits
      "dpapi:" + good.substr(6, good.size() - 7),  // cut short
      "dpapi:" + base64_encode("garbage bytes that are no blob"),
      "dpapi:" + base64_encode(tampered),
      "dpapi:" + base64_encode(not_utf8),
  };
  for (const auto& stored : cases) {
    // A capture for each case keeps the count of one line free of earlier cases.
    test::LogCapture capture;
    DecryptedSecret d = decrypt_secret(stored);
    EXPECT_EQ(d.plain, "") << stored;
    EXPECT_FALSE(d.was_plain) << stored;
    ASSERT_EQ(capture.lines().size(), 1u) << stored;
    EXPECT_EQ(capture.lines()[0].text, kDecryptFailLine);
    EXPECT_TRUE(capture.lines()[0].is_error);
  }
}

TEST_F(SecretMetaTest, UrlSafeBase64IsUndecryptableNotPlain) {
  // Find a blob whose Base64 holds '+' or '/', then swap in the URL-safe letters.
  for (int i = 0; i < 64; ++i) {
    std::string stored = encrypt_secret("value " + std::to_string(i)).value();
    // The search starts after the prefix. Whether a blob's Base64 holds either character varies,
    // hence the many tries.
    auto pos = stored.find_first_of("+/", 6);
    if (pos == std::string::npos) continue;
    stored[pos] = stored[pos] == '+' ? '-' : '_';
    DecryptedSecret d = decrypt_secret(stored);
    EXPECT_EQ(d.plain, "");
    EXPECT_FALSE(d.was_plain);
    return;
  }
  FAIL() << "no blob with '+' or '/' in 64 tries";
}

TEST_F(SecretMetaTest, EncryptionFailureFailsClosedWithoutLoggingTheValue) {
  ASSERT_TRUE(encrypt_secret("first").has_value());
  // The first call left a key file to change. With mode 0644 others can read it, and the next
  // encryption must refuse.
  fs::permissions(db_.key_file(), static_cast<fs::perms>(0644));
  test::LogCapture capture;
  auto stored = encrypt_secret("sk-very-secret");
  ASSERT_FALSE(stored.has_value());
  EXPECT_EQ(stored.error(), "密钥加密失败，未保存");
  EXPECT_EQ(stored.error(), kSecretEncryptFailedText);
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_TRUE(capture.lines()[0].is_error);
  EXPECT_TRUE(capture.lines()[0].text.starts_with("[secret_store] 密钥加密失败，未保存: ")) << capture.lines()[0].text;
  EXPECT_EQ(capture.lines()[0].text.find("sk-very-secret"), std::string::npos);
}

}  // namespace
}  // namespace mirelo
