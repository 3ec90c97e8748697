// What each account command sends, how it maps every kind of answer, and that only
// the main window may call the commands reserved to it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "account_fixture.h"
#include "commands/cloud.h"
#include "deploy_values.h"

namespace mirelo {
namespace {

using test::answer;
using test::CloudEnv;
using test::HeaderList;

// A well-formed UUID, so the commands send it unchanged. A malformed one would be replaced by a
// new id, and the fixed bodies below would no longer match.
constexpr const char* kDevice = "67e55044-10b1-426f-9247-bb680e5fe0c8";
constexpr const char* kLoginReply =
    R"({"token":"tok-new","account":{"email":"me@example.com","usage_today":{"requests":1,"tokens_in":2,"tokens_out":3}}})";

using CommandCall = std::function<std::expected<Json, std::string>(const CloudEnv&, std::string_view label)>;

// One row per command, shared by the tests below. `run` takes the window label as an argument so
// that the same row serves both the permitted calls and the refused ones.
struct Command {
  std::string name;
  std::string path;
  CommandCall run;
  std::string text_401;   // what a plain 401 answer becomes
  // When true, the bearer token and the device header are both expected; they go together.
  bool sends_token;
  std::string body;       // exactly as it must go on the wire; empty: no body
  // Login needs real content here. The other rows use {}, null or [], so those commands require no
  // particular member in the reply.
  std::string ok_reply;   // a 2xx body the command accepts
};

// Values that must reach the service exactly as typed: blanks, quotes, case and
// non-ASCII are neither trimmed nor folded.
const std::vector<Command>& commands() {
  static const std::vector<Command> list = {
      {"cloud_login", "/account/login",
       [](const CloudEnv& e, std::string_view l) { return cloud_login(e.db(), l, " Me@Example.com", "p\"w 密"); },
       "邮箱或密码不正确", false,
       fmt::format(R"({{"device_id":"{}","email":" Me@Example.com","password":"p\"w 密"}})", kDevice), kLoginReply},
      {"cloud_register", "/account/register",
       [](const CloudEnv& e, std::string_view l) {
         // The code is text: sent as a number, 0042 would lose its leading zeros.
         return cloud_register(e.db(), l, "new@example.com", "pw ", "0042");
       },
       "登录已过期，请重新登录", false,
       fmt::format(R"({{"code":"0042","device_id":"{}","email":"new@example.com","password":"pw "}})", kDevice),
       "{}"},
      {"cloud_reset_password", "/account/reset_password",
       [](const CloudEnv& e, std::string_view l) {
         // The empty code is sent all the same. Judging the input is left to the service, as with
         // the empty password for deletion and the birthday 02-31, which is no real date.
         return cloud_reset_password(e.db(), l, "me@example.com", "", "新密码");
       },
       "登录已过期，请重新登录", false, R"({"code":"","email":"me@example.com","new_password":"新密码"})", "null"},
      {"cloud_send_code", "/account/send_code",
       [](const CloudEnv& e, std::string_view l) { return cloud_send_code(e.db(), l, "Me@example.com", "reset"); },
       "登录已过期，请重新登录", false, R"({"email":"Me@example.com","purpose":"reset"})", "{}"},
      {"delete_cloud_account", "/account/delete",
       [](const CloudEnv& e, std::string_view l) { return delete_cloud_account(e.db(), l, ""); },
       "密码不正确或登录已过期，账号未被删除", true, R"({"confirm":"DELETE","password":""})", "{}"},
      {"update_cloud_profile", "/account/profile",
       [](const CloudEnv& e, std::string_view l) { return update_cloud_profile(e.db(), l, "02-31"); },
       "登录已过期，请重新登录", true, R"({"birthday":"02-31"})", "[]"},
  };
  return list;
}

// Builds the list in the order in which it is compared, so a new header must be added at its
// proper place.
HeaderList expected_headers(bool with_token, bool with_body) {
  HeaderList h{{"x-mirelo-secret", deploy::kCloudSecret}};
  if (with_token) {
    h.emplace_back("Authorization", "Bearer tok-1");
    h.emplace_back("x-mirelo-device", kDevice);
  }
  if (with_body) h.emplace_back("Content-Type", "application/json");
  return h;
}

TEST(AccountRequests, EachCommandSendsItsPathHeadersAndSortedBody) {
  for (const auto& c : commands()) {
    SCOPED_TRACE(c.name);
    CloudEnv env;
    env.set("device_id", kDevice);
    // Every command runs while logged in, including those with sends_token false. That proves they
    // leave the stored token out, not merely that there was none to send.
    env.login("tok-1");
    env.server.set_reply(c.path, answer(200, c.ok_reply));
    auto r = c.run(env, "main");
    ASSERT_TRUE(r) << r.error();
    auto requests = env.server.requests();
    // Stops the test here when nothing was sent, because the checks below index requests[0].
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, c.path);
    EXPECT_EQ(test::sent_headers(requests[0]), expected_headers(c.sends_token, true));
    EXPECT_EQ(requests[0].body, c.body);
  }
}

TEST(AccountRequests, LogoutSendsTheStoredTokenAndNoBody) {
  CloudEnv env;
  env.set("device_id", kDevice);
  env.login("tok-1");
  env.server.set_reply("/account/logout", answer(200, "{}"));
  ASSERT_EQ(cloud_logout(env.db(), "main"), Json(nullptr));
  auto requests = env.server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/account/logout");
  // Without a body there must be no Content-Type header either.
  EXPECT_EQ(test::sent_headers(requests[0]), expected_headers(true, false));
  EXPECT_EQ(requests[0].body, "");
}

TEST(AccountRequests, EveryFailureAnswerMapsToItsText) {
  const std::string closed = test::closed_port_url();
  for (const auto& c : commands()) {
    CloudEnv env;  // one per command; every case starts from the same settings
    for (const auto& a : test::failure_answers(c.text_401)) {
      SCOPED_TRACE(c.name + " / " + a.name);
      // The settings are written again for each answer because a device mismatch empties the token
      // and e-mail, and the closed-port case points the base URL elsewhere.
      env.set("device_id", kDevice);
      env.login("tok-1");
      env.set("birthday_md", "03-14");
      env.set("cloud_base_url", a.closed_port ? closed : env.server.base_url());
      env.server.set_reply(c.path, a.reply);
      // The server's request log keeps growing across the answers of one command, so each case
      // counts only what it added.
      const size_t before = env.server.requests().size();
      auto r = c.run(env, "main");
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), a.want);
      EXPECT_EQ(env.server.requests().size() - before, a.closed_port ? 0u : 1u);  // a 302 is not followed
      // Only a device-mismatch answer logs out; nothing else changes locally.
      const bool mismatch = a.name == "401 device mismatch";
      // Logging out leaves the row in place with an empty value; it does not delete it.
      EXPECT_EQ(env.meta("cloud_token"), mismatch ? "" : "tok-1");
      EXPECT_EQ(env.meta("cloud_email"), mismatch ? "" : "me@example.com");
      EXPECT_EQ(env.meta("birthday_md"), "03-14");
      EXPECT_EQ(env.meta("device_id"), kDevice);
    }
  }
}

TEST(AccountRequests, SafeModeFailsBeforeSending) {
  for (const auto& c : commands()) {
    SCOPED_TRACE(c.name);
    CloudEnv env;
    env.login("tok-1");
    // Switches the network off until the end of this iteration, so the next one starts with it on
    // again.
    test::ScopedNetworkFlag off(false);
    auto r = c.run(env, "main");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "发布卫生校验未完成，当前处于安全模式，网络功能已停用");
    EXPECT_TRUE(env.server.requests().empty());
    EXPECT_EQ(env.meta("cloud_token"), "tok-1");
    // Login and registration fetch the device id before the request starts.
    const bool needs_device = c.name == "cloud_login" || c.name == "cloud_register";
    // The device id is created and stored even though the request that needed it is then refused.
    EXPECT_EQ(env.meta("device_id").has_value(), needs_device);
  }
}

TEST(AccountRequests, OnlyTheMainWindowMayCall) {
  struct Guarded {
    std::string name;
    CommandCall run;
  };
  std::vector<Guarded> guarded;
  for (const auto& c : commands()) guarded.push_back({c.name, c.run});
  // These two are not in the command table: logout has no body, and set_api_mode is checked here
  // only for its window guard.
  guarded.push_back({"cloud_logout", [](const CloudEnv& e, std::string_view l) { return cloud_logout(e.db(), l); }});
  guarded.push_back(
      {"set_api_mode", [](const CloudEnv& e, std::string_view l) { return set_api_mode(e.db(), l, "cloud"); }});
  for (const auto& g : guarded) {
    CloudEnv env;  // refusals change nothing, so the cases share one
    env.login("tok-1");
    env.set("api_mode", "direct");
    // "Main" and "main " show that the label is compared exactly, with no case folding or
    // trimming.
    for (std::string_view label : {"pet", "toast", "Main", "main ", ""}) {
      SCOPED_TRACE(g.name + " from '" + std::string(label) + "'");
      auto r = g.run(env, label);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), fmt::format("该操作仅限主窗口发起（来源窗口: {}）", label));
      EXPECT_TRUE(env.server.requests().empty());
      EXPECT_EQ(env.meta("cloud_token"), "tok-1");
      EXPECT_EQ(env.meta("api_mode"), "direct");
      // Login and registration create a device id before they send, so its absence shows that the
      // window check comes even earlier.
      EXPECT_FALSE(env.meta("device_id"));
    }
  }
}

}  // namespace
}  // namespace mirelo
