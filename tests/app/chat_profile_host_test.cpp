// The chat-profile commands through the headless host, logged in against a fake
// cloud service.
#include <gtest/gtest.h>

#include <fmt/core.h>

#include "base/json_read.h"
#include "base/json_write.h"
#include "commands/persona/chat_profile_texts.h"
#include "deepseek/client.h"
#include "deepseek/parsers/parser_errors.h"
#include "deepseek/prompt/side_prompts.h"
#include "headless_host.h"
#include "migrations/runner.h"
#include "support/cloud_env.h"
#include "support/fake_http_server.h"
#include "support/migration_db.h"

namespace mirelo::test {
namespace {

using namespace chat_profile_text;

// Checks that generating a chat profile turns a model reply into a cleaned proposal without
// storing it, and that saving stores a valid pair exactly as sent or refuses it whole. A fake
// server plays the cloud, so the tests choose the model's reply and inspect the request that went
// out. A test calls start_logged_in first, because it creates and activates the OC whose id
// stored() reads by. There is no TearDown here, so a test ends by quitting the program itself.
class ChatProfileHost : public HeadlessHostTest {
 protected:
  void start_logged_in() {
    // The qualified name is needed: this method hides the base class's, which takes the server.
    ASSERT_NO_FATAL_FAILURE(HeadlessHostTest::start_logged_in(cloud_));
    Reply created = ipc("create_oc", R"({"ocName":"林","corePersonality":"温柔但嘴硬",)"
                                     R"("backgroundStory":"在海边长大","speakingStyle":"短句","worldId":null})");
    auto id = parse_json(created.body);
    ASSERT_TRUE(id && id->contains("ok")) << created.body;
    oc_ = (*id)["ok"].get<std::string>();
    // The quips were refreshed just now: the switch starts no quip requests.
    exec(db(), "INSERT INTO app_meta (key, value) VALUES ('" + oc_ + ":last_quip_refresh_at', strftime('%s', 'now'))");
    // The profile commands take no OC id, so they work on whichever OC is active.
    ASSERT_EQ(ipc("switch_active_oc", write_json(Json{{"ocId", oc_}})).body, R"({"ok":null})");
  }

  void model_replies(const std::string& content) {
    cloud_.set_reply("/chat", answer(200, write_json(Json{{"content", content}})));
  }
  // Counts from the start of the test, so the expected numbers run on: 1 after the first
  // generation, 2 after the second.
  size_t chat_requests() const {
    size_t n = 0;
    for (const auto& r : cloud_.requests()) n += r.target == "/chat";
    return n;
  }
  // "<null>" keeps a value that is not there apart from a stored empty string.
  std::string stored(const char* column) const {
    return query_text(db(), std::string("SELECT ") + column + " FROM oc_personas WHERE user_id = '" + oc_ + "'")
        .value_or("<null>");
  }
  static std::string err(std::string_view text) { return write_json(Json{{"err", std::string(text)}}); }

  FakeHttpServer cloud_;
  std::string oc_;
};

TEST_F(ChatProfileHost, GenerateSendsTheProfilePromptAndAnswersTheCleanedProposal) {
  ASSERT_NO_FATAL_FAILURE(start_logged_in());
  // Prose and a code fence surround the JSON. Of five turns, the one with a blank side and the one
  // speaking as an AI are dropped, and the two given as arrays become objects, which leaves three.
  model_replies(
      "好的，这是为你生成的：\n```json\n"
      R"({"example_dialogue":[{"user":"在吗","assistant":"在呢~"},{"user":"  ","assistant":"x"},)"
      R"(["今天好累","摸摸头"],{"user":"你是谁","assistant":"作为AI我不能说"},["吃了吗","还没呢"]],)"
      R"("emotion_profile":{"mood_decay_mult":{"grumpy":0.5},"decay_mult":{"v":1.2,"t":0.8,"a":1.0}}})"
      "\n```\n以上。");
  Reply r = ipc("generate_oc_chat_profile");
  // Both members are JSON written as text inside the answer, and the profile's keys come out
  // sorted: v, t, a turns into a, t, v.
  EXPECT_EQ(r.body,
            write_json(Json{{"ok",
                             {{"example_dialogue",
                               R"([{"user":"在吗","assistant":"在呢~"},{"user":"今天好累","assistant":"摸摸头"},)"
                               R"({"user":"吃了吗","assistant":"还没呢"}])"},
                              {"emotion_profile",
                               R"({"decay_mult":{"a":1.0,"t":0.8,"v":1.2},"mood_decay_mult":{"grumpy":0.5}})"}}}}));
  ASSERT_EQ(chat_requests(), 1u);
  RecordedRequest sent = cloud_.requests().back();
  EXPECT_EQ(sent.body, chat_request_body(build_profile_prompt("林", "温柔但嘴硬", "在海边长大", "短句"), 0.8, 600,
                                         RequestKind::Life));
  EXPECT_EQ(sent.header("Authorization"), "Bearer tok-1");
  // Generating writes nothing.
  EXPECT_EQ(stored("example_dialogue"), "");
  EXPECT_EQ(stored("emotion_profile"), "");

  // A parser's error text is the command's.
  model_replies("抱歉，这次没有生成");
  EXPECT_EQ(ipc("generate_oc_chat_profile").body, err(parser_text::kNoJsonObject));

  // With the AI switched off nothing is sent.
  ASSERT_EQ(ipc("set_app_meta_cmd", R"({"key":"ai_enabled","value":"false"})").body, R"({"ok":null})");
  // Asks the same check in the test process for its error text, which the command must wrap.
  auto ai_off = ensure_ai_enabled(db());
  ASSERT_FALSE(ai_off);
  EXPECT_EQ(ipc("generate_oc_chat_profile").body, err(fmt::format(kApiFailed, ai_off.error())));
  // Still two, from the two generations before the switch.
  EXPECT_EQ(chat_requests(), 2u);
  quit_and_expect_exit_zero();
}

TEST_F(ChatProfileHost, SaveRefusesBadInputsAndStoresAValidPairAsSent) {
  ASSERT_NO_FATAL_FAILURE(start_logged_in());
  auto save = [&](const std::string& dialogue, const std::string& profile) {
    return ipc("save_oc_chat_profile", write_json(Json{{"exampleDialogue", dialogue}, {"emotionProfile", profile}}))
        .body;
  };
  // The outer spaces and the array turn must survive saving, since nothing is normalised on the
  // way in.
  const std::string good = R"( [{"user":"在吗","assistant":"在"}, ["吃了吗","还没"]] )";
  EXPECT_EQ(save("[]", ""), err(kDialogueTooFewTurns));
  // One blank side refuses the whole save, where generating would just drop that turn.
  EXPECT_EQ(save(R"([{"user":"a","assistant":" "},{"user":"b","assistant":"c"}])", ""), err(kDialogueBlankSide));
  EXPECT_EQ(save(R"([["我无法","x"],["b","c"]])", ""), err(kDialogueAiPhrase));
  // The dialogue is valid here, yet it must not be stored without its profile, as the empty
  // columns below confirm.
  EXPECT_EQ(save(good, "[1]"), err(kProfileNotObject));
  EXPECT_EQ(save("", "{x:1}"), err(kProfileNotJson));
  EXPECT_EQ(stored("example_dialogue"), "");
  EXPECT_EQ(stored("emotion_profile"), "");

  EXPECT_EQ(save(good, R"({"decay_mult":{"v":2.0}})"), R"({"ok":null})");
  EXPECT_EQ(stored("example_dialogue"), good);
  EXPECT_EQ(stored("emotion_profile"), R"({"decay_mult":{"v":2.0}})");
  // Blank input is accepted but means no change: both columns keep their earlier values.
  EXPECT_EQ(save(" ", ""), R"({"ok":null})");
  EXPECT_EQ(stored("example_dialogue"), good);
  EXPECT_EQ(stored("emotion_profile"), R"({"decay_mult":{"v":2.0}})");
  // The profile key is missing altogether, which is an error, unlike an empty string. The first
  // seven characters are enough to tell an error from an ok.
  EXPECT_EQ(ipc("save_oc_chat_profile", R"({"exampleDialogue":""})").body.substr(0, 7), R"({"err":)");
  quit_and_expect_exit_zero();
}

}  // namespace
}  // namespace mirelo::test
