// The user profile, day count, relationship and bond-stage blocks, and the
// relation views, past and schedule blocks.
#include <gtest/gtest.h>

#include <fmt/core.h>

#include "base/text.h"
#include "deepseek/prompt/bond_blocks.h"
#include "deepseek/prompt/bond_texts.h"
#include "deepseek/prompt/view_texts.h"
#include "db/onboarding.h"
#include "deepseek/prompt/views.h"
#include "golden.h"
#include "relationship.h"
#include "support/migrated_db.h"
#include "support/time_env.h"

namespace mirelo::test {
namespace {

// The builder appends to its output, so starting from an empty string makes the result exactly the
// block it wrote.
std::string profile_block(std::string call, std::string origin, std::string taboo) {
  OcPersona p;
  p.user_call = std::move(call);
  p.relationship_origin = std::move(origin);
  p.taboo_topics = std::move(taboo);
  std::string out;
  build_user_profile_block(out, p);
  return out;
}

TEST(BondBlocks, UserProfileBlock) {
  using namespace bond_text;
  // With no field filled in, the header and closing are dropped too, not just the JSON between
  // them.
  EXPECT_EQ(profile_block("", "", ""), "");
  // The ideographic space and the no-break space count as blank just like a tab, so an ASCII-only
  // trim would fail here.
  EXPECT_EQ(profile_block(" \u3000", "\t", "\u00a0"), "");
  // Expected layout: header, one line of JSON, the taboo note only when taboo topics are present,
  // then the closing.
  auto framed = [](std::string json, bool taboo) {
    return std::string(kProfileHeader) + json + "\n" + (taboo ? std::string(kProfileTabooNote) : "") +
           std::string(kProfileClosing);
  };
  EXPECT_EQ(profile_block("", "", " 考试 "), framed(fmt::format(R"({{"{}":"考试"}})", kProfileKeyTaboo), true));
  EXPECT_EQ(profile_block(" 小雨 ", "", ""), framed(fmt::format(R"({{"{}":"小雨"}})", kProfileKeyCall), false));
  // Keys in byte order; values trimmed, then cut (20 / 100 / 200 characters); JSON escaping.
  std::string call = repeat("一二三四五", 5);
  // The order of steps matters. The call is 25 characters behind two spaces: trimmed first, 20
  // characters are four full repeats; cut first, the spaces would use up two of them. The taboo
  // text starts with the three characters "q" including quotes, so 197 of the 250 b's fit into
  // 200. The backslashes come from escaping after the cut and do not count.
  EXPECT_EQ(profile_block("  " + call, repeat("a", 101), "\"q\"" + repeat("b", 250)),
            framed(fmt::format(R"({{"{}":"{}","{}":"\"q\"{}","{}":"{}"}})", kProfileKeyOrigin, repeat("a", 100),
                               kProfileKeyTaboo, repeat("b", 197), kProfileKeyCall, repeat("一二三四五", 4)),
                   true));
}

TEST(BondBlocks, DaysKnownLine) {
  using namespace bond_text;
  ScopedTimeZone tz("Asia/Shanghai");
  // 04:00 UTC is noon on 10 March in Shanghai. Days are counted between local dates, so the zone
  // has to be fixed along with the clock.
  ScopedClock clock(*parse_utc("2026-03-10 04:00:00", kDateTimeFmt));
  auto line = [](std::optional<std::string> met) {
    std::string out;
    build_days_known_line(out, met);
    return out;
  };
  // A missing time and one that does not parse both add nothing, rather than an error or a zero
  // count.
  EXPECT_EQ(line(std::nullopt), "");
  EXPECT_EQ(line("yesterday"), "");
  EXPECT_EQ(line("2026-03-11 04:00:00"), "");  // in the future: day 0
  // The day of meeting itself counts as day 1. In UTC this time is still 9 March, so counting UTC
  // dates would wrongly give 2.
  EXPECT_EQ(line("2026-03-09 20:00:00"), fmt::format(kDaysKnown, 1));  // local 3-10 04:00
  // Only five hours before the previous case, but on the other side of local midnight, so the
  // count goes up by one.
  EXPECT_EQ(line("2026-03-09 15:00:00"), fmt::format(kDaysKnown, 2));  // local 3-9 23:00
  // 09:00 local time on 4 March, so 10 - 4 + 1 = 7.
  std::string day7 = line("2026-03-04 01:00:00");
  EXPECT_TRUE(day7.starts_with(fmt::format(kDaysKnown, 7)));
  // On day 7 the anniversary hint follows the count on the same line. The dereference needs a hint
  // to exist for 7 days.
  EXPECT_EQ(day7, fmt::format(kDaysKnown, 7) + *anniversary_hint("2026-03-04 01:00:00", now(), 7) + "\n");
}

TEST(BondBlocks, RelationshipBlockAndBondStageLine) {
  using namespace bond_text;
  // All three calls share one string: the builder appends, so a single check at the end proves
  // that none of them wrote anything.
  std::string out;
  build_relationship_state_block(out, "");
  build_relationship_state_block(out, R"({"familiarity":0})");
  build_relationship_state_block(out, "not json");
  EXPECT_EQ(out, "");
  build_relationship_state_block(out, R"({"familiarity":5,"tone":"暖"})");
  // The expected text comes from relationship_prompt_block itself, so this checks the JSON parsing
  // and the added newline, not the wording.
  EXPECT_EQ(out, *relationship_prompt_block(RelationshipState{5, "暖", {}, ""}) + "\n");

  // The personality passed in below is 60 characters long and is cut to 50 in the identity.
  std::string identity = fmt::format(kBondIdentity, "林", repeat("性", 50));
  EXPECT_EQ(build_bond_stage_line("林", repeat("性", 60), ""), identity);
  // Zero familiarity with an empty joke list counts as no relationship at all, so no stage is
  // added.
  EXPECT_EQ(build_bond_stage_line("林", repeat("性", 60), R"({"familiarity":0,"shared_jokes":[]})"), identity);
  // Both sides of each band edge. Familiarity 0 does get a stage here, unlike above, because the
  // tone makes the state non-empty.
  for (int64_t f : {0, 20, 21, 35, 50, 51, 80, 81, 100}) {
    std::string state = fmt::format(R"({{"familiarity":{},"tone":"t"}})", f);
    EXPECT_EQ(build_bond_stage_line("林", repeat("性", 60), state),
              fmt::format(kBondWithStage, identity, relationship_stage_text(f)))
        << f;
  }
  // The loop above takes its expected text from relationship_stage_text, so it would not notice a
  // moved edge. These checks pin the edges: 20, 50 and 80 are the last values of their bands.
  EXPECT_NE(relationship_stage_text(20), relationship_stage_text(21));
  EXPECT_NE(relationship_stage_text(50), relationship_stage_text(51));
  EXPECT_NE(relationship_stage_text(80), relationship_stage_text(81));
  EXPECT_EQ(relationship_stage_text(21), relationship_stage_text(50));
}

TEST(ScheduleBlocks, TodayTomorrowAllDayAndAtMostFive) {
  using namespace view_text;
  // An absent time and an empty one both mean an all-day event. The sixth event, "f", goes past
  // the limit of five and must not show up in the expected items.
  std::vector<CalendarEvent> events = {{1, "2026-03-01", std::nullopt, "a"}, {2, "2026-03-01", "15:00", "b"},
                                       {3, "2026-03-02", "", "c"},           {4, "2026-03-02", "09:00", "d"},
                                       {5, "2026-03-02", std::nullopt, "e"}, {6, "2026-03-02", std::nullopt, "f"}};
  std::string items = fmt::format(kScheduleItem, kDayToday, "a") + std::string(kScheduleJoin) +
                      fmt::format(kScheduleTimedItem, kDayToday, "15:00", "b") + std::string(kScheduleJoin) +
                      fmt::format(kScheduleItem, kDayTomorrow, "c") + std::string(kScheduleJoin) +
                      fmt::format(kScheduleTimedItem, kDayTomorrow, "09:00", "d") + std::string(kScheduleJoin) +
                      fmt::format(kScheduleItem, kDayTomorrow, "e");
  // Both builders render the same items and differ only in the line wrapped around them.
  EXPECT_EQ(build_oc_schedule_block(events, "2026-03-01"), fmt::format(kOcScheduleLine, items));
  EXPECT_EQ(build_user_schedule_block(events, "2026-03-01"), fmt::format(kUserScheduleLine, items));
  EXPECT_EQ(build_oc_schedule_block({}, "2026-03-01"), std::nullopt);
}

// Fills the relation and history tables through raw SQL. Values are pasted between single quotes
// without escaping, so test texts must not contain a quote unless they mean to end the literal, as
// the texts of edge() do.
class ViewBlocks : public MigratedDb {
 protected:
  // The world is an SQL fragment, not a plain value, so a caller can pass NULL for an OC without a
  // world.
  void oc(const std::string& id, const std::string& name, const char* world = "'w'") {
    sql("INSERT INTO oc_registry (oc_id, display_name, world_id) VALUES ('" + id + "', '" + name + "', " + world +
        ")");
  }
  // n becomes both the edge id and the seconds of created_at, so a larger n is a newer edge and n
  // has to stay below 60.
  void edge(int n, const std::string& src, const std::string& dst, const std::string& texts,
            const std::string& world = "w") {
    // src and dst as "type:id"; texts as "label','summary','reverse_label','reverse_summary".
    auto split = [](const std::string& node) {
      // Splits at the first colon and quotes both halves: "light:l1" becomes 'light', 'l1'. The
      // colon is required; without one the whole string would land in both columns.
      auto c = node.find(':');
      return "'" + node.substr(0, c) + "', '" + node.substr(c + 1) + "'";
    };
    // The node placeholders carry no quotes because split adds them. The one around the texts
    // supplies just the outermost pair, so "L1', '', '', '" fills all four text columns.
    sql(fmt::format("INSERT INTO rel_edges (edge_id, world_id, src_type, src_id, dst_type, dst_id, label, summary, "
                    "reverse_label, reverse_summary, created_at) VALUES ('e{}', '{}', {}, {}, '{}', "
                    "'2026-01-01 00:00:{:02}')",
                    n, world, split(src), split(dst), texts, n));
  }
};

// Label and summary say how the source sees the target, and the reverse pair how the target sees
// the source. When the OC is the target, the two pairs therefore swap lists: edge 2 puts 同事 in the
// OC's own view and 上司 in the other one.
TEST_F(ViewBlocks, RelationViewsBothDirections) {
  using namespace view_text;
  oc("me", "我");
  oc("ling", "小林");
  sql("INSERT INTO rel_light_nodes (node_id, world_id, name) VALUES ('l1', 'w', '阿周')");
  sql("INSERT INTO npc_profiles (id, user_id, npc_name, personality, role, active) VALUES "
      "('n1', 'me', '老王', 'p', 'r', 1), ('n2', 'me', '旧人', 'p', 'r', 0)");
  edge(1, "oc:me", "oc:ling", "发小', ' 一起长大的邻居 ', '最信任的人', '");
  edge(2, "light:l1", "oc:me", "上司', '', ' 同事 ', '");        // the OC is the target
  edge(3, "oc:me", "npc:n2", "前任', '', '', '");                 // inactive NPC: skipped
  edge(4, "oc:ling", "light:l1", "别人', '', '', '");             // not the OC's edge
  edge(5, "oc:me", "npc:n1", "  ', '', '房东', 'x");              // blank own label: only in list B
  edge(6, "oc:me", "npc:gone", "谁', '', '', '");                 // missing node: skipped
  edge(7, "oc:me", "weird:x", "怪', '', '', '");                  // unknown type: skipped
  edge(8, "oc:me", "oc:ling", "另一条', '', '', '", "other-world");  // another world
  std::string mine = fmt::format(kViewItemWithSummary, "小林", "发小", "一起长大的邻居") +
                     fmt::format(kViewItem, "阿周", "同事");
  std::string theirs = fmt::format(kViewItem, "小林", "最信任的人") + fmt::format(kViewItem, "阿周", "上司") +
                       fmt::format(kViewItemWithSummary, "老王", "房东", "x");
  // The OC's own view comes first, then how the others see it, each under its heading and ended by
  // a newline.
  EXPECT_EQ(build_relgraph_view_block(db(), "me"),
            std::string(kViewMine) + mine + "\n" + std::string(kViewTheirs) + theirs + "\n");

  // An OC without a world and an id missing from the registry both give no block.
  oc("lonely", "孤", "NULL");
  EXPECT_EQ(build_relgraph_view_block(db(), "lonely"), std::nullopt);
  EXPECT_EQ(build_relgraph_view_block(db(), "nobody"), std::nullopt);
}

TEST_F(ViewBlocks, RelationViewsShowTheFourOldestAndFailQuietly) {
  using namespace view_text;
  oc("me", "我");
  for (int i = 1; i <= 6; ++i) {
    oc("o" + std::to_string(i), "N" + std::to_string(i));
    // The reverse label is left blank, so the second list is empty and its heading must disappear
    // as well.
    edge(i, "oc:me", "oc:o" + std::to_string(i), "L" + std::to_string(i) + "', '', '', '");
  }
  std::string mine;
  for (int i = 1; i <= 4; ++i) mine += fmt::format(kViewItem, "N" + std::to_string(i), "L" + std::to_string(i));
  EXPECT_EQ(build_relgraph_view_block(db(), "me"), std::string(kViewMine) + mine + "\n");
  // A broken name lookup is a failure, not a skipped row: no block at all.
  sql("DROP TABLE rel_light_nodes");
  // Edge 9 is newer than the four edges shown, yet its failed lookup still drops the whole block.
  edge(9, "oc:me", "light:l1", "x', '', '', '");
  EXPECT_EQ(build_relgraph_view_block(db(), "me"), std::nullopt);
}

TEST_F(ViewBlocks, PastBlockNumbersOnlyDocumentsWithSummaries) {
  using namespace view_text;
  auto doc = [&](int sort, const std::string& title, const std::string& summary, const std::string& oc = "me") {
    sql(fmt::format("INSERT INTO oc_histories (user_id, title, summary, sort_order) VALUES ('{}', '{}', '{}', {})",
                    oc, title, summary, sort));
  };
  EXPECT_EQ(build_oc_history_block(db(), "me"), std::nullopt);
  // A summary of spaces counts as none, so a history holding only this document gives no block.
  doc(0, "t0", "   ");
  EXPECT_EQ(build_oc_history_block(db(), "me"), std::nullopt);
  // Document 2 has no summary and drops out. The padding around the titles and summaries must be
  // trimmed.
  for (int i = 1; i <= 7; ++i) doc(i, " t" + std::to_string(i) + " ", i == 2 ? "" : " s" + std::to_string(i) + " ");
  doc(0, "other", "x", "someone-else");
  std::string expected(kPastHeading);
  // Numbering runs over the documents shown, not over sort_order: document 3 follows document 1
  // directly and takes the second number.
  int k = 0;
  for (int i : {1, 3, 4, 5, 6, 7})
    expected += fmt::format(kPastItem, kPastNumbers[k++], "t" + std::to_string(i), "s" + std::to_string(i));
  EXPECT_EQ(build_oc_history_block(db(), "me"), expected + "\n");
}

TEST_F(ViewBlocks, PastBlockStopsAt399Characters) {
  using namespace view_text;
  sql("INSERT INTO oc_histories (user_id, title, summary, sort_order) VALUES ('me', 'T', '" + repeat("长", 500) +
      "', 0), ('me', 'U', 'short', 1)");
  auto block = build_oc_history_block(db(), "me");
  ASSERT_TRUE(block);
  // 399 characters plus the final newline. The count is in characters, not bytes; 长 alone takes
  // three bytes. The cut falls inside the first summary, so document U never appears.
  EXPECT_EQ(char_count(*block), 400u);
  EXPECT_TRUE(block->ends_with("长\n"));
  EXPECT_TRUE(block->starts_with(std::string(kPastHeading) + std::string(kPastNumbers[0]) + "T"));
}

}  // namespace
}  // namespace mirelo::test
