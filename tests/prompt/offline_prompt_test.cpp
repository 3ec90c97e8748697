/*
 * Compares the offline-life prompt built from hand-filled inputs with stored golden texts, and
 * checks how a seed picks topics. minimal() supplies the small base input that two of the golden
 * tests then change. The seed test needs no golden text, because it compares the picks of
 * different seeds with each other.
 */
#include <gtest/gtest.h>

#include <set>

#include "deepseek/prompt/offline_prompt.h"
#include "golden.h"

namespace mirelo::test {
namespace {

OfflinePromptInput minimal() {
  OfflinePromptInput in;
  in.persona.oc_name = "林";
  in.npc_generation_mode = "no-such-mode";  // adds no naming rule
  in.hours_offline = 0.5;
  in.seed = 40;
  return in;
}

TEST(OfflinePrompt, FullInput) {
  OfflinePromptInput in;
  in.persona.oc_name = "林";
  in.persona.core_personality = "温柔";
  in.persona.speaking_style = "短句";
  in.persona.world_description = "海边小镇";
  in.persona.oc_location = "灯塔旁";
  in.schedule_text = "上班、吃饭";
  // e20 is exactly 20 characters, ten repeated twice, and 老王 gets one character more, so the
  // golden text covers both lengths.
  std::string e20 = repeat("一二三四五六七八九十", 2);
  in.npcs = {{"1", "阿周", "话多", "同事", "", 70, 0, "", true}, {"2", "小林", "安静", "邻居", "", 50, 0, e20, true},
             {"3", "老王", "严肃", "房东", "", 30, 0, e20 + "多", true}, {"4", "N4", "p4", "r4", "", 1, 0, "x", true},
             {"5", "N5", "p5", "r5", "", 2, 0, "y", true}, {"6", "N6", "p6", "r6", "", 3, 0, "z", true}};
  in.pending_descriptors = {"话多的同学", "店员"};
  in.npc_generation_mode = "semi-auto";
  in.npc_rels = {{1, "阿周", "小林", "1", "2", "同事"}};
  in.open_events = {{4, "丢了钥匙", "阿周", "2026-01-01 00:00:00"}, {9, "吵架", "", ""}, {10, "搬家", std::nullopt, ""}};
  in.recent_chat = {{"user", repeat("abcdefghij", 6)}, {"assistant", "好"}, {"system", "sys"}};
  in.memories = {"喜欢猫", "怕黑"};
  in.mood_label = "开心";
  in.hours_offline = 2.25;
  in.seed = 123;
  in.moments_allowed = true;
  EXPECT_TRUE(same_text(framed(build_offline_life_prompt(in)), golden("offline_full.txt")));
}

TEST(OfflinePrompt, MinimalInputMemoryLineStartsOnItsOwnLine) {
  OfflinePromptInput in = minimal();
  in.memories = {"喜欢猫"};
  EXPECT_TRUE(same_text(framed(build_offline_life_prompt(in)), golden("offline_minimal.txt")));
}

TEST(OfflinePrompt, LocationAloneManualNamingAndNpcRelationsOnlyWithNpcs) {
  OfflinePromptInput in = minimal();
  in.persona.oc_location = "灯塔旁";
  in.npc_generation_mode = "manual";
  in.npc_rels = {{1, "a", "b", "1", "2", "never shown without NPCs"}};
  in.mood_label = "平静";
  in.hours_offline = 1.0;
  in.seed = 0;
  EXPECT_TRUE(same_text(framed(build_offline_life_prompt(in)), golden("offline_manual.txt")));
}

TEST(OfflinePrompt, SeedTopicsAreThreeDifferentOnes) {
  // Seeds 0 to 9 start at their own number, so t(n)[0] stands for topic n in the checks below. A
  // step of 5 has to change because among ten topics it is back at the start on the third pick: 0,
  // 5, 0.
  auto t = [](uint64_t seed) { return offline_seed_topics(seed); };
  // seed 123: start 3, step 4 → 3, 7, 1; seed 40: step 5 becomes 3 → 0, 3, 6.
  EXPECT_EQ(t(123)[0], t(3)[0]);
  EXPECT_EQ(t(123)[1], t(7)[0]);
  EXPECT_EQ(t(123)[2], t(1)[0]);
  EXPECT_EQ(t(40)[1], t(3)[0]);
  EXPECT_EQ(t(40)[2], t(6)[0]);
  // The sets keep views after each returned array is gone, so the topics must refer to text that
  // outlives the call.
  std::set<std::string_view> all;
  for (uint64_t seed : std::initializer_list<uint64_t>{0, 9, 45, 89, 90, 1234567, UINT64_MAX}) {
    auto topics = t(seed);
    std::set<std::string_view> distinct(topics.begin(), topics.end());
    EXPECT_EQ(distinct.size(), 3u) << seed;
    all.insert(topics.begin(), topics.end());
  }
  // These ten first picks must be distinct and must cover whatever the larger seeds picked, or the
  // total would not be ten.
  for (uint64_t seed = 0; seed < 10; ++seed) all.insert(t(seed)[0]);
  EXPECT_EQ(all.size(), 10u);
}

}  // namespace
}  // namespace mirelo::test
