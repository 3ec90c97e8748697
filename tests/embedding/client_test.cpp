/*
 * Runs embed_texts against a fake server and checks the request it sends, the vectors it returns
 * and the exact text of its failures. CloudEnv supplies both sides: a database whose meta values
 * hold the login, the switches and the base address, and a server that records requests and gives
 * prepared answers. A test sets state and reply first, calls, then compares the result with the
 * recorded requests. Two tables cover the failures, one for checks made before the network is used
 * and one for what the server answers.
 */
#include "embedding/client.h"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "db/meta.h"
#include "deploy_values.h"
#include "embedding/embed_test_util.h"
#include "support/cloud_env.h"

namespace mirelo {
namespace {

using namespace std::chrono_literals;
using test::answer;
using test::CloudEnv;
using test::embed_body;
using test::FakeReply;
using test::HeaderList;

constexpr auto kLate = 3000ms;  // well past the short time-out of test::timeout_for
// Expected error while the network flag is off, compared as a whole string.
constexpr const char* kSafeMode = "发布卫生校验未完成，当前处于安全模式，网络功能已停用";

std::vector<std::string> texts(std::size_t n) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(fmt::format("记忆 {}", i));
  return out;
}

TEST(EmbedTexts, SendsTheTextsWithHeadersInOrder) {
  CloudEnv env;
  env.login("tok-1");
  // The reply needs as many vectors as texts are sent, since a differing count is itself a
  // failure.
  env.server.set_reply("/embed", answer(200, embed_body(2)));
  // The outer spaces and the quote are deliberate: the body check below shows that texts are sent
  // untrimmed and the quote is escaped.
  auto r = embed_texts(env.db(), {" 她喜欢猫 ", "a\"b"});
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    ASSERT_EQ((*r)[i].size(), 1024u);
    // Exact float comparison works here because the values are multiples of 1/1024: text 1,
    // component 1023 is 1.9990234375, which a float holds without rounding.
    EXPECT_EQ((*r)[i][0], test::embed_value(i, 0));
    EXPECT_EQ((*r)[i][1023], test::embed_value(i, 1023));
  }
  // The test does not choose the device id, so it reads it back from the database to compare it
  // with the header.
  auto device = env.meta("device_id");
  ASSERT_TRUE(device);
  auto requests = env.server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/embed");
  EXPECT_EQ(test::sent_headers(requests[0]), (HeaderList{{"Authorization", "Bearer tok-1"},
                                                         {"x-mirelo-secret", deploy::kCloudSecret},
                                                         {"x-mirelo-device", *device},
                                                         {"Content-Type", "application/json"}}));
  EXPECT_EQ(requests[0].body, R"({"texts":[" 她喜欢猫 ","a\"b"]})");
}

TEST(EmbedTexts, NoTextsAnswersAtOnceWhateverTheState) {
  CloudEnv env;  // logged out
  // Being logged out, switched off or offline would each fail a call that has texts; an empty list
  // succeeds before these checks are reached.
  env.set("memory_embedding_enabled", "false");
  test::ScopedNetworkFlag off(false);
  auto r = embed_texts(env.db(), {});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->empty());
  EXPECT_TRUE(env.server.requests().empty());
}

TEST(EmbedTexts, SixteenTextsGoOutSeventeenAreRefusedFirst) {
  CloudEnv env;
  env.login();
  env.server.set_reply("/embed", answer(200, embed_body(16)));
  auto sixteen = embed_texts(env.db(), texts(16));
  ASSERT_TRUE(sixteen) << sixteen.error();
  EXPECT_EQ(sixteen->size(), 16u);

  CloudEnv fresh;  // logged out, network off: the count is checked before anything
  test::ScopedNetworkFlag off(false);
  auto seventeen = embed_texts(fresh.db(), texts(17));
  EXPECT_EQ(seventeen, std::unexpected(std::string("单次嵌入请求最多 16 条，实际 17 条（调用方应分批）")));
  EXPECT_TRUE(fresh.server.requests().empty());
}

// One row of starting state and expected outcome. An unset token or switch leaves its key out of
// the database, which differs from storing an empty string; an unset base means the fake server's
// own address.
struct LocalCase {
  const char* name;
  bool network;
  std::optional<std::string> token;
  std::optional<std::string> ai_enabled;
  std::optional<std::string> embedding_enabled;
  std::optional<std::string> base;
  std::optional<std::string> want;  // nullopt: the request goes out
};

TEST(EmbedTexts, ChecksBeforeTheNetworkInTheirOrder) {
  // Rows combine several obstacles so that the reported text reveals which check comes first:
  // login, network flag, AI switch, embedding switch, base address. "safe mode", for example, also
  // has both switches at "false", yet the network text wins.
  const LocalCase cases[] = {
      {"logged out wins over safe mode", false, std::nullopt, "false", "false", std::nullopt,
       "请先登录后才能使用记忆检索"},
      {"empty token", true, "", std::nullopt, std::nullopt, std::nullopt, "请先登录后才能使用记忆检索"},
      {"safe mode", false, "tok", "false", "false", std::nullopt, kSafeMode},
      {"AI off", true, "tok", "false", "false", std::nullopt, "AI 已被关闭"},
      {"embedding off", true, "tok", std::nullopt, "false", "http://cloud.example.com", "记忆云端向量化已关闭"},
      {"bad base", true, "tok", std::nullopt, std::nullopt, "http://cloud.example.com", "云端地址配置不合法"},
      {"embedding False stays on", true, "tok", std::nullopt, "False", std::nullopt, std::nullopt},
      {"embedding ' false' stays on", true, "tok", std::nullopt, " false", std::nullopt, std::nullopt},
      {"embedding 'false ' stays on", true, "tok", std::nullopt, "false ", std::nullopt, std::nullopt},
      {"embedding 0 stays on", true, "tok", std::nullopt, "0", std::nullopt, std::nullopt},
      {"two trailing slashes", true, "tok", std::nullopt, std::nullopt, "<server>//", std::nullopt},
  };
  CloudEnv env;
  env.server.set_reply("/embed", answer(200, embed_body(1)));
  for (const auto& c : cases) {
    // All rows share one database, so values left by the previous row must go. Removing device_id
    // also lets the check below tell whether this call created one.
    for (const char* key : {"ai_enabled", "cloud_token", "device_id", "memory_embedding_enabled"})
      ASSERT_TRUE(delete_meta(env.db(), key));
    std::string base = c.base.value_or("<server>");
    // "<server>" is 8 characters long, so substr(8) keeps what follows it: "<server>//" becomes
    // the server's address plus two slashes, and the target must still be "/embed".
    if (base.starts_with("<server>")) base = env.server.base_url() + base.substr(8);
    env.set("cloud_base_url", base);
    test::ScopedNetworkFlag network(c.network);
    if (c.token) env.set("cloud_token", *c.token);
    if (c.ai_enabled) env.set("ai_enabled", *c.ai_enabled);
    if (c.embedding_enabled) env.set("memory_embedding_enabled", *c.embedding_enabled);
    // Recorded requests pile up over the rows, so each row compares with the count before its own
    // call.
    const auto before = env.server.requests().size();
    auto r = embed_texts(env.db(), {"x"});
    if (c.want) {
      EXPECT_EQ(r, std::unexpected(*c.want)) << c.name;
      EXPECT_EQ(env.server.requests().size(), before) << c.name;
      // A refused call must not leave a new device id behind.
      EXPECT_FALSE(env.meta("device_id")) << c.name;
    } else {
      EXPECT_TRUE(r) << c.name << ": " << r.error();
      // ASSERT stops here if nothing was recorded, because back() on an empty list is undefined.
      ASSERT_EQ(env.server.requests().size(), before + 1) << c.name;
      EXPECT_EQ(env.server.requests().back().target, "/embed") << c.name;
    }
  }
}

// Two vectors of 1024 JSON integers.
std::string integer_body() {
  // One number and 1023 repeats make 1024 components, written without a decimal point.
  std::string v = "[7";
  for (int i = 1; i < 1024; ++i) v += ",-3";
  v += "]";
  return R"({"embeddings":[)" + v + "," + v + R"(],"model":"x"})";
}

// One server reply and the outcome expected from a request with two texts.
struct AnswerCase {
  const char* name;
  FakeReply reply;
  std::optional<std::string> want;  // failure text; nullopt: two vectors
};

TEST(EmbedTexts, AnswersAndTheirTexts) {
  // The count is checked before the lengths, and lengths in order: {1023} reports 1 against 2,
  // {1025, 3} reports 1025. A body that breaks off after status 200 counts as a parse failure,
  // while no answer at all is a network failure. The 401 marker is case-sensitive, so
  // "Device_mismatch" is an ordinary expired login.
  const AnswerCase cases[] = {
      {"two vectors", answer(200, embed_body(2)), std::nullopt},
      {"integers read as floats", answer(200, integer_body()), std::nullopt},
      {"one vector fewer, checked before lengths", answer(200, test::embed_body_dims({1023})),
       "嵌入结果条数（1）与请求条数（2）不符"},
      {"one vector more", answer(200, embed_body(3)), "嵌入结果条数（3）与请求条数（2）不符"},
      {"second vector 1023 long", answer(200, test::embed_body_dims({1024, 1023})), "嵌入向量维度不符（期望 1024，实际 1023）"},
      {"first bad length reported", answer(200, test::embed_body_dims({1025, 3})), "嵌入向量维度不符（期望 1024，实际 1025）"},
      {"not JSON", answer(200, "oops"), "嵌入响应解析失败"},
      {"no embeddings", answer(200, R"({"vectors":[]})"), "嵌入响应解析失败"},
      {"embeddings twice", answer(200, R"({"embeddings":[],"embeddings":[]})"), "嵌入响应解析失败"},
      {"a string among the numbers", answer(200, R"({"embeddings":[["1"],[]]})"), "嵌入响应解析失败"},
      {"body stalls", test::stalled_body(200), "嵌入响应解析失败"},
      {"body stops short", test::short_body(200, R"({"embeddings":[)"), "嵌入响应解析失败"},
      {"400", answer(400), "嵌入请求参数有误"},
      {"401", answer(401), "登录已过期，请重新登录"},
      {"401 marker in other case", answer(401, "", {{"x-mirelo-auth-error", "Device_mismatch"}}),
       "登录已过期，请重新登录"},
      {"401 other marker", answer(401, "", {{"x-mirelo-auth-error", "expired"}}), "登录已过期，请重新登录"},
      {"429", answer(429, R"({"reason":"rate"})"), "请求过于频繁，请稍后再试"},
      {"502", answer(502), "嵌入服务暂时不可用，请稍后再试"},
      {"503", answer(503), "暂无可用的嵌入服务"},
      {"500", answer(500), "嵌入服务出错"},
      {"504", answer(504), "嵌入服务出错"},
      {"404", answer(404), "嵌入服务出错"},
      {"302 not followed", answer(302, "", {{"Location", "/moved"}}), "嵌入服务出错"},
      {"no answer", test::no_answer(), "网络请求失败，请检查网络连接后重试"},
      {"no answer within the time-out", test::late(kLate, 200, embed_body(2)),
       "网络请求失败，请检查网络连接后重试"},
  };
  CloudEnv env;
  // A valid answer waits at the redirect's target, so following the 302 would turn that row into a
  // success.
  env.server.set_reply("/moved", answer(200, embed_body(2)));
  for (const auto& c : cases) {
    // Logging in again gives each row the same token, whatever the row before did to it.
    env.login("tok-1");
    env.server.set_reply("/embed", c.reply);
    const auto before = env.server.requests().size();
    auto r = embed_texts(env.db(), {"a", "b"}, test::timeout_for(c.reply));
    if (c.want) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), *c.want) << c.name;
    } else {
      ASSERT_TRUE(r) << c.name << ": " << r.error();
      ASSERT_EQ(r->size(), 2u) << c.name;
      EXPECT_EQ((*r)[1].size(), 1024u) << c.name;
    }
    // Exactly one request more means that no failure is retried.
    EXPECT_EQ(env.server.requests().size(), before + 1) << c.name;
    // An ordinary 401 leaves the token in place; the exact marker tested below clears it.
    EXPECT_EQ(env.meta("cloud_token"), "tok-1") << c.name;
  }
}

TEST(EmbedTexts, DeviceMismatchLogsOut) {
  CloudEnv env;
  env.login("tok-1", "me@example.com");
  env.server.set_reply("/embed", answer(401, "", {{"x-mirelo-auth-error", "device_mismatch"}}));
  EXPECT_EQ(embed_texts(env.db(), {"a"}), std::unexpected(std::string("登录设备已变更，请重新登录")));
  // The values are emptied, not deleted: a missing key would read as nullopt and not equal "".
  EXPECT_EQ(env.meta("cloud_token"), "");
  EXPECT_EQ(env.meta("cloud_email"), "");
  // Logged out now: the next call stops at the login check.
  EXPECT_EQ(embed_texts(env.db(), {"a"}), std::unexpected(std::string("请先登录后才能使用记忆检索")));
  EXPECT_EQ(env.server.requests().size(), 1u);
}

TEST(IsMemoryEmbeddingEnabled, OnlyExactlyFalseSwitchesOff) {
  test::TestDb db;
  // With no value stored the switch counts as on.
  EXPECT_TRUE(is_memory_embedding_enabled(db.path()));
  for (const char* on : {"", "true", "False", " false", "false ", "0"}) {
    ASSERT_TRUE(set_meta(db.path(), "memory_embedding_enabled", on));
    EXPECT_TRUE(is_memory_embedding_enabled(db.path())) << on;
  }
  ASSERT_TRUE(set_meta(db.path(), "memory_embedding_enabled", "false"));
  EXPECT_FALSE(is_memory_embedding_enabled(db.path()));
  test::TempDir dir;
  // The directory "missing" is never created, so the database cannot be opened; that too counts as
  // on.
  EXPECT_TRUE(is_memory_embedding_enabled(dir / "missing" / "mirelo.db"));
}

}  // namespace
}  // namespace mirelo
