/*
 * Follows the deletion of an OC through the database, the picture files, the events and the quip
 * refresh. purge_oc removes the data and returns the id of the OC it made active instead, if there
 * is one; delete_oc answers null, and on such a change also sends events and starts the new OC's
 * refresh in the background. The tests place near misses beside the data that must go: similar
 * keys, a neighbour in the same world, files nobody refers to. A refused or failed delete must
 * leave the OC whole.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

#include "commands/persona/delete.h"
#include "db/meta.h"
#include "emotion_vat.h"
#include "fixture.h"
#include "memory/fixture.h"
#include "quip_refresh.h"
#include "support/log_capture.h"

namespace mirelo::test {
namespace {

class DeleteOc : public PersonaDb {
 protected:
  // One row in every per-OC table, filling each required column without default.
  void fill_per_oc_tables(const std::string& oc) {
    auto conn = open_db(db()).value();
    for (const char* table : kPerOcTables) {
      // Creating the OC has already written these two rows, so another insert could clash with
      // them.
      if (std::string_view(table) == "oc_personas" || std::string_view(table) == "emotion_state") continue;
      auto info = conn.prepare(std::string("PRAGMA table_info(") + table + ")").value();
      std::string cols = "user_id", vals = "'" + oc + "'";
      while (info.step().value()) {
        std::string name = info.column_text(1), type = info.column_text(2);
        bool notnull = info.column_int64(3) != 0, has_default = !info.column_is_null(4), pk = info.column_int64(5) != 0;
        // Leaves out what SQLite can fill by itself: an integer key, a column that may be NULL and
        // one with a default. user_id is already in the list.
        if (name == "user_id" || (pk && type == "INTEGER") || !(notnull || pk) || has_default) continue;
        cols += "," + name;
        // A text value joins the first 8 characters of the OC's id with the first 8 of the column
        // name, so rows of two OCs differ even where a text column is a key.
        vals += type == "INTEGER" ? std::string(",1") : type == "BLOB" ? std::string(",x'00'") : ",'" + oc.substr(0, 8) + name.substr(0, 8) + "'";
      }
      std::string insert = std::string("INSERT INTO ") + table + " (" + cols + ") VALUES (" + vals + ")";
      auto done = conn.exec(insert);
      // ASSERT_TRUE only leaves this helper; the test that called it goes on, though marked as
      // failed.
      ASSERT_TRUE(done) << insert << ": " << done.error();
    }
  }
  int64_t per_oc_rows(const std::string& oc) {
    int64_t n = 0;
    for (const char* table : kPerOcTables)
      n += count(std::string("SELECT COUNT(*) FROM ") + table + " WHERE user_id = '" + oc + "'");
    return n;
  }
  void touch_file(const std::filesystem::path& p) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << "x";
  }
  RecordingEventSink events;
  Runtime runtime{RuntimeOptions{1, 2}};
};

TEST_F(DeleteOc, RemovesEverythingOfTheOcAndNothingOfOthers) {
  std::string a = make_oc("A");
  std::string w = world_of(a);
  std::string b = make_oc("B", w);
  set_active(b);
  fill_per_oc_tables(a);
  fill_per_oc_tables(b);
  // SQLite's LIKE ignores the case of ASCII letters, so a key with the id in upper case would be
  // lost if the delete matched keys that way.
  std::string upper_a = a;
  for (auto& ch : upper_a) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // Only keys that begin with exactly the id and a colon belong to the OC. "-twin" continues the
  // id differently, and "group:" puts something in front of it.
  sql("INSERT INTO app_meta (key, value) VALUES ('" + a + ":first_met_at', 'x'), ('" + a + ":onboarding_stage', '0'), "
      "('" + a + "-twin:k', 'keep'), ('" + upper_a + ":k', 'keep'), ('group:" + a + ":k', 'keep'), "
      "('" + b + ":first_met_at', 'keep')");
  sql("INSERT INTO npc_profiles (id, user_id, npc_name, personality, role) VALUES ('npcA', '" + a + "', 'n', 'p', 'r'), "
      "('npcB', '" + b + "', 'n', 'p', 'r')");
  // e1 and e2 touch the OC or her NPC and must go; e3 must too, although it lies in another world.
  // e4 concerns only the other OC. e5 carries the deleted OC's id under the type "npc" and stays,
  // so type and id have to match together.
  sql("INSERT INTO rel_edges (edge_id, world_id, src_type, src_id, dst_type, dst_id) VALUES "
      "('e1', '" + w + "', 'oc', '" + a + "', 'light', 'l1'), ('e2', '" + w + "', 'light', 'l1', 'npc', 'npcA'), "
      "('e3', 'other', 'npc', 'npcA', 'oc', '" + b + "'), ('e4', '" + w + "', 'oc', '" + b + "', 'npc', 'npcB'), "
      "('e5', '" + w + "', 'npc', '" + a + "', 'light', 'l1')");
  sql("INSERT INTO rel_light_nodes (node_id, world_id, name) VALUES ('l1', '" + w + "', 'light')");
  sql("INSERT INTO maps (map_id, world_id) VALUES ('m', '" + w + "')");
  sql("INSERT INTO map_pins (pin_id, map_id, cell_x, cell_y, name, oc_id) VALUES ('pa', 'm', 0, 0, 'a', '" + a +
      "'), ('pb', 'm', 1, 1, 'b', '" + b + "')");
  sql("INSERT INTO groups (group_id, name) VALUES ('g', 'G')");
  sql("INSERT INTO group_members (group_id, member_type, member_id) VALUES ('g', 'oc', '" + a + "'), ('g', 'oc', '" +
      b + "'), ('g', 'user', 'me')");
  // Taken after the last insert, so it is the exact number that must survive.
  int64_t b_rows = per_oc_rows(b);

  ASSERT_EQ(delete_oc(db(), events, runtime, a).value(), Json(nullptr));
  EXPECT_EQ(per_oc_rows(a), 0);
  EXPECT_EQ(per_oc_rows(b), b_rows);
  EXPECT_EQ(count("SELECT COUNT(*) FROM oc_registry WHERE oc_id = '" + a + "'"), 0);
  // Here the case-blind LIKE helps: it finds the upper-case key as well. Upper-case letters sort
  // before lower-case ones, and "group:" comes after any hexadecimal digit.
  EXPECT_EQ(query_column(db(), "SELECT key FROM app_meta WHERE key LIKE '%" + a.substr(0, 8) + "%' ORDER BY key"),
            (std::vector<std::string>{upper_a + ":k", a + "-twin:k", "group:" + a + ":k"}));
  EXPECT_EQ(text("SELECT value FROM app_meta WHERE key = '" + upper_a + ":k'"), "keep");
  EXPECT_EQ(text("SELECT value FROM app_meta WHERE key = '" + b + ":first_met_at'"), "keep");
  EXPECT_EQ(query_column(db(), "SELECT edge_id FROM rel_edges ORDER BY edge_id"),
            (std::vector<std::string>{"e4", "e5"}));
  // The pin stays on the map and only loses its OC. COALESCE is needed because joining a NULL
  // would make the whole text NULL.
  EXPECT_EQ(query_column(db(), "SELECT pin_id || '=' || COALESCE(oc_id, 'null') FROM map_pins ORDER BY pin_id"),
            (std::vector<std::string>{"pa=null", "pb=" + b}));
  EXPECT_EQ(query_column(db(), "SELECT member_id FROM group_members ORDER BY member_id"),
            (std::vector<std::string>{b, "me"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM groups"), 1);
  // The shared world and its graph and map stay.
  EXPECT_EQ(count("SELECT COUNT(*) FROM worlds WHERE world_id = '" + w + "'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM rel_light_nodes"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM maps"), 1);
  EXPECT_EQ(get_active_oc_id(db()), b);
  // She wasn't active, so nobody has to be told of a change.
  EXPECT_TRUE(events.events().empty());
}

TEST_F(DeleteOc, DeletingTheActiveOcActivatesTheFirstCreated) {
  std::string x = make_oc("X"), y = make_oc("Y"), z = make_oc("Z");
  // The times are set by hand, since three creates within a second could carry equal ones and
  // leave the first undecided.
  sql("UPDATE oc_registry SET created_at = '2024-01-01 00:00:01' WHERE oc_id = '" + x + "'");
  sql("UPDATE oc_registry SET created_at = '2024-01-01 00:00:02' WHERE oc_id = '" + y + "'");
  sql("UPDATE oc_registry SET created_at = '2024-01-01 00:00:03' WHERE oc_id = '" + z + "'");
  // Scores unlike those of a new OC, so that the event below can be recognised as X's.
  sql("UPDATE emotion_state SET v_score = 90, a_score = 10, mood_score = 80 WHERE user_id = '" + x + "'");
  set_active(y);
  ASSERT_EQ(purge_oc(db(), y).value(), std::optional<std::string>(x));
  EXPECT_EQ(get_active_oc_id(db()), x);
  // Being made active stamps the time; Z, who was passed over, has none.
  EXPECT_TRUE(text("SELECT last_active_at FROM oc_registry WHERE oc_id = '" + x + "'"));
  EXPECT_FALSE(text("SELECT last_active_at FROM oc_registry WHERE oc_id = '" + z + "'"));

  set_active(z);
  // The new active OC's pool is fresh: her refresh, started in the background, stops at once.
  sql("INSERT INTO app_meta (key, value) VALUES ('" + x + ":last_quip_refresh_at', '" +
      std::to_string(unix_now_secs()) + "')");
  ASSERT_EQ(delete_oc(db(), events, runtime, z).value(), Json(nullptr));
  EXPECT_EQ(get_active_oc_id(db()), x);
  auto got = events.events();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].name, "emotion-changed");
  // The update above changed the scores but not the stored current_mood, so the expected mood is
  // worked out from 90, 10 and 80. The emotion event comes before the one that announces the new
  // OC.
  EXPECT_EQ(got[0].payload["mood"], classify_mood(90, 10, 80).mood);
  EXPECT_EQ(got[0].payload["v"], 90.0);
  EXPECT_EQ(got[1].name, "active-oc-changed");
  EXPECT_EQ(got[1].payload, Json(nullptr));
}

// The delete answers once the OC is gone and the new one is active: her quip
// refresh (minutes of model calls) runs afterwards in the background, as after a
// switch. The model here holds every answer back until the test lets it go.
TEST(DeleteActiveOc, AnswersBeforeTheNewActiveOcsQuipRefresh) {
  using namespace std::chrono_literals;
  MemoryEnv env;
  set_spawned_quip_refresh_pause(1ms);
  // The pause is a setting outside this test, so the destructor puts it back even when a failed
  // ASSERT leaves early.
  struct PauseBack {
    ~PauseBack() { set_spawned_quip_refresh_pause(QuipRefreshOptions{}.pause); }
  } pause_back;
  const auto make = [&](const char* name) {
    return create_oc(env.db(), CreateOcArgs{name, "calm", "", "", std::nullopt}).value().get<std::string>();
  };
  const std::string kept = make("Kept"), gone = make("Gone");
  env.set("active_oc_id", gone);
  // With the cursor on the last group the refresh needs a single model call, which the count at
  // the end relies on.
  env.set(oc_meta_key(kept, "quip_refresh_cursor"), std::to_string(kQuipGroups - 1));  // one group left to write

  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  std::atomic<int> answered{0};
  env.server.set_responder("/chat", [&](const RecordedRequest&) {
    // The wait has an end: a delete that waits for the model then fails the check on answered
    // after 20 seconds instead of hanging for good.
    released.wait_for(20s);
    ++answered;
    return says(R"(["a","b","c"])");
  });
  RecordingEventSink events;
  ASSERT_EQ(delete_oc(env.db(), events, env.runtime, gone).value(), Json(nullptr));
  EXPECT_EQ(answered.load(), 0) << "the delete waited on the model";
  EXPECT_EQ(get_active_oc_id(env.db()), kept);
  EXPECT_EQ(env.count("SELECT COUNT(*) FROM oc_registry WHERE oc_id = '" + gone + "'"), 0);
  ASSERT_EQ(events.events_named("active-oc-changed").size(), 1u);

  // Let go, the refresh writes the group and ends.
  release.set_value();
  // Polls for at most 2000 × 10 ms = 20 seconds, since the refresh runs on another thread and
  // tells its end only through this key.
  for (int i = 0; i < 2000 && env.meta(oc_meta_key(kept, "quip_refresh_in_progress")) != "false"; ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(env.meta(oc_meta_key(kept, "quip_refresh_in_progress")), "false");
  EXPECT_EQ(answered.load(), 1);
  EXPECT_EQ(query_column(env.db(), "SELECT content FROM quip_pool WHERE user_id = '" + kept +
                                       "' AND scene_tag = 'late_night' AND mood = 'grumpy' ORDER BY id"),
            (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(DeleteOc, AnInactiveOcIsDeletedWhileAnotherWriterCommits) {
  const std::string a = make_oc("甲");
  const std::string b = make_oc("乙");
  set_active(a);
  auto r = while_another_writer_commits(db(), [&] { return purge_oc(db(), b); });
  ASSERT_TRUE(r) << r.error();
  // No value: the deleted OC wasn't active, so no other was activated.
  EXPECT_EQ(*r, std::nullopt);
  EXPECT_EQ(count("SELECT COUNT(*) FROM oc_registry WHERE oc_id = '" + b + "'"), 0);
}

TEST_F(DeleteOc, TheLastOcLeavesNoActiveOcAndNoEvent) {
  std::string a = make_oc("A");
  set_active(a);
  ASSERT_EQ(delete_oc(db(), events, runtime, a).value(), Json(nullptr));
  // The key holds an empty text and isn't removed, because with no key "default" would count as
  // the active OC.
  EXPECT_EQ(text("SELECT value FROM app_meta WHERE key = 'active_oc_id'"), "");
  EXPECT_TRUE(events.events().empty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM worlds"), 0);
}

TEST_F(DeleteOc, DefaultCountsAsActiveWhileNothingIsStored) {
  // No active id is stored, as creating an OC doesn't set one, so deleting "default" is a delete
  // of the active OC.
  sql("INSERT INTO oc_registry (oc_id, display_name) VALUES ('default', 'D')");
  std::string b = make_oc("B");
  // Makes "default" the oldest. Choosing the first created OC while her row still counted would
  // name the very one being deleted.
  sql("UPDATE oc_registry SET created_at = '2000-01-01 00:00:00' WHERE oc_id = 'default'");
  ASSERT_EQ(purge_oc(db(), "default").value(), std::optional<std::string>(b));
  EXPECT_EQ(get_active_oc_id(db()), b);
  EXPECT_EQ(purge_oc(db(), "default").error(), "OC 不存在: default");
}

TEST_F(DeleteOc, TheLastOcOfAWorldTakesTheWorldAlong) {
  std::string a = make_oc("A");
  std::string keep = make_oc("Keep");
  std::string w = world_of(a);
  sql("INSERT INTO rel_light_nodes (node_id, world_id, name) VALUES ('l1', '" + w + "', 'x')");
  sql("INSERT INTO rel_edges (edge_id, world_id, src_type, src_id, dst_type, dst_id) VALUES "
      "('e1', '" + w + "', 'light', 'l1', 'light', 'l1')");
  // The second row has no picture. An empty name must not be tried as a file, since that would
  // leave a line in the log, which has to stay empty.
  sql("INSERT INTO rel_node_style (world_id, node_type, node_id, image_file) VALUES ('" + w + "', 'light', 'l1', "
      "'n.png'), ('" + w + "', 'oc', 'x', '')");
  sql("INSERT INTO rel_graph_style (world_id, bg_image_file) VALUES ('" + w + "', 'bg.png')");
  sql("INSERT INTO app_meta (key, value) VALUES ('relgraph_layout:" + w + "', '{}')");
  sql("INSERT INTO maps (map_id, world_id) VALUES ('m', '" + w + "')");
  sql("INSERT INTO map_pins (pin_id, map_id, cell_x, cell_y, name) VALUES ('p', 'm', 0, 0, 'p')");
  sql("INSERT INTO map_palette (map_id, slot, color, label) VALUES ('m', 1, '#fff', 'x')");
  sql("INSERT INTO map_chunks (map_id, cx, cy, heights, overlay) VALUES ('m', 0, 0, x'00', x'00')");
  sql("INSERT INTO map_chunks_backup (map_id, cx, cy, heights, overlay) VALUES ('m', 0, 0, x'00', x'00')");
  // Chat and moment rows store the path with its folder, while the graph styles above store the
  // bare file name, looked up under rel_images.
  sql("INSERT INTO chat_history (user_id, role, content, image_path) VALUES ('" + a +
      "', 'assistant', '[图片]', 'chat_images/ai-1.jpg')");
  sql("INSERT INTO moments (user_id, author_type, author_name, text_content, image_path) VALUES ('" + a +
      "', 'oc', 'A', 't', 'moments/ai-2.png')");
  for (auto p : {"rel_images/n.png", "rel_images/bg.png", "chat_images/ai-1.jpg", "moments/ai-2.png",
                 "chat_images/other.jpg"})
    touch_file(data_dir() / p);

  LogCapture logs;
  ASSERT_TRUE(delete_oc(db(), events, runtime, a));
  for (const char* t : {"worlds", "rel_edges", "rel_light_nodes", "rel_node_style", "rel_graph_style", "maps"})
    EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM ") + t + " WHERE world_id = '" + w + "'"), 0) << t;
  // These rows are reached through their map. "m" is the only map here, so the tables must be
  // empty altogether.
  for (const char* t : {"map_pins", "map_palette", "map_chunks", "map_chunks_backup"})
    EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM ") + t), 0) << t;
  EXPECT_FALSE(text("SELECT value FROM app_meta WHERE key = 'relgraph_layout:" + w + "'"));
  for (auto p : {"rel_images/n.png", "rel_images/bg.png", "chat_images/ai-1.jpg", "moments/ai-2.png"})
    EXPECT_FALSE(std::filesystem::exists(data_dir() / p)) << p;
  // A file in the same folder that no row refers to must survive, so the folder isn't simply
  // emptied.
  EXPECT_TRUE(std::filesystem::exists(data_dir() / "chat_images/other.jpg"));
  EXPECT_TRUE(logs.lines().empty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM worlds WHERE world_id = '" + world_of(keep) + "'"), 1);
}

TEST_F(DeleteOc, WorldWithoutMapAndOcWithoutWorld) {
  std::string a = make_oc("A");
  std::string b = make_oc("B");
  // Without the link B no longer counts as living in any world, so deleting her leaves her former
  // world's row in place.
  sql("UPDATE oc_registry SET world_id = NULL WHERE oc_id = '" + b + "'");
  ASSERT_TRUE(purge_oc(db(), a));
  EXPECT_EQ(count("SELECT COUNT(*) FROM worlds"), 1);  // B's former world is nobody's business here
  ASSERT_TRUE(purge_oc(db(), b));
  EXPECT_EQ(count("SELECT COUNT(*) FROM worlds"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM oc_registry"), 0);
}

TEST_F(DeleteOc, StoredPathsNeverReachOutsideThePictureFolders) {
  std::string a = make_oc("A");
  TempDir outside;
  touch_file(data_dir() / "x");
  touch_file(data_dir() / "chat_images" / "keep.jpg");
  touch_file(outside.path() / "abs.jpg");
  touch_file(outside.path() / "deep" / "f.jpg");
  std::filesystem::create_directories(data_dir() / "moments");
  // The text of "moments/link/f.jpg" looks like a path inside the folder; only following the link
  // shows that it ends outside.
  std::filesystem::create_symlink(outside.path() / "deep", data_dir() / "moments" / "link");
  // A directory with a picture's name: the path is within the folder, but it is not a file to
  // delete.
  std::filesystem::create_directories(data_dir() / "chat_images" / "dir.jpg");
  // Reaches outside by parent steps, by an absolute path and through the link; "x" lies in the
  // data directory but in no picture folder. The last two stay inside and fail for other reasons:
  // one is a directory, one doesn't exist.
  const std::string paths[] = {"../x",
                               (outside.path() / "abs.jpg").string(),
                               "chat_images/../x",
                               "chat_images/../../x",
                               "rel_images/../x",
                               "x",
                               "moments/link/f.jpg",
                               "chat_images/dir.jpg",
                               "chat_images/missing.jpg"};
  for (const auto& p : paths)
    sql("INSERT INTO chat_history (user_id, role, content, image_path) VALUES ('" + a + "', 'assistant', 'i', '" + p +
        "')");
  LogCapture logs;
  // Picture files that can't be deleted don't make the purge fail; it reports them in the log and
  // goes on.
  ASSERT_EQ(purge_oc(db(), a).value(), std::nullopt);
  EXPECT_TRUE(std::filesystem::exists(data_dir() / "x"));
  EXPECT_TRUE(std::filesystem::exists(data_dir() / "chat_images" / "keep.jpg"));
  EXPECT_TRUE(std::filesystem::exists(outside.path() / "abs.jpg"));
  EXPECT_TRUE(std::filesystem::exists(outside.path() / "deep" / "f.jpg"));
  EXPECT_TRUE(std::filesystem::is_directory(data_dir() / "chat_images" / "dir.jpg"));
  auto lines = logs.lines();
  // Nine paths, nine lines: none is passed over silently and none is logged twice.
  ASSERT_EQ(lines.size(), std::size(paths));
  for (const auto& l : lines) EXPECT_TRUE(l.is_error && l.text.starts_with("[delete_oc] ")) << l.text;
  const std::string missing = "[delete_oc] 删除图片文件失败 " + (data_dir() / "chat_images/missing.jpg").string() +
                              ": No such file or directory";
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const auto& l) { return l.text == missing; }), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM chat_history"), 0);
}

TEST_F(DeleteOc, AFailingTableDeleteLeavesTheOcWhole) {
  std::string a = make_oc("A");
  set_active(a);
  // Makes one of the deletes fail. The persona row and all 150 quips are still there afterwards,
  // so the work is undone as a whole, and the error names the table that failed.
  sql("DROP TABLE oc_custom_fields");
  auto r = delete_oc(db(), events, runtime, a);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "清理 oc_custom_fields 失败: no such table: oc_custom_fields");
  EXPECT_EQ(count("SELECT COUNT(*) FROM oc_registry WHERE oc_id = '" + a + "'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM oc_personas WHERE user_id = '" + a + "'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM quip_pool WHERE user_id = '" + a + "'"), 150);
  EXPECT_EQ(get_active_oc_id(db()), a);
  // Events may go out only once the delete has succeeded, or listeners would switch away from an
  // OC who still exists.
  EXPECT_TRUE(events.events().empty());
}

TEST_F(DeleteOc, UnknownOc) {
  EXPECT_EQ(delete_oc(db(), events, runtime, "ghost").error(), "OC 不存在: ghost");
}

}  // namespace
}  // namespace mirelo::test
