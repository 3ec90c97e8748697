/*
 * Exercises the account, profile, API mode and endpoint commands against a scripted fake server
 * and throwaway databases. The usual path is to seed meta keys, script a reply, call the command,
 * and then compare its result, the requests the server saw and the keys left behind. Checking for
 * an empty request list shows that a refusal came before any network use. The usage cache is the
 * one piece of state that outlives a test's environment, so tests that fill it use the fixture
 * that empties it.
 */
#include <gtest/gtest.h>

#include "account_fixture.h"
#include "cloud/account.h"
#include "commands/cloud.h"
#include "db/connection.h"
#include "db/meta.h"
#include "deploy_values.h"
#include "support/temp_dir.h"

namespace mirelo {
namespace {

using test::answer;
using test::CloudEnv;

// Tests that fill the usage cache belong here; under plain TEST their numbers would leak into
// later tests of the same process.
class AccountCommandTest : public test::UsageCacheReset {};

// The purpose is compared as it stands, so a capital letter or a trailing blank is refused. Each
// case has its own environment, which lets the request count start at zero.
TEST(CloudSendCode, PurposeMustBeExactlyRegisterOrReset) {
  struct Case {
    const char* purpose;
    bool ok;
  };
  const Case cases[] = {{"register", true}, {"reset", true},    {"Register", false},
                        {"reset ", false},  {"", false},        {"RESET", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.purpose);
    CloudEnv env;
    env.login("tok-1");
    env.server.set_reply("/account/send_code", answer(200, "{}"));
    auto r = cloud_send_code(env.db(), "main", "a@b", c.purpose);
    if (c.ok) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, Json(nullptr));
      auto requests = env.server.requests();
      ASSERT_EQ(requests.size(), 1u);
      // No token even while logged in.
      EXPECT_FALSE(requests[0].header("Authorization"));
      EXPECT_FALSE(requests[0].header("x-mirelo-device"));
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), "无效的验证码用途");
      // The bad purpose is caught locally, although a good reply is waiting at the server.
      EXPECT_TRUE(env.server.requests().empty());
    }
  }
}

// Whatever the service answers, the command returns null and the local login is gone. The rows
// cover acceptance, refusals, an unreadable body, a dead address and a disabled network.
TEST_F(AccountCommandTest, LogoutAlwaysEndsLoggedOut) {
  struct Case {
    const char* name;
    std::optional<test::FakeReply> reply;  // nullopt: the service cannot be reached
    // Only the "safe mode" row turns this off; the reply it carries must then stay unused.
    bool network = true;
  };
  const Case cases[] = {
      {"accepted", answer(200, "{}")},
      {"401", answer(401)},
      {"device mismatch", answer(401, "", {{"x-mirelo-auth-error", "device_mismatch"}})},
      {"500", answer(500)},
      {"not json", answer(200, "x")},
      {"unreachable", std::nullopt},
      {"safe mode", answer(200, "{}"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CloudEnv env;
    env.login("tok-1", "me@example.com");
    env.set("api_mode", "cloud");
    env.set("birthday_md", "03-14");
    set_cloud_usage_cache(UsageToday{1, 2, 3, 4});
    if (c.reply) {
      env.server.set_reply("/account/logout", *c.reply);
    } else {
      // The address belongs to a server that has already shut down, so the connection itself
      // fails.
      env.set("cloud_base_url", test::closed_port_url());
    }
    test::ScopedNetworkFlag flag(c.network);
    EXPECT_EQ(cloud_logout(env.db(), "main"), Json(nullptr));
    // One request is expected only with both a reply and the network. "unreachable" gives 0
    // because the call goes to the other address, "safe mode" because nothing is sent.
    EXPECT_EQ(env.server.requests().size(), c.reply && c.network ? 1u : 0u);
    EXPECT_EQ(env.meta("cloud_token"), "");
    EXPECT_EQ(env.meta("cloud_email"), "");
    // Logging out keeps the API mode and the birthday; deleting the account, tested further down,
    // clears the birthday too.
    EXPECT_EQ(env.meta("api_mode"), "cloud");
    EXPECT_EQ(env.meta("birthday_md"), "03-14");
    EXPECT_FALSE(cloud_usage_cache());
  }
}

// A missing token and an empty one must behave alike. "<unset>" is only a marker for not writing
// the key, and the leftover email shows that clearing still runs without a request.
TEST_F(AccountCommandTest, LogoutWithoutTokenSendsNothingAndStillClears) {
  for (const char* token : {"<unset>", ""}) {
    SCOPED_TRACE(token);
    CloudEnv env;
    env.set("cloud_email", "me@example.com");
    if (std::string_view(token) != "<unset>") env.set("cloud_token", token);
    set_cloud_usage_cache(UsageToday{1, 2, 3, 4});
    EXPECT_EQ(cloud_logout(env.db(), "main"), Json(nullptr));
    EXPECT_TRUE(env.server.requests().empty());
    EXPECT_EQ(env.meta("cloud_token"), "");
    EXPECT_EQ(env.meta("cloud_email"), "");
    EXPECT_FALSE(cloud_usage_cache());
  }
}

// Success removes the token, email, birthday and cached usage, but leaves the API mode and the
// device id in place.
TEST_F(AccountCommandTest, DeleteAccountClearsLoginBirthdayAndUsageOnSuccess) {
  CloudEnv env;
  env.login("tok-1", "me@example.com");
  env.set("api_mode", "cloud");
  env.set("birthday_md", "03-14");
  set_cloud_usage_cache(UsageToday{1, 2, 3, 4});
  env.server.set_reply("/account/delete", answer(200, R"({"deleted":true})"));
  EXPECT_EQ(delete_cloud_account(env.db(), "main", "pw"), Json(nullptr));
  EXPECT_EQ(env.meta("cloud_token"), "");
  EXPECT_EQ(env.meta("cloud_email"), "");
  EXPECT_EQ(env.meta("birthday_md"), "");
  EXPECT_EQ(env.meta("api_mode"), "cloud");
  EXPECT_TRUE(env.meta("device_id"));
  EXPECT_FALSE(cloud_usage_cache());
}

// Unlike logout, a failed deletion must leave the cached usage untouched. The "not json" row shows
// that status 200 alone does not count as success.
TEST_F(AccountCommandTest, DeleteAccountFailuresKeepUsageCache) {
  const std::pair<const char*, test::FakeReply> cases[] = {
      {"wrong password", answer(401)},
      {"device mismatch", answer(401, "", {{"x-mirelo-auth-error", "device_mismatch"}})},
      {"not json", answer(200, "deleted")},
  };
  for (const auto& [name, reply] : cases) {
    SCOPED_TRACE(name);
    CloudEnv env;
    env.login("tok-1");
    set_cloud_usage_cache(UsageToday{1, 2, 3, 4});
    env.server.set_reply("/account/delete", reply);
    EXPECT_FALSE(delete_cloud_account(env.db(), "main", "pw"));
    // The extra parentheses keep the preprocessor from splitting the braced list at its commas
    // into more macro arguments.
    EXPECT_EQ(cloud_usage_cache(), (UsageToday{1, 2, 3, 4}));
  }
}

// With a missing or an empty token the command fails with its own message before contacting the
// service.
TEST(DeleteCloudAccount, NeedsALogin) {
  for (const char* token : {"<unset>", ""}) {
    CloudEnv env;
    if (std::string_view(token) != "<unset>") env.set("cloud_token", token);
    auto r = delete_cloud_account(env.db(), "main", "pw");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "请先登录再注销账号");
    EXPECT_TRUE(env.server.requests().empty());
  }
}

TEST(BirthdayRule, Cases) {
  struct Case {
    const char* text;
    bool ok;
  };
  // The form is two ASCII digits, a hyphen and two ASCII digits, with month 01 to 12 and day 01 to
  // 31. The day is not checked against the month, so "02-31" passes while "12-32" fails. Blanks
  // and full-width digits are refused, not normalised.
  const Case cases[] = {
      {"02-31", true},  {"12-31", true},   {"01-01", true},   {"2-30", false},
      {"13-01", false}, {"00-10", false},  {"12-00", false},  {"12/01", false},
      {" 12-01", false}, {"12-01 ", false}, {"１２-０１", false}, {"12-32", false},
      {"", false},      {"1a-01", false},  {"12--1", false},  {"12-1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_birthday_md(c.text), c.ok) << c.text;
}

TEST(UpdateCloudProfile, AMalformedBirthdayIsRefusedBeforeTheLoginIsLookedAt) {
  // Without a login, the birthday message proves which check comes first; with one, the empty
  // request list proves the value never leaves the machine.
  for (const char* token : {"<unset>", "tok-1"}) {
    CloudEnv env;
    if (std::string_view(token) != "<unset>") env.login(token);
    auto r = update_cloud_profile(env.db(), "main", "13-01");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "生日格式不正确，应为 MM-DD");
    EXPECT_TRUE(env.server.requests().empty());
  }
}

TEST(UpdateCloudProfile, NeedsALogin) {
  CloudEnv env;
  // The birthday is valid here, so the format check passes and the login check is the one that
  // answers.
  auto r = update_cloud_profile(env.db(), "main", "12-01");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "请先登录再设置生日");
  EXPECT_TRUE(env.server.requests().empty());
}

TEST(UpdateCloudProfile, StoresTheBirthdayOnlyAfterTheServiceAccepted) {
  CloudEnv env;
  env.login("tok-1");
  env.set("birthday_md", "03-14");
  // Replies are pushed one at a time so that two calls to the same command get different answers,
  // first a refusal and then an acceptance.
  env.server.push_reply(answer(401));
  auto refused = update_cloud_profile(env.db(), "main", "12-01");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "登录已过期，请重新登录");
  EXPECT_EQ(env.meta("birthday_md"), "03-14");
  // A 401 reports an expired login but does not remove the token by itself.
  EXPECT_EQ(env.meta("cloud_token"), "tok-1");

  env.server.push_reply(answer(200, "{}"));
  EXPECT_EQ(update_cloud_profile(env.db(), "main", "12-01"), Json(nullptr));
  EXPECT_EQ(env.meta("birthday_md"), "12-01");
}

TEST(UpdateCloudProfile, AFailedLocalWriteIsReported) {
  CloudEnv env;
  env.login("tok-1");
  // Must be written before the trigger exists, or the trigger would refuse this seed value as
  // well.
  env.set("birthday_md", "03-14");
  {
    auto conn = open_db(env.db());
    ASSERT_TRUE(conn);
    // SQLite aborts an insert of this one key and leaves other keys writable, so the failure hits
    // just the birthday.
    ASSERT_TRUE(conn->exec("CREATE TRIGGER refuse_birthday BEFORE INSERT ON app_meta "
                           "WHEN NEW.key = 'birthday_md' BEGIN SELECT RAISE(ABORT, 'write refused'); END"));
  }
  env.server.set_reply("/account/profile", answer(200, "{}"));
  auto r = update_cloud_profile(env.db(), "main", "12-01");
  ASSERT_FALSE(r);
  // The service has accepted by now, yet the command fails with the database's own text and the
  // old birthday stays.
  EXPECT_EQ(r.error(), "write refused");
  EXPECT_EQ(env.meta("birthday_md"), "03-14");
}

TEST(SetApiMode, OnlyCloudIsStored) {
  struct Case {
    const char* mode;
    std::optional<std::string> error;
  };
  // "direct" has a message of its own, and the other refused values are echoed unchanged. That is
  // why " cloud " shows two blanks after the colon: one from the message, one from the value.
  const Case cases[] = {
      {"cloud", std::nullopt},
      {"direct", "正式版仅支持云端模式"},
      {"Cloud", "无效的 api_mode: Cloud"},
      {" cloud ", "无效的 api_mode:  cloud "},
      {"", "无效的 api_mode: "},
      {"本地", "无效的 api_mode: 本地"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    CloudEnv env;
    // Seeding a value that no case sends makes both outcomes visible: replaced by "cloud" on
    // success, still "old" after a refusal.
    env.set("api_mode", "old");
    auto r = set_api_mode(env.db(), "main", c.mode);
    if (!c.error) {
      EXPECT_EQ(r, Json(nullptr));
      EXPECT_EQ(env.meta("api_mode"), "cloud");
      EXPECT_EQ(set_api_mode(env.db(), "main", "cloud"), Json(nullptr));  // again when already stored
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), *c.error);
      EXPECT_EQ(env.meta("api_mode"), "old");
    }
  }
}

// The abort raised for the api_mode key must come back as the command's error instead of being
// swallowed.
TEST(SetApiMode, AFailedWriteIsReported) {
  CloudEnv env;
  auto conn = open_db(env.db());
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->exec("CREATE TRIGGER refuse_mode BEFORE INSERT ON app_meta "
                         "WHEN NEW.key = 'api_mode' BEGIN SELECT RAISE(ABORT, 'write refused'); END"));
  auto r = set_api_mode(env.db(), "main", "cloud");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "write refused");
}

TEST(CloudEndpointDisplay, StoredValueOrDefault) {
  const std::string fallback = deploy::kDefaultCloudBaseUrl;
  struct Case {
    std::optional<std::string> stored;
    std::string url;
    bool is_default;
  };
  // Only a missing or empty value falls back to the default. The comparison is exact, so the
  // default with an added slash counts as custom, and three blanks are shown as stored.
  const Case cases[] = {
      {std::nullopt, fallback, true},
      {"", fallback, true},
      {fallback, fallback, true},
      {fallback + "/", fallback + "/", false},
      {"   ", "   ", false},
      {"ftp://not allowed", "ftp://not allowed", false},  // shown even though requests refuse it
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.value_or("<unset>"));
    test::TestDb db;
    if (c.stored) {
      ASSERT_TRUE(set_meta(db.path(), "cloud_base_url", *c.stored));
    }
    auto r = get_cloud_endpoint_display(db.path());
    ASSERT_TRUE(r);
    Json want = Json::object();
    want["url"] = c.url;
    want["is_default"] = c.is_default;
    // Comparing the whole dumps also fails on an unexpected extra key, which checking the two
    // fields one by one would miss.
    EXPECT_EQ(r->dump(), want.dump());
  }
}

TEST(CloudEndpointDisplay, AnUnreadableDatabaseShowsTheDefault) {
  test::TempDir dir;
  // The parent folder does not exist, so the database cannot be opened; the command still succeeds
  // and shows the default.
  auto r = get_cloud_endpoint_display(dir.path() / "missing-folder" / "mirelo.db");
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["url"], deploy::kDefaultCloudBaseUrl);
  EXPECT_EQ((*r)["is_default"], true);
}

}  // namespace
}  // namespace mirelo
