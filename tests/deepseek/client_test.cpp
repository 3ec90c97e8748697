/*
 * Drives the chat client against a fake HTTP server and checks what it sends, how it turns replies
 * into a result or an error, and what it logs and stores. A CloudEnv joins the server to a
 * database whose stored settings steer the client. A typical test stores a login, sets a canned
 * reply, goes through call(), and then reads back the recorded requests and the stored values. The
 * table tests share one environment among their rows, so each row first puts back the settings it
 * depends on and counts requests relative to its own start. The body builder, the AI switch and
 * the 429 parser are also tested directly, without a server.
 */
#include "deepseek/client.h"

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <limits>
#include <thread>

#include "base/random.h"
#include "db/meta.h"
#include "deploy_values.h"
#include "support/cloud_env.h"
#include "support/log_capture.h"

namespace mirelo {
namespace {

using namespace std::chrono_literals;
using test::answer;
using test::CloudEnv;
using test::FakeReply;
using test::HeaderList;

constexpr auto kLate = 3000ms;  // well past the short time-out of test::timeout_for

// These texts are compared in full with ApiError::message, so a change of wording in the client
// has to be made here too.
constexpr const char* kQuota = "今日额度用完了，明天再来陪她吧";
constexpr const char* kRate = "问得有点快啦，等一下下再问吧";
constexpr const char* kExpired = "登录过期，请重新登录";
constexpr const char* kNetwork = "她那边网络有点问题，待会儿再试";
constexpr const char* kBroken = "出了点小问题，待会儿再试试";

// The quotes and the line break must come out escaped in the JSON body, while the Chinese text
// must pass through as plain UTF-8.
std::vector<ApiMessage> sample_messages() {
  return {{"system", "你是她"}, {"user", "hi \"x\"\n"}};
}

// The temperature 0.7 and the kind Chat are fixed here, and the header test rebuilds its expected
// body from the same values; change them in both places.
std::expected<ChatReply, ApiError> call(const CloudEnv& env, std::uint32_t max_tokens = 256,
                                        std::chrono::milliseconds timeout = kChatTimeout) {
  return call_chat_api(env.db(), sample_messages(), 0.7, max_tokens, RequestKind::Chat, timeout);
}

TEST(ChatRequestBody, MembersInOrderCompact) {
  // The comparison is on the raw text, so the order of the members and the absence of blanks are
  // part of what is checked, not just the parsed values.
  EXPECT_EQ(chat_request_body(sample_messages(), 0.7, 256, RequestKind::Chat),
            R"({"messages":[{"role":"system","content":"你是她"},{"role":"user","content":"hi \"x\"\n"}],)"
            R"("temperature":0.7,"max_tokens":256,"request_kind":"chat"})");
  // A whole-number temperature keeps its fraction (1.0, not 1), and an empty conversation is still
  // sent as an empty array.
  EXPECT_EQ(chat_request_body({}, 1.0, 0, RequestKind::Life),
            R"({"messages":[],"temperature":1.0,"max_tokens":0,"request_kind":"life"})");
  // JSON has no NaN or infinity, so both become null. 4294967295 is the largest 32-bit unsigned
  // value and would come out wrong if it passed through a signed 32-bit type.
  EXPECT_EQ(chat_request_body({}, std::numeric_limits<double>::quiet_NaN(), 4294967295u, RequestKind::Life),
            R"({"messages":[],"temperature":null,"max_tokens":4294967295,"request_kind":"life"})");
  EXPECT_EQ(chat_request_body({}, std::numeric_limits<double>::infinity(), 1, RequestKind::Chat),
            R"({"messages":[],"temperature":null,"max_tokens":1,"request_kind":"chat"})");
}

TEST(CallChatApi, SendsOnePostWithHeadersInOrder) {
  CloudEnv env;
  env.login("tok-1");
  env.server.set_reply("/chat", answer(200, R"({"content":"好呀"})"));
  // Two identical calls, so that the checks below can tell what stays the same between requests
  // (token, device) from what must change (the request id).
  ASSERT_TRUE(call(env));
  ASSERT_TRUE(call(env));

  // Read after the calls: both requests must carry this one stored value, so a device id made anew
  // for each call would fail the loop.
  auto device = env.meta("device_id");
  ASSERT_TRUE(device);
  auto requests = env.server.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& r : requests) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/chat");
    auto headers = test::sent_headers(r);
    // The exact count makes an additional header fail the test, and it guards the fixed indexes
    // below, which also pin the order.
    ASSERT_EQ(headers.size(), 5u);
    EXPECT_EQ(headers[0], (std::pair<std::string, std::string>{"Authorization", "Bearer tok-1"}));
    EXPECT_EQ(headers[1], (std::pair<std::string, std::string>{"x-mirelo-secret", deploy::kCloudSecret}));
    EXPECT_EQ(headers[2], (std::pair<std::string, std::string>{"x-mirelo-device", *device}));
    EXPECT_EQ(headers[3].first, "x-request-id");
    EXPECT_EQ(parse_uuid(headers[3].second), headers[3].second);  // lower-case hyphenated
    // Index 14 is the first digit of the third group (8 digits, a hyphen, 4 digits, a hyphen),
    // which holds the UUID version; 4 means a random one.
    EXPECT_EQ(headers[3].second[14], '4');
    EXPECT_EQ(headers[4], (std::pair<std::string, std::string>{"Content-Type", "application/json"}));
    EXPECT_EQ(r.body, chat_request_body(sample_messages(), 0.7, 256, RequestKind::Chat));
  }
  EXPECT_NE(requests[0].header("x-request-id"), requests[1].header("x-request-id"));
}

TEST(CallChatApi, TrailingSlashesOfTheBaseAreDropped) {
  CloudEnv env;
  env.login();
  // Plain joining of this base and "/chat" would ask for "///chat", so the target below shows that
  // both slashes were removed.
  env.set("cloud_base_url", env.server.base_url() + "//");
  env.server.set_reply("/chat", answer(200, R"({"content":"x"})"));
  ASSERT_TRUE(call(env));
  EXPECT_EQ(env.server.requests().at(0).target, "/chat");
}

// One canned reply and its expected outcome. `want` holds either the answer or the error, and the
// loop picks its checks by which of the two it is.
struct AnswerCase {
  const char* name;
  FakeReply reply;
  // The limit that the reported completion count is compared with to decide cut_off.
  std::uint32_t max_tokens;
  std::expected<ChatReply, ApiError> want;
  // nullopt demands that the call logs nothing at all, not merely that no usage line appears.
  std::optional<std::string> usage_line;
};

std::expected<ChatReply, ApiError> ok(std::string content, bool cut_off) {
  return ChatReply{std::move(content), cut_off};
}
std::expected<ChatReply, ApiError> err(ApiErrorKind kind, const char* text) {
  return std::unexpected(ApiError{kind, text});
}

// A reply that never starts counts as a network problem, like a 502, while a 200 whose body stalls
// or stops short counts as a broken answer. A 429 means the quota is used up unless its complete
// body parses and gives the reason exactly as "rate"; a cut-off body with that reason is still a
// quota error.
TEST(CallChatApi, AnswersAndTheirOutcomes) {
  // With usage reported, cut_off means completion >= max_tokens: 256 of 256 and 9 of 8 are cut
  // off, 255 of 256 is not, and 0 of 0 is. With usage missing or null it stays false, even at a
  // limit of 0. A malformed usage fails the whole answer although its content is fine.
  const AnswerCase cases[] = {
      {"usage, completion == max", answer(200, R"({"content":"好呀","usage":{"prompt_tokens":10,"completion_tokens":256}})"),
       256, ok("好呀", true), "[usage] (cloud) prompt=10 completion=256"},
      {"usage, completion one below max",
       answer(200, R"({"content":"好呀","usage":{"prompt_tokens":10,"completion_tokens":255}})"), 256, ok("好呀", false),
       "[usage] (cloud) prompt=10 completion=255"},
      {"usage, completion above max", answer(200, R"({"usage":{"completion_tokens":9,"prompt_tokens":1},"content":"a"})"),
       8, ok("a", true), "[usage] (cloud) prompt=1 completion=9"},
      {"max_tokens 0 cuts off every reported usage",
       answer(200, R"({"content":"a","usage":{"prompt_tokens":0,"completion_tokens":0}})"), 0, ok("a", true),
       "[usage] (cloud) prompt=0 completion=0"},
      {"big counts", answer(200, R"({"content":"a","usage":{"prompt_tokens":18446744073709551615,"completion_tokens":5}})"),
       5, ok("a", true), "[usage] (cloud) prompt=18446744073709551615 completion=5"},
      {"no usage", answer(200, R"({"content":"好呀"})"), 0, ok("好呀", false), std::nullopt},
      {"usage null", answer(200, R"({"content":"好呀","usage":null})"), 0, ok("好呀", false), std::nullopt},
      {"empty content kept, not trimmed", answer(200, R"({"content":""})"), 10, ok("", false), std::nullopt},
      {"content with blanks", answer(200, R"({"content":"  hi \n","extra":[1,2]})"), 10, ok("  hi \n", false),
       std::nullopt},
      {"content null", answer(200, R"({"content":null})"), 10, err(ApiErrorKind::Other, kBroken), std::nullopt},
      {"content missing", answer(200, R"({"text":"a"})"), 10, err(ApiErrorKind::Other, kBroken), std::nullopt},
      {"content not a string", answer(200, R"({"content":5})"), 10, err(ApiErrorKind::Other, kBroken), std::nullopt},
      {"usage lacks a count", answer(200, R"({"content":"a","usage":{"prompt_tokens":1}})"), 10,
       err(ApiErrorKind::Other, kBroken), std::nullopt},
      {"negative count", answer(200, R"({"content":"a","usage":{"prompt_tokens":-1,"completion_tokens":1}})"), 10,
       err(ApiErrorKind::Other, kBroken), std::nullopt},
      {"fractional count", answer(200, R"({"content":"a","usage":{"prompt_tokens":1.5,"completion_tokens":1}})"), 10,
       err(ApiErrorKind::Other, kBroken), std::nullopt},
      {"duplicate member", answer(200, R"({"content":"a","content":"b"})"), 10, err(ApiErrorKind::Other, kBroken),
       std::nullopt},
      {"not JSON", answer(200, "<html>oops</html>"), 10, err(ApiErrorKind::Other, kBroken), std::nullopt},
      {"empty body", answer(200, ""), 10, err(ApiErrorKind::Other, kBroken), std::nullopt},
      {"body stalls past the time-out", test::stalled_body(200), 10, err(ApiErrorKind::Other, kBroken), std::nullopt},
      {"body stops short", test::short_body(200, R"({"content":"a"})"), 10, err(ApiErrorKind::Other, kBroken),
       std::nullopt},
      {"401", answer(401), 10, err(ApiErrorKind::Auth, kExpired), std::nullopt},
      {"401 other case marker", answer(401, "", {{"x-mirelo-auth-error", "DEVICE_MISMATCH"}}), 10,
       err(ApiErrorKind::Auth, kExpired), std::nullopt},
      {"401 other marker", answer(401, "", {{"x-mirelo-auth-error", "expired"}}), 10,
       err(ApiErrorKind::Auth, kExpired), std::nullopt},
      {"429 rate", answer(429, R"({"reason":"rate"})"), 10, err(ApiErrorKind::Other, kRate), std::nullopt},
      {"429 Rate", answer(429, R"({"reason":"Rate"})"), 10, err(ApiErrorKind::Quota, kQuota), std::nullopt},
      {"429 reason null", answer(429, R"({"reason":null})"), 10, err(ApiErrorKind::Quota, kQuota), std::nullopt},
      {"429 no reason", answer(429, R"({})"), 10, err(ApiErrorKind::Quota, kQuota), std::nullopt},
      {"429 not JSON", answer(429, "slow down"), 10, err(ApiErrorKind::Quota, kQuota), std::nullopt},
      {"429 body unreadable", test::stalled_body(429), 10, err(ApiErrorKind::Quota, kQuota), std::nullopt},
      {"429 body cut short", test::short_body(429, R"({"reason":"rate"})"), 10, err(ApiErrorKind::Quota, kQuota),
       std::nullopt},
      {"502", answer(502), 10, err(ApiErrorKind::Other, kNetwork), std::nullopt},
      {"500", answer(500), 10, err(ApiErrorKind::Other, kBroken), std::nullopt},
      {"503", answer(503), 10, err(ApiErrorKind::Other, kBroken), std::nullopt},
      {"404", answer(404), 10, err(ApiErrorKind::Other, kBroken), std::nullopt},
      {"403", answer(403), 10, err(ApiErrorKind::Other, kBroken), std::nullopt},
      {"302 not followed", answer(302, "", {{"Location", "/moved"}}), 10, err(ApiErrorKind::Other, kBroken),
       std::nullopt},
      {"no answer", test::no_answer(), 10, err(ApiErrorKind::Other, kNetwork), std::nullopt},
      {"no answer within the time-out", test::late(kLate, 200, R"({"content":"late"})"), 10,
       err(ApiErrorKind::Other, kNetwork), std::nullopt},
  };
  CloudEnv env;
  // A valid answer waits behind the redirect, so a client that followed the 302 would succeed with
  // "moved" instead of giving the expected error.
  env.server.set_reply("/moved", answer(200, R"({"content":"moved"})"));
  for (const auto& c : cases) {
    // Logging in again for each row keeps a row that lost its login from spoiling the ones after
    // it.
    env.login("tok-1");
    env.server.set_reply("/chat", c.reply);
    const auto before = env.server.requests().size();
    // Created after the set-up and local to the iteration, so the lines belong to this row's call.
    test::LogCapture log;
    // The time-out is chosen to suit the reply, so that the stalling and late rows do not wait for
    // the normal chat time-out.
    auto r = call(env, c.max_tokens, test::timeout_for(c.reply));
    if (c.want) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().message;
      EXPECT_EQ(r->content, c.want->content) << c.name;
      EXPECT_EQ(r->cut_off, c.want->cut_off) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().kind, c.want.error().kind) << c.name;
      EXPECT_EQ(r.error().message, c.want.error().message) << c.name;
    }
    auto lines = log.lines();
    if (c.usage_line) {
      // Must stop the test on a mismatch, because lines[0] is read next.
      ASSERT_EQ(lines.size(), 1u) << c.name;
      EXPECT_TRUE(lines[0].is_error) << c.name;
      EXPECT_EQ(lines[0].text, *c.usage_line) << c.name;
    } else {
      EXPECT_TRUE(lines.empty()) << c.name;
    }
    // Exactly one request per call, which rules out a silent retry after a 5xx or a time-out as
    // well as a followed redirect.
    EXPECT_EQ(env.server.requests().size(), before + 1) << c.name;
    // The login survives each of these failures, including a 401 whose marker is "DEVICE_MISMATCH"
    // in capitals: the marker is matched by its exact case.
    EXPECT_EQ(env.meta("cloud_token"), "tok-1") << c.name;
  }
}

TEST(CallChatApi, DeviceMismatchClearsTheLoginThatWasUsed) {
  CloudEnv env;
  env.login("tok-1", "me@example.com");
  env.set("api_mode", "cloud");
  env.server.set_reply("/chat", answer(401, "", {{"x-mirelo-auth-error", "device_mismatch"}}));
  auto r = call(env);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ApiErrorKind::Auth);
  EXPECT_EQ(r.error().message, kExpired);
  // The key stays with an empty text rather than being deleted. An empty token counts as not
  // logged in, which the second call below relies on.
  EXPECT_EQ(env.meta("cloud_token"), "");
  EXPECT_EQ(env.meta("cloud_email"), "");
  // Only the login is cleared; the chosen mode is not part of it.
  EXPECT_EQ(env.meta("api_mode"), "cloud");

  // Afterwards every call stops at the login check and sends nothing.
  auto again = call(env);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, ApiErrorKind::Auth);
  EXPECT_EQ(again.error().message, "请先登录再和她聊天");
  EXPECT_EQ(env.server.requests().size(), 1u);
}

// The user logs in again while a request with the old token is still under way. The late mismatch
// answer concerns the old token, so it must not wipe the new one.
TEST(CallChatApi, DeviceMismatchLeavesANewerLoginAlone) {
  CloudEnv env;
  env.login("old", "old@example.com");
  FakeReply reply = answer(401, "", {{"x-mirelo-auth-error", "device_mismatch"}});
  // Holds the answer back so that the new login can be stored before the client sees the 401.
  reply.delay = 300ms;
  env.server.set_reply("/chat", reply);
  auto pending = std::async(std::launch::async, [&] { return call(env); });
  while (env.server.requests().empty()) std::this_thread::sleep_for(5ms);
  // The server has the request by now, so it was sent with "old", while the database holds "new"
  // when the answer arrives.
  env.login("new", "new@example.com");
  auto r = pending.get();
  ASSERT_FALSE(r);
  // The call itself still fails as expired; it is not repeated with the new token.
  EXPECT_EQ(r.error().message, kExpired);
  EXPECT_EQ(env.meta("cloud_token"), "new");
  EXPECT_EQ(env.meta("cloud_email"), "new@example.com");
}

// One set of stored settings and the local check expected to stop it. An unset optional means that
// the key is absent, which differs from an empty value.
struct LocalCase {
  const char* name;
  bool network;
  std::optional<std::string> ai_enabled;
  std::optional<std::string> token;
  std::optional<std::string> base;  // replaces the fake server's address
  std::optional<ApiError> want;     // nullopt: the request goes out
};

TEST(CallChatApi, ChecksBeforeTheNetworkSendNothing) {
  // The first row breaks several settings at once and must report only the network, and the third
  // shows that the AI switch is checked before the login. The switch turns off on exactly "false":
  // other case, blanks around it or "0" leave it on.
  const LocalCase cases[] = {
      {"network off comes first", false, "false", std::nullopt, "bad",
       ApiError{ApiErrorKind::Other, "发布卫生校验未完成，当前处于安全模式，网络功能已停用"}},
      {"AI off", true, "false", "tok", std::nullopt, ApiError{ApiErrorKind::Other, "AI 已被关闭"}},
      {"AI off before login", true, "false", std::nullopt, std::nullopt, ApiError{ApiErrorKind::Other, "AI 已被关闭"}},
      {"no token", true, std::nullopt, std::nullopt, std::nullopt, ApiError{ApiErrorKind::Auth, "请先登录再和她聊天"}},
      {"empty token", true, std::nullopt, "", std::nullopt, ApiError{ApiErrorKind::Auth, "请先登录再和她聊天"}},
      {"bad base", true, std::nullopt, "tok", "http://cloud.example.com",
       ApiError{ApiErrorKind::Other, "云端地址配置不合法"}},
      {"AI False stays on", true, "False", "tok", std::nullopt, std::nullopt},
      {"AI ' false' stays on", true, " false", "tok", std::nullopt, std::nullopt},
      {"AI 'false ' stays on", true, "false ", "tok", std::nullopt, std::nullopt},
      {"AI 0 stays on", true, "0", "tok", std::nullopt, std::nullopt},
      {"a token is used as stored, untrimmed", true, std::nullopt, " tok", std::nullopt, std::nullopt},
  };
  CloudEnv env;
  env.server.set_reply("/chat", answer(200, R"({"content":"ok"})"));
  for (const auto& c : cases) {
    // The rows share one database, so a token or switch left by an earlier row would decide this
    // one. The device id goes too, for the check that a refused call creates none.
    for (const char* key : {"ai_enabled", "cloud_token", "device_id"}) ASSERT_TRUE(delete_meta(env.db(), key));
    // Written for each row, because an earlier one may have left an invalid address.
    env.set("cloud_base_url", c.base.value_or(env.server.base_url()));
    test::ScopedNetworkFlag network(c.network);
    if (c.ai_enabled) env.set("ai_enabled", *c.ai_enabled);
    if (c.token) env.set("cloud_token", *c.token);
    const auto before = env.server.requests().size();
    auto r = call(env);
    if (c.want) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().kind, c.want->kind) << c.name;
      EXPECT_EQ(r.error().message, c.want->message) << c.name;
      EXPECT_EQ(env.server.requests().size(), before) << c.name;
      // A refused call must end before a device id is made and stored.
      EXPECT_FALSE(env.meta("device_id")) << c.name;
    } else {
      ASSERT_TRUE(r) << c.name << ": " << r.error().message;
      ASSERT_EQ(env.server.requests().size(), before + 1) << c.name;
      // The token " tok" must arrive with its blank, giving two blanks after "Bearer". A row that
      // expects success must set a token, since it is dereferenced here.
      EXPECT_EQ(env.server.requests().back().header("Authorization"), "Bearer " + *c.token) << c.name;
    }
  }
}

TEST(CallChatApiText, KeepsOnlyTheText) {
  CloudEnv env;
  env.login();
  // The replies are queued: the first call gets this one and the second the 429. 99 tokens against
  // a limit of 10 would set cut_off, which this variant has no way to return.
  env.server.push_reply(answer(200, R"({"content":"好呀","usage":{"prompt_tokens":1,"completion_tokens":99}})"));
  env.server.push_reply(answer(429, "{}"));
  auto messages = sample_messages();
  EXPECT_EQ(call_chat_api_text(env.db(), messages, 0.5, 10, RequestKind::Life), "好呀");
  // Only the message of the error remains, not its kind; a 429 without a reason gives the quota
  // text.
  EXPECT_EQ(call_chat_api_text(env.db(), messages, 0.5, 10, RequestKind::Life), std::unexpected(std::string(kQuota)));
  auto requests = env.server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[0].body.find(R"("request_kind":"life")"), std::string::npos);
}

TEST(EnsureAiEnabled, OnlyExactlyFalseSwitchesOff) {
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {std::nullopt, true}, {"", true},       {"true", true},    {"False", true},  {"FALSE", true},
      {" false", true},     {"false ", true}, {"false\n", true}, {"0", true},      {"false", false},
  };
  test::TestDb db;
  for (const auto& [value, enabled] : cases) {
    // Clears the previous row's value, so that the nullopt row really tests an absent key.
    ASSERT_TRUE(delete_meta(db.path(), "ai_enabled"));
    if (value) {
      ASSERT_TRUE(set_meta(db.path(), "ai_enabled", *value));
    }
    auto r = ensure_ai_enabled(db.path());
    EXPECT_EQ(r.has_value(), enabled) << value.value_or("<unset>");
    if (!r) {
      EXPECT_EQ(r.error(), "AI 已被关闭");
    }
  }
}

// The database's folder does not exist, so the setting cannot be read; that must not be taken for
// the user having switched the AI off.
TEST(EnsureAiEnabled, AFailedReadCountsAsOn) {
  test::TempDir dir;
  EXPECT_TRUE(ensure_ai_enabled(dir / "missing" / "mirelo.db"));
}

TEST(ParseRateReason, OnlyAnObjectWithReasonRate) {
  // The whole body has to be one valid JSON object: blanks around it and other members are fine,
  // but text after it or a repeated "reason" is refused, even when both values are "rate".
  const std::pair<const char*, bool> cases[] = {
      {R"({"reason":"rate"})", true},
      {R"( {"reason" : "rate", "other": 1} )", true},
      {R"({"reason":"Rate"})", false},
      {R"({"reason":"rate "})", false},
      {R"({"reason":null})", false},
      {R"({"reason":5})", false},
      {R"({})", false},
      {R"(["rate"])", false},
      {R"("rate")", false},
      {R"({"reason":"rate","reason":"rate"})", false},
      {"", false},
      {"rate", false},
      {R"({"reason":"rate"} x)", false},
  };
  for (const auto& [body, want] : cases) EXPECT_EQ(parse_rate_reason(body), want) << body;
}

}  // namespace
}  // namespace mirelo
