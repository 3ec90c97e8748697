/*
 * Tests the cloud request path against a scripted local server and a temporary settings database.
 * A request checks the network switch, method and base address, adds the secret header and, if a
 * token is given, the bearer and device headers, then turns the answer into JSON or a CloudError.
 * The stored settings are the shared state: a token request may create the device id, and a device
 * mismatch may blank the login. Most tests therefore check the returned value together with what
 * the server received and what the settings hold afterwards.
 */
#include "cloud/request.h"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <future>
#include <set>
#include <thread>

#include "base/random.h"
#include "db/connection.h"
#include "db/meta.h"
#include "deploy_values.h"
#include "support/cloud_env.h"

namespace mirelo {
namespace {

using namespace std::chrono_literals;
using test::answer;
using test::CloudEnv;
using test::FakeReply;
using test::HeaderList;

constexpr auto kLate = 3000ms;  // well past the short time-out of test::timeout_for

// Always posts to /account/x, so a test has to script its reply under that path. Leaving out the
// token differs from passing an empty one, which still counts as a token.
std::expected<Json, CloudError> post(const CloudEnv& env, std::optional<std::string> token = std::nullopt,
                                     std::optional<Json> body = std::nullopt,
                                     std::chrono::milliseconds timeout = kCloudRequestTimeout) {
  return cloud_request(env.db(), "POST", "/account/x", token, body, timeout);
}

// Folds success and failure into one string, so that a table row can state either outcome in a
// single column.
std::string text_of(const std::expected<Json, CloudError>& r) {
  return r ? std::string("<ok>") : cloud_error_text(r.error());
}

// Both later stages are set up to leave a trace: the bad base address would produce another error
// text, and the token would cause a device id to be stored. Neither trace may appear.
TEST(CloudRequest, NetworkOffFailsBeforeReadingOrWritingAnySetting) {
  CloudEnv env;
  env.set("cloud_base_url", "not a url");  // would fail if it were read
  test::ScopedNetworkFlag off(false);
  auto r = post(env, std::string("tok"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, CloudError::Kind::Message);
  EXPECT_EQ(r.error().message, "发布卫生校验未完成，当前处于安全模式，网络功能已停用");
  EXPECT_FALSE(env.meta("device_id"));
  EXPECT_TRUE(env.server.requests().empty());
}

// The target is compared in full, since a base that kept its slashes would ask for a path starting
// with several of them.
TEST(CloudRequest, TrailingSlashesOfTheBaseAreDropped) {
  CloudEnv env;
  env.set("cloud_base_url", env.server.base_url() + "///");
  env.server.set_reply("/account/x", answer(200, "{}"));
  ASSERT_TRUE(post(env));
  auto requests = env.server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/account/x");
}

// Plain http is accepted only for the local machine, so this address is refused before a
// connection is tried.
TEST(CloudRequest, ARejectedBaseSendsNothing) {
  CloudEnv env;
  env.set("cloud_base_url", "http://example.com");
  auto r = post(env);
  EXPECT_EQ(text_of(r), "云端地址配置不合法");
  EXPECT_TRUE(env.server.requests().empty());
}

// An empty stored value means the same as none and gives the default. A value of blanks does not:
// it goes through the address rule and fails. An accepted value comes back unchanged, final slash
// included, because slashes are dropped later, when the URL is joined.
TEST(ResolveCloudBaseUrl, StoredValueDefaultAndRule) {
  struct Case {
    std::optional<std::string> stored;
    std::expected<std::string, std::string> want;
  };
  const std::string fallback = deploy::kDefaultCloudBaseUrl;
  const Case cases[] = {
      {std::nullopt, fallback},
      {"", fallback},
      {"https://cloud.example.com/", "https://cloud.example.com/"},  // kept as stored
      {"http://localhost:9000", "http://localhost:9000"},
      {"   ", std::unexpected(std::string("云端地址配置不合法"))},  // not empty: checked
      {"http://cloud.example.com", std::unexpected(std::string("云端地址配置不合法"))},
      {"ftp://cloud.example.com", std::unexpected(std::string("云端地址配置不合法"))},
  };
  test::TestDb db;
  for (const auto& c : cases) {
    // Removes the value of the previous row, without which the unset case would read a leftover.
    ASSERT_TRUE(delete_meta(db.path(), "cloud_base_url"));
    if (c.stored) {
      ASSERT_TRUE(set_meta(db.path(), "cloud_base_url", *c.stored));
    }
    EXPECT_EQ(resolve_cloud_base_url(db.path()), c.want) << c.stored.value_or("<unset>");
  }
}

TEST(CloudRequest, WithoutTokenOnlyTheSecretHeaderIsSent) {
  CloudEnv env;
  env.server.set_reply("/account/x", answer(200, "{}"));
  ASSERT_TRUE(cloud_request(env.db(), "GET", "/account/x", std::nullopt, std::nullopt));
  auto requests = env.server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(test::sent_headers(requests[0]), (HeaderList{{"x-mirelo-secret", deploy::kCloudSecret}}));
  EXPECT_EQ(requests[0].body, "");
  EXPECT_FALSE(env.meta("device_id"));  // only a request with a token needs the device
}

// The header list is compared as a whole, so the order and the absence of extras are both part of
// the check. The body keeps the order in which the fields were set, email before code, and leaves
// non-ASCII text unescaped.
TEST(CloudRequest, WithTokenSecretThenBearerThenDeviceAndTheJsonBody) {
  CloudEnv env;
  env.server.set_reply("/account/x", answer(200, R"({"ok":true})"));
  Json body = Json::object();
  body["email"] = "张@example.com";
  body["code"] = "1234";
  auto r = post(env, std::string("tok-9"), body);
  ASSERT_TRUE(r) << text_of(r);
  EXPECT_EQ(*r, Json::parse(R"({"ok":true})"));

  auto device = env.meta("device_id");
  ASSERT_TRUE(device);
  // 32 hexadecimal digits and 4 hyphens make 36 characters, which rules out the braced and urn
  // forms.
  EXPECT_EQ(device->size(), 36u);
  EXPECT_EQ(parse_uuid(*device), *device);  // stored in lower-case hyphenated form

  auto requests = env.server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(test::sent_headers(requests[0]), (HeaderList{{"x-mirelo-secret", deploy::kCloudSecret},
                                                         {"Authorization", "Bearer tok-9"},
                                                         {"x-mirelo-device", *device},
                                                         {"Content-Type", "application/json"}}));
  EXPECT_EQ(requests[0].body, R"({"email":"张@example.com","code":"1234"})");
}

// Whether a token is present decides, not whether it is empty. The bearer header then ends in its
// blank.
TEST(CloudRequest, AnEmptyTokenStillSendsTheAuthHeaders) {
  CloudEnv env;
  env.server.set_reply("/account/x", answer(200, "{}"));
  ASSERT_TRUE(post(env, std::string("")));
  auto headers = test::sent_headers(env.server.requests().at(0));
  // Secret, authorization and device. There is no Content-Type, because this request has no body.
  ASSERT_EQ(headers.size(), 3u);
  EXPECT_EQ(headers[1], (std::pair<std::string, std::string>{"Authorization", "Bearer "}));
  EXPECT_EQ(headers[2].first, "x-mirelo-device");
}

// The method is compared exactly and before the other work, so a refused one neither sends
// anything nor creates a device id, although a token is given.
TEST(CloudRequest, OnlyUpperCaseGetAndPostAreAccepted) {
  CloudEnv env;
  for (const char* method : {"post", "get", "PUT", "DELETE", ""}) {
    auto r = cloud_request(env.db(), method, "/account/x", std::string("t"), std::nullopt);
    EXPECT_EQ(text_of(r), fmt::format("不支持的请求方法: {}", method));
  }
  EXPECT_TRUE(env.server.requests().empty());
  EXPECT_FALSE(env.meta("device_id"));
}

struct StatusCase {
  const char* name;
  FakeReply reply;
  std::string want;  // cloud_error_text, or "<ok>"
};

// The first digit of the status is not enough to predict the text. A success needs a body that
// parses as JSON of any type, so a 200 that stalls or stops midway is a parsing failure, whereas
// no answer at all is a network failure. The device marker counts only with a 401 and only when
// spelled exactly: other case, a trailing blank or a 403 give the ordinary text for the status.
TEST(CloudRequest, AnswersAndTheirTexts) {
  const StatusCase cases[] = {
      {"200 json object", answer(200, R"({"a":1})"), "<ok>"},
      {"200 json array", answer(200, "[1,2]"), "<ok>"},
      {"200 json string", answer(200, "\"hi\""), "<ok>"},
      {"200 empty body", answer(200, ""), "响应解析失败"},
      {"200 plain text", answer(200, "hello"), "响应解析失败"},
      {"200 body stalls", test::stalled_body(200), "响应解析失败"},
      {"200 body stops short", test::short_body(200, R"({"a":)"), "响应解析失败"},
      {"201", answer(201, "{}"), "<ok>"},
      {"400", answer(400, "{}"), "请求参数有误"},
      {"401", answer(401), "登录已过期，请重新登录"},
      {"401 other marker", answer(401, "", {{"x-mirelo-auth-error", "token_expired"}}), "登录已过期，请重新登录"},
      {"401 marker other case", answer(401, "", {{"x-mirelo-auth-error", "Device_Mismatch"}}), "登录已过期，请重新登录"},
      {"401 marker trailing blank", answer(401, "", {{"x-mirelo-auth-error", "device_mismatch "}}),
       "登录已过期，请重新登录"},
      {"403", answer(403), "账号已被封禁"},
      {"409", answer(409), "邮箱已被注册"},
      {"413", answer(413), "请求内容过大"},
      {"429", answer(429, R"({"reason":"rate"})"), "操作过于频繁，请稍后再试"},
      {"404", answer(404), "服务暂时不可用，请稍后再试"},
      {"500", answer(500), "服务暂时不可用，请稍后再试"},
      {"503", answer(503), "服务暂时不可用，请稍后再试"},
      {"302 not followed", answer(302, "", {{"Location", "/elsewhere"}}), "服务暂时不可用，请稍后再试"},
      {"403 with device marker", answer(403, "", {{"x-mirelo-auth-error", "device_mismatch"}}), "账号已被封禁"},
      {"no answer", test::no_answer(), "网络请求失败，请检查网络连接后重试"},
      {"answer after the time-out", test::late(kLate), "网络请求失败，请检查网络连接后重试"},
  };
  CloudEnv env;
  // Gives the redirect a target that would succeed. If it were followed, the 302 row would end in
  // "<ok>" and not in the expected error.
  env.server.set_reply("/elsewhere", answer(200, "{}"));
  for (const auto& c : cases) {
    // Logs in again for each row, so that the token check at the end speaks for this row alone.
    env.login("tok-1");
    env.server.set_reply("/account/x", c.reply);
    // The server's list of requests grows across the rows, so each row compares with the count it
    // started from.
    const auto before = env.server.requests().size();
    auto r = post(env, std::string("tok-1"), std::nullopt, test::timeout_for(c.reply));
    EXPECT_EQ(text_of(r), c.want) << c.name;
    EXPECT_EQ(env.server.requests().size(), before + 1) << c.name;  // sent once, never redirected
    EXPECT_EQ(env.meta("cloud_token"), "tok-1") << c.name;  // only the device mismatch logs out
  }
}

// A minimal reply type. The json member names the fields that the typed form of cloud_request
// reads into the struct.
struct TokenReply {
  std::string token;
  static constexpr auto json = json_record("TokenReply", json_field("token", &TokenReply::token));
};

// Strict about the declared field, lenient about others: an unknown "extra" is ignored, while a
// missing token, a number in its place or a repeated token fails the whole reply. The failure has
// the same text as a body that is not JSON.
TEST(CloudRequest, ARepliesRecordIsReadStrictly) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {R"({"token":"t-1","extra":[1,2]})", "t-1"},
      {R"({"other":1})", std::nullopt},
      {R"({"token":5})", std::nullopt},
      {R"({"token":"a","token":"b"})", std::nullopt},
      {"", std::nullopt},
  };
  CloudEnv env;
  for (const auto& [body, want] : cases) {
    env.server.set_reply("/account/login", answer(200, body));
    auto r = cloud_request<TokenReply>(env.db(), "POST", "/account/login", std::nullopt, Json::object());
    if (want) {
      ASSERT_TRUE(r) << body;
      EXPECT_EQ(r->token, *want);
    } else {
      ASSERT_FALSE(r) << body;
      EXPECT_EQ(cloud_error_text(r.error()), "响应解析失败") << body;
    }
  }
}

// The stored token equals the one sent, so the login is cleared and login_cleared says so. Token
// and email become empty; the mode, the birthday and the device id stay.
TEST(CloudRequest, DeviceMismatchLogsOutAndSaysSo) {
  CloudEnv env;
  env.login("tok-1", "me@example.com");
  env.set("api_mode", "cloud");
  env.set("birthday_md", "03-14");
  env.server.set_reply("/account/x", answer(401, "", {{"x-mirelo-auth-error", "device_mismatch"}}));
  auto r = post(env, std::string("tok-1"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, CloudError::Kind::DeviceChanged);
  EXPECT_EQ(cloud_error_text(r.error()), "登录设备已变更，请重新登录");
  EXPECT_TRUE(r.error().login_cleared);
  EXPECT_EQ(env.meta("cloud_token"), "");
  EXPECT_EQ(env.meta("cloud_email"), "");
  EXPECT_EQ(env.meta("api_mode"), "cloud");
  EXPECT_EQ(env.meta("birthday_md"), "03-14");
  EXPECT_TRUE(env.meta("device_id"));
}

// The request carried no token that could be compared with the stored one, and the login is
// cleared all the same.
TEST(CloudRequest, DeviceMismatchWithoutTokenStillLogsOut) {
  CloudEnv env;
  env.login("tok-1");
  env.server.set_reply("/account/x", answer(401, "", {{"x-mirelo-auth-error", "device_mismatch"}}));
  auto r = post(env);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, CloudError::Kind::DeviceChanged);
  EXPECT_EQ(env.meta("cloud_token"), "");
}

// A late mismatch concerns the token that was sent, not whichever one is stored when the answer
// arrives. The error is still reported, but login_cleared is false and the new token and email
// remain.
TEST(CloudRequest, ALoginMadeWhileTheRequestRanSurvivesItsDeviceMismatch) {
  CloudEnv env;
  env.login("old-token", "old@example.com");
  FakeReply reply = answer(401, "", {{"x-mirelo-auth-error", "device_mismatch"}});
  // Holds the answer back long enough for the second login to be stored while the request is still
  // waiting.
  reply.delay = 300ms;
  env.server.set_reply("/account/x", reply);
  auto pending = std::async(std::launch::async, [&] { return post(env, std::string("old-token")); });
  while (env.server.requests().empty()) std::this_thread::sleep_for(5ms);
  // Runs only after the server has seen the request, which proves that the old token was already
  // sent. Logging in sooner would not exercise the overlap.
  env.login("new-token", "new@example.com");
  auto r = pending.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, CloudError::Kind::DeviceChanged);
  EXPECT_FALSE(r.error().login_cleared);
  EXPECT_EQ(env.meta("cloud_token"), "new-token");
  EXPECT_EQ(env.meta("cloud_email"), "new@example.com");
}

// Only the Message kind carries its own text; the other two have fixed texts and ignore the field.
TEST(CloudErrorText, EveryKind) {
  EXPECT_EQ(cloud_error_text({CloudError::Kind::Message, "随便"}), "随便");
  EXPECT_EQ(cloud_error_text({CloudError::Kind::Expired, ""}), "登录已过期，请重新登录");
  EXPECT_EQ(cloud_error_text({CloudError::Kind::DeviceChanged, ""}), "登录设备已变更，请重新登录");
}

// An id is usable if it parses as a UUID in one of several spellings, and it is then sent exactly
// as stored, upper case or braces included. A missing, empty or malformed one, even a good id
// after a leading blank, is replaced and the replacement stored. The header must equal the stored
// value in both cases.
TEST(AttachDeviceHeader, UsableIdsAreKeptAsStoredOthersReplaced) {
  struct Case {
    std::optional<std::string> stored;
    bool kept;
  };
  const Case cases[] = {
      {"67e55044-10b1-426f-9247-bb680e5fe0c8", true},
      {"67E55044-10B1-426F-9247-BB680E5FE0C8", true},
      {"{67e55044-10b1-426f-9247-bb680e5fe0c8}", true},
      {"67e5504410b1426f9247bb680e5fe0c8", true},
      {"urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8", true},
      {std::nullopt, false},
      {"", false},
      {"abc", false},
      {" 67e55044-10b1-426f-9247-bb680e5fe0c8", false},
  };
  test::TestDb db;
  for (const auto& c : cases) {
    ASSERT_TRUE(delete_meta(db.path(), "device_id"));
    if (c.stored) {
      ASSERT_TRUE(set_meta(db.path(), "device_id", *c.stored));
    }
    auto header = attach_device_header(db.path());
    ASSERT_TRUE(header);
    EXPECT_EQ(header->name, "x-mirelo-device");
    auto now_stored = get_meta(db.path(), "device_id");
    ASSERT_TRUE(now_stored && *now_stored);
    EXPECT_EQ(header->value, **now_stored);
    if (c.kept) {
      EXPECT_EQ(header->value, *c.stored);
    } else {
      EXPECT_EQ(parse_uuid(header->value), header->value) << c.stored.value_or("<unset>");
      // Index 14 is the first character of the third group: 8 digits, a hyphen, 4 digits and
      // another hyphen come before it.
      EXPECT_EQ(header->value[14], '4');  // version 4
    }
    // A second use finds the id.
    EXPECT_EQ(attach_device_header(db.path())->value, header->value);
  }
}

// Eight threads may each find no id at the same moment. All must return the one that ends up
// stored; otherwise one installation would present itself under several ids.
TEST(AttachDeviceHeader, SimultaneousFirstUsesCreateOneId) {
  test::TestDb db;
  std::vector<std::future<std::expected<HttpHeader, std::string>>> calls;
  for (int i = 0; i < 8; ++i)
    calls.push_back(std::async(std::launch::async, [&] { return attach_device_header(db.path()); }));
  // Equal ids collapse in the set, so its size is the number of different ids handed out.
  std::set<std::string> ids;
  for (auto& c : calls) {
    auto h = c.get();
    ASSERT_TRUE(h) << h.error();
    ids.insert(h->value);
  }
  EXPECT_EQ(ids.size(), 1u);
}

// The parent folder does not exist, so the database cannot be opened, and the failure comes back
// as a non-empty text.
TEST(AttachDeviceHeader, ADatabaseErrorIsReturned) {
  test::TempDir dir;
  auto missing = dir / "no-such-folder" / "mirelo.db";
  auto r = attach_device_header(missing);
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
}

// The stored "abc" is not usable, so the request has to write a new id, and that write is refused.
// The request must end there with the database's own message and not go out with an id that was
// never stored.
TEST(CloudRequest, ADeviceIdThatCannotBeStoredStopsATokenRequest) {
  CloudEnv env;
  env.test_db.put_raw_meta("device_id", "abc");
  {
    auto conn = open_db(env.db());
    ASSERT_TRUE(conn);
    // One trigger for updates and one for inserts, so the write is refused whichever statement it
    // uses.
    ASSERT_TRUE(conn->exec("CREATE TRIGGER no_device BEFORE UPDATE ON app_meta WHEN NEW.key = 'device_id' "
                           "BEGIN SELECT RAISE(ABORT, 'device id is read-only'); END;"));
    ASSERT_TRUE(conn->exec("CREATE TRIGGER no_device_ins BEFORE INSERT ON app_meta WHEN NEW.key = 'device_id' "
                           "BEGIN SELECT RAISE(ABORT, 'device id is read-only'); END;"));
  }
  auto r = post(env, std::string("tok"));
  EXPECT_EQ(text_of(r), "device id is read-only");
  EXPECT_TRUE(env.server.requests().empty());
}

// The two login values are blanked and not removed: reading them gives an empty string, not a
// missing value.
TEST(ClearCloudLogin, BlanksTokenAndEmailOnly) {
  CloudEnv env;
  env.login("tok-1", "me@example.com");
  env.set("api_mode", "cloud");
  env.set("device_id", "67e55044-10b1-426f-9247-bb680e5fe0c8");
  env.set("birthday_md", "01-02");
  clear_cloud_login(env.db());
  EXPECT_EQ(env.meta("cloud_token"), "");
  EXPECT_EQ(env.meta("cloud_email"), "");
  EXPECT_EQ(env.test_db.raw_meta("cloud_token"), "");  // an empty secret is stored empty
  EXPECT_EQ(env.meta("api_mode"), "cloud");
  EXPECT_EQ(env.meta("device_id"), "67e55044-10b1-426f-9247-bb680e5fe0c8");
  EXPECT_EQ(env.meta("birthday_md"), "01-02");
}

// Clears only if the stored token is exactly the one used, a trailing blank included. Token and
// email change together or not at all, and the return value tells which.
TEST(ClearCloudLogin, IfCurrentComparesWithTheStoredToken) {
  struct Case {
    const char* stored;
    const char* used;
    bool cleared;
  };
  const Case cases[] = {
      {"tok-1", "tok-1", true},
      {"tok-2", "tok-1", false},
      {"", "tok-1", false},  // already logged out: nothing to clear
      {"tok-1", "tok-1 ", false},
  };
  CloudEnv env;
  for (const auto& c : cases) {
    env.login(c.stored, "me@example.com");
    EXPECT_EQ(clear_cloud_login_if_current(env.db(), c.used), c.cleared) << c.stored << " / " << c.used;
    EXPECT_EQ(env.meta("cloud_token"), c.cleared ? "" : c.stored) << c.stored << " / " << c.used;
    EXPECT_EQ(env.meta("cloud_email"), c.cleared ? "" : "me@example.com") << c.stored << " / " << c.used;
  }
}

// put_raw_meta stores the token unencrypted, so this shows that the comparison also works for a
// value saved in plain form.
TEST(ClearCloudLogin, IfCurrentMatchesALegacyPlainToken) {
  CloudEnv env;
  env.test_db.put_raw_meta("cloud_token", "plain-legacy");
  env.set("cloud_email", "me@example.com");
  EXPECT_TRUE(clear_cloud_login_if_current(env.db(), "plain-legacy"));
  EXPECT_EQ(env.test_db.raw_meta("cloud_token"), "");
  EXPECT_EQ(env.meta("cloud_email"), "");
}

// The slashes at the end of the base are removed and the path brings its own, so exactly one joins
// them. A path inside the base, such as /api, is kept.
TEST(JoinCloudUrl, DropsEveryTrailingSlash) {
  EXPECT_EQ(join_cloud_url("https://a.example", "/chat"), "https://a.example/chat");
  EXPECT_EQ(join_cloud_url("https://a.example/", "/chat"), "https://a.example/chat");
  EXPECT_EQ(join_cloud_url("https://a.example///", "/chat"), "https://a.example/chat");
  EXPECT_EQ(join_cloud_url("https://a.example/api/", "/embed"), "https://a.example/api/embed");
}

}  // namespace
}  // namespace mirelo
