// The NPC follow-up of an offline run in its three modes, against the fake
// cloud: known NPCs, pending names, generated profiles and inferred relations,
// the requests byte for byte.
#include <gtest/gtest.h>

#include "commands/offline/npc_followup.h"
#include "offline_life.h"
#include "support/log_capture.h"

namespace mirelo::test {
namespace {

namespace text {
#include "commands/offline/npc_texts.inc"
}  // namespace text

// Fields not set here keep their defaults. Without a type the follow-up treats the event as an
// encounter.
OfflineEventV2 met(std::string text, std::optional<std::string> npc, std::optional<std::string> type = std::nullopt) {
  OfflineEventV2 e;
  e.event_text = std::move(text);
  e.npc_involved = std::move(npc);
  e.event_type = std::move(type);
  return e;
}

class NpcFollowUp : public OfflineLife {
 protected:
  // Takes the snapshot of active NPCs just before the call, so NPCs created by one run are known
  // to the next. The work is finished on return, and tests check the tables directly.
  void run(std::string mode, std::vector<OfflineEventV2> events, std::string world = "") {
    process_offline_npcs(
        {db(), oc_, std::move(mode), std::move(world), std::move(events), list_recent_active_npcs(db(), oc_).value()});
  }
  // Sorted by rowid and so by insertion: the three NPCs of the fixture first, then those a run
  // created. Fields are name, personality, role, world, active, affinity, tension and last event.
  std::vector<std::string> npcs() const {
    return column(
        fmt::format("SELECT p.npc_name || '|' || p.personality || '|' || p.role || '|' || p.world_context || "
                    "'|' || p.active || '|' || r.affinity || '|' || r.tension || '|' || r.last_event FROM "
                    "npc_profiles p JOIN npc_rel_state r ON r.npc_id = p.id WHERE p.user_id = '{}' "
                    "ORDER BY p.rowid",
                    oc_));
  }
  std::vector<std::string> memories() const {
    return column("SELECT event_summary || '|' || event_type FROM npc_memories ORDER BY id");
  }
};

TEST_F(NpcFollowUp, KnownNpcsMoveAndRemember) {
  LogCapture log;
  // Brackets and blanks around a name are removed before the lookup, and a name of punctuation
  // alone counts as none. A gift moves 小林 from 50 to 60; its -5 on tension stops at 0. The
  // conflict adds 15 to 阿明's tension, and the plain visit changes neither score but is still
  // remembered.
  run("manual", {met("小林送了我一本书", "「小林」", "gift"), met("路过阿明家", "阿明"), met("看见一只猫", "？"),
                 met("阿明又吵架了", " 阿明 ", "conflict"), met("谁也没见到", std::nullopt, "gift"),
                 met("陌生人问路", "老周", "favor")});
  EXPECT_EQ(npcs(), (std::vector<std::string>{"小林|开朗|同事||1|60|0|小林送了我一本书",
                                              "阿明|话多|邻居||1|60|15|阿明又吵架了", "小红|安静|朋友||1|40|0|"}));
  EXPECT_EQ(memories(),
            (std::vector<std::string>{"小林送了我一本书|gift", "路过阿明家|encounter", "阿明又吵架了|conflict"}));
  // The log shows the change asked for and not the result: -5 is reported although the tension
  // stayed at 0.
  EXPECT_TRUE(log.contains(line("npc", text::kKnownNpcLine, "小林", "+10", "-5")));
  EXPECT_TRUE(log.contains(line("npc", text::kKnownNpcLine, "阿明", "+0", "+0")));
  EXPECT_TRUE(log.contains(line("npc", text::kKnownNpcLine, "阿明", "+0", "+15")));
  EXPECT_TRUE(log.contains(line("npc", text::kManualSkipLine, "老周")));
  // Manual mode names the stranger in the log but does not queue him.
  EXPECT_EQ(count("SELECT COUNT(*) FROM npc_pending"), 0);
  EXPECT_TRUE(calls(false).empty()) << "no two snapshot NPCs in one event";
}

TEST_F(NpcFollowUp, SemiAutoQueuesEveryMention) {
  LogCapture log;
  // "老周" and "老周！" come down to the same name, so one pending row counts both; the blank name adds
  // none.
  run("semi-auto", {met("遇到老周", "老周"), met("又遇到老周", "老周！"), met("不认识的人", "  ")});
  EXPECT_EQ(column("SELECT descriptor || ' ' || appearance_count FROM npc_pending"),
            std::vector<std::string>{"老周 2"});
  EXPECT_TRUE(log.contains(line("npc", text::kSemiAutoLine, "老周")));
  EXPECT_EQ(npcs().size(), 3u);
}

TEST_F(NpcFollowUp, FullAutoWritesProfilesWithinTheOcsLimit) {
  LogCapture log;
  // The limit belongs to the OC and counts active NPCs; those beyond it are switched off, not
  // deleted.
  put_oc("npc_max_active", "4");
  // Replies are used up in the order of the strangers: a profile wrapped in other text with an
  // extra key, a failed request, a profile with an AI phrase, and one without a role. A failed or
  // incomplete profile falls back to the default NPC, while the AI phrase means no NPC at all.
  npc_answers({says(R"(好的 {"personality":"热心","world_context":"小镇","role":"房东","mood":"x"} 完)"), answer(500),
               says(R"({"personality":"作为AI我很友好","role":"路人"})"), says(R"({"personality":"冷淡"})")});
  run("full-auto",
      {met("房东老周来修水管", "老周", "favor"), met("在车站遇到小张", "小张"), met("遇到一个机器人", "阿杰"),
       met("阿强路过", "阿强")},
      "海边小镇");
  auto asked = calls(false);
  // One request per stranger and none for relations, as no event names two NPCs of the snapshot.
  ASSERT_EQ(asked.size(), 4u);
  for (const auto& c : asked) {
    EXPECT_EQ(c.max_tokens, 200u);
    EXPECT_EQ(c.kind, "life");
  }
  EXPECT_EQ(asked[0].messages,
            (std::vector<std::pair<std::string, std::string>>{
                {"system", std::string(text::kProfileSystem)},
                {"user", fmt::format("{}老周{}\"房东老周来修水管\"{}海边小镇{}\n{}\n{}", text::kProfileNamePrefix,
                                     text::kProfileInEvent, text::kProfileWorldOpen, text::kProfileWorldClose,
                                     text::kProfileFormat, text::kOnlyJson)}}));
  // 阿杰's profile sounds like an AI: no NPC; 阿强's lacks a role: the default NPC.
  // Six NPCs against a limit of four: the two least recently seen rest.
  EXPECT_EQ(npcs(), (std::vector<std::string>{"小林|开朗|同事||1|50|0|", "阿明|话多|邻居||0|60|0|",
                                              "小红|安静|朋友||0|40|0|", "老周|热心|房东|小镇|1|50|0|房东老周来修水管",
                                              "小张|待了解|认识的人||1|50|0|在车站遇到小张",
                                              "阿强|待了解|认识的人||1|50|0|阿强路过"}));
  // New NPCs remember the event that introduced them, the default ones too; 阿杰 was not created and
  // leaves no memory. Their scores start at 50 and 0, whatever the type of that event.
  EXPECT_EQ(memories(),
            (std::vector<std::string>{"房东老周来修水管|favor", "在车站遇到小张|encounter", "阿强路过|encounter"}));
  EXPECT_TRUE(log.contains(line("npc", text::kFullAutoCreatedLine, "老周", "房东")));
  EXPECT_TRUE(log.contains(line("npc", text::kProfileBlacklistedLine, "阿杰")));
  EXPECT_TRUE(log.contains(line("npc", text::kProfileParseFailedLine)));
  EXPECT_TRUE(logged_with(log, "npc", text::kProfileFailedLine));
  // A world without a description reads as the default world.
  npc_answers({answer(500)});
  // run() passes an empty world here, and the newest request is the last in the list.
  run("full-auto", {met("遇到阿芳", "阿芳")});
  EXPECT_NE(calls(false).back().messages[1].second.find(std::string(text::kProfileWorldOpen) +
                                                        std::string(text::kDefaultWorld)),
            std::string::npos);
}

TEST_F(NpcFollowUp, RelationsAreAskedOncePerPair) {
  LogCapture log;
  npc_answers(
      {says(R"(```json
[{"npc_a":"阿明","npc_b":"外人","relation":"朋友"},{"npc_a":"「阿明」","npc_b":"小红","relation":"作为AI无法判断"},)"
            R"({"npc_a":"阿明","npc_b":"阿明","relation":"自己"},{"npc_a":"小红","npc_b":"小林","relation":"同学"}]
```)")});
  // The pair 阿明 and 小红 occurs three times, in both orders and once without npc_involved: names are
  // looked up in the event's text, and the first event found becomes the source. The last event
  // names one NPC and gives no pair.
  run("manual", {met("阿明和小红吵架", "阿明"), met("阿明和小红和好了", "小红"), met("小红和阿明去吃饭", std::nullopt),
                 met("小林一个人", "小林")});
  auto asked = calls(false);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].messages[0], (std::pair<std::string, std::string>{"system", std::string(text::kRelSystem)}));
  // Each pair takes two lines, one per NPC, with name, role and personality.
  const std::string pair_lines = fmt::format(fmt::runtime(text::kPairLine), "阿明", "邻居", "话多") + "\n" +
                                 fmt::format(fmt::runtime(text::kPairLine), "小红", "朋友", "安静") + "\n";
  EXPECT_EQ(asked[0].messages[1].second,
            fmt::format("{}\n{}\n{}\"阿明和小红吵架\"\n\n{}\n{}\n{}", text::kRelIntro, pair_lines,
                        text::kRelEventPrefix, text::kRelAsk, text::kRelFormat, text::kRelOnlyJson));
  // The outsider and the NPC with itself give nothing; the AI phrase is skipped.
  EXPECT_EQ(column("SELECT npc_a_id || ' ' || npc_b_id || ' ' || relation || ' ' || source_event FROM npc_npc_rel"),
            std::vector<std::string>{"n1 n3 同学 阿明和小红吵架"});
  // The log repeats the name as the reply wrote it, brackets included.
  EXPECT_TRUE(log.contains(line("npc_rel", text::kRelBlacklistedLine, "「阿明」", "小红")));
  // Logged in the order of the reply, while the stored row has the smaller id first, n1 before n3.
  // The relation is kept although this pair was not the one asked about.
  EXPECT_TRUE(log.contains(line("npc_rel", text::kRelInferredLine, "小红", "小林", "同学")));

  // Related pairs are not asked about again; three new pairs at most.
  add_npc("n4", "阿花", "同学", "爱笑", 50);
  add_npc("n5", "大刘", "同事", "严肃", 50);
  npc_answers({says("不是 JSON")});
  // Four names make six possible pairs, of which three are asked about. 阿明 and 小红 still count as
  // new, since their answer was skipped and nothing was stored.
  run("manual", {met("阿明、小红、阿花和大刘一起唱歌", std::nullopt), met("小红和小林又见面", std::nullopt)});
  asked = calls(false);
  ASSERT_EQ(asked.size(), 2u);
  const std::string& user = asked[1].messages[1].second;
  // Each pair line holds the template's text between its first two holes.
  const std::string_view templ = text::kPairLine;
  // Steps over the first hole's two characters; the text from there to the next hole becomes the
  // marker, so the count below survives a change in the template's wording.
  const size_t first_hole = templ.find("{}") + 2;
  const std::string marker(templ.substr(first_hole, templ.find("{}", first_hole) - first_hole));
  size_t pair_count = 0;
  for (size_t at = user.find(marker); at != std::string::npos; at = user.find(marker, at + 1)) ++pair_count;
  // The marker occurs once in each NPC's line, and three pairs have two lines each.
  EXPECT_EQ(pair_count, 6u) << "three pairs of two lines: " << user;
  EXPECT_NE(user.find("\"阿明、小红、阿花和大刘一起唱歌\"\n"), std::string::npos) << user;
  EXPECT_EQ(user.find("小林"), std::string::npos) << "小红 and 小林 are related now";
  EXPECT_TRUE(log.contains(line("npc_rel", text::kRelParseFailedLine)));

  npc_answers({answer(500)});
  run("manual", {met("阿明和阿花", std::nullopt)});
  EXPECT_TRUE(logged_with(log, "npc_rel", text::kRelFailedLine));
}

TEST_F(NpcFollowUp, OneNpcOrADeletedOcAsksNothing) {
  LogCapture log;
  // Resting NPCs are missing from the snapshot, so only 小林 is recognised in an event that names
  // all three.
  sql(fmt::format("UPDATE npc_profiles SET active = 0 WHERE id IN ('n2', 'n3')"));
  run("full-auto", {met("小林和阿明和小红", std::nullopt)});
  EXPECT_TRUE(calls(false).empty());

  sql(fmt::format("DELETE FROM oc_registry WHERE oc_id = '{}'", oc_));
  // Covers both kinds of write, a pending name and a known NPC's memory; neither may happen once
  // the OC is gone.
  run("semi-auto", {met("遇到老周", "老周"), met("小林来了", "小林", "gift")});
  EXPECT_TRUE(log.contains(line("offline_events", text::kNpcOcDeletedLine)));
  EXPECT_EQ(count("SELECT COUNT(*) FROM npc_pending"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM npc_memories"), 0);
}

}  // namespace
}  // namespace mirelo::test
