/*
 * Runs the login, registration and password-reset commands against a fake account server and
 * checks the rows they leave in the local settings, the usage cache and the JSON they return. Each
 * test builds its own CloudEnv and sets the reply for a path before it calls the command. It then
 * reads the rows back either decrypted through meta or as stored bytes through raw_meta. The
 * failure tests mostly seed an older login first, so that a partial write shows up as a changed
 * row.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "account_fixture.h"
#include "cloud/account.h"
#include "commands/cloud.h"
#include "db/connection.h"
#include "db/secret_meta.h"

namespace mirelo {
namespace {

using test::answer;
using test::CloudEnv;
using test::parse;

// The usage cache is reached through free functions and is not part of a CloudEnv, so a fresh
// environment does not empty it. Login tests share this fixture for that reason, and a loop inside
// one test still has to clear the cache itself.
class CloudLoginTest : public test::UsageCacheReset {};

// Pastes `usage` in as raw JSON, so a caller can pass text that a JSON writer would not produce,
// such as a repeated key. `email` is not escaped either and must hold no quote or backslash. The
// "extra" member shows that unknown members are tolerated.
std::string login_reply(const std::string& email, const std::string& usage) {
  return R"({"token":"tok-new","extra":1,"account":{"email":")" + email + R"(","usage_today":)" + usage + "}}";
}

TEST_F(CloudLoginTest, StoresTheLoginEncryptedAndReturnsTheStatus) {
  CloudEnv env;
  env.set("api_mode", "direct");
  // The login reply carries no birthday, so the one in the returned status can only come from this
  // row.
  env.set("birthday_md", "07-01");
  env.server.set_reply("/account/login",
                       answer(200, login_reply("Me@Example.com", R"({"requests":5,"rounds":2,"tokens_in":-1,"tokens_out":7})")));
  auto r = cloud_login(env.db(), "main", "me@example.com", "pw");
  ASSERT_TRUE(r) << r.error();
  // Comparing the dumped text fixes the member order as well as the values. The -1 passes through
  // unchanged: a negative counter is not an error.
  EXPECT_EQ(r->dump(), R"({"logged_in":true,"email_masked":"M***@Example.com",)"
                       R"("usage_today":{"requests":5,"rounds":2,"tokens_in":-1,"tokens_out":7},"birthday":"07-01"})");

  // The reply's spelling of the e-mail is kept, not the typed one.
  EXPECT_EQ(env.meta("cloud_email"), "Me@Example.com");
  EXPECT_EQ(env.meta("cloud_token"), "tok-new");
  // meta decrypts, so only the stored bytes can show that the token was sealed and that its plain
  // text appears nowhere in the row.
  auto raw = env.test_db.raw_meta("cloud_token");
  ASSERT_TRUE(raw);
  EXPECT_TRUE(raw->starts_with(kSecretPrefix)) << *raw;
  EXPECT_EQ(raw->find("tok-new"), std::string::npos);
  EXPECT_EQ(env.meta("api_mode"), "cloud");
  EXPECT_EQ(cloud_usage_cache(), (UsageToday{5, 2, -1, 7}));
}

TEST_F(CloudLoginTest, UsageCountersAreReadStrictly) {
  struct Case {
    const char* usage;
    bool ok;
    UsageToday want;
  };
  // The limits are those of a signed 64-bit integer: 9223372036854775807 is accepted, and one more
  // is refused instead of wrapping or being rounded. 1e2 equals 100 but is refused for its
  // notation.
  const Case cases[] = {
      {R"({"requests":1,"tokens_in":2,"tokens_out":3})", true, {1, 0, 2, 3}},  // rounds defaults to 0
      {R"({"requests":-1,"rounds":-2,"tokens_in":0,"tokens_out":9223372036854775807})", true,
       {-1, -2, 0, 9223372036854775807}},
      {R"({"rounds":1,"tokens_in":2,"tokens_out":3})", false, {}},         // requests missing
      {R"({"requests":1.5,"tokens_in":2,"tokens_out":3})", false, {}},     // fraction
      {R"({"requests":1e2,"tokens_in":2,"tokens_out":3})", false, {}},     // exponent
      {R"({"requests":9223372036854775808,"tokens_in":2,"tokens_out":3})", false, {}},
      {R"({"requests":"1","tokens_in":2,"tokens_out":3})", false, {}},
      {R"({"requests":1,"requests":2,"tokens_in":2,"tokens_out":3})", false, {}},  // key twice
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.usage);
    CloudEnv env;
    // An accepted case leaves its counters behind; without this, the first refused case would find
    // {-1, -2, 0, ...} in the cache and fail its check for an empty one.
    set_cloud_usage_cache(std::nullopt);
    env.server.set_reply("/account/login", answer(200, login_reply("me@example.com", c.usage)));
    auto r = cloud_login(env.db(), "main", "me@example.com", "pw");
    if (c.ok) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(cloud_usage_cache(), c.want);
      EXPECT_EQ((*r)["usage_today"], to_json(c.want));
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), "响应解析失败");
      // The usage is parsed before anything is stored, so even the valid token in the same reply
      // leaves no row.
      EXPECT_FALSE(env.meta("cloud_token"));
      EXPECT_FALSE(cloud_usage_cache());
    }
  }
}

TEST_F(CloudLoginTest, AReplyWithoutARequiredFieldIsUnparsable) {
  // In order: no token, no account, no e-mail, no usage, a token of the wrong type, and an array
  // where an object is expected.
  const char* replies[] = {
      R"({"account":{"email":"a@b","usage_today":{"requests":1,"tokens_in":2,"tokens_out":3}}})",
      R"({"token":"t"})",
      R"({"token":"t","account":{"usage_today":{"requests":1,"tokens_in":2,"tokens_out":3}}})",
      R"({"token":"t","account":{"email":"a@b"}})",
      R"({"token":5,"account":{"email":"a@b","usage_today":{"requests":1,"tokens_in":2,"tokens_out":3}}})",
      R"([])",
  };
  for (const char* body : replies) {
    SCOPED_TRACE(body);
    CloudEnv env;
    env.login("tok-1");
    env.server.set_reply("/account/login", answer(200, body));
    auto r = cloud_login(env.db(), "main", "a@b", "pw");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "响应解析失败");
    EXPECT_EQ(env.meta("cloud_token"), "tok-1");
  }
}

TEST_F(CloudLoginTest, WithoutBirthdayTheStatusHasNone) {
  // An empty string is a real stored value here, so a marker text stands for "no row". Both must
  // give a null birthday, not an empty one.
  for (const char* stored : {"", "<unset>"}) {
    SCOPED_TRACE(stored);
    CloudEnv env;
    if (std::string_view(stored) != "<unset>") env.set("birthday_md", stored);
    env.server.set_reply("/account/login",
                         answer(200, login_reply("x@y", R"({"requests":0,"tokens_in":0,"tokens_out":0})")));
    auto r = cloud_login(env.db(), "main", "x@y", "pw");
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE((*r)["birthday"].is_null());
  }
}

TEST_F(CloudLoginTest, WrongPasswordKeepsTheExistingLogin) {
  CloudEnv env;
  env.login("tok-1", "old@example.com");
  // Filled beforehand so that a failed login that cleared or replaced the counters would be
  // noticed.
  set_cloud_usage_cache(UsageToday{1, 1, 1, 1});
  env.server.set_reply("/account/login", answer(401));
  auto r = cloud_login(env.db(), "main", "old@example.com", "bad");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "邮箱或密码不正确");
  EXPECT_EQ(env.meta("cloud_token"), "tok-1");
  EXPECT_EQ(env.meta("cloud_email"), "old@example.com");
  EXPECT_EQ(cloud_usage_cache(), (UsageToday{1, 1, 1, 1}));
}

TEST_F(CloudLoginTest, ATokenThatCannotBeEncryptedStoresNothing) {
  CloudEnv env;
  env.login("tok-1", "old@example.com");
  // Differs from the "cloud" that a successful login writes, so a stray write of this row would be
  // visible.
  env.set("api_mode", "direct");
  // With mode 0644 the key file is readable by group and others, and the secret store then refuses
  // to encrypt. This has to come after env.login, which needs the key to seal tok-1.
  std::filesystem::permissions(env.test_db.key_file(), static_cast<std::filesystem::perms>(0644));
  env.server.set_reply("/account/login",
                       answer(200, login_reply("new@example.com", R"({"requests":1,"tokens_in":2,"tokens_out":3})")));
  auto r = cloud_login(env.db(), "main", "new@example.com", "pw");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kSecretEncryptFailedText);
  EXPECT_NE(env.test_db.raw_meta("cloud_token")->find(kSecretPrefix), std::string::npos);  // old sealed value
  EXPECT_EQ(env.test_db.raw_meta("cloud_token")->find("tok-new"), std::string::npos);
  EXPECT_EQ(env.meta("cloud_email"), "old@example.com");
  EXPECT_EQ(env.meta("api_mode"), "direct");
  // The reply itself was valid, so an empty cache shows that the counters are kept only once the
  // rows have been stored.
  EXPECT_FALSE(cloud_usage_cache());
}

TEST_F(CloudLoginTest, AFailedWriteRollsBackAllThreeRows) {
  CloudEnv env;
  env.login("tok-1", "old@example.com");
  env.set("api_mode", "direct");
  {
    // The trigger lives in the database file and outlasts this connection. It must be created
    // after api_mode was set above, since it would refuse that write too.
    auto conn = open_db(env.db());
    ASSERT_TRUE(conn);
    // The last of the three writes fails, after the first two went through.
    ASSERT_TRUE(conn->exec("CREATE TRIGGER refuse_mode BEFORE INSERT ON app_meta WHEN NEW.key = 'api_mode' "
                           "BEGIN SELECT RAISE(ABORT, 'write refused'); END"));
  }
  env.server.set_reply("/account/login",
                       answer(200, login_reply("new@example.com", R"({"requests":1,"tokens_in":2,"tokens_out":3})")));
  auto r = cloud_login(env.db(), "main", "new@example.com", "pw");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "write refused");
  // The token and e-mail had already been written when the trigger fired, so the old values are
  // back only because all three writes share one transaction.
  EXPECT_EQ(env.meta("cloud_token"), "tok-1");
  EXPECT_EQ(env.meta("cloud_email"), "old@example.com");
  EXPECT_EQ(env.meta("api_mode"), "direct");
  EXPECT_FALSE(cloud_usage_cache());
}

TEST_F(CloudLoginTest, LoginCreatesTheDeviceIdItSends) {
  CloudEnv env;
  env.set("device_id", "abc");  // not a UUID: replaced
  env.server.set_reply("/account/login",
                       answer(200, login_reply("a@b", R"({"requests":1,"tokens_in":2,"tokens_out":3})")));
  ASSERT_TRUE(cloud_login(env.db(), "main", "a@b", "pw"));
  auto device = env.meta("device_id");
  ASSERT_TRUE(device);
  // A UUID in text form has 32 hex digits and 4 hyphens.
  EXPECT_EQ(device->size(), 36u);
  EXPECT_EQ(parse(env.server.requests().at(0).body)["device_id"], *device);
}

TEST(CloudRegister, SucceedsWithoutLoggingIn) {
  CloudEnv env;
  env.server.set_reply("/account/register", answer(201, R"({"token":"ignored"})"));
  auto r = cloud_register(env.db(), "main", "a@b", "pw", "1234");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, Json(nullptr));
  // The reply does contain a token, yet registering must not store it; the user still has to log
  // in.
  EXPECT_FALSE(env.meta("cloud_token"));
  EXPECT_FALSE(env.meta("api_mode"));
  EXPECT_TRUE(env.meta("device_id"));
}

TEST(CloudResetPassword, LeavesTheLoginAndDeviceAlone) {
  CloudEnv env;
  env.login("tok-1");
  env.server.set_reply("/account/reset_password", answer(200, "{}"));
  auto r = cloud_reset_password(env.db(), "main", "a@b", "1234", "new");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, Json(nullptr));
  EXPECT_EQ(env.meta("cloud_token"), "tok-1");
  // The reset request carries no device id, so none is created, unlike registration above.
  EXPECT_FALSE(env.meta("device_id"));
}

TEST(SaveCloudLogin, WritesAllThreeRows) {
  CloudEnv env;
  ASSERT_TRUE(save_cloud_login(env.db(), "t-1", "e@x"));
  EXPECT_EQ(env.meta("cloud_token"), "t-1");
  EXPECT_EQ(env.meta("cloud_email"), "e@x");
  EXPECT_EQ(env.meta("api_mode"), "cloud");
}

}  // namespace
}  // namespace mirelo
