// The relationship-graph commands through the headless host on a seeded
// database: world "w-lan" with OCs A (older) and B, A's NPCs a1 (seen last),
// a2 and the inactive a3, B's NPC b1; world "w-hai" with OC C; OC D without a
// world, which is the active OC.  The cloud address points at a fake server.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/headless_host.h"
#include "base/json_read.h"
#include "base/json_write.h"
#include "support/cloud_env.h"
#include "support/fake_http_server.h"
#include "support/migration_db.h"

namespace mirelo::test {

class RelGraphHost : public HeadlessHostTest {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(images_dir());
    std::filesystem::copy_file(migrated_template(), db());
    exec(db(), R"sql(
INSERT INTO worlds (world_id, name, created_at) VALUES ('w-lan', '青岚', '2024-01-01 00:00:00'),
                                                       ('w-hai', '海', '2024-01-02 00:00:00');
INSERT INTO oc_registry (oc_id, display_name, created_at, world_id) VALUES
  ('oc-a', '阿岚', '2024-01-01 00:00:00', 'w-lan'),
  ('oc-b', '白', '2024-01-02 00:00:00', 'w-lan'),
  ('oc-c', '澄', '2024-01-03 00:00:00', 'w-hai'),
  ('oc-d', '丁', '2024-01-04 00:00:00', NULL);
INSERT INTO npc_profiles (id, user_id, npc_name, personality, role, last_seen_at, active) VALUES
  ('npc-a1', 'oc-a', '阿一', 'p', 'r', '2024-03-02 00:00:00', 1),
  ('npc-a2', 'oc-a', '阿二', 'p', 'r', '2024-03-01 00:00:00', 1),
  ('npc-a3', 'oc-a', '阿三', 'p', 'r', '2024-03-03 00:00:00', 0),
  ('npc-b1', 'oc-b', '白一', 'p', 'r', '2024-03-01 00:00:00', 1);
INSERT OR REPLACE INTO app_meta (key, value) VALUES ('active_oc_id', 'oc-d');
)sql");
    exec(db(), "INSERT OR REPLACE INTO app_meta (key, value) VALUES ('cloud_base_url', '" + cloud_.base_url() + "')");
    ASSERT_NO_FATAL_FAILURE(start());
  }
  void TearDown() override {
    if (host_) quit_and_expect_exit_zero();
  }

  // A small graph of "w-lan": a light node whose name holds a colon, one that
  // shares an NPC's name, an edge with characters to escape, an edge to an
  // inactive NPC, and a layout with entries for nodes outside the view.
  void seed_small_world() {
    exec(db(), R"sql(
INSERT INTO rel_light_nodes (node_id, world_id, name) VALUES ('l-1', 'w-lan', '路人:甲'), ('l-2', 'w-lan', '阿一');
INSERT INTO rel_edges (edge_id, world_id, src_type, src_id, dst_type, dst_id, label, summary, bidirectional,
                       color, created_at, reverse_label, reverse_summary) VALUES
  ('e-1', 'w-lan', 'oc', 'oc-a', 'npc', 'npc-a1', '弟弟', '', 1, '#e06c75', '2024-02-01 00:00:00', '哥', '护着'),
  ('e-2', 'w-lan', 'light', 'l-1', 'oc', 'oc-b', '邻居', '说"你好"\和' || char(10) || '再见' || char(9), 0, NULL,
   '2024-02-02 00:00:00', '', ''),
  ('e-3', 'w-lan', 'oc', 'oc-a', 'npc', 'npc-a3', '旧识', '', 0, NULL, '2024-02-03 00:00:00', '', '');
INSERT INTO app_meta (key, value) VALUES ('relgraph_layout:w-lan',
  '{"oc:oc-a":{"x":120,"y":-35.5},"light:l-1":{"x":0.1,"y":1e21,"z":"extra"},"npc:npc-a3":{"x":1,"y":2},"light:gone":{"x":3,"y":4}}');
)sql");
  }
  // Logs in against the fake cloud, as the login command does.
  void login() {
    cloud_.set_reply("/account/login", answer(200, R"({"token":"tok-1","account":{"email":"me@example.com",)"
                                                   R"("usage_today":{"requests":0,"tokens_in":0,"tokens_out":0}}})"));
    ok("cloud_login", {{"email", "me@example.com"}, {"password", "password1"}});
  }
  void model_replies(const std::string& content) {
    cloud_.set_reply("/chat", answer(200, write_json(Json{{"content", content}})));
  }
  std::vector<RecordedRequest> chat_requests() const {
    std::vector<RecordedRequest> out;
    for (auto& r : cloud_.requests())
      if (r.target == "/chat") out.push_back(r);
    return out;
  }

  // The value of a successful call; a failed one fails the test.
  Json ok(const std::string& command, const Json& args = Json::object()) {
    Reply r = ipc(command, write_json(args));
    auto v = parse_json(r.body);
    EXPECT_TRUE(v && v->is_object() && v->contains("ok")) << command << " " << write_json(args) << ": " << r.body;
    return v && v->contains("ok") ? (*v)["ok"] : Json();
  }
  // The error text of a call; "<ok>" when it succeeded.
  std::string err(const std::string& command, const Json& args = Json::object()) {
    Reply r = ipc(command, write_json(args));
    auto v = parse_json(r.body);
    if (!v || !v->is_object()) return "<bad reply " + r.body + ">";
    if (v->contains("err")) return (*v)["err"].is_string() ? (*v)["err"].get<std::string>() : r.body;
    return "<ok>";
  }

  std::filesystem::path data_dir() const { return db().parent_path(); }
  std::filesystem::path images_dir() const { return data_dir() / "rel_images"; }
  std::string one(const std::string& sql) const { return query_text(db(), sql).value_or("<null>"); }
  int64_t count(const std::string& sql) const { return query_int(db(), sql); }

  // Edges, light nodes and stored layouts, for "nothing changed" checks.
  std::string graph_rows() const {
    std::string out;
    for (const char* q :
         {"SELECT edge_id || '|' || world_id || '|' || src_type || ':' || src_id || '>' || dst_type || ':' || "
          "dst_id || '|' || label FROM rel_edges ORDER BY rowid",
          "SELECT node_id || '|' || world_id || '|' || name FROM rel_light_nodes ORDER BY rowid",
          "SELECT key || '=' || value FROM app_meta WHERE key LIKE 'relgraph_layout:%' ORDER BY key"}) {
      for (const std::string& row : query_column(db(), q)) out += row + "\n";
    }
    return out;
  }

  FakeHttpServer cloud_;
};

}  // namespace mirelo::test
