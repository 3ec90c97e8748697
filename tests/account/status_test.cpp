/*
 * Checks the login status query, which answers at once from local rows and the usage cache and,
 * when logged in, also starts a background refresh from /account/me. A refresh ends in one of
 * three ways: new counters and an update event, a logout with its own event, or no change at all.
 * Tests wait for the event they expect, or shut the runtime down before they assert that nothing
 * happened. The later tests cover the guard that ties a refresh's writes to the token it was sent
 * with.
 */
#include <gtest/gtest.h>

#include <thread>

#include "account_fixture.h"
#include "base/async.h"
#include "cloud/account.h"
#include "cloud/status.h"
#include "commands/cloud.h"
#include "deploy_values.h"

namespace mirelo {
namespace {

using namespace std::chrono_literals;
using test::answer;
using test::CloudEnv;
using test::parse;

constexpr auto kWait = 20s;      // generous: only reached when the event never comes
// Has to be longer than a local login or logout takes, or the answer would no longer be late.
constexpr auto kLate = 1000ms;   // the service's delay while the test changes the login
constexpr const char* kMe = R"({"usage_today":{"requests":3,"rounds":1,"tokens_in":10,"tokens_out":20},"birthday":"12-25"})";

TEST(MaskEmail, Cases) {
  struct Case {
    const char* email;
    const char* want;
  };
  // The text is split at the first @, so "ab@c@d" gives "a***@c@d". One character of the local
  // part is kept, and it is a whole code point, not a byte: 张 takes three bytes in UTF-8 and 😀
  // four. A leading blank counts as that character. With no @, or nothing before it, the result is
  // just "***", which reveals nothing of the input.
  const Case cases[] = {
      {"me@example.com", "m***@example.com"},
      {"nobody", "***"},
      {"@example.com", "***"},
      {"", "***"},
      {"张三@例子.中国", "张***@例子.中国"},
      {"a@", "a***@"},
      {"ab@c@d", "a***@c@d"},
      {" Me@X", " ***@X"},
      {"😀x@y", "😀***@y"},
  };
  for (const auto& c : cases) EXPECT_EQ(mask_email(c.email), c.want) << c.email;
}

// The runtime is declared after the sink and the environment so that its tasks
// have ended before either goes away.
struct StatusWorld {
  CloudEnv env;
  RecordingEventSink events;
  Runtime runtime;

  // On an error this records a failure and returns a null Json, so the caller's comparison fails
  // too instead of value() throwing.
  Json status() {
    auto r = get_cloud_status(env.db(), runtime, events);
    EXPECT_TRUE(r);
    return r.value_or(Json());
  }
  // Returns once the server has logged a request. Call it only where one is sure to come, since
  // nothing else ends the loop.
  void wait_for_request() {
    while (env.server.requests().empty()) std::this_thread::sleep_for(5ms);
  }
};

class CloudStatusTest : public test::UsageCacheReset {};

TEST_F(CloudStatusTest, LoggedOutAnswersFromLocalStateAndSendsNothing) {
  // An empty token counts as logged out just like a missing row, because a logout leaves the row
  // empty.
  for (const char* token : {"<unset>", ""}) {
    SCOPED_TRACE(token);
    StatusWorld w;
    if (std::string_view(token) != "<unset>") w.env.login(token, "me@example.com");
    w.env.set("birthday_md", "05-06");
    // Counters are present on purpose: they must stay hidden while logged out, whereas the
    // birthday is still reported.
    set_cloud_usage_cache(UsageToday{1, 2, 3, 4});
    EXPECT_EQ(w.status().dump(), R"({"logged_in":false,"email_masked":null,"usage_today":null,"birthday":"05-06"})");
    // Waits for background tasks to end. Without it, the checks for no request and no event could
    // pass merely because a refresh had not got that far.
    w.runtime.shutdown();
    EXPECT_TRUE(w.env.server.requests().empty());
    EXPECT_TRUE(w.events.events().empty());
  }
}

TEST_F(CloudStatusTest, RefreshFillsUsageStoresBirthdayAndTellsEveryWindow) {
  StatusWorld w;
  w.env.login("tok-1", "me@example.com");
  w.env.set("device_id", "67e55044-10b1-426f-9247-bb680e5fe0c8");
  w.env.server.set_reply("/account/me", answer(200, kMe));

  // This answer is built before the refresh has delivered anything: the cache is empty and there
  // is no birthday row, so both are null.
  EXPECT_EQ(w.status().dump(), R"({"logged_in":true,"email_masked":"m***@example.com","usage_today":null,"birthday":null})");
  auto event = w.events.wait_for(kCloudStatusUpdatedEvent, kWait);
  ASSERT_TRUE(event);
  const std::string fresh =
      R"({"logged_in":true,"email_masked":"m***@example.com",)"
      R"("usage_today":{"requests":3,"rounds":1,"tokens_in":10,"tokens_out":20},"birthday":"12-25"})";
  // The event carries a complete status in the same form as the query's own answer, so a window
  // can use it without asking again.
  EXPECT_EQ(event->payload.dump(), fresh);
  EXPECT_TRUE(event->target.is_all());
  EXPECT_EQ(w.env.meta("birthday_md"), "12-25");

  auto requests = w.env.server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/account/me");
  EXPECT_EQ(test::sent_headers(requests[0]),
            (test::HeaderList{{"x-mirelo-secret", deploy::kCloudSecret},
                              {"Authorization", "Bearer tok-1"},
                              {"x-mirelo-device", "67e55044-10b1-426f-9247-bb680e5fe0c8"}}));

  // The next call answers with the cached counters at once.
  w.env.server.set_reply("/account/me", answer(500));
  // The service now answers 500, so the counters can come only from the cache and the birthday
  // only from its row.
  EXPECT_EQ(w.status().dump(), fresh);
}

TEST_F(CloudStatusTest, RefreshBirthdayIsStoredOnlyWhenGivenAndNotEmpty) {
  struct Case {
    const char* birthday_member;
    const char* want;
  };
  // Each member starts with its own comma because it is pasted in behind usage_today; the empty
  // text gives a reply without a birthday. The last case shows that the value is stored without
  // checking its form.
  const Case cases[] = {
      {"", "03-14"},
      {R"(,"birthday":null)", "03-14"},
      {R"(,"birthday":"")", "03-14"},
      {R"(,"birthday":"not a date")", "not a date"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.birthday_member);
    StatusWorld w;
    w.env.login("tok-1");
    w.env.set("birthday_md", "03-14");
    w.env.server.set_reply(
        "/account/me",
        answer(200, std::string(R"({"usage_today":{"requests":1,"tokens_in":2,"tokens_out":3})") + c.birthday_member + "}"));
    w.status();
    auto event = w.events.wait_for(kCloudStatusUpdatedEvent, kWait);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->payload["birthday"], c.want);
    EXPECT_EQ(w.env.meta("birthday_md"), c.want);
  }
}

TEST_F(CloudStatusTest, AnAuthFailureLogsOutAndSaysSo) {
  // Here a plain 401 logs out as well. For the account commands only a device mismatch does, since
  // there a 401 can simply mean a wrong password.
  const std::pair<const char*, test::FakeReply> cases[] = {
      {"401", answer(401)},
      {"401 device mismatch", answer(401, "", {{"x-mirelo-auth-error", "device_mismatch"}})},
  };
  for (const auto& [name, reply] : cases) {
    SCOPED_TRACE(name);
    StatusWorld w;
    w.env.login("tok-1", "me@example.com");
    w.env.set("api_mode", "cloud");
    w.env.set("birthday_md", "03-14");
    set_cloud_usage_cache(UsageToday{1, 2, 3, 4});
    w.env.server.set_reply("/account/me", reply);
    w.status();
    auto event = w.events.wait_for(kCloudLoggedOutEvent, kWait);
    ASSERT_TRUE(event);
    EXPECT_TRUE(event->payload.is_null());
    EXPECT_TRUE(event->target.is_all());
    w.runtime.shutdown();
    // Counted after the shutdown, so the logout event is shown to be the only one, with no status
    // update before or after it.
    EXPECT_EQ(w.events.events().size(), 1u);
    EXPECT_EQ(w.env.meta("cloud_token"), "");
    EXPECT_EQ(w.env.meta("cloud_email"), "");
    EXPECT_EQ(w.env.meta("api_mode"), "cloud");
    EXPECT_EQ(w.env.meta("birthday_md"), "03-14");
    EXPECT_FALSE(cloud_usage_cache());
  }
}

TEST_F(CloudStatusTest, OtherFailuresChangeNothing) {
  // A 403 is not taken as an authentication failure. The "no usage" reply has a valid birthday,
  // but the reply is refused as a whole, so 01-01 is not stored.
  const std::pair<const char*, test::FakeReply> cases[] = {
      {"500", answer(500)},
      {"403", answer(403)},
      {"302", answer(302, "", {{"Location", "/account/me2"}})},
      {"not json", answer(200, "hello")},
      {"no usage", answer(200, R"({"birthday":"01-01"})")},
      {"fraction", answer(200, R"({"usage_today":{"requests":1.5,"tokens_in":2,"tokens_out":3}})")},
      {"closed", test::no_answer()},
  };
  for (const auto& [name, reply] : cases) {
    SCOPED_TRACE(name);
    StatusWorld w;
    w.env.login("tok-1", "me@example.com");
    w.env.set("birthday_md", "03-14");
    set_cloud_usage_cache(UsageToday{1, 2, 3, 4});
    w.env.server.set_reply("/account/me", reply);
    w.status();
    w.runtime.shutdown();
    // Exactly one request means that the redirect was not followed and that no failure was
    // retried.
    EXPECT_EQ(w.env.server.requests().size(), 1u);
    EXPECT_TRUE(w.events.events().empty());
    EXPECT_EQ(w.env.meta("cloud_token"), "tok-1");
    EXPECT_EQ(w.env.meta("birthday_md"), "03-14");
    EXPECT_EQ(cloud_usage_cache(), (UsageToday{1, 2, 3, 4}));
  }
}

TEST_F(CloudStatusTest, SafeModeStillAnswersLocallyAndSendsNothing) {
  StatusWorld w;
  w.env.login("tok-1", "");
  test::ScopedNetworkFlag off(false);
  // An empty stored e-mail is reported as null, not as the "***" that mask_email gives for an
  // empty string.
  EXPECT_EQ(w.status().dump(), R"({"logged_in":true,"email_masked":null,"usage_today":null,"birthday":null})");
  w.runtime.shutdown();
  EXPECT_TRUE(w.env.server.requests().empty());
  EXPECT_TRUE(w.events.events().empty());
  EXPECT_EQ(w.env.meta("cloud_token"), "tok-1");
}

// A refresh whose answer arrives after the login changed writes nothing, leaves the
// usage cache alone and sends no event, whatever the answer.
TEST_F(CloudStatusTest, ALateAnswerNeverOverridesALogoutOrANewLogin) {
  struct Case {
    const char* name;
    int status;
    const char* body;
    bool relogin;  // false: log out
  };
  const Case cases[] = {
      {"success after logout", 200, kMe, false},
      {"401 after logout", 401, "", false},
      {"success after new login", 200, kMe, true},
      {"401 after new login", 401, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StatusWorld w;
    w.env.login("tok-old", "old@example.com");
    w.env.set("birthday_md", "03-14");
    // Held back by the server, so the login can change while the refresh is still waiting for its
    // answer.
    w.env.server.set_reply("/account/me", test::late(kLate, c.status, c.body));
    w.env.server.set_reply("/account/logout", answer(200, "{}"));
    w.env.server.set_reply("/account/login",
                           answer(200, R"({"token":"tok-new","account":{"email":"new@example.com",)"
                                       R"("usage_today":{"requests":9,"tokens_in":9,"tokens_out":9}}})"));
    w.status();
    // The login may change only after the refresh has gone out with tok-old. Changed any earlier,
    // the refresh could pick up the new state, and nothing would be late.
    w.wait_for_request();
    if (c.relogin) {
      ASSERT_TRUE(cloud_login(w.env.db(), "main", "new@example.com", "pw"));
    } else {
      ASSERT_EQ(cloud_logout(w.env.db(), "main"), Json(nullptr));
    }
    w.runtime.shutdown();  // lets the refresh finish
    EXPECT_TRUE(w.events.events().empty());
    EXPECT_EQ(w.env.meta("birthday_md"), "03-14");
    EXPECT_EQ(w.env.meta("cloud_token"), c.relogin ? "tok-new" : "");
    EXPECT_EQ(w.env.meta("cloud_email"), c.relogin ? "new@example.com" : "");
    // After a new login the cache holds that login's counters, with rounds 0 because its reply
    // omits them, and not the 3, 1, 10, 20 of the late answer. After a logout it stays empty.
    EXPECT_EQ(cloud_usage_cache(), c.relogin ? std::optional(UsageToday{9, 0, 9, 9}) : std::nullopt);
  }
}

TEST(TokenGuard, ComparesWithTheDecryptedStoredToken) {
  struct Case {
    const char* name;
    std::optional<std::string> raw;  // stored bytes; nullopt: no row
    bool sealed;                     // store `raw` through the secret store
    bool match;
  };
  // A value stored without sealing is compared as it stands and can match. An empty token, one
  // that cannot be decrypted and a missing row all count as no match, so the guarded writes do not
  // happen.
  const Case cases[] = {
      {"same", "tok-1", true, true},
      {"other", "tok-2", true, false},
      {"blank", "", true, false},
      {"legacy plain", "tok-1", false, true},
      {"undecryptable", "dpapi:AAAA", false, false},
      {"no row", std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CloudEnv env;
    env.set("cloud_email", "me@example.com");
    env.set("birthday_md", "03-14");
    if (c.raw && c.sealed) env.set("cloud_token", *c.raw);
    if (c.raw && !c.sealed) env.test_db.put_raw_meta("cloud_token", *c.raw);
    // Taken as stored bytes so that the check after the clear can tell an untouched row from one
    // sealed again with the same content.
    const auto raw_before = env.test_db.raw_meta("cloud_token");

    EXPECT_EQ(store_me_if_token_matches(env.db(), "tok-1", "10-10"), c.match);
    EXPECT_EQ(env.meta("birthday_md"), c.match ? "10-10" : "03-14");
    // With no birthday given, the result still tells whether the token matched, but the stored
    // birthday stays as it is.
    EXPECT_EQ(store_me_if_token_matches(env.db(), "tok-1", std::nullopt), c.match);
    EXPECT_EQ(env.meta("birthday_md"), c.match ? "10-10" : "03-14");

    // Comes last because a match empties the token, after which the guard would refuse every
    // further call with tok-1.
    EXPECT_EQ(clear_login_if_token_matches(env.db(), "tok-1"), c.match);
    // The cleared token is a plain empty string in the row, not a sealed empty value.
    EXPECT_EQ(env.test_db.raw_meta("cloud_token"), c.match ? std::optional<std::string>("") : raw_before);
    EXPECT_EQ(env.meta("cloud_email"), c.match ? "" : "me@example.com");
    EXPECT_EQ(env.meta("birthday_md"), c.match ? "10-10" : "03-14");
  }
}

TEST(BuildCloudStatus, ReadsLocalState) {
  CloudEnv env;
  set_cloud_usage_cache(UsageToday{4, 3, 2, 1});
  env.set("cloud_email", "me@example.com");
  // The login state follows from the token argument alone. Without one, the e-mail row and the
  // filled cache are both left out of the status.
  EXPECT_EQ(to_json(build_cloud_status(env.db(), std::nullopt)).dump(),
            R"({"logged_in":false,"email_masked":null,"usage_today":null,"birthday":null})");
  // No token row exists in this environment, so passing one is enough to count as logged in.
  EXPECT_EQ(to_json(build_cloud_status(env.db(), std::string("t"))).dump(),
            R"({"logged_in":true,"email_masked":"m***@example.com",)"
            R"("usage_today":{"requests":4,"rounds":3,"tokens_in":2,"tokens_out":1},"birthday":null})");
  // This test does not use the cache-resetting fixture, so it empties the cache itself to keep its
  // counters out of later tests.
  set_cloud_usage_cache(std::nullopt);
}

}  // namespace
}  // namespace mirelo
