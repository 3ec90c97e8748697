/*
 * Exercises the rules that create a default NPC and keep an OC's active NPCs under a limit, using
 * a migrated database and real picture files. Creation writes a profile, a relation state and a
 * memory, then applies the limit. Applying the limit deactivates the NPC seen longest ago, deletes
 * its style rows and removes its picture from disk. Triggers that raise an error stand in for
 * database failures, and log captures pin what is reported. The last test reads model records and
 * needs no database.
 */
#include <gtest/gtest.h>

#include <fstream>

#include <fmt/core.h>

#include "db/meta.h"
#include "db/oc_registry.h"
#include "npc/rules.h"
#include "support/log_capture.h"
#include "support/migrated_db.h"

namespace mirelo::test {
namespace {

#include "npc/rules_texts.inc"

namespace fs = std::filesystem;

class NpcRules : public MigratedDb {
 protected:
  // NPCs are made only for a registered OC.
  NpcRules() { sql("INSERT INTO oc_registry (oc_id, display_name) VALUES ('oc', 'Mio')"); }

  // NPC i is last seen on January i, so n01 is the first to go and n must not pass 31. The ids
  // leave out the OC, so a second call in one test would repeat them.
  void npcs(int n, const std::string& oc = "oc") {
    for (int i = 1; i <= n; ++i)
      sql(fmt::format("INSERT INTO npc_profiles (id, user_id, npc_name, personality, role, last_seen_at) VALUES "
                      "('n{:02}', '{}', '人{}', 'p', 'r', '2026-01-{:02} 00:00:00')",
                      i, oc, i, i));
  }
  // Only the file's existence matters, not its content. The name must equal the image_file of the
  // style row for the rule to find it.
  fs::path image(const std::string& name) {
    fs::create_directories(data_dir() / "rel_images");
    fs::path p = data_dir() / "rel_images" / name;
    std::ofstream(p) << "png";
    return p;
  }
};

TEST_F(NpcRules, DefaultNpcWithItsStateAndMemoryAppliesTheLimit) {
  // Twelve is the limit when none is stored, so the new NPC is exactly one too many.
  npcs(12);
  sql("INSERT INTO rel_node_style (world_id, node_type, node_id, image_file) VALUES ('w', 'npc', 'n01', 'n01.png')");
  fs::path picture = image("n01.png");
  LogCapture log;
  create_default_npc(db(), "oc", "卖花的阿姨", "在花店门口遇见", "encounter");

  // The two slashes in a row show an empty world_context; the final 1 is the active flag.
  EXPECT_EQ(text("SELECT npc_name || '/' || personality || '/' || role || '/' || world_context || '/' || active FROM "
                 "npc_profiles WHERE npc_name = '卖花的阿姨'"),
            fmt::format("卖花的阿姨/{}/{}//1", kDefaultPersonality, kDefaultRole));
  EXPECT_EQ(text("SELECT affinity || '/' || tension || '/' || last_event FROM npc_rel_state"), "50/0/在花店门口遇见");
  EXPECT_EQ(text("SELECT event_summary || '/' || event_type FROM npc_memories"), "在花店门口遇见/encounter");
  // The 13th active NPC: the one seen longest ago goes, with its style row and picture.
  EXPECT_EQ(text("SELECT group_concat(id) FROM npc_profiles WHERE active = 0"), "n01");
  EXPECT_EQ(count("SELECT COUNT(*) FROM rel_node_style"), 0);
  EXPECT_FALSE(fs::exists(picture));
  // One line in all: creation is logged, the deactivation it causes is not.
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].text, "[npc] " + fmt::format(fmt::runtime(kDefaultCreatedLine), "卖花的阿姨"));
}

TEST_F(NpcRules, AnAiNameMakesNothing) {
  for (const char* name : {"as an ai 助手", "作为AI的人"}) {
    // A new capture for each name keeps the count of lines at one per attempt.
    LogCapture log;
    create_default_npc(db(), "oc", name, "e", "encounter");
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(log.lines()[0].is_error);
    EXPECT_EQ(log.lines()[0].text, "[npc] " + fmt::format(fmt::runtime(kBlacklistedLine), name));
  }
  // Counts cannot be negative, so a sum of zero proves that all three tables are empty.
  EXPECT_EQ(count("SELECT (SELECT COUNT(*) FROM npc_profiles) + (SELECT COUNT(*) FROM npc_rel_state) + "
                  "(SELECT COUNT(*) FROM npc_memories)"),
            0);
}

TEST_F(NpcRules, AnOcNoLongerRegisteredGetsNoDefaultNpc) {
  // Twelve existing NPCs fill the limit, so the count of inactive rows below would also reveal a
  // limit applied for the refused NPC.
  npcs(12, "ghost");
  LogCapture log;
  auto made = create_default_npc(db(), "ghost", "卖花的阿姨", "在花店门口遇见", "encounter");
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), kOcGoneError);
  EXPECT_EQ(count("SELECT (SELECT COUNT(*) FROM npc_profiles WHERE npc_name = '卖花的阿姨') + "
                  "(SELECT COUNT(*) FROM npc_rel_state) + (SELECT COUNT(*) FROM npc_memories) + "
                  "(SELECT COUNT(*) FROM npc_profiles WHERE active = 0)"),
            0);
  // The refusal travels in the return value alone.
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(NpcRules, AFailedProfileInsertStopsTheDefaultCreation) {
  // RAISE(ABORT) makes the insert fail with this message, which must come back unchanged as the
  // error.
  sql("CREATE TRIGGER refuse BEFORE INSERT ON npc_profiles BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto made = create_default_npc(db(), "oc", "路人", "擦肩而过", "encounter");
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "refused");
  EXPECT_EQ(count("SELECT (SELECT COUNT(*) FROM npc_rel_state) + (SELECT COUNT(*) FROM npc_memories)"), 0);
}

TEST_F(NpcRules, LimitEnforcementAndItsPictures) {
  // Six NPCs let the limits 5, 4 and 3 take n01, n02 and n03 in turn.
  npcs(6);
  sql("INSERT INTO rel_node_style (world_id, node_type, node_id, image_file) VALUES "
      "('w', 'npc', 'n01', 'gone.png'), ('w', 'npc', 'n02', ''), ('w', 'npc', 'n03', 'n03.png')");
  fs::path kept = image("n03.png");
  LogCapture log;
  enforce_npc_limit(db(), "oc", 5);  // n01's picture is not on disk: no line
  EXPECT_TRUE(log.lines().empty());
  enforce_npc_limit(db(), "oc", 5);  // at the limit: nothing
  EXPECT_EQ(count("SELECT COUNT(*) FROM npc_profiles WHERE active = 0"), 1);
  enforce_npc_limit(db(), "oc", 4);  // n02: style row without a picture
  // n03 is still active, so its picture and its style row stay.
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_EQ(text("SELECT group_concat(node_id) FROM rel_node_style"), "n03");

  // A failing deactivation is one line and no file is touched.
  sql("CREATE TRIGGER refuse BEFORE UPDATE ON npc_profiles BEGIN SELECT RAISE(ABORT, 'refused'); END");
  // This would take n03. Its file survives the refused update, so a picture must not be removed
  // before the database change has succeeded.
  enforce_npc_limit(db(), "oc", 3);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].text, "[npc] " + fmt::format(fmt::runtime(kEnforceFailedLine), "refused"));
  EXPECT_TRUE(fs::exists(kept));
}

TEST(NpcModelShapes, StrictRecords) {
  auto gen = read_json<NpcGen>(R"({"role":"店主","personality":"爽快","extra":1})");
  ASSERT_TRUE(gen) << gen.error();
  // The middle member is optional and empty when absent; the unknown "extra" is skipped. A missing
  // or mistyped required member fails the read.
  EXPECT_EQ(*gen, (NpcGen{"爽快", std::nullopt, "店主"}));
  EXPECT_FALSE(read_json<NpcGen>(R"({"personality":"爽快"})"));
  EXPECT_FALSE(read_json<NpcGen>(R"({"personality":"爽快","role":3})"));
  auto rels = read_json<std::vector<RelInfer>>(R"([{"npc_a":"甲","npc_b":"乙","relation":"同事"}])");
  ASSERT_TRUE(rels) << rels.error();
  EXPECT_EQ(rels->front(), (RelInfer{"甲", "乙", "同事"}));
  // One incomplete element fails the whole list; the good one before it is not returned.
  EXPECT_FALSE(read_json<std::vector<RelInfer>>(R"([{"npc_a":"甲","npc_b":"乙","relation":"x"},{"npc_a":"甲"}])"));
}

}  // namespace
}  // namespace mirelo::test
