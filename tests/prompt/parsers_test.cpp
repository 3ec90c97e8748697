/*
 * Feeds model replies as literal text to the profile, memory-extraction and offline-life parsers
 * and checks the value or the exact error text that comes back. The profile and memory parsers
 * return either a value or an error string, while the offline-life parser returns a plain value
 * that is empty when nothing can be read. The replies mix clean JSON with prose, code fences,
 * wrong types and AI-sounding sentences, so the tests also fix what is dropped quietly and what
 * fails the whole reply.
 */
#include <gtest/gtest.h>

#include <fmt/core.h>

#include <string>

#include "base/json_write.h"
#include "deepseek/parsers/memory_extract_reply.h"
#include "deepseek/parsers/offline_life_reply.h"
#include "deepseek/parsers/parser_errors.h"
#include "deepseek/parsers/profile_reply.h"
#include "deepseek/parsers/reply_json.h"

namespace mirelo {
namespace {

namespace t = parser_text;

std::string text(std::string_view s) { return std::string(s); }

// The span runs from the first opening character to the last closing one without matching pairs,
// so the first case keeps the prose up to the stray brace. A closing character that comes only
// before the opening one gives no span, as does a missing one.
TEST(JsonSpan, FirstOpenToLastClose) {
  struct Case {
    const char* text;
    char open, close;
    std::optional<std::string_view> span;
  } cases[] = {
      {"好的 {\"a\":1} 完毕 }", '{', '}', "{\"a\":1} 完毕 }"},
      {"} 然后 {", '{', '}', std::nullopt},
      {"{ 没有结尾", '{', '}', std::nullopt},
      {"没有开头 }", '{', '}', std::nullopt},
      {R"({"a":[1,[2]],"b":3})", '[', ']', "[1,[2]]"},
      {"", '[', ']', std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_json_span(c.text, c.open, c.close), c.span) << c.text;
}

// Turns either result type into one comparable string. Success becomes "<ok>", so a reply that
// parses by mistake shows up as a text mismatch and error() is not called on a result that holds a
// value.
std::string err_of(std::expected<ChatProfile, std::string> r) { return r ? "<ok>" : r.error(); }
std::string err_of(std::expected<MemoryExtractReply, std::string> r) { return r ? "<ok>" : r.error(); }

// Two valid turns are enough for a profile reply to be accepted; the error table shows that one is
// too few.
const char* kTwoTurns = R"([{"user":"u1","assistant":"a1"},{"user":"u2","assistant":"a2"}])";

enum class Reply { Profile, Memory };

// Every error text of the profile and memory-extraction readers: reply → exact text.
TEST(ReplyParsers, EveryErrorText) {
  // Columns count from the start of the JSON, not of the reply: the example_dialogue object is 23
  // characters long, so after a space the trailing text starts at column 25 even with 前言 in front.
  // A reply that already opens with a brace is not cut at its last one, so text after it is an
  // error. Blank or AI-sounding turns are only dropped and the rest counted, but a turn of the
  // wrong shape fails the reply. Memories are checked before the registration, and a stage of
  // 2^64-1 counts as no integer because it exceeds the signed 64-bit range.
  struct Case {
    Reply parser;
    std::string reply;
    std::string error;
  } cases[] = {
      {Reply::Profile, "没有 JSON", text(t::kNoJsonObject)},
      {Reply::Profile, "", text(t::kNoJsonObject)},
      {Reply::Profile, "前言 {\"example_dialogue\":[]} 后记 }", fmt::format(t::kJsonSyntax, "trailing characters at line 1 column 25")},
      {Reply::Profile, "{\"example_dialogue\":[]} 备注", fmt::format(t::kJsonSyntax, "trailing characters at line 1 column 25")},
      {Reply::Profile, "[{\"a\":1},{\"b\":2}]", fmt::format(t::kJsonSyntax, "trailing characters at line 1 column 8")},
      {Reply::Profile, "{\"a\" 1}", fmt::format(t::kJsonSyntax, "expected `:` at line 1 column 6")},
      {Reply::Profile, "{}", text(t::kMissingExampleDialogue)},
      {Reply::Profile, R"({"example_dialogue":"x"})", text(t::kExampleDialogueNotArray)},
      {Reply::Profile, R"({"example_dialogue":[{"user":"u"},{"user":"u2","assistant":"a2"},{"user":"u3","assistant":"a3"}]})",
       fmt::format(t::kExampleTurnUnreadable, "missing field `assistant`")},
      {Reply::Profile, R"({"example_dialogue":["text"]})",
       fmt::format(t::kExampleTurnUnreadable, "invalid type: string \"text\", expected struct ExampleTurn")},
      {Reply::Profile, R"({"example_dialogue":[{"user":"u","assistant":1}]})",
       fmt::format(t::kExampleTurnUnreadable, "invalid type: integer `1`, expected a string")},
      {Reply::Profile, R"({"example_dialogue":[{"user":"u1","assistant":" "},{"user":"作为AI","assistant":"a"},{"user":"u3","assistant":"a3"}]})",
       fmt::format(t::kTooFewTurns, 1)},
      {Reply::Profile, R"({"example_dialogue":[]})", fmt::format(t::kTooFewTurns, 0)},

      {Reply::Memory, "no json here", text(t::kNoJsonObject)},
      {Reply::Memory, "{\"memories\":[] x", fmt::format(t::kJsonSyntax, "expected `,` or `}` at line 1 column 16")},
      {Reply::Memory, "{\"memories\":[]} ok", fmt::format(t::kJsonSyntax, "trailing characters at line 1 column 17")},
      {Reply::Memory, R"({"registration":null,"relationship":{}})", text(t::kMissingMemories)},
      {Reply::Memory, R"({"memories":{}})", text(t::kMemoriesNotArray)},
      {Reply::Memory, R"({"memories":[{"memory":"m","tags":"t","importance":5},"plain"]})",
       fmt::format(t::kMemoryUnreadable, "invalid type: string \"plain\", expected struct ExtractedMemory")},
      {Reply::Memory, R"({"memories":[{"memory":"m","tags":"t","importance":1.5}]})",
       fmt::format(t::kMemoryUnreadable, "invalid type: floating point `1.5`, expected i64")},
      {Reply::Memory, R"({"memories":[{"memory":"m","importance":1}],"registration":"x"})",
       fmt::format(t::kMemoryUnreadable, "missing field `tags`")},
      {Reply::Memory, R"({"memories":[],"registration":"x"})", text(t::kRegistrationNotObject)},
      {Reply::Memory, R"({"memories":[],"registration":[0,"none"]})", text(t::kRegistrationNotObject)},
      {Reply::Memory, R"({"memories":[],"registration":{"outcome":"none"}})", text(t::kStageNotInteger)},
      {Reply::Memory, R"({"memories":[],"registration":{"expected_stage":1.5,"outcome":"none"}})", text(t::kStageNotInteger)},
      {Reply::Memory, R"({"memories":[],"registration":{"expected_stage":"1","outcome":"none"}})", text(t::kStageNotInteger)},
      {Reply::Memory, R"({"memories":[],"registration":{"expected_stage":18446744073709551615,"outcome":"none"}})",
       text(t::kStageNotInteger)},
      {Reply::Memory, R"({"memories":[],"registration":{"expected_stage":3,"outcome":"none"}})", fmt::format(t::kStageOutOfRange, 3)},
      {Reply::Memory, R"({"memories":[],"registration":{"expected_stage":-1,"outcome":"none"}})",
       fmt::format(t::kStageOutOfRange, -1)},
      {Reply::Memory, R"({"memories":[],"registration":{"expected_stage":0}})", text(t::kOutcomeNotText)},
      {Reply::Memory, R"({"memories":[],"registration":{"expected_stage":0,"outcome":1}})", text(t::kOutcomeNotText)},
      {Reply::Memory, R"({"memories":[],"registration":{"expected_stage":0,"outcome":"Answer"}})",
       fmt::format(t::kOutcomeInvalid, "Answer")},
      {Reply::Memory, R"({"memories":[],"registration":{"expected_stage":0,"outcome":"none "}})",
       fmt::format(t::kOutcomeInvalid, "none ")},
      {Reply::Memory, R"({"memories":[],"registration":{"expected_stage":0,"outcome":"answer","value":"   "}})",
       text(t::kAnswerWithoutValue)},
      {Reply::Memory, R"({"memories":[],"registration":{"expected_stage":0,"outcome":"answer"}})", text(t::kAnswerWithoutValue)},
  };
  for (const auto& c : cases) {
    std::string got = c.parser == Reply::Profile ? err_of(parse_profile_reply(c.reply))
                                                 : err_of(parse_memory_extract_reply(c.reply));
    // Streaming the reply names the failing row, since all rows share this one check.
    EXPECT_EQ(got, c.error) << c.reply;
  }
}

// Of the five turns three stay: the second holds "I CANNOT", matched whatever its case, and the
// fourth has an empty user side. Turns may be objects or [user, assistant] pairs, extra keys are
// ignored, and spaces inside a kept side survive. The emotion profile is written back with its
// keys sorted at both levels, while numbers keep their form, so 1.0 does not become 1.
TEST(ProfileReply, CutsOutOfProseKeepsValidTurnsAndSortsTheProfile) {
  auto r = parse_profile_reply(
      "好的，下面是结果：\n```json\n"
      R"({"emotion_profile":{"mood_decay_mult":{"happy":0.8},"decay_mult":{"v":9,"t":1.0,"a":0.5}},)"
      R"("example_dialogue":[{"assistant":" 嗯 ","user":"在吗","extra":1},["吃了吗","I CANNOT eat"],)"
      R"(["累死了","摸摸头"],{"user":"","assistant":"x"},["今天下雨","带伞没"]]})"
      "\n```\n希望有帮助");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->example_dialogue,
            R"([{"user":"在吗","assistant":" 嗯 "},{"user":"累死了","assistant":"摸摸头"},{"user":"今天下雨","assistant":"带伞没"}])");
  EXPECT_EQ(r->emotion_profile, R"({"decay_mult":{"a":0.5,"t":1.0,"v":9},"mood_decay_mult":{"happy":0.8}})");

  // The array holding exactly one object is cut to it.
  auto one = parse_profile_reply(std::string("[{\"example_dialogue\":") + kTwoTurns + "}]");
  ASSERT_TRUE(one) << one.error();
  EXPECT_EQ(one->emotion_profile, "");
  // An emotion profile that is not an object counts as absent and gives an empty string; it does
  // not fail a reply whose dialogue is good.
  for (const char* profile : {R"("text")", "[1,2]", "null"}) {
    auto p = parse_profile_reply(std::string("{\"example_dialogue\":") + kTwoTurns + ",\"emotion_profile\":" +
                                 profile + "}");
    ASSERT_TRUE(p) << profile;
    EXPECT_EQ(p->emotion_profile, "") << profile;
  }
}

// One memory of the wrong shape fails the whole reply, while a well-formed one that sounds like an
// AI is dropped and its neighbours stay. The two replies differ only in the last importance, "3"
// against 3.
TEST(MemoryExtractReply, DropsAiMemoriesAndReadsRegistration) {
  auto r = parse_memory_extract_reply(
      R"(结果：{"memories":[{"memory":"喜欢猫","tags":"猫","importance":7},)"
      R"({"memory":"作为AI我记住了","tags":"x","importance":1},["住在海边","海","3"]],)"
      R"("registration":{"expected_stage":2,"outcome":"answer","value":" 别提考试 "}})");
  // The array form needs an integer importance: "3" is text.
  ASSERT_FALSE(r);
  r = parse_memory_extract_reply(
      R"(结果：{"memories":[{"memory":"喜欢猫","tags":"猫","importance":7},)"
      R"({"memory":"作为AI我记住了","tags":"x","importance":1},["住在海边","海",3]],)"
      R"("registration":{"expected_stage":2,"outcome":"answer","value":" 别提考试 "}})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->memories, (std::vector<ExtractedMemory>{{"喜欢猫", "猫", 7}, {"住在海边", "海", 3}}));
  // The value keeps its outer spaces, although a value made only of spaces is rejected as an
  // answer without one.
  EXPECT_EQ(r->registration, (RegistrationReply{2, "answer", " 别提考试 "}));
  EXPECT_FALSE(r->relationship);

  // The outcome "none" needs no value, and the missing one reads as empty text.
  auto none = parse_memory_extract_reply(R"({"memories":[],"registration":{"expected_stage":0,"outcome":"none"}})");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->registration, (RegistrationReply{0, "none", ""}));
  // A null registration means there is none, unlike a text or an array in its place, which is an
  // error.
  auto empty = parse_memory_extract_reply(R"({"memories":[],"registration":null})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->memories.empty());
  EXPECT_FALSE(empty->registration);
}

// The delta is held to 0 through 3, so 7 becomes 3 and -2 becomes 0, and a null or missing delta
// counts as 0. A delta of the wrong type, such as 1.5 or "1", discards the whole relationship part
// but not the reply. Texts are trimmed, and one that is blank or sounds like an AI is cleared by
// itself, so 小笨蛋 survives next to two lost fields. The array form gives the fields in order:
// delta, tone, joke, address.
TEST(MemoryExtractReply, RelationshipPartNeverFailsTheReply) {
  struct Case {
    const char* relationship;
    std::optional<RelationshipUpdate> update;
  } cases[] = {
      {R"({"familiarity_delta":7})", RelationshipUpdate{3}},
      {R"({"familiarity_delta":-2})", RelationshipUpdate{0}},
      {R"({"familiarity_delta":null,"tone":" 轻松 "})", RelationshipUpdate{0, "轻松"}},
      {R"({})", RelationshipUpdate{0}},
      {R"({"familiarity_delta":1.5,"tone":"x"})", std::nullopt},
      {R"({"familiarity_delta":"1"})", std::nullopt},
      {R"({"tone":"   ","new_joke":"我无法忘记","address_change":"小笨蛋"})",
       RelationshipUpdate{0, std::nullopt, std::nullopt, "小笨蛋"}},
      {R"([2,"暖","梗",null])", RelationshipUpdate{2, "暖", "梗"}},
      {R"("text")", std::nullopt},
      {"5", std::nullopt},
      {"true", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = parse_memory_extract_reply(std::string(R"({"memories":[],"relationship":)") + c.relationship + "}");
    ASSERT_TRUE(r) << c.relationship;
    // Presence must agree before the fields are compared, because the lines below dereference both
    // optionals.
    ASSERT_EQ(r->relationship.has_value(), c.update.has_value()) << c.relationship;
    if (!c.update) continue;
    EXPECT_EQ(r->relationship->familiarity_delta, c.update->familiarity_delta) << c.relationship;
    EXPECT_EQ(r->relationship->tone, c.update->tone) << c.relationship;
    EXPECT_EQ(r->relationship->new_joke, c.update->new_joke) << c.relationship;
    EXPECT_EQ(r->relationship->address_change, c.update->address_change) << c.relationship;
  }
}

// The parser tries the full object first, then an array of event objects, then an array of plain
// strings, and ends with an empty value. Each stage is all or nothing: one element without
// event_text makes the event array unreadable, and the numbers in [1,2] fit no stage. An object
// whose events and moments are both empty is passed over even if it has a status. Its bracket cut
// then reads from the first [ to the last ], which takes in the "moments" key and is no array.
TEST(OfflineLifeReply, FallbackChain) {
  // Only the text is set, so comparing with this value also checks that the other fields of an
  // event stay at their defaults.
  auto event = [](std::string text) { return OfflineEventV2{.event_text = std::move(text)}; };
  struct Case {
    std::string reply;
    OfflineGenerationV3 expected;
  } cases[] = {
      // The object wrapped in prose and a code fence.
      {"今天是这样的：\n```json\n"
       R"({"events":[{"event_text":"e1","npc_involved":"小林","event_type":"gift","continues_event_id":4,)"
       R"("new_status":"resolved","hidden":false},["e2",null,null,null,null,true]],)"
       R"("moments":[{"author":"我","text":"m1"}],"status":{"physical":"困","needs":"睡"}})"
       "\n```",
       OfflineGenerationV3{{OfflineEventV2{"e1", "小林", "gift", 4, "resolved", false},
                            OfflineEventV2{"e2", std::nullopt, std::nullopt, std::nullopt, std::nullopt, true}},
                           {MomentDraft{"我", "m1", std::nullopt}},
                           StatusTags{"困", "睡"}}},
      // A status alone is not enough, and the "[" … "]" cut is not one array.
      {R"({"events":[],"moments":[],"status":{"physical":"困","needs":"睡"}})", {}},
      {R"([{"event_text":"a"},{"event_text":"b","hidden":true}])",
       OfflineGenerationV3{{event("a"), OfflineEventV2{.event_text = "b", .hidden = true}}}},
      {R"(前言 ["甲","乙"] 后记)", OfflineGenerationV3{{event("甲"), event("乙")}}},
      {R"([{"event_text":"a"},{"npc_involved":"x"}])", {}},
      {"nothing to read", {}},
      {"", {}},
      {"[]", {}},
      {"[1,2]", {}},
      // A hidden given as text spoils the object and the cut-out events array.
      {R"({"events":[{"event_text":"a","hidden":"true"}]})", {}},
      // A key given twice spoils the object.
      {R"({"events":[{"event_text":"a","event_text":"b"}]})", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_offline_life_reply(c.reply), c.expected) << c.reply;
}

// What is lost depends on where the AI-sounding text sits. In an event's or a moment's own text it
// removes that entry, in npc_involved it clears only the name and keeps the event, and in a status
// field it leaves that field empty beside the other one.
TEST(OfflineLifeReply, SanitizingDropsAiSoundingParts) {
  auto g = parse_offline_life_reply(
      R"({"events":[{"event_text":"作为AI我不能"},{"event_text":"遇到小林","npc_involved":"语言模型"}],)"
      R"("moments":[{"author":"我","text":"i cannot say"},{"author":"我","text":"好天气","image_prompt":"sky"}],)"
      R"("status":{"physical":"有点困","needs":"我无法安静"}})");
  EXPECT_EQ(g, (OfflineGenerationV3{{OfflineEventV2{.event_text = "遇到小林"}},
                                    {MomentDraft{"我", "好天气", "sky"}},
                                    StatusTags{"有点困", ""}}));
  // Sanitizing may leave nothing; the value is returned all the same.
  EXPECT_EQ(parse_offline_life_reply(R"(["作为AI"])"), OfflineGenerationV3{});
}

}  // namespace
}  // namespace mirelo
