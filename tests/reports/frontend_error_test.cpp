// Front-end error reports: sent as crash reports when the user opted in, always
// answered with null.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json_read.h"
#include "crash/report.h"
#include "support/cloud_env.h"
#include "support/log_capture.h"
#include "reports_fixture.h"

namespace mirelo::test {
namespace {

#include "crash/crash_texts.inc"

// The base class opens each test on a fresh fake server and forgets the installation id kept in
// memory. Tests opt in by writing the setting themselves, so nothing is sent until they do.
class FrontendErrorTest : public CloudDispatchTest {
 protected:
  // This 200 is only the default. A later set_reply for the same path replaces it, as the 503 case
  // does.
  FrontendErrorTest() { env_.server.set_reply("/crash", answer(200)); }

  std::string report(Json args) { return outcome("report_frontend_error", std::move(args)); }

  // The bodies sent to /crash, parsed.
  std::vector<Json> sent() const {
    // Each body is dereferenced straight after parsing, so this helper expects valid JSON in all
    // recorded requests. A wrong target is reported but does not stop the loop.
    std::vector<Json> out;
    for (const auto& r : env_.server.requests()) {
      EXPECT_EQ(r.target, "/crash");
      out.push_back(*parse_json(r.body));
    }
    return out;
  }
};

TEST_F(FrontendErrorTest, OptInIsTheTrimmedWordTrueExactly) {
  struct Case {
    std::optional<std::string> stored;
    bool sends;
  };
  // The order matters because the stored setting carries over from one case to the next. The
  // absent case must come first, since nothing here removes a stored value, and the sending cases
  // come last so the id check can run before them. The ideographic space U+3000 is trimmed like a
  // plain one.
  const std::vector<Case> cases = {
      {std::nullopt, false}, {"TRUE", false}, {"1", false}, {"", false}, {" true \u3000", true}, {"true", true}};
  size_t expected = 0;
  for (const auto& c : cases) {
    if (c.stored) env_.set("crash_report_enabled", *c.stored);
    EXPECT_EQ(report(Json{{"errorKind", "render"}, {"errorMessage", "boom"}}), "ok null");
    // The server keeps its requests across the loop, so this is a running total: 0 for the first
    // four cases, then 1, then 2.
    if (c.sends) ++expected;
    EXPECT_EQ(env_.server.requests().size(), expected) << c.stored.value_or("<absent>");
    if (expected == 0) {
      EXPECT_FALSE(env_.meta("install_id")) << "no id is made while reporting is off";
    }
  }
}

TEST_F(FrontendErrorTest, TheReportCarriesTheCutTextsAndTheParsedContext) {
  env_.set("crash_report_enabled", "true");
  const std::string kind = repeat("k", 5000);
  // The message is 4097 characters of three UTF-8 bytes each, so it loses exactly one character
  // only if the limit counts characters and not bytes. The stack sits right on the limit.
  ASSERT_EQ(report(Json{{"errorKind", kind},
                        {"errorMessage", repeat("错", 4097)},
                        {"stack", repeat("s", 4096)},
                        {"context", R"( {"route":"/chat","n":[1,2]} )"}}),
            "ok null");
  auto id = env_.meta("install_id");
  ASSERT_TRUE(id) << "the first report makes the id";
  auto requests = env_.server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(sent_headers(requests[0]),
            (HeaderList{{"x-mirelo-secret", "dev-secret-not-for-release"}, {"content-type", "application/json"}}));
  Json body = *parse_json(requests[0].body);
  std::vector<std::string> keys;
  for (auto& [k, v] : body.items()) keys.push_back(k);
  // Comparing vectors makes the order of the keys part of the check, not just their presence.
  EXPECT_EQ(keys, (std::vector<std::string>{"app_version", "platform", "error_kind", "error_message", "stack",
                                            "context", "install_id"}));
  EXPECT_EQ(body["app_version"], "0.2.2");
  EXPECT_EQ(body["platform"], "linux-x86_64");
  EXPECT_EQ(body["error_kind"], kind) << "the kind is never cut";
  EXPECT_EQ(body["error_message"], repeat("错", 4096) + std::string(kTruncatedSuffix));
  EXPECT_EQ(body["stack"], repeat("s", 4096)) << "exactly 4096 characters stay whole";
  // The context went in as text with spaces around it and comes out as a nested object, not as a
  // quoted string.
  EXPECT_EQ(body["context"], (Json{{"route", "/chat"}, {"n", {1, 2}}}));
  EXPECT_EQ(body["install_id"], *id);
}

TEST_F(FrontendErrorTest, MissingStackAndUnusableContextAreLeftOut) {
  env_.set("crash_report_enabled", "true");
  // A stack or context that is absent or null, and a context that does not parse, drop the key
  // instead of sending null. Two JSON values in one text count as unparsable too.
  const std::vector<Json> cases = {
      Json{{"errorKind", "a"}, {"errorMessage", repeat("m", 5000)}},
      Json{{"errorKind", "b"}, {"errorMessage", "m"}, {"stack", nullptr}, {"context", nullptr}},
      Json{{"errorKind", "c"}, {"errorMessage", "m"}, {"context", "not json"}},
      Json{{"errorKind", "d"}, {"errorMessage", "m"}, {"context", "{} {}"}},
  };
  for (const Json& args : cases) EXPECT_EQ(report(args), "ok null") << args;
  auto bodies = sent();
  ASSERT_EQ(bodies.size(), cases.size());
  for (const Json& b : bodies) {
    EXPECT_FALSE(b.contains("stack")) << b;
    EXPECT_FALSE(b.contains("context")) << b;
  }
  EXPECT_EQ(bodies[0]["error_message"], repeat("m", 4096) + std::string(kTruncatedSuffix));
}

TEST_F(FrontendErrorTest, FailuresAreSilentOrOneCrashLineAndTheAnswerIsNull) {
  env_.set("crash_report_enabled", "true");
  LogCapture logs;
  env_.server.set_reply("/crash", answer(503, "busy"));
  EXPECT_EQ(report(Json{{"errorKind", "x"}, {"errorMessage", "m"}}), "ok null");
  EXPECT_TRUE(logs.contains("[crash] " + fmt::format(kCrashUploadStatus, "503 Service Unavailable")));

  {
    ScopedNetworkFlag off(false);
    // A blank stored id counts as none. The copy in memory must be forgotten as well, or the id
    // made by the 503 report would still be in use.
    env_.set("install_id", " ");
    forget_install_id_for_test();
    EXPECT_EQ(report(Json{{"errorKind", "x"}, {"errorMessage", "m"}}), "ok null");
    EXPECT_EQ(env_.server.requests().size(), 1u) << "nothing is sent with the network off";
    auto id = env_.meta("install_id");
    EXPECT_TRUE(id && id->size() == 36) << "the id is still made";
  }

  // The count stays at 1, the 503 report, so an address with this scheme leads to no request and
  // still answers null.
  env_.set("cloud_base_url", "ftp://nowhere");
  EXPECT_EQ(report(Json{{"errorKind", "x"}, {"errorMessage", "m"}}), "ok null");
  EXPECT_EQ(env_.server.requests().size(), 1u);
}

TEST_F(FrontendErrorTest, IllTypedArgumentsAreRefusedAndNothingIsSent) {
  env_.set("crash_report_enabled", "true");
  // The three cases are a context given as an object instead of text, a missing message and a
  // numeric kind. Reporting is on, so the empty request list comes from the refusal and not from
  // the opt-out.
  for (const Json& bad : {Json{{"errorKind", "x"}, {"errorMessage", "m"}, {"context", Json::object()}},
                          Json{{"errorKind", "x"}}, Json{{"errorKind", 1}, {"errorMessage", "m"}}}) {
    EXPECT_TRUE(report(bad).starts_with("err ")) << bad;
  }
  EXPECT_TRUE(env_.server.requests().empty());
}

}  // namespace
}  // namespace mirelo::test
