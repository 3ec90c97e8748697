/*
 * Checks the smaller prompts for quips, profiles, memory extraction, life transitions and moment
 * comments, mostly against golden texts. These builders return messages, which are framed into one
 * text before the comparison. The onboarding and example-dialogue builders append to a string the
 * caller passes in, so their tests also show when nothing is added.
 */
#include <gtest/gtest.h>

#include <string>

#include "deepseek/prompt/side_prompts.h"
#include "base/text.h"
#include "golden.h"

namespace mirelo::test {
namespace {

OcPersona persona() {
  OcPersona p;
  p.oc_name = "林";
  p.core_personality = "温柔但嘴硬";
  p.speaking_style = "短句";
  p.background_story = "在海边长大";
  return p;
}

// The characters of `chars` over and over, n of them.
std::string cycle_chars(std::string_view chars, size_t n) {
  std::string out;
  // Works by character, not byte, so the multi-byte Chinese ones are not split. For ten characters
  // and n = 85 it makes eight full rounds and ends with the fifth. chars must not be empty,
  // because its character count is the divisor.
  for (size_t i = 0; i < n; ++i) out += cut_chars(slice_chars(chars, i % char_count(chars), 1), 1);
  return out;
}

TEST(SidePrompts, QuipPromptTakesSceneLabelAndMoodWord) {
  EXPECT_TRUE(same_text(framed(build_quip_prompt(persona(), "unknown", "neutral")),
                        golden("quip_unknown_neutral.txt")));
  // Unknown tags and ids fall back the same way.
  EXPECT_TRUE(same_text(framed(build_quip_prompt(persona(), "no-such-scene", "no-such-mood")),
                        golden("quip_unknown_neutral.txt")));
  EXPECT_TRUE(same_text(framed(build_quip_prompt(OcPersona{}, "gaming:valorant", "grumpy")),
                        golden("quip_valorant_grumpy.txt")));
}

TEST(SidePrompts, ProfilePrompt) {
  // The arguments are name, personality, background and speaking style; as all four are text, only
  // the golden file would reveal a swap.
  EXPECT_TRUE(same_text(framed(build_profile_prompt("林", "温柔但嘴硬", "在海边长大", "短句")), golden("profile.txt")));
}

TEST(SidePrompts, MemoryExtractPrompt) {
  std::vector<std::string> memories;
  // Numbered entries let the golden text show which of the 25 memories are used and in what order.
  for (int i = 1; i <= 25; ++i) memories.push_back("m" + std::to_string(i));
  EXPECT_TRUE(same_text(framed(build_memory_extract_prompt("在学校", "对哦", memories,
                                                           RegistrationCheck{"我们是怎么认识的来着？", 1})),
                        golden("memory_registration.txt")));
  EXPECT_TRUE(same_text(framed(build_memory_extract_prompt("u", "r", {}, std::nullopt)), golden("memory_plain.txt")));
}

TEST(SidePrompts, LifeTransitionPrompt) {
  LifeTransitionInput in{persona(), "上班", "回家", "地铁上", "晚上8点",
                         {{"user", cycle_chars("一二三四五六七八九十", 60)}, {"assistant", "好"}, {"system", "sys"}}};
  EXPECT_TRUE(same_text(framed(build_life_transition_prompt(in)), golden("life.txt")));
  // Without messages the system text ends with the time.
  in.recent_messages.clear();
  // Element 0 is the system message, so that is where the time must come last.
  EXPECT_TRUE(build_life_transition_prompt(in)[0].content.ends_with("晚上8点"));
}

TEST(SidePrompts, MomentCommentPrompt) {
  MomentCommentInput plain{persona(), "林", "今天好热", "注意防暑", {}, {}, false, std::nullopt};
  EXPECT_TRUE(same_text(framed(build_moment_comment_prompt(plain)), golden("moment_plain.txt")));

  MomentCommentInput npc{persona(),
                         "阿周",
                         "加班中",
                         "辛苦了",
                         {{"user", cycle_chars("abcdefghij", 85)}, {"assistant", "嗯"}},
                         {{"阿周", "话多", "同事"}, {"小林", "安静", "邻居"}},
                         true,
                         NpcBrief{"阿周", "话多", "同事"}};
  EXPECT_TRUE(same_text(framed(build_moment_comment_prompt(npc)), golden("moment_npc.txt")));
}

TEST(SidePrompts, OnboardingQuestionOnlyForStagesZeroToTwo) {
  // One string collects the output of all nine calls, so text wrongly added for a stage such as
  // "00" or "-1" would show up in the golden comparison.
  std::string prompt;
  for (std::optional<std::string> stage : std::initializer_list<std::optional<std::string>>{
           "0", "3", "1", "00", "done", "", std::nullopt, "2", "-1"})
    build_onboarding_question_block(prompt, stage);
  EXPECT_TRUE(same_text(prompt, golden("onboarding.txt")));
}

TEST(SidePrompts, ExampleDialogueBlock) {
  std::string long_side = cycle_chars("甲乙丙丁戊己庚辛壬癸", 130);
  std::string prompt = "PREFIX";
  // The AI-sounding middle turn is dropped, and the two left are still enough for a block; the
  // spaces around the array do no harm.
  build_example_dialogue_block(
      prompt, R"( [{"user":")" + long_side + R"(","assistant":"嗯"},["作为AI的我","x"],{"user":"吃了吗","assistant":"还没"}] )");
  EXPECT_TRUE(same_text(prompt, golden("example.txt")));

  // A single turn, two AI-sounding turns, one turn without its assistant side, or an object in
  // place of the array must each leave the prompt exactly as it was.
  for (const char* nothing : {"", "   ", "not json", R"([{"user":"a","assistant":"b"}])",
                              R"([["我无法","b"],["a","As an AI"]])", R"([{"user":"a"},{"user":"b","assistant":"c"}])",
                              R"({"user":"a","assistant":"b"})"}) {
    std::string p = "P";
    build_example_dialogue_block(p, nothing);
    EXPECT_EQ(p, "P") << nothing;
  }
}

}  // namespace
}  // namespace mirelo::test
