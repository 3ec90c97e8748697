/*
 * Tests the functions that store and query NPCs directly against a migrated database. Rows are
 * often seeded with plain SQL and read back the same way, so a function is not judged by its own
 * counterpart. Seeding also lets a test fix the active flag and the last-seen time, which decide
 * the order of lists and who is deactivated. Rows of a second OC appear in many tests to show that
 * a call stays within its own OC. Name normalisation, limit parsing and seed lists are checked on
 * plain values.
 */
#include <gtest/gtest.h>

#include <fmt/core.h>

#include "base/json_write.h"
#include "db/meta.h"
#include "db/npc.h"
#include "support/migrated_db.h"

namespace mirelo::test {
namespace {

class NpcStore : public MigratedDb {
 protected:
  // seen goes into the statement as raw SQL, so a caller passes NULL or a time with its own single
  // quotes.
  void npc(const std::string& id, const std::string& oc, const std::string& name, const std::string& seen,
           int active = 1) {
    sql(fmt::format("INSERT INTO npc_profiles (id, user_id, npc_name, personality, role, last_seen_at, active) "
                    "VALUES ('{}', '{}', '{}', 'p', 'r', {}, {})",
                    id, oc, name, seen, active));
  }
  // Renders each row as descriptor:count:last event, for example "Tom:2:2", in id order.
  // group_concat over no rows is NULL, hence the fallback to an empty string.
  std::string pending_rows() const {
    return text("SELECT group_concat(descriptor || ':' || appearance_count || ':' || last_event_id, ' ') FROM "
                "(SELECT * FROM npc_pending ORDER BY id)")
        .value_or("");
  }
};

// The cases fit three steps: trim white space, strip punctuation, trim again. For "小明， 。" the stop
// goes, the space halts the stripping, and the last trim removes that space but leaves the comma.
// White space includes the ideographic and the no-break space.
TEST(NpcName, NormalisationStripsWhiteSpaceAndNamePunctuationAtTheEnds) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"  「小明」 ", "小明"},
      {"「 小明 」", "小明"},
      {"小明 ，", "小明"},
      {"小明， 。", "小明，"},  // the full stop goes, the space stops the stripping
      {"《小明》", "《小明》"},
      {"小明（同学）", "小明（同学）"},
      {"…小明—", "…小明—"},
      {"\u3000“阿杰”\u00a0", "阿杰"},
      {"‘Tom.’", "Tom"},
      {"！？：；、", ""},
      {" ，。 ! ", ""},
      {"A B", "A B"},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_npc_name(c.in), c.out) << c.in;
  // The first eight are the ends of the four ASCII punctuation ranges, which catches a bound that
  // is off by one.
  for (char32_t p : {U'!', U'/', U':', U'@', U'[', U'`', U'{', U'~', U'、', U'。', U'「', U'』', U'！', U'，', U'：', U'；',
                     U'？', U'‘', U'’', U'“', U'”'})
    EXPECT_TRUE(is_name_punct(p)) << int(p);
  // Title marks, round and square CJK brackets, the ellipsis and the dash can belong to a name, so
  // they are not stripped. The ideographic space counts as white space, not punctuation.
  for (char32_t c : {U'a', U'0', U' ', U'《', U'（', U'【', U'…', U'—', U'．', U'＃', U'\u3000'})
    EXPECT_FALSE(is_name_punct(c)) << int(c);
}

TEST_F(NpcStore, FindByNameGoesThroughTheNormalisedName) {
  // Inactive on purpose: the lookup must find it all the same.
  npc("n1", "oc", "小明", "NULL", 0);
  // The helper stores the name as given. A search for it is normalised to "小红", which differs from
  // the stored text.
  npc("n2", "oc", "小红。", "NULL");
  npc("n3", "oc2", "阿杰", "NULL");
  auto found = find_npc_by_name(db(), "oc", "「小明」。");
  ASSERT_TRUE(found) << found.error();
  ASSERT_TRUE(*found);
  EXPECT_EQ(**found, (NpcProfile{"n1", "oc", "小明", "p", "r", "", false}));
  EXPECT_FALSE(find_npc_by_name(db(), "oc", "小红。").value());  // stored with the stop: never found
  EXPECT_FALSE(find_npc_by_name(db(), "oc", "阿杰").value());     // another OC's
  EXPECT_FALSE(find_npc_by_name("/nonexistent/x.db", "oc", " 。").value());  // empty: no database touched
  EXPECT_TRUE(npc_exists_for_oc(db(), "oc", "n1").value());
  EXPECT_FALSE(npc_exists_for_oc(db(), "oc", "n3").value());
}

TEST_F(NpcStore, InsertIgnoresAnExistingIdAndTouchKeepsTheActiveFlag) {
  ASSERT_TRUE(insert_npc_profile(db(), NpcProfile{"x", "oc", "甲", "p1", "r1", "w", true}));
  // An existing id is no error: the call succeeds and the first row keeps its values.
  ASSERT_TRUE(insert_npc_profile(db(), NpcProfile{"x", "oc", "乙", "p2", "r2", "", true}));
  EXPECT_EQ(text("SELECT npc_name || world_context || active || (last_seen_at IS NOT NULL) FROM npc_profiles"),
            "甲w11");
  // An old time makes the update visible, and the cleared flag shows whether touching would revive
  // the NPC.
  sql("UPDATE npc_profiles SET active = 0, last_seen_at = '2000-01-01 00:00:00'");
  ASSERT_TRUE(touch_npc_last_seen(db(), "x"));
  // "01" reads as still inactive and seen after 2001; times are compared as text.
  EXPECT_EQ(text("SELECT active || (last_seen_at > '2001') FROM npc_profiles"), "01");
}

TEST_F(NpcStore, RelationStateStartsAt50And0AndStaysWithin0To100) {
  auto state = [&] {
    return text("SELECT affinity || '/' || tension || '/' || last_event FROM npc_rel_state WHERE npc_id = 'a'");
  };
  // The first bump creates the row from 50 and 0: 50 + 10 is 60, and 0 - 5 is held at 0.
  ASSERT_TRUE(bump_npc_rel_state(db(), "oc", "a", 10, -5, "初遇"));
  EXPECT_EQ(state(), "60/0/初遇");
  sql("UPDATE npc_rel_state SET affinity = 95, tension = 10, updated_at = '2000-01-01 00:00:00'");
  // 95 + 10 is held at 100 and 10 - 15 at 0.
  ASSERT_TRUE(bump_npc_rel_state(db(), "oc", "a", 10, -15, "和好"));
  EXPECT_EQ(state(), "100/0/和好");
  // Zero changes are still an update: an empty event replaces the old one instead of keeping it.
  ASSERT_TRUE(bump_npc_rel_state(db(), "oc", "a", 0, 0, ""));
  EXPECT_EQ(state(), "100/0/");
  EXPECT_EQ(count("SELECT COUNT(*) FROM npc_rel_state WHERE updated_at > '2001'"), 1);
  ASSERT_TRUE(bump_npc_rel_state(db(), "oc", "a", -500, 500, "x"));
  EXPECT_EQ(state(), "0/100/x");
  ASSERT_TRUE(insert_npc_memory(db(), "oc", "a", "一起吃饭", "encounter"));
  EXPECT_EQ(text("SELECT user_id || npc_id || event_summary || event_type FROM npc_memories"), "oca一起吃饭encounter");
}

// Numbers are held within 4 to 20, and text that is not a number gives 12. The largest 64-bit
// value still parses and becomes 20; one more overflows and counts as unreadable, so it gives 12.
// Spaces, a minus sign and an exponent are unreadable too.
TEST_F(NpcStore, MaxActiveReadsOnePlusAndDigitsThenClamps) {
  struct Case {
    const char* value;
    uint32_t limit;
  } cases[] = {{"3", 4},   {"2", 4},   {"25", 20},  {"100", 20}, {"+8", 8},  {"8", 8},     {" 8", 12},
               {"8 ", 12}, {"-1", 12}, {"", 12},    {"+", 12},   {"abc", 12}, {"1e1", 12},
               {"18446744073709551615", 20},        {"18446744073709551616", 12}};
  for (const Case& c : cases) EXPECT_EQ(parse_npc_max_active(c.value), c.limit) << '"' << c.value << '"';
  EXPECT_EQ(get_npc_max_active(db(), "oc").value(), 12u);
  // The limit is kept under a key per OC, so "other" still gets the default.
  ASSERT_TRUE(set_meta(db(), oc_meta_key("oc", "npc_max_active"), "+5"));
  EXPECT_EQ(get_npc_max_active(db(), "oc").value(), 5u);
  EXPECT_EQ(get_npc_max_active(db(), "other").value(), 12u);
}

TEST_F(NpcStore, ListsJoinTheRelationStateAndOrderByActiveAndLastSeen) {
  npc("old", "oc", "旧", "'2026-01-01 00:00:00'");
  npc("new", "oc", "新", "'2026-01-03 00:00:00'");
  // Seen last of all but inactive, so it must sort behind both active NPCs of its OC.
  npc("gone", "oc", "走", "'2026-02-01 00:00:00'", 0);
  npc("far", "oc2", "远", "'2026-01-02 00:00:00'");
  npc("lost", "oc3", "失", "'2026-01-04 00:00:00'");
  // oc3 is left unregistered and oc2 has no world, so the joins must keep NPCs whose partner rows
  // are absent.
  sql("INSERT INTO oc_registry (oc_id, display_name, world_id) VALUES ('oc', 'Mio', 'w1'), ('oc2', 'Ren', NULL)");
  sql("INSERT INTO worlds (world_id, name) VALUES ('w1', '海边')");
  // Only "new" has a relation state; the others are shown with the starting values 50, 0 and an
  // empty event.
  sql("INSERT INTO npc_rel_state (user_id, npc_id, affinity, tension, last_event) VALUES ('oc', 'new', 70, 3, '聊天')");

  auto list = list_oc_npcs(db(), "oc");
  ASSERT_TRUE(list) << list.error();
  std::vector<std::string> ids;
  for (const auto& v : *list) ids.push_back(v.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"new", "old", "gone"}));
  EXPECT_EQ(write_json(to_json(list->front())),
            R"({"id":"new","npc_name":"新","personality":"p","role":"r","world_context":"","affinity":70,)"
            R"("tension":3,"last_event":"聊天","active":true})");

  auto contacts = list_npc_contacts_all(db());
  ASSERT_TRUE(contacts) << contacts.error();
  // Four of five: contacts span the OCs but leave out inactive NPCs. The newest come first: lost,
  // new, far, old.
  ASSERT_EQ(contacts->size(), 4u);
  EXPECT_EQ(write_json(to_json((*contacts)[0])),
            R"({"id":"lost","npc_name":"失","personality":"p","role":"r","world_context":"","affinity":50,)"
            R"("tension":0,"last_event":"","active":true,"oc_id":"oc3","oc_name":"","world_id":null,)"
            R"("world_name":null})");
  EXPECT_EQ((*contacts)[1].world_name, "海边");
  EXPECT_EQ((*contacts)[2].oc_name, "Ren");
  EXPECT_EQ((*contacts)[2].world_id, std::nullopt);
}

TEST_F(NpcStore, DeactivationTakesTheLeastRecentlySeenAboveTheLimit) {
  for (int i = 1; i <= 13; ++i) npc(fmt::format("n{:02}", i), "oc", fmt::format("人{}", i), fmt::format("'2026-01-{:02} 00:00:00'", i + 1));
  // Older than every NPC of "oc", so it would be the first taken if the query forgot the OC.
  npc("other", "oc2", "别人", "'2000-01-01 00:00:00'");
  sql("INSERT INTO rel_node_style (world_id, node_type, node_id, image_file) VALUES "
      "('w1', 'npc', 'n01', 'a.png'), ('w2', 'npc', 'n01', 'b.png'), ('w1', 'npc', 'n02', ''), ('w1', 'npc', 'n03', 'c.png')");

  // Thirteen active at a limit of thirteen: nothing changes and the style rows stay.
  EXPECT_TRUE(deactivate_excess_npcs(db(), "oc", 13).value().empty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM rel_node_style"), 4);

  // One above the limit takes n01. Its style rows go in both worlds, though only one picture name
  // is returned.
  auto files = deactivate_excess_npcs(db(), "oc", 12);
  ASSERT_TRUE(files) << files.error();
  EXPECT_EQ(files->size(), 1u);  // one of n01's two pictures
  EXPECT_EQ(text("SELECT group_concat(id) FROM npc_profiles WHERE active = 0"), "n01");
  EXPECT_EQ(count("SELECT COUNT(*) FROM rel_node_style WHERE node_id = 'n01'"), 0);

  // A style row without a picture goes, and no name comes back for it.
  files = deactivate_excess_npcs(db(), "oc", 11);
  ASSERT_TRUE(files);
  EXPECT_TRUE(files->empty());
  // Three rows went with n01 and n02, leaving n03's.
  EXPECT_EQ(count("SELECT COUNT(*) FROM rel_node_style"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM npc_profiles WHERE user_id = 'oc2' AND active = 1"), 1);

  // Equal times: the earlier row goes first.
  sql("UPDATE npc_profiles SET last_seen_at = '2026-05-01 00:00:00'");
  // Eleven are active with equal times, so n03 is next by row order, which its picture name
  // confirms.
  EXPECT_EQ(deactivate_excess_npcs(db(), "oc", 10).value(), std::vector<std::string>{"c.png"});
}

// A match raises the count and the last event of the open row and keeps its first descriptor, so
// "同学" after "话多的同学" gives "话多的同学:2:2". A miss opens a second row, as in "abc:1:1 a_c:1:2".
// Pattern characters and the backslash stand for themselves.
TEST_F(NpcStore, PendingMatchesByLiteralContainmentBothWays) {
  struct Case {
    const char* descriptor;  // the open row
    const char* name;        // recorded next
    bool matches;
  } cases[] = {
      {"话多的同学", "同学", true},   // the descriptor contains the name
      {"同学", "话多的同学", true},   // the name contains the descriptor
      {"abc", "a_c", false},          // "_" is no wildcard
      {"a_c", "xabcx", false},        // nor in the stored descriptor
      {"a_c", "xa_cx", true},
      {"50 岁的人", "5%", false},     // "%" neither
      {"5%的人", "5%", true},
      {"a\\b", "a\\b", true},
      {"Tom", "tom", true},           // ASCII letters are case-blind
      {"ｔｏｍ", "ＴＯＭ", false},     // full-width ones are not
  };
  for (const Case& c : cases) {
    // An open row left from the case before could match too, so each case starts empty.
    sql("DELETE FROM npc_pending");
    ASSERT_TRUE(record_pending_npc(db(), "oc", c.descriptor, 1));
    ASSERT_TRUE(record_pending_npc(db(), "oc", c.name, 2));
    std::string expect = c.matches ? fmt::format("{}:2:2", c.descriptor)
                                   : fmt::format("{}:1:1 {}:1:2", c.descriptor, c.name);
    EXPECT_EQ(pending_rows(), expect) << c.descriptor << " / " << c.name;
  }
}

TEST_F(NpcStore, PendingListsDismissalAndPromotionMarkers) {
  ASSERT_TRUE(record_pending_npc(db(), "oc", "店员", 1));
  ASSERT_TRUE(record_pending_npc(db(), "oc", "邻居", 2));
  ASSERT_TRUE(record_pending_npc(db(), "oc", "邻居", 3));
  ASSERT_TRUE(record_pending_npc(db(), "oc2", "邻居", 4));
  // The higher count comes first; further down, equal counts are listed by id.
  EXPECT_EQ(list_pending_npcs(db(), "oc").value(), (std::vector<PendingNpcView>{{2, "邻居", 2}, {1, "店员", 1}}));
  // Two sightings make a row promotable, one does not.
  EXPECT_EQ(list_promotable_npcs(db(), "oc").value(), (std::vector<PendingNpcView>{{2, "邻居", 2}}));

  // Promotion runs on a connection the caller has opened, unlike the calls that take a path. Its
  // result tells whether a row was marked.
  auto conn = open_db(db()).value();
  EXPECT_TRUE(mark_pending_promoted(conn, "oc", 2, "npc-1").value());
  EXPECT_FALSE(mark_pending_promoted(conn, "oc", 2, "npc-2").value());  // once only
  EXPECT_FALSE(mark_pending_promoted(conn, "oc2", 1, "npc-3").value());  // not that OC's
  ASSERT_TRUE(mark_pending_dismissed(db(), "oc", 2));  // over the promotion
  EXPECT_EQ(text("SELECT promoted_to FROM npc_pending WHERE id = 2"), "dismissed");
  // A closed row still exists for this check, but only for its own OC.
  EXPECT_TRUE(pending_npc_exists(db(), "oc", 2).value());
  EXPECT_FALSE(pending_npc_exists(db(), "oc2", 2).value());

  // A closed row never matches again.
  ASSERT_TRUE(record_pending_npc(db(), "oc", "邻居", 5));
  // The closed row 2 is passed over and a new row starts at one. Its id is 4 because oc2 took 3.
  EXPECT_EQ(list_pending_npcs(db(), "oc").value(), (std::vector<PendingNpcView>{{1, "店员", 1}, {4, "邻居", 1}}));
}

TEST_F(NpcStore, RelationPairsAreStoredOnceSmallerIdFirst) {
  npc("b", "oc", "乙", "NULL");
  npc("ab", "oc", "甲", "NULL", 0);
  // Ids are compared as text, so "ab" comes before "b" and the arguments are swapped before
  // storing.
  ASSERT_TRUE(insert_npc_npc_rel(db(), "oc", "b", "ab", "同事", "一起加班"));
  // The same pair the other way round: the call succeeds, but the first relation stays.
  ASSERT_TRUE(insert_npc_npc_rel(db(), "oc", "ab", "b", "对手", ""));
  ASSERT_TRUE(insert_npc_npc_rel(db(), "oc", "a", "ab", "前缀", ""));  // "a" is a prefix of "ab": it goes first
  EXPECT_EQ(text("SELECT group_concat(npc_a_id || '-' || npc_b_id || ':' || relation || ':' || source_event, ' ') "
                 "FROM npc_npc_rel"),
            "ab-b:同事:一起加班 a-ab:前缀:");
  // Listed only with both profiles; the inactive one counts.
  EXPECT_EQ(list_npc_npc_rels(db(), "oc").value(), (std::vector<NpcNpcRelView>{{1, "甲", "乙", "ab", "b", "同事"}}));

  // Another OC's id is no error; the call succeeds and changes nothing.
  ASSERT_TRUE(update_npc_npc_rel(db(), "oc2", 1, "别的"));
  ASSERT_TRUE(delete_npc_npc_rel(db(), "oc2", 1));
  EXPECT_EQ(text("SELECT relation FROM npc_npc_rel WHERE id = 1"), "同事");
  ASSERT_TRUE(update_npc_npc_rel(db(), "oc", 1, "朋友"));
  EXPECT_EQ(text("SELECT relation FROM npc_npc_rel WHERE id = 1"), "朋友");
  ASSERT_TRUE(delete_npc_npc_rel(db(), "oc", 1));
  EXPECT_EQ(count("SELECT COUNT(*) FROM npc_npc_rel"), 1);
}

TEST(SeedNpcs, TheListReadsWholeOrNotAtAll) {
  // A malformed list and an empty one look the same to the caller.
  EXPECT_TRUE(read_seed_npcs("[]").empty());
  EXPECT_TRUE(read_seed_npcs("not json").empty());
  EXPECT_TRUE(read_seed_npcs(R"([{"name":"a","relationship":"r"}])").empty());  // personality missing
  // A repeated member is refused, not settled by taking the last.
  EXPECT_TRUE(read_seed_npcs(R"([{"name":"a","name":"b","relationship":"r","personality":"p"}])").empty());
  // Unknown members are skipped, and null for the optional member equals leaving it out.
  auto list = read_seed_npcs(R"([{"name":"a","relationship":"r","personality":"p","x":1},)"
                              R"({"name":"b","relationship":"r","personality":"p","shared_experience":null}])");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "a");
  EXPECT_EQ(list[1].shared_experience, std::nullopt);
}

}  // namespace
}  // namespace mirelo::test
