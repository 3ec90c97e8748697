/*
 * Seeds NPC profiles, relation states, NPC-to-NPC relations and pending entries, then checks the
 * filtering, order and defaults of the four list readers. Each test also adds rows of a second
 * owner, oc2, which must not show up in the results for oc.
 */
#include <gtest/gtest.h>

#include "base/json_write.h"
#include "db/npc.h"
#include "support/migrated_db.h"

namespace mirelo::test {
namespace {

class NpcReaders : public MigratedDb {
 protected:
  // The value of seen goes into the SQL unquoted, so a caller passes either NULL or a literal with
  // its own quotes.
  void npc(const std::string& id, const std::string& oc, const std::string& seen, int active = 1) {
    sql("INSERT INTO npc_profiles (id, user_id, npc_name, personality, role, last_seen_at, active) VALUES ('" + id +
        "', '" + oc + "', 'n-" + id + "', 'p', 'r', " + seen + ", " + std::to_string(active) + ")");
  }
};

TEST_F(NpcReaders, RecentActiveNpcsAtMostEightMostRecentFirstWithRelationDefaults) {
  // Ten dated NPCs against a limit of eight: a9 down to a2 fit, so index 7 is a2 and both a1 and
  // a0 are cut off.
  for (int i = 0; i < 10; ++i) npc("a" + std::to_string(i), "oc", "'2026-01-0" + std::to_string(i) + " 00:00:00'");
  npc("never", "oc", "NULL");
  // This one and the next carry the latest dates of all, so either would head the list if the
  // active or owner filter were dropped.
  npc("gone", "oc", "'2026-02-01 00:00:00'", 0);
  npc("other", "oc2", "'2026-02-01 00:00:00'");
  sql("INSERT INTO npc_rel_state (user_id, npc_id, affinity, tension, last_event) VALUES ('oc', 'a9', 80, 5, '吵架')");
  sql("INSERT INTO npc_rel_state (user_id, npc_id, affinity) VALUES ('oc2', 'a8', 1)");  // another OC's row

  auto list = list_recent_active_npcs(db(), "oc");
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 8u);
  EXPECT_EQ(write_json(to_json((*list)[0])),
            R"({"id":"a9","npc_name":"n-a9","personality":"p","role":"r","world_context":"","affinity":80,)"
            R"("tension":5,"last_event":"吵架","active":true})");
  // The only relation row for a8 belongs to oc2 with affinity 1. Getting 50 and an empty event
  // shows that the join matches the owner as well as the NPC.
  EXPECT_EQ((*list)[1].id, "a8");
  EXPECT_EQ((*list)[1].affinity, 50);
  EXPECT_EQ((*list)[1].last_event, "");
  EXPECT_EQ((*list)[7].id, "a2");

  // The never-seen NPC sorts last.
  sql("DELETE FROM npc_profiles WHERE id IN ('a0','a1','a2','a3')");
  // With a4 to a9 left, the list has seven entries and stays under the limit, so the undated NPC
  // is no longer cut off.
  list = list_recent_active_npcs(db(), "oc");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->back().id, "never");
}

TEST_F(NpcReaders, OcNpcsActiveFirstThenMostRecentlySeen) {
  npc("old", "oc", "'2026-01-01 00:00:00'");
  npc("new", "oc", "'2026-01-03 00:00:00'");
  npc("never", "oc", "NULL");
  npc("gone", "oc", "'2026-02-01 00:00:00'", 0);  // seen last, listed after every active one
  npc("other", "oc2", "'2026-02-01 00:00:00'");
  auto list = list_oc_npcs(db(), "oc");
  ASSERT_TRUE(list) << list.error();
  std::vector<std::string> ids;
  // The suffix lets one comparison check both the order and the active flag.
  for (const auto& n : *list) ids.push_back(n.id + (n.active ? "" : "(inactive)"));
  EXPECT_EQ(ids, (std::vector<std::string>{"new", "old", "never", "gone(inactive)"}));
  EXPECT_TRUE(list_oc_npcs(db(), "nobody").value().empty());
}

TEST_F(NpcReaders, NpcRelationsNeedBothProfiles) {
  npc("x", "oc", "NULL");
  npc("y", "oc", "NULL", 0);  // inactive: still listed
  // The second relation names an NPC without a profile and is dropped; the third belongs to
  // another owner.
  sql("INSERT INTO npc_npc_rel (user_id, npc_a_id, npc_b_id, relation) VALUES "
      "('oc', 'x', 'y', '同事'), ('oc', 'x', 'deleted', '旧友'), ('oc2', 'x', 'y', '别的')");
  auto rels = list_npc_npc_rels(db(), "oc");
  ASSERT_TRUE(rels) << rels.error();
  ASSERT_EQ(rels->size(), 1u);
  EXPECT_EQ(write_json(to_json(rels->front())),
            R"({"id":1,"npc_a_name":"n-x","npc_b_name":"n-y","npc_a_id":"x","npc_b_id":"y","relation":"同事"})");
}

TEST_F(NpcReaders, PendingNpcsUnpromotedMostMentionedFirst) {
  // Any promoted_to value, 'dismissed' as well as an NPC id, takes an entry off the list, even
  // with higher counts such as 5 and 4. Ids follow insertion, so the entry seen three times has id
  // 2.
  sql("INSERT INTO npc_pending (user_id, descriptor, appearance_count, promoted_to) VALUES "
      "('oc', '话多的同学', 1, NULL), ('oc', '店员', 3, NULL), ('oc', '邻居', 5, 'dismissed'), "
      "('oc', '老师', 4, 'npc-1'), ('oc2', '别人', 9, NULL)");
  auto pending = list_pending_npcs(db(), "oc");
  ASSERT_TRUE(pending) << pending.error();
  EXPECT_EQ(*pending, (std::vector<PendingNpcView>{{2, "店员", 3}, {1, "话多的同学", 1}}));
}

}  // namespace
}  // namespace mirelo::test
