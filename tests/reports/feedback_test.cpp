// Feedback to the cloud service: the checks in their order, the request, and the
// text for every way the service or the road to it can answer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/network.h"
#include "base/json_read.h"
#include "cloud/request.h"
#include "db/meta.h"
#include "feedback/feedback.h"
#include "reports_fixture.h"
#include "support/cloud_env.h"

namespace mirelo::test {
namespace {

#include "feedback/feedback_texts.inc"

using namespace std::chrono_literals;

// Submits feedback against a fake cloud server and checks both the request that went out and the
// text that came back. A submission passes through the safe mode check, then the input checks,
// then the cloud address, and only then the network; tests stop it at each of these stages.
// Success and error are flattened to one string, so that tables of cases can compare them
// directly. Most tests call the function itself, and the last one goes through the dispatcher to
// cover decoding.
std::string repeat(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

ipc::FeedbackPayload payload(std::string category, std::string message,
                             std::optional<std::string> contact = std::nullopt) {
  return {std::move(category), std::move(message), std::move(contact)};
}

// Success carries no value, so it is written as "null", the word the case tables use for accepted.
std::string outcome(const std::expected<void, std::string>& r) { return r ? "null" : r.error(); }

class FeedbackTest : public ::testing::Test {
 protected:
  // The install id is remembered by the process, while each test has its own database. Without
  // this, an id from an earlier test could be sent and never stored here.
  FeedbackTest() { forget_install_id_for_test(); }
  CloudEnv env_;
};

TEST_F(FeedbackTest, SendsTheTrimmedFeedbackWithTheSecretAndNothingElse) {
  env_.server.set_reply("/feedback", answer(201, "created"));
  // All three fields have white space around them, including U+3000, and must arrive without it.
  auto sent = submit_feedback(env_.db(), payload(" bug ", "\u3000崩了 \n", "  me@example.com "));
  ASSERT_TRUE(sent) << sent.error();

  auto requests = env_.server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/feedback");
  EXPECT_EQ(sent_headers(requests[0]),
            (HeaderList{{"x-mirelo-secret", "dev-secret-not-for-release"}, {"content-type", "application/json"}}));
  auto id = env_.meta("install_id");
  ASSERT_TRUE(id);
  // Compared as exact text, so the order of the keys counts. The id is read back from the
  // database, where this first submission has put it.
  EXPECT_EQ(requests[0].body, R"({"app_version":"0.2.2","platform":"linux-x86_64","category":"bug",)"
                              R"("message":"崩了","contact":"me@example.com","install_id":")" +
                                  *id + R"("})");

  // The stored id is reused; a contact of only white space is no contact.
  ASSERT_TRUE(submit_feedback(env_.db(), payload("other", "x", " \u3000 ")));
  // The list still holds the first request, so the new one is at index 1. In its body the contact
  // key is missing altogether, not null or empty.
  requests = env_.server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].body, R"({"app_version":"0.2.2","platform":"linux-x86_64","category":"other",)"
                              R"("message":"x","install_id":")" +
                                  *id + R"("})");
}

struct InputCase {
  std::string name;
  ipc::FeedbackPayload input;
  std::string want;  // "null" when accepted
};

TEST_F(FeedbackTest, InputIsCheckedBeforeAnythingIsSent) {
  env_.server.set_reply("/feedback", answer(200));
  // The limits count characters: 4000 three-byte characters are 12000 bytes and pass, and one more
  // is refused. Categories are trimmed before the check but are case-sensitive, so "Bug" fails,
  // and " praise " is named in the refusal as "praise".
  const std::vector<InputCase> cases = {
      {"capital category", payload("Bug", "x"), fmt::format(kInvalidCategory, "Bug")},
      {"unknown category", payload(" praise ", "x"), fmt::format(kInvalidCategory, "praise")},
      {"blank message", payload("bug", " \u3000\t"), std::string(kEmptyMessage)},
      {"4000 characters", payload("feature", repeat("字", 4000)), "null"},
      {"4001 characters", payload("feature", repeat("字", 4001)), fmt::format(kMessageTooLong, 4000)},
      {"200-character contact", payload("report", "x", repeat("联", 200)), "null"},
      {"201-character contact", payload("report", "x", repeat("联", 201)), fmt::format(kContactTooLong, 200)},
  };
  // The server's list keeps growing over the cases, so each count is compared with the number
  // accepted so far, which ends at two.
  size_t accepted = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(submit_feedback(env_.db(), c.input)), c.want) << c.name;
    if (c.want == "null") ++accepted;
    EXPECT_EQ(env_.server.requests().size(), accepted) << c.name << ": a refused feedback sends nothing";
  }
}

TEST_F(FeedbackTest, SafeModeRefusesBeforeValidating) {
  // The payload has a wrong category and an empty message, yet only the safe mode text comes back,
  // so that check runs first.
  ScopedNetworkFlag off(false);
  EXPECT_EQ(outcome(submit_feedback(env_.db(), payload("Bug", ""))), kSafeModeText);
  EXPECT_TRUE(env_.server.requests().empty());
  EXPECT_FALSE(env_.meta("install_id")) << "nothing is touched in safe mode";
}

struct AnswerCase {
  std::string name;
  FakeReply reply;
  std::string want;
  // Has a default so that only the one case that needs it has to spell it out.
  bool closed_port = false;
};

TEST_F(FeedbackTest, EveryAnswerGetsItsText) {
  const std::string long_body = repeat("错", 300);
  // Any 2xx is a success. 5xx is classed as a server error, 4xx as a client error, and the rest,
  // such as 302 or 600, as unknown. A 300-character body is quoted up to 200 characters plus
  // "...", and a body that breaks off midway is quoted as empty even though its status is still
  // reported.
  const std::vector<AnswerCase> cases = {
      {"201", answer(201), "null"},
      {"204", answer(204), "null"},
      {"503 long body", answer(503, long_body),
       fmt::format(kStatusFailure, kServerErrorClass, 503, repeat("错", 200) + "...")},
      {"404", answer(404, "no such route"), fmt::format(kStatusFailure, kClientErrorClass, 404, "no such route")},
      {"302 not followed", answer(302, "moved", {{"Location", "/elsewhere"}}),
       fmt::format(kStatusFailure, kUnknownErrorClass, 302, "moved")},
      {"600", answer(600, ""), fmt::format(kStatusFailure, kUnknownErrorClass, 600, "")},
      {"500 body cut short", short_body(500, "partial"), fmt::format(kStatusFailure, kServerErrorClass, 500, "")},
      {"stall", late(10s), std::string(kSubmitTimeout)},
      {"closed port", answer(200), std::string(kUnreachable), true},
      {"connection closed", no_answer(), ""},  // another transport failure: checked by prefix below
  };
  const std::string served = env_.server.base_url();
  std::string gone;
  {
    // Started only to obtain a local address, then destroyed at the end of the block, so that
    // nothing listens there any more.
    FakeHttpServer stopped;
    gone = stopped.base_url();
  }
  for (const auto& c : cases) {
    env_.set("cloud_base_url", c.closed_port ? gone : served);
    // The closed-port case never reaches this server. A reply queued for it would stay behind and
    // be given to the next case.
    if (!c.closed_port) env_.server.push_reply(c.reply);
    auto got = outcome(submit_feedback_within(env_.db(), payload("bug", "x"), timeout_for(c.reply)));
    // An empty want means that the detail after the fixed text depends on the transport, so only
    // the beginning is compared.
    if (c.want.empty()) {
      EXPECT_TRUE(got.starts_with(fmt::format(kSubmitFailed, ""))) << c.name << ": " << got;
    } else {
      EXPECT_EQ(got, c.want) << c.name;
    }
  }
}

TEST_F(FeedbackTest, AnAddressThatFailsTheCheckIsRefusedWithItsText) {
  env_.set("cloud_base_url", "ftp://example.com");
  auto got = submit_feedback(env_.db(), payload("bug", "x"));
  ASSERT_FALSE(got);
  // The text of the address check is handed on unchanged, so the expected value comes from that
  // check itself.
  EXPECT_EQ(got.error(), resolve_cloud_base_url(env_.db()).error());
  EXPECT_TRUE(env_.server.requests().empty());
}

// Through the dispatcher: the payload's shape is the decoder's business.
using FeedbackCommand = CloudDispatchTest;

TEST_F(FeedbackCommand, DecodesObjectsAndArraysAndRefusesIllTypedPayloads) {
  env_.server.set_reply("/feedback", answer(200));
  // A key the payload does not know is ignored.
  EXPECT_EQ(outcome("submit_feedback", Json{{"payload", {{"category", "bug"}, {"message", "x"}, {"extra", 1}}}}),
            "ok null");
  // An array is read by position as category, message and contact, and a null contact counts as
  // none.
  EXPECT_EQ(outcome("submit_feedback", Json{{"payload", Json::array({"feature", "y", nullptr})}}), "ok null");
  EXPECT_EQ(env_.server.requests().size(), 2u);

  // In turn: the message is missing, the message is a number, and the payload itself is missing.
  // All three are refused with the same opening text.
  for (const Json& bad : {Json{{"payload", {{"category", "bug"}}}},
                          Json{{"payload", {{"category", "bug"}, {"message", 5}}}}, Json::object()}) {
    std::string got = outcome("submit_feedback", bad);
    EXPECT_TRUE(got.starts_with("err \"invalid args `payload` for command `submit_feedback`")) << got;
  }
  // Still the two from above: an ill-typed payload is refused before any request is made.
  EXPECT_EQ(env_.server.requests().size(), 2u);
}

}  // namespace
}  // namespace mirelo::test
