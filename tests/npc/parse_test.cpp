/*
 * Checks how two commands turn a model's reply into JSON text for their caller. A test queues the
 * reply on the fake server first, then runs the command and compares the result as one string
 * beginning with "ok " or "err ". The server also keeps the requests it received, and log captures
 * show how many schedule slots were kept. Expected messages are built from the included text
 * tables, so the tests follow a change of wording.
 */
#include <gtest/gtest.h>

#include <fmt/core.h>

#include "deepseek/client.h"
#include "npc/fixture.h"
#include "support/log_capture.h"

namespace mirelo::test {
namespace {

#include "commands/npc/npc_texts.inc"
#include "commands/schedule/schedule_texts.inc"

// The expected user message: each fixed line ends in a newline and the text follows unchanged. N
// is deduced from the array, so a table may grow without an edit here.
template <size_t N>
std::string user_text(const std::string_view (&lines)[N], std::string_view text) {
  std::string out;
  for (std::string_view l : lines) out += std::string(l) + "\n";
  return out + std::string(text);
}

class ParseCommands : public NpcDispatchTest {
 protected:
  // The reply must be queued before the command runs, because the command sends its request at
  // once. The input "x" is arbitrary: tests using this look only at the reply.
  std::string schedule(const std::string& reply) {
    model_says(reply);
    return outcome("parse_schedule_text", {{"text", "x"}});
  }
  std::string people(const std::string& reply) {
    model_says(reply);
    return outcome("parse_npc_text", {{"text", "x"}});
  }
  // The command returns JSON text inside a JSON string, so the expected value is quoted and
  // escaped once more: ok("{}") is ok "{}".
  static std::string ok(const std::string& json) { return "ok " + write_json(Json(json)); }
  static std::string err(std::string_view text) { return "err " + write_json(Json(std::string(text))); }
};

TEST_F(ParseCommands, EachSendsOneLifeRequestWithItsLines) {
  // The double space and the final newline would vanish under any trimming, so they show that the
  // text reaches the model unaltered.
  const std::string text = "早上七点起床，  晚上十一点睡觉\n";
  model_says("{}");
  EXPECT_EQ(outcome("parse_schedule_text", {{"text", text}}), ok("{}"));
  model_says("[]");
  EXPECT_EQ(outcome("parse_npc_text", {{"text", text}}), ok("[]"));
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/chat");
  EXPECT_EQ(requests[0].body, chat_request_body({{"system", std::string(kParseSystemText)},
                                                 {"user", user_text(kScheduleParseLines, text)}},
                                                0.3, 1500, RequestKind::Life));
  EXPECT_EQ(requests[1].body, chat_request_body({{"system", std::string(kParseSystemText)},
                                                 {"user", user_text(kNpcParseLines, text)}},
                                                0.3, 500, RequestKind::Life));
}

TEST_F(ParseCommands, ModelFailuresCarryTheClientsText) {
  set("ai_enabled", "false");
  // Takes the reason from the client itself, so the expected text is the command's template filled
  // with the client's own error.
  const std::string off = fmt::format(fmt::runtime(kApiFailedText), ensure_ai_enabled(db()).error());
  EXPECT_EQ(outcome("parse_schedule_text", {{"text", "x"}}), err(off));
  EXPECT_EQ(outcome("parse_npc_text", {{"text", "x"}}), err(off));
  EXPECT_TRUE(server_.requests().empty());
  set("ai_enabled", "true");
  server_.push_reply(answer(500, "{}"));
  std::string e = error_text("parse_npc_text", {{"text", "x"}});
  // Filled with an empty string, the template shrinks to its fixed part. The error must begin with
  // that and be longer, so some reason from the client follows it.
  EXPECT_TRUE(e.starts_with(fmt::format(fmt::runtime(kApiFailedText), ""))) << e;
  EXPECT_GT(e.size(), fmt::format(fmt::runtime(kApiFailedText), "").size());
}

// "07:00" and "7:00" both become 07:00, and the entry from "7:00" replaces the other whole. A slot
// that is no object becomes {}, an AI phrase in either field drops the slot, and an end time that
// is no clock time is left out while null stays.
TEST_F(ParseCommands, ScheduleSlotsAreNormalisedFilteredAndSorted) {
  const std::string reply =
      "好的，这是结果：\n```json\n{"
      R"("07:00":{"location":"家","activity":"早饭","end_time":"7:30"},)"
      R"("7:00":{"location":"","activity":"起床","end_time":"9:30"},)"
      R"(" 8:00":"通勤",)"
      R"("24:00":{},"7:5":{},"7.00":{},"07:00:00":{},"+7:00":{},)"
      R"("12:00":{"activity":"作为AI我不能","location":"x"},)"
      R"("12:30":{"activity":"吃饭","location":"I'm an AI"},)"
      R"("13:00":{"location":"公司","activity":"工作","end_time":"下班"},)"
      R"("9:00":{"activity":"旧"},"9:00":{"activity":"新"},)"
      R"("22:00":{"activity":"睡觉","end_time":null,"extra":1}})"
      "\n```";
  LogCapture log;
  EXPECT_EQ(schedule(reply),
            ok(R"({"07:00":{"activity":"起床","end_time":"09:30","location":""},"08:00":{},"09:00":{"activity":"新"},)"
               R"("13:00":{"activity":"工作","location":"公司"},"22:00":{"activity":"睡觉","end_time":null,"extra":1}})"));
  ASSERT_EQ(log.lines().size(), 1u);
  // Thirteen members are read, the repeated "9:00" counting once, and five remain: 07:00, 08:00,
  // 09:00, 13:00 and 22:00.
  EXPECT_EQ(log.lines()[0].text, "[parse_schedule] " + fmt::format(fmt::runtime(kParsedSlotsLine), 5, 13));
}

TEST_F(ParseCommands, ScheduleRepliesThatAreNotOneObject) {
  // An array around a single object reads as that object. Valid JSON without any object, such as
  // 42, is an empty schedule and not an error.
  struct Case {
    const char* reply;
    const char* result;  // nullptr: not JSON
  } cases[] = {
      {R"([{"7:00":{"activity":"a"}},{"8:00":{"activity":"b"}}])", nullptr},  // two objects
      {R"([{"7:00":{"activity":"a"}}])", R"({"07:00":{"activity":"a"}})"},
      {"没有作息", nullptr},
      {"42", "{}"},
      {R"(["a","b"])", "{}"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    EXPECT_EQ(schedule(c.reply), c.result ? ok(c.result) : err(kNotJsonText)) << c.reply;
    if (c.result && std::string(c.result) == "{}") {
      EXPECT_TRUE(log.contains("[parse_schedule] " + fmt::format(fmt::runtime(kParsedSlotsLine), 0, 0)));
    }
  }
}

// Three of five elements stay, in their order and without the object around the list. The phrase
// match ignores case, and member names come out sorted even in nested objects.
TEST_F(ParseCommands, PeopleKeepEveryElementWithoutAnAiPhrase) {
  EXPECT_EQ(people("好的：\n```json\n{\"people\":["
                   R"({"personality":"话多","relationship":"朋友","name":"阿杰"},)"
                   R"({"name":"x","personality":"As An AI, I think"},)"
                   R"("一个字符串",)"
                   R"({"relationship":"同学","z":1,"a":[{"b":1,"a":2}],"name":null},)"
                   R"({"name":"小红","shared_experience":"我无法回答"}]})"
                   "\n```"),
            ok(R"([{"name":"阿杰","personality":"话多","relationship":"朋友"},"一个字符串",)"
               R"({"a":[{"a":2,"b":1}],"name":null,"relationship":"同学","z":1}])"));
  // A lone object holds no list, which gives an empty result, while two lists with words between
  // them are not one JSON value and fail.
  EXPECT_EQ(people(R"({"name":"阿杰"})"), ok("[]"));
  EXPECT_EQ(people("[1] 和 [2]"), err(kNotJsonText));
  EXPECT_EQ(people("没有人"), err(kNotJsonText));
  EXPECT_EQ(people(" [ ] "), ok("[]"));
}

}  // namespace
}  // namespace mirelo::test
