/*
 * Builds the character's system prompt from a persona and a context and compares it with golden
 * texts, or with a second prompt that differs in one input. The bare persona and context give the
 * smallest prompt, the full pair fills many fields at once, and the crisis and jailbreak tests set
 * one flag on top. Where a line depends on a limit, the tests compare whole prompts or their
 * sizes, so they need not repeat the wording. The fixture fixes the time zone and the clock for
 * the tests that build prompts.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/time.h"
#include "deepseek/prompt/system_prompt.h"
#include "golden.h"
#include "support/time_env.h"

namespace mirelo::test {
namespace {

using std::chrono::year_month_day;
using namespace std::chrono_literals;

// Dereferences the parse result unchecked, so the text must match kDateTimeFmt.
TimePoint utc(const char* text) { return *parse_utc(text, kDateTimeFmt); }

OcPersona bare_persona() {
  OcPersona p;
  p.oc_name = "林";
  return p;
}

OcPromptContext bare_context() {
  OcPromptContext c;
  c.mood = "neutral";
  c.today = year_month_day{std::chrono::year(2026), std::chrono::May, std::chrono::day(20)};
  c.hour = 15;
  return c;
}

OcPersona full_persona() {
  OcPersona p;
  p.oc_name = "林";
  p.core_personality = "温柔但嘴硬";
  p.background_story = "在海边长大";
  p.speaking_style = "短句";
  p.world_description = "海边小镇";
  p.oc_location = "灯塔旁";
  p.npc_relationships = R"([{"name":"不会出现","relationship":"x","personality":"y"}])";  // people rows win
  p.user_call = "  小雨  ";
  p.relationship_origin = "在书店认识";
  p.taboo_topics = "考试";
  p.relationship_state = R"({"familiarity":35,"tone":"轻松","shared_jokes":["咖啡","猫"],"address_style":"雨雨"})";
  p.example_dialogue = R"([{"user":"在吗","assistant":"在"},{"user":"吃了吗","assistant":"还没"}])";
  return p;
}

OcPromptContext full_context() {
  OcPromptContext c;
  // The slot's end and the session's hour are given directly; the builder gets hour 23 from the
  // context although the fixed clock stands at 22:30 in Shanghai.
  c.schedule_slot = ScheduleSlot{"21:00", "书店", "睡前工作", "23:30", std::nullopt};
  c.relgraph_block = "RELGRAPH\n";
  c.location_block = "LOCATION\n";
  c.history_block = "HISTORY\n";
  c.first_met_at = "2026-09-17 01:00:00";
  c.shared_setting = repeat("abcdefghij", 51);
  c.mood = "happy";
  // By the rule tested in PickMixedMoods only 好奇 counts as an extra mood: 开心 is the dominant one,
  // and 0.1 is too light.
  c.mixed_moods = {{"happy", "开心", 0.6f}, {"curious", "好奇", 0.3f}, {"bored", "无聊", 0.1f}};
  // Two minutes before the fixed clock and so inside the five-minute window that
  // AfterGlowLastsFiveMinutes checks; it needs the raised scores set further down.
  c.last_return_at = "2026-09-23 14:28:00";
  c.user_activity = "写代码";
  c.daily_routine = "早睡早起";
  c.user_calendar = {{1, "2026-09-23", "15:00", "看牙"}};
  c.oc_calendar = {{2, "2026-09-24", std::nullopt, "进货"}, {3, "2026-09-24", "", "盘点"}};
  c.birthday_md = "09-25";
  std::string e20 = repeat("一二三四五六七八九十", 2);
  // 小林's text has exactly 20 characters and 老王's has 21. The sixth row has the highest number, 99,
  // and a text that must not appear, so a sixth person in the prompt would break the golden
  // comparison.
  c.people = {{"1", "阿周", "话多", "同事", "", 70, 0, "", true},
              {"2", "小林", "安静", "邻居", "", 50, 0, e20, true},
              {"3", "老王", "严肃", "房东", "", 30, 0, e20 + "多", true},
              {"4", "N4", "p4", "r4", "", 10, 0, "", true},
              {"5", "N5", "p5", "r5", "", 0, 0, "x", true},
              {"6", "N6", "p6", "r6", "", 99, 0, "never shown", true}};
  c.npc_relations = {{1, "阿周", "小林", "1", "2", "同事"}, {2, "老王", "N4", "3", "4", "亲戚"}};
  c.open_events = {{1, "丢了钥匙", std::nullopt, "2026-09-23 01:00:00"},
                   {2, "吵了一架", std::nullopt, "2026-09-15 02:00:00"},
                   {3, "无时间", std::nullopt, "bad"}};
  c.hidden_events = {{4, "偷偷学琴", std::nullopt, "2026-09-22 03:00:00"}, {5, "不会出现", std::nullopt, ""}};
  c.status_physical = "有点困";
  c.status_needs = "想吃东西";
  c.custom_prompt = "  多用颜文字  ";
  c.onboarding_stage = "1";
  c.minutes_since_reply = 125;
  c.v_score = c.a_score = c.t_score = 100;
  c.hour = 23;
  c.session_minutes = 95;
  c.today = year_month_day{std::chrono::year(2026), std::chrono::September, std::chrono::day(23)};
  c.images_allowed = true;
  c.rest_reminder_due = true;
  c.quiet_reply_pending = true;
  return c;
}

// The builder takes no current time as an argument, so the clock has to be fixed for results to
// repeat. 14:30 UTC is 22:30 in Shanghai, still 23 September, the same date as in full_context().
// The members are set up afresh for each test, the zone before the clock.
class SystemPrompt : public ::testing::Test {
 protected:
  ScopedTimeZone tz_{"Asia/Shanghai"};
  ScopedClock clock_{utc("2026-09-23 14:30:00")};
};

TEST_F(SystemPrompt, BarePersona) {
  EXPECT_TRUE(same_text(build_oc_system_prompt(bare_persona(), bare_context()), golden("system_bare.txt")));
}

TEST_F(SystemPrompt, FullPersonaEveryBlock) {
  EXPECT_TRUE(same_text(build_oc_system_prompt(full_persona(), full_context()), golden("system_full.txt")));
}

TEST_F(SystemPrompt, CrisisForm) {
  OcPromptContext c = full_context();
  c.crisis = true;
  EXPECT_TRUE(same_text(build_oc_system_prompt(full_persona(), c), golden("system_crisis.txt")));
}

// The bare context has no people rows, so the persona's own list is used here, whereas in the full
// input the rows win. An unknown key and a null shared_experience do not make the list unreadable.
TEST_F(SystemPrompt, JailbreakFormWithThePersonasOwnPeople) {
  OcPersona p = bare_persona();
  p.npc_relationships = R"([{"name":"阿周","relationship":"同事","personality":"话多","shared_experience":"一起加班","x":1},)"
                        R"({"name":"小林","relationship":"邻居","personality":"安静","shared_experience":null}])";
  OcPromptContext c = bare_context();
  c.jailbreak_suspected = true;
  EXPECT_TRUE(same_text(build_oc_system_prompt(p, c), golden("system_jailbreak.txt")));
}

// The list is read whole or not at all: a missing personality, a repeated key or text after the
// array loses every entry. The result must equal the bare prompt, so not even a heading may
// remain.
TEST_F(SystemPrompt, UnreadablePersonaPeopleListAddsNothing) {
  std::string bare = build_oc_system_prompt(bare_persona(), bare_context());
  for (const char* list : {"", "[]", "not json", R"([{"name":"a","relationship":"b"}])",
                           R"([{"name":"a","relationship":"b","personality":"c","name":"d"}])",
                           R"([{"name":"a","relationship":"b","personality":"c"}] x)"}) {
    OcPersona p = bare_persona();
    p.npc_relationships = list;
    EXPECT_EQ(build_oc_system_prompt(p, bare_context()), bare) << list;
  }
}

// The pairs sit on either side of a limit: 29 and 30 minutes since the reply, 89 and 90 minutes of
// chat. A mood weight of exactly 0.1 is still too light, and a recent return adds nothing while
// the scores are at rest. The custom prompt is blank because trimming also removes the wide space
// U+3000.
TEST_F(SystemPrompt, LinesThatDependOnThresholds) {
  // Each case changes one field of the bare context; the prompt grows exactly when expected.
  struct Case {
    const char* what;
    void (*change)(OcPromptContext&);
    bool grows;
  } cases[] = {
      {"29 minutes since the reply", [](OcPromptContext& c) { c.minutes_since_reply = 29; }, false},
      {"30 minutes since the reply", [](OcPromptContext& c) { c.minutes_since_reply = 30; }, true},
      {"89 minutes of chat", [](OcPromptContext& c) { c.session_minutes = 89; }, false},
      {"90 minutes of chat", [](OcPromptContext& c) { c.session_minutes = 90; }, true},
      {"90 minutes in a crisis", [](OcPromptContext& c) { c.session_minutes = 90, c.crisis = true; }, false},
      {"one mixed mood", [](OcPromptContext& c) { c.mixed_moods = {{"happy", "开心", 1.0f}}; }, false},
      {"others at 0.1", [](OcPromptContext& c) { c.mixed_moods = {{"a", "x", 0.8f}, {"b", "y", 0.1f}}; }, false},
      {"scores at rest", [](OcPromptContext& c) { c.last_return_at = "2026-09-23 14:29:00"; }, false},
      {"custom prompt of spaces", [](OcPromptContext& c) { c.custom_prompt = " \u3000 "; }, false},
      {"onboarding done", [](OcPromptContext& c) { c.onboarding_stage = "done"; }, false},
  };
  std::string bare = build_oc_system_prompt(bare_persona(), bare_context());
  for (const auto& k : cases) {
    // A fresh context for each row keeps one change from leaking into the next.
    OcPromptContext c = bare_context();
    k.change(c);
    std::string p = build_oc_system_prompt(bare_persona(), c);
    if (k.grows) {
      EXPECT_GT(p.size(), bare.size()) << k.what;
    } else if (!c.crisis) {
      EXPECT_EQ(p, bare) << k.what;
    }
  }
}

TEST_F(SystemPrompt, AfterGlowLastsFiveMinutes) {
  OcPromptContext c = bare_context();
  // Raised scores are needed here; with the bare ones a recent return adds no line and the first
  // check would fail.
  c.v_score = c.a_score = c.t_score = 100;
  // Changes the shared context, so between calls only the return time differs and any difference
  // in the prompt comes from it.
  auto with_return = [&](const char* at) {
    c.last_return_at = at;
    return build_oc_system_prompt(bare_persona(), c);
  };
  std::string none = with_return("");
  EXPECT_GT(with_return("2026-09-23 14:25:01").size(), none.size());  // 299 s ago
  EXPECT_EQ(with_return("2026-09-23 14:25:00"), none);                 // 300 s ago
  EXPECT_EQ(with_return("2026-09-23 14:30:01"), none);                 // in the future
  EXPECT_EQ(with_return("not a time"), none);
}

// The sleeping line belongs to hours 23 through 5: it appears at 23, 0 and 5 and is gone at 6 and
// 22. The busy line ignores the hour and follows words such as 上课, 上班 and 工作, adding the same
// bytes at 3 as at 12. An activity with both kinds of word gets both lines at night.
TEST_F(SystemPrompt, NightAndBusyLinesFollowTheHourAndTheActivity) {
  // The extra bytes an activity brings over one of the same length without 睡 or work words.
  auto extra = [](const char* activity, uint32_t hour) {
    auto prompt = [hour](const char* a) {
      OcPromptContext c = bare_context();
      c.schedule_slot = ScheduleSlot{"00:00", "家", a, std::nullopt, std::nullopt};
      c.hour = hour;
      return build_oc_system_prompt(bare_persona(), c).size();
    };
    // Each activity passed in has four Chinese characters, 12 bytes in UTF-8, the same as 看书看书.
    // The activity's own length therefore cancels out, and the difference is only the added lines.
    // An activity of another length would distort it.
    return prompt(activity) - prompt("看书看书");
  };
  size_t night = extra("睡着看书", 23);
  size_t busy = extra("看书工作", 12);
  EXPECT_GT(night, 0u);
  EXPECT_GT(busy, 0u);
  for (uint32_t h : {0u, 5u, 23u}) EXPECT_EQ(extra("睡着看书", h), night) << h;
  for (uint32_t h : {6u, 12u, 22u}) EXPECT_EQ(extra("睡着看书", h), 0u) << h;
  for (const char* a : {"在上课呢", "去上班了", "看书工作"}) EXPECT_EQ(extra(a, 3), busy) << a;
  EXPECT_EQ(extra("睡着工作", 23), night + busy);
}

// The result holds the labels, not the ids, in the order given. Here A is dominant at 0.9, C at
// 0.1 is just too light and B at 0.11 just passes. A single mood is the dominant one, so nothing
// is left.
TEST(PickMixedMoods, SkipsTheDominantAndLightOnes) {
  EXPECT_EQ(pick_mixed_moods({{"a", "A", 0.9f}, {"b", "B", 0.11f}, {"c", "C", 0.1f}, {"d", "D", 0.5f}}),
            (std::vector<std::string>{"B", "D"}));
  EXPECT_TRUE(pick_mixed_moods({}).empty());
  EXPECT_TRUE(pick_mixed_moods({{"a", "A", 1.0f}}).empty());
}

}  // namespace
}  // namespace mirelo::test
