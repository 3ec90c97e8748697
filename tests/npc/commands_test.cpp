/*
 * Runs the NPC commands through the dispatcher and compares both the reply and the rows left in
 * the database. NpcCommands supplies helpers that insert NPCs and pending entries by SQL, and
 * Converge adds a persona whose relationship list is the input for seeding. Commands act for the
 * OC named in the active_oc_id setting, so several tests change that setting midway to see what
 * another OC can read or alter. Failures are forced with SQLite triggers, after which the tests
 * check that nothing was half written.
 */
#include <gtest/gtest.h>

#include <fstream>

#include <fmt/core.h>

#include "db/npc.h"
#include "npc/fixture.h"
#include "support/log_capture.h"

namespace mirelo::test {
namespace {

#include "commands/npc/npc_texts.inc"

namespace fs = std::filesystem;

class NpcCommands : public NpcDispatchTest {
 protected:
  // `seen` is an SQL expression, so a time needs its own quotes and NULL is passed bare. No
  // npc_rel_state row is added, so affinity and tension in the listings come from defaults.
  void npc(const std::string& id, const std::string& name, const std::string& seen = "NULL", int active = 1,
           const std::string& oc = "default") {
    sql(fmt::format("INSERT INTO npc_profiles (id, user_id, npc_name, personality, role, last_seen_at, active) "
                    "VALUES ('{}', '{}', '{}', 'p', 'r', {}, {})",
                    id, oc, name, seen, active));
  }
  // An open pending entry seen `times` times; its id.
  int64_t pending(const std::string& descriptor, int times = 2, const std::string& oc = "default") {
    sql(fmt::format("INSERT INTO npc_pending (user_id, descriptor, appearance_count) VALUES ('{}', '{}', {})", oc,
                    descriptor, times));
    // The highest id is that of the row just inserted, as long as ids only grow. It is taken
    // across OCs, so it also works for an entry of another OC.
    return count("SELECT MAX(id) FROM npc_pending");
  }
  std::string promote(int64_t id, const std::string& name, const std::string& personality = "开朗",
                      const std::string& role = "同学") {
    return outcome("promote_pending_npc",
                   {{"pendingId", id}, {"name", name}, {"personality", personality}, {"role", role}});
  }
  // The form outcome() gives a refusal: "err " and the text as a quoted JSON string.
  std::string err(const std::string_view text) { return "err " + write_json(Json(std::string(text))); }
  std::vector<std::string> backups() const {
    std::vector<std::string> names;
    // Snapshots are written next to the database file and recognised by ".backup_" in their name.
    for (const auto& e : fs::directory_iterator(db().parent_path()))
      if (e.path().filename().string().find(".backup_") != std::string::npos) names.push_back(e.path().filename());
    return names;
  }
};

TEST_F(NpcCommands, ModeIsOneOfThreeExactlyAndDefaultsToSemiAuto) {
  EXPECT_EQ(outcome("get_npc_mode"), R"(ok "semi-auto")");
  // Case and trailing spaces count, so "Manual" and "manual " are refused although "manual" looks
  // close. The read after the loop shows that a refused value is not stored.
  for (const char* bad : {"Manual", "manual ", "", "auto"})
    EXPECT_EQ(outcome("set_npc_mode", {{"mode", bad}}), err(kBadModeText)) << bad;
  EXPECT_EQ(outcome("get_npc_mode"), R"(ok "semi-auto")");
  EXPECT_EQ(outcome("set_npc_mode", {{"mode", "full-auto"}}), "ok null");
  EXPECT_EQ(text("SELECT value FROM app_meta WHERE key = 'default:npc_generation_mode'"), "full-auto");
  set("default:npc_generation_mode", "weird");  // as the generic settings command may store it
  // Reading does not check the value: whatever is stored under the OC's key comes back unchanged.
  // The default applies only where nothing is stored, as for "other" below.
  EXPECT_EQ(outcome("get_npc_mode"), R"(ok "weird")");
  set("active_oc_id", "other");
  EXPECT_EQ(outcome("get_npc_mode"), R"(ok "semi-auto")");
}

TEST_F(NpcCommands, ListsAreOfTheActiveOcExceptTheContacts) {
  npc("a", "甲", "'2026-01-01 00:00:00'");
  npc("b", "乙", "'2026-01-02 00:00:00'", 0);
  npc("c", "丙", "'2026-01-03 00:00:00'", 1, "other");
  // The profile list keeps the inactive b but leaves out c of the other OC. Affinity 50 and
  // tension 0 appear without any npc_rel_state row.
  EXPECT_EQ(outcome("get_npc_profiles"),
            R"(ok [{"id":"a","npc_name":"甲","personality":"p","role":"r","world_context":"","affinity":50,)"
            R"("tension":0,"last_event":"","active":true},{"id":"b","npc_name":"乙","personality":"p","role":"r",)"
            R"("world_context":"","affinity":50,"tension":0,"last_event":"","active":false}])");
  auto contacts = call("list_npc_contacts");
  ASSERT_TRUE(contacts);
  // Contacts cross OCs but need an active NPC, so b is missing. The one seen last comes first: c
  // from 3 January, then a from 1 January.
  ASSERT_EQ(contacts->size(), 2u);
  EXPECT_EQ((*contacts)[0]["oc_id"], "other");
  EXPECT_EQ((*contacts)[1]["id"], "a");
}

TEST_F(NpcCommands, RelationsNeedTwoDifferentNpcsOfTheActiveOc) {
  npc("x", "甲");
  npc("y", "乙", "NULL", 0);
  npc("z", "丙", "NULL", 1, "other");
  auto add = [&](const char* a, const char* b, const char* rel) {
    return outcome("add_npc_npc_rel_cmd", {{"npcAId", a}, {"npcBId", b}, {"relation", rel}});
  };
  // Neither id exists, yet the refusal is the one for relating an NPC to itself.
  EXPECT_EQ(add("nobody", "nobody", "x"), err(kSelfRelationText));  // checked before ownership
  EXPECT_EQ(add("x", "z", "x"), err(kNotOwnNpcText));
  EXPECT_EQ(add("missing", "x", "x"), err(kNotOwnNpcText));
  EXPECT_EQ(add("y", "x", "同事"), "ok null");  // an inactive NPC may take part
  EXPECT_EQ(add("x", "y", "对手"), "ok null");  // the pair exists: unchanged
  // The pair was added as y, x and is listed as x, y. Adding it the other way round made no second
  // row and kept the first relation.
  EXPECT_EQ(outcome("get_npc_npc_rels_cmd"),
            R"(ok [{"id":1,"npc_a_name":"甲","npc_b_name":"乙","npc_a_id":"x","npc_b_id":"y","relation":"同事"}])");

  EXPECT_EQ(outcome("update_npc_npc_rel_cmd", {{"relId", 1}, {"relation", ""}}), "ok null");
  EXPECT_EQ(text("SELECT relation FROM npc_npc_rel"), "");
  set("active_oc_id", "other");
  // Under another OC, update and delete answer "ok null" but touch nothing. The count below still
  // finds the empty relation, so neither 别的 was written nor the row removed.
  EXPECT_EQ(outcome("update_npc_npc_rel_cmd", {{"relId", 1}, {"relation", "别的"}}), "ok null");
  EXPECT_EQ(outcome("delete_npc_npc_rel_cmd", {{"relId", 1}}), "ok null");
  EXPECT_EQ(count("SELECT COUNT(*) FROM npc_npc_rel WHERE relation = ''"), 1);
  set("active_oc_id", "default");
  EXPECT_EQ(outcome("delete_npc_npc_rel_cmd", {{"relId", 1}}), "ok null");
  EXPECT_EQ(count("SELECT COUNT(*) FROM npc_npc_rel"), 0);
}

TEST_F(NpcCommands, PromotionCreatesOrReusesAnNpcOnce) {
  npc("old", "小明", "NULL", 0);
  int64_t fresh = pending("戴眼镜的同学");
  int64_t same = pending("小明的同桌");
  int64_t foreign = pending("别人", 2, "other");
  // Seen once only, so it is missing from the pending list below, which shows entries seen twice.
  int64_t once = pending("只见过一次", 1);

  EXPECT_EQ(promote(fresh, " \u3000"), err(kBlankNameText));
  // An entry of another OC is refused with the same text as an id that does not exist.
  EXPECT_EQ(promote(foreign, "阿杰"), err(kNoPendingText));
  EXPECT_EQ(promote(999, "阿杰"), err(kNoPendingText));

  EXPECT_EQ(outcome("get_pending_npcs_cmd"),
            fmt::format(R"(ok [{{"id":{},"descriptor":"戴眼镜的同学","appearance_count":2}},)"
                        R"({{"id":{},"descriptor":"小明的同桌","appearance_count":2}}])",
                        fresh, same));
  (void)once;

  // A new NPC under the trimmed name, with its relation state.
  EXPECT_EQ(promote(fresh, "  阿杰 "), "ok null");
  std::string id = text("SELECT id FROM npc_profiles WHERE npc_name = '阿杰'").value_or("");
  // 36 characters is the length of a UUID written with hyphens.
  ASSERT_EQ(id.size(), 36u);
  EXPECT_EQ(text("SELECT promoted_to FROM npc_pending WHERE id = " + std::to_string(fresh)), id);
  // In SQL, joining NULL to a string gives NULL, so this match also proves that world_context is
  // stored as an empty string.
  EXPECT_EQ(text("SELECT personality || '/' || role || '/' || world_context || '/' || active FROM npc_profiles "
                 "WHERE id = '" + id + "'"),
            "开朗/同学//1");
  EXPECT_EQ(text("SELECT affinity || '/' || tension || '/' || last_event FROM npc_rel_state WHERE npc_id = '" + id +
                 "'"),
            "50/0/");
  // promoted_to is already set, so a second promotion is refused and cannot create another NPC.
  EXPECT_EQ(promote(fresh, "阿杰"), err(kPendingDoneText));

  // A name equal to an NPC's after normalisation points at that NPC and changes nothing else.
  EXPECT_EQ(promote(same, "「小明」。"), "ok null");
  // The quotation marks and the full stop are ignored when names are compared, so the entry points
  // at "old". That NPC stays inactive and gets no relation state; the two profiles are "old" and
  // 阿杰.
  EXPECT_EQ(text("SELECT promoted_to FROM npc_pending WHERE id = " + std::to_string(same)), "old");
  EXPECT_EQ(count("SELECT COUNT(*) FROM npc_profiles"), 2);
  EXPECT_EQ(count("SELECT active FROM npc_profiles WHERE id = 'old'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM npc_rel_state WHERE npc_id = 'old'"), 0);
  EXPECT_EQ(outcome("get_pending_npcs_cmd"), "ok []");

  // Dismissal overwrites any marker; a dismissed entry cannot be promoted.
  EXPECT_EQ(outcome("dismiss_pending_npc", {{"pendingId", same}}), "ok null");
  // The marker was "old" before. Dismissing replaces it with a fixed word that is no NPC id, and
  // any marker blocks a later promotion.
  EXPECT_EQ(text("SELECT promoted_to FROM npc_pending WHERE id = " + std::to_string(same)), "dismissed");
  EXPECT_EQ(promote(same, "新名字"), err(kPendingDoneText));
  // Dismissing another OC's entry also answers "ok null", but its promoted_to stays NULL.
  EXPECT_EQ(outcome("dismiss_pending_npc", {{"pendingId", foreign}}), "ok null");
  EXPECT_EQ(text("SELECT promoted_to IS NULL FROM npc_pending WHERE id = " + std::to_string(foreign)), "1");
}

TEST_F(NpcCommands, PromotionAppliesTheLimitAndRemovesThePictures) {
  set("default:npc_max_active", "2");  // read as 4
  // n1 to n4 fill the limit of four and were last seen on 1 to 4 January, so n1 is the first to
  // give way.
  for (int i = 1; i <= 4; ++i) npc(fmt::format("n{}", i), fmt::format("人{}", i), fmt::format("'2026-01-0{} 00:00:00'", i));
  sql("INSERT INTO rel_node_style (world_id, node_type, node_id, image_file) VALUES "
      "('w', 'npc', 'n1', 'n1.png'), ('w', 'npc', 'n2', 'n2.png')");
  fs::create_directories(db().parent_path() / "rel_images");
  for (const char* f : {"n1.png", "n2.png"}) std::ofstream(db().parent_path() / "rel_images" / f) << "png";

  EXPECT_EQ(promote(pending("新来的"), "新人"), "ok null");
  // The fifth active NPC pushes out n1, the one seen longest ago. It is only deactivated, but its
  // style row and picture file are deleted; n2 keeps both.
  EXPECT_EQ(text("SELECT group_concat(id) FROM npc_profiles WHERE active = 0"), "n1");
  EXPECT_EQ(count("SELECT COUNT(*) FROM npc_profiles WHERE active = 1"), 4);
  EXPECT_EQ(text("SELECT group_concat(node_id) FROM rel_node_style"), "n2");
  EXPECT_FALSE(fs::exists(db().parent_path() / "rel_images" / "n1.png"));
  EXPECT_TRUE(fs::exists(db().parent_path() / "rel_images" / "n2.png"));

  // A picture that cannot be removed is reported and the promotion still succeeds.
  sql("UPDATE rel_node_style SET image_file = '../x.png' WHERE node_id = 'n2'");
  // Capturing starts after the first promotion, so the single line expected below belongs to the
  // second one. That promotion retires n2, whose picture path leads out of the folder.
  LogCapture log;
  EXPECT_EQ(promote(pending("又一个"), "又一人"), "ok null");
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(log.lines()[0].is_error);
  EXPECT_TRUE(log.lines()[0].text.starts_with("[promote_pending_npc] ")) << log.lines()[0].text;
  EXPECT_NE(log.lines()[0].text.find("../x.png"), std::string::npos);
}

TEST_F(NpcCommands, AFailedProfileInsertLeavesTheEntryOpen) {
  int64_t id = pending("戴帽子的人");
  sql("CREATE TRIGGER refuse BEFORE INSERT ON npc_profiles BEGIN SELECT RAISE(ABORT, 'refused'); END");
  // The trigger's own message reaches the caller. The entry stays open and no relation state is
  // left without a profile, so the same entry can be promoted once the trigger is gone.
  EXPECT_EQ(promote(id, "帽子"), err("refused"));
  EXPECT_EQ(text("SELECT promoted_to IS NULL FROM npc_pending WHERE id = " + std::to_string(id)), "1");
  EXPECT_EQ(count("SELECT COUNT(*) FROM npc_rel_state"), 0);
  sql("DROP TRIGGER refuse");
  EXPECT_EQ(promote(id, "帽子"), "ok null");
  EXPECT_EQ(count("SELECT COUNT(*) FROM npc_profiles WHERE npc_name = '帽子'"), 1);
}

class Converge : public NpcCommands {
 protected:
  // Replaces the OC's persona, so there is one list at a time. The list is put into the SQL
  // between single quotes and must not contain any itself.
  void persona_list(const std::string& list) {
    sql("DELETE FROM oc_personas WHERE user_id = 'default'");
    exec(db(), fmt::format("INSERT INTO oc_personas (user_id, oc_name, core_personality, npc_relationships) VALUES ('default', 'Mio', 'calm', '{}')",
                           list));
  }
  // Gives "-" when no flag is stored, which tells "never set" apart from any stored value.
  std::string flag() { return text("SELECT value FROM app_meta WHERE key = 'default:npc_converged'").value_or("-"); }
};

TEST_F(Converge, NothingToSeedSetsTheFlagWithoutASnapshot) {
  for (const char* list : {"[]", "not json", R"([{"name":"  ","relationship":"r","personality":"p"}])"}) {
    // The flag of the previous round would make the command return early, so it is cleared before
    // each list.
    sql("DELETE FROM app_meta WHERE key = 'default:npc_converged'");
    persona_list(list);
    EXPECT_EQ(outcome("converge_npc_tracks"), "ok null") << list;
    EXPECT_EQ(flag(), "true");
  }
  EXPECT_TRUE(backups().empty());
  persona_list(R"([{"name":"阿杰","relationship":"朋友","personality":"p"}])");
  EXPECT_EQ(outcome("converge_npc_tracks"), "ok null");
  // The last round left the flag at "true", so this usable list is ignored.
  EXPECT_EQ(count("SELECT COUNT(*) FROM npc_profiles"), 0);  // once per OC
}

TEST_F(Converge, SeedsNewNamesOnceAfterOneSnapshot) {
  npc("known", "小明", "NULL", 0);
  // Four entries give two NPCs: the second 阿杰 repeats the first, and 小明。 equals the existing 小明
  // after normalisation, even though that NPC is inactive.
  persona_list(R"([{"name":" 阿杰 ","relationship":"大学室友","personality":" 话多 ","shared_experience":" 一起旅行 "},)"
               R"({"name":"阿杰","relationship":"又一次","personality":"p"},)"
               R"({"name":"小明。","relationship":"同学","personality":"p"},)"
               R"({"name":"小红","relationship":"邻居","personality":"安静","shared_experience":null}])");
  EXPECT_EQ(outcome("converge_npc_tracks"), "ok null");
  EXPECT_EQ(backups().size(), 1u);
  EXPECT_EQ(flag(), "true");
  // Sorting by rowid shows the order of insertion. The name is trimmed, the personality keeps its
  // spaces, the relationship becomes the role, and the first of two equal names wins.
  EXPECT_EQ(text("SELECT group_concat(npc_name || '/' || personality || '/' || role, ' ') FROM "
                 "(SELECT * FROM npc_profiles WHERE id != 'known' ORDER BY rowid)"),
            "阿杰/ 话多 /大学室友 小红/安静/邻居");
  // The shared experience is trimmed and becomes last_event. For 小红 it is null, which is stored as
  // an empty string, hence nothing after the bar.
  EXPECT_EQ(text("SELECT group_concat(last_event, '|') FROM (SELECT * FROM npc_rel_state ORDER BY id)"), "一起旅行|");
  EXPECT_EQ(text("SELECT event_summary || '/' || event_type FROM npc_memories"), "一起旅行/encounter");
  // The second run stops at the flag: no further snapshot, and still three profiles, the known one
  // and the two seeded.
  EXPECT_EQ(outcome("converge_npc_tracks"), "ok null");
  EXPECT_EQ(backups().size(), 1u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM npc_profiles"), 3);
}

TEST_F(Converge, AFailedSnapshotSeedsNothing) {
  persona_list(R"([{"name":"阿杰","relationship":"朋友","personality":"p"}])");
  // The copy's clean-up marks itself in the settings; a trigger that refuses that fails it.
  sql("CREATE TRIGGER refuse BEFORE INSERT ON app_meta WHEN NEW.key LIKE 'release_hygiene%' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  std::string e = error_text("converge_npc_tracks");
  // Filling the placeholder with nothing leaves the fixed part of the text, which must open the
  // error. The length check after it requires an actual reason to follow.
  EXPECT_TRUE(e.starts_with(fmt::format(fmt::runtime(kSnapshotFailedText), ""))) << e;
  EXPECT_GT(e.size(), fmt::format(fmt::runtime(kSnapshotFailedText), "").size());
  EXPECT_EQ(count("SELECT COUNT(*) FROM npc_profiles"), 0);
  // The trigger refuses only keys starting with release_hygiene, so it would have let this flag
  // through. Left unset, it allows a later call to try again.
  EXPECT_EQ(flag(), "-");
  // The unfinished copy must not stay behind, where it could be taken for a usable snapshot.
  EXPECT_TRUE(backups().empty());
}

}  // namespace
}  // namespace mirelo::test
