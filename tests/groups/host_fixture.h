// mirelo-headless eight hours east of UTC against a fake cloud, logged in, with
// 阿一 and 阿二 in one world and 阿三 in another; helpers to call commands, read
// the database and what the model was sent.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/core.h>

#include "app/headless_host.h"
#include "base/json_read.h"
#include "base/json_write.h"
#include "db/groups.h"
#include "migrations/runner.h"
#include "support/cloud_env.h"
#include "support/fake_http_server.h"
#include "support/migration_db.h"
#include "support/time_env.h"

namespace mirelo::test {

// Holds the model's answers back until the test lets them go, so that a test
// acts while a call is in flight.  Shared with the fake server's threads, which
// may still wait here when a test ends early.
class HeldAnswers {
 public:
  // On the server's thread: counts the request, then waits for the release
  // (30 s at most, so a failed test cannot hang the server).
  void hold() {
    std::unique_lock lock(mutex_);
    ++arrived_;
    changed_.notify_all();
    changed_.wait_for(lock, std::chrono::seconds(30), [&] { return released_; });
  }
  // Whether `n` requests arrived, waiting up to 30 s for them.
  bool arrived(size_t n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return arrived_ >= n; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t arrived_ = 0;
  bool released_ = false;
};

class GroupHost : public HeadlessHostTest {
 protected:
  void SetUp() override {
    env_ = {"TZ=CST-8"};
    std::filesystem::create_directories(db().parent_path());
    make_db_at(db(), kTargetVersion);
    sql("INSERT INTO app_meta (key, value) VALUES ('cloud_base_url', '" + cloud_.base_url() + "')");
    before_first_start();
    ASSERT_NO_FATAL_FAILURE(start());
    cloud_.set_reply("/account/login", answer(200, R"({"token":"tok-1","account":{"email":"me@example.com",)"
                                                   R"("usage_today":{"requests":0,"tokens_in":0,"tokens_out":0}}})"));
    ok("cloud_login", R"({"email":"me@example.com","password":"password1"})");
    a1 = create_oc("阿一", std::nullopt);
    world = text("SELECT world_id FROM oc_registry WHERE oc_id = '" + a1 + "'");
    a2 = create_oc("阿二", world);
    a3 = create_oc("阿三", std::nullopt);
  }
  void TearDown() override {
    for (const auto& held : held_) held->release();
    if (running_) quit_and_expect_exit_zero();
  }
  // What a suite stores in the new database before the first start.
  virtual void before_first_start() {}
  // Quits and starts again with these arguments.
  void restart(std::vector<std::string> args) {
    quit_and_expect_exit_zero();
    args_ = std::move(args);
    ASSERT_NO_FATAL_FAILURE(start());
  }

  std::string create_oc(const std::string& name, const std::string& world_id) {
    return ok("create_oc", write_json(Json{{"ocName", name},
                                           {"corePersonality", "温柔"},
                                           {"backgroundStory", ""},
                                           {"speakingStyle", ""},
                                           {"worldId", world_id.empty() ? Json(nullptr) : Json(world_id)}}))
        .get<std::string>();
  }
  std::string create_oc(const std::string& name, std::nullopt_t) { return create_oc(name, std::string()); }

  // The "ok" value of a command that must succeed; the error text of one that must fail.
  Json ok(const std::string& command, const std::string& args = "{}") {
    Reply r = ipc(command, args);
    auto body = parse_json(r.body);
    EXPECT_TRUE(body && body->contains("ok")) << command << " " << args << ": " << r.body;
    return body && body->contains("ok") ? (*body)["ok"] : Json();
  }
  std::string err(const std::string& command, const std::string& args = "{}") {
    Reply r = ipc(command, args);
    auto body = parse_json(r.body);
    EXPECT_TRUE(body && body->contains("err")) << command << " " << args << ": " << r.body;
    return body && body->contains("err") && (*body)["err"].is_string() ? (*body)["err"].get<std::string>() : "";
  }
  std::string make_group(const std::vector<std::string>& ocs, bool canon, const std::string& name = "群") {
    return ok("create_group", write_json(Json{{"name", name}, {"ocIds", ocs}, {"canon", canon}})).get<std::string>();
  }
  int64_t send(const std::string& g, const std::string& content) {
    return ok("send_group_message", write_json(Json{{"groupId", g}, {"content", content}})).get<int64_t>();
  }

  void sql(const std::string& q) const { exec(db(), q); }
  std::string text(const std::string& q) const { return query_text(db(), q).value_or(""); }
  int64_t count(const std::string& q) const { return query_int(db(), q); }
  std::vector<std::string> column(const std::string& q) const { return query_column(db(), q); }
  std::string key(const std::string& k) const { return meta(db(), k).value_or("<none>"); }
  std::vector<std::string> oc_rows(const std::string& g) const {
    return column("SELECT author_id || ' ' || content FROM group_messages WHERE author_type = 'oc' AND group_id = '" +
                  g + "' ORDER BY id");
  }
  std::string today() const {
    ScopedTimeZone tz("CST-8");
    return local_date_string();
  }

  // The model's requests, as sent, oldest first; the replies among them and
  // the extractions.
  std::vector<Json> chat_requests() const {
    std::vector<Json> out;
    for (const RecordedRequest& r : cloud_.requests())
      if (r.target == "/chat") out.push_back(parse_json(r.body).value());
    return out;
  }
  static bool is_extraction(const Json& r) { return r["temperature"].get<double>() == 0.3; }
  std::vector<Json> replies() const {
    std::vector<Json> out;
    for (const Json& r : chat_requests())
      if (!is_extraction(r)) out.push_back(r);
    return out;
  }
  std::vector<Json> extractions() const {
    std::vector<Json> out;
    for (const Json& r : chat_requests())
      if (is_extraction(r)) out.push_back(r);
    return out;
  }
  void model_replies(std::function<std::string(const Json&)> reply) {
    cloud_.set_responder("/chat", [reply = std::move(reply)](const RecordedRequest& r) {
      Json body = Json::object();
      body["content"] = reply(parse_json(r.body).value());
      return answer(200, write_json(body));
    });
  }

  // Waits until `done()` holds (up to 30 s by the clock: a check that reads the
  // events may itself wait for the next one); then, with `quiet`, a moment more
  // so that nothing further can slip in unseen.
  static bool eventually(const std::function<bool()>& done, bool quiet = true) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool held = false;
    while (!(held = done()) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (held && quiet) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return held;
  }
  std::string host_log() const {
    std::ifstream in(root_ / "host.err");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // A new hold on the model's answers; released at the latest when the test ends.
  std::shared_ptr<HeldAnswers> hold_answers() { return held_.emplace_back(std::make_shared<HeldAnswers>()); }
  // Every call of the model held until released, then answered: `reply` for a
  // member, no memories for an extraction.
  std::shared_ptr<HeldAnswers> hold_every_answer(const std::string& reply) {
    auto held = hold_answers();
    model_replies([held, reply](const Json& r) {
      held->hold();
      return is_extraction(r) ? std::string(R"({"memories":[]})") : reply;
    });
    return held;
  }
  // Whatever the database still holds of group `g`: its rows, its keys and the
  // memories it gave its members, one line per kind found.
  std::vector<std::string> traces_of(const std::string& g) const {
    std::vector<std::string> found;
    for (std::string table : {"groups", "group_members", "group_messages", "group_relations", "group_memories"}) {
      if (int64_t n = count("SELECT COUNT(*) FROM " + table + " WHERE group_id = '" + g + "'"); n > 0)
        found.push_back(fmt::format("{} {}", n, table));
    }
    for (const std::string& k : column("SELECT key FROM app_meta WHERE instr(key, '" + g + "') > 0")) found.push_back(k);
    if (int64_t n = count("SELECT COUNT(*) FROM long_term_memory WHERE source_group_id = '" + g + "'"); n > 0)
      found.push_back(fmt::format("{} long_term_memory", n));
    return found;
  }
  // How many tasks said they stopped because group `g` was dissolved.
  size_t gone_lines(const std::string& tag, const std::string& g) const {
    const std::string line = "[" + tag + "] 群已解散，丢弃后续写入（group=" + g + "）";
    const std::string log = host_log();
    size_t n = 0;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + line.size())) ++n;
    return n;
  }
  void dissolve(const std::string& g) { ok("delete_group", write_json(Json{{"groupId", g}})); }

  // The events sent to all windows so far.
  std::vector<Json> events_named(const std::string& name) {
    std::vector<Json> out;
    Reply r = get("/events?after=0");
    const Json all = parse_json(r.body).value();
    for (const Json& e : all)
      if (e["event"] == name) out.push_back(e["payload"]);
    return out;
  }

  FakeHttpServer cloud_;
  std::string a1, a2, a3, world;
  bool running_ = true;
  std::vector<std::shared_ptr<HeldAnswers>> held_;
};

}  // namespace mirelo::test
