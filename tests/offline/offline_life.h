// The offline life through the dispatcher: an OC made with create_oc, three
// NPCs, a pinned clock eight hours east of UTC, and a scripted fake cloud whose
// model answers are told apart by their temperature (0.8 the offline life, 0.3
// the NPC follow-up).
#pragma once

#include <gtest/gtest.h>

#include <fmt/core.h>

#include <chrono>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/dispatch_fixture.h"
#include "base/json_read.h"
#include "base/json_write.h"
#include "db/meta.h"
#include "db/npc.h"
#include "support/cloud_env.h"
#include "support/fake_http_server.h"
#include "support/log_capture.h"
#include "support/migration_db.h"
#include "support/time_env.h"

namespace mirelo::test {

// One request the fake cloud received on /chat.
struct ModelCall {
  double temperature = 0;
  uint32_t max_tokens = 0;
  std::string kind;
  std::vector<std::pair<std::string, std::string>> messages;  // role, content
};

inline ModelCall read_call(const RecordedRequest& r) {
  ModelCall c;
  auto body = parse_json(r.body);
  if (!body) return c;
  c.temperature = (*body)["temperature"].get<double>();
  c.max_tokens = (*body)["max_tokens"].get<uint32_t>();
  c.kind = (*body)["request_kind"].get<std::string>();
  for (const auto& m : (*body)["messages"])
    c.messages.emplace_back(m["role"].get<std::string>(), m["content"].get<std::string>());
  return c;
}

inline FakeReply says(std::string content) { return answer(200, write_json(Json{{"content", std::move(content)}})); }

inline TimePoint utc(const char* text) { return *parse_utc(text, kDateTimeFmt); }

// The log line "[tag] " + the template filled with `args`.
inline std::string line(std::string_view tag, std::string_view templ, auto... args) {
  return fmt::format("[{}] {}", tag, fmt::format(fmt::runtime(templ), args...));
}

// A line "[tag] " + the template with its one "{}" filled by anything.
inline bool logged_with(const LogCapture& log, std::string_view tag, std::string_view templ) {
  const size_t hole = templ.find("{}");
  const std::string head = fmt::format("[{}] {}", tag, templ.substr(0, hole));
  const std::string_view tail = hole == std::string_view::npos ? "" : templ.substr(hole + 2);
  for (const auto& l : log.lines())
    if (l.text.starts_with(head) && l.text.ends_with(tail) && l.text.size() >= head.size() + tail.size()) return true;
  return false;
}

class OfflineLife : public DispatchTest {
 protected:
  static constexpr double kLifeTemperature = 0.8;

  void SetUp() override {
    std::filesystem::copy_file(migrated_template(), db(), std::filesystem::copy_options::overwrite_existing);
    cloud_.set_responder("/chat", [this](const RecordedRequest& r) {
      const bool life = read_call(r).temperature == kLifeTemperature;
      std::optional<std::shared_future<void>> hold;
      FakeReply next = answer(500);
      {
        std::lock_guard lock(mutex_);
        auto& script = life ? life_script_ : npc_script_;
        if (!script.empty()) {
          next = script.front();
          script.pop_front();
        }
        if (life) hold = hold_;
      }
      if (hold) hold->wait();
      return next;
    });
    put("cloud_base_url", cloud_.base_url());
    put("cloud_token", "tok-1");
    auto created = call("create_oc", Json{{"ocName", "林夏"},
                                          {"corePersonality", "温柔"},
                                          {"backgroundStory", ""},
                                          {"speakingStyle", ""},
                                          {"worldId", nullptr}});
    ASSERT_TRUE(created) << write_json(created.error());
    oc_ = created->get<std::string>();
    put("active_oc_id", oc_);
    add_npc("n1", "小林", "同事", "开朗", 50);
    add_npc("n2", "阿明", "邻居", "话多", 60);
    add_npc("n3", "小红", "朋友", "安静", 40);
  }

  ~OfflineLife() override { release(); }

  const std::filesystem::path& db() const { return db_.path(); }
  void put(std::string_view key, std::string_view value) const { ASSERT_TRUE(set_meta(db(), key, value)); }
  void put_oc(std::string_view key, std::string_view value) const { put(oc_meta_key(oc_, key), value); }
  std::optional<std::string> oc_meta(std::string_view key) const { return meta(db(), oc_meta_key(oc_, key)); }
  void sql(std::string_view q) const { exec(db(), q); }
  int64_t count(std::string_view q) const { return query_int(db(), q); }
  std::vector<std::string> column(std::string_view q) const { return query_column(db(), q); }

  // Each NPC added is seen a minute before the one added before it, so the
  // most recently seen come in the order they were added.
  void add_npc(std::string id, std::string name, std::string role, std::string personality, int32_t affinity) {
    ASSERT_TRUE(insert_npc_profile(db(), NpcProfile{id, oc_, name, personality, role, "", true}));
    ASSERT_TRUE(bump_npc_rel_state(db(), oc_, id, affinity - 50, 0, ""));
    sql(fmt::format("UPDATE npc_profiles SET last_seen_at = '2026-12-10 03:{:02}:00' WHERE id = '{}'",
                    59 - npcs_added_++, id));
  }

  void life_answers(std::initializer_list<FakeReply> replies) {
    std::lock_guard lock(mutex_);
    for (const FakeReply& r : replies) life_script_.push_back(r);
  }
  void npc_answers(std::initializer_list<FakeReply> replies) {
    std::lock_guard lock(mutex_);
    for (const FakeReply& r : replies) npc_script_.push_back(r);
  }
  // Offline-life answers wait until release().
  void hold() {
    std::lock_guard lock(mutex_);
    hold_ = release_.get_future().share();
  }
  void release() {
    std::lock_guard lock(mutex_);
    if (hold_ && !released_) release_.set_value();
    released_ = true;
  }

  std::vector<ModelCall> calls(bool life) const {
    std::vector<ModelCall> out;
    for (const auto& r : cloud_.requests()) {
      if (r.target != "/chat") continue;
      ModelCall c = read_call(r);
      if ((c.temperature == kLifeTemperature) == life) out.push_back(std::move(c));
    }
    return out;
  }

  bool check() {
    InvokeReply r = call("check_offline_events");
    EXPECT_TRUE(r) << write_json(r.error());
    EXPECT_TRUE(r && r->is_boolean());
    return r && r->is_boolean() && r->get<bool>();
  }

  Json sync() {
    InvokeReply r = call("sync_conversation");
    if (!r) return Json{{"error", r.error()}};
    return *r;
  }

  // Lets the spawned tasks (the NPC follow-up) finish; the dispatcher takes no
  // more async commands afterwards.
  void finish_tasks() { runtime_.shutdown(); }

  ScopedTimeZone zone_{"CST-8"};
  ScopedClock clock_{utc("2026-12-10 04:00:00")};  // 12:00 local
  std::mutex mutex_;
  std::promise<void> release_;
  std::optional<std::shared_future<void>> hold_;
  bool released_ = false;
  std::deque<FakeReply> life_script_;
  std::deque<FakeReply> npc_script_;
  std::string oc_;
  int npcs_added_ = 0;
  FakeHttpServer cloud_;  // last: stops before the scripts its answers read
};

}  // namespace mirelo::test
