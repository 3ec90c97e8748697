// A database at the current schema version whose cloud address is a fake
// server, logged in, with helpers to make OCs, schedules and groups and to read
// what the model was sent.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/core.h>

#include "base/async.h"
#include "base/json_read.h"
#include "base/json_write.h"
#include "commands/groups/groups.h"
#include "commands/persona/crud.h"
#include "commands/persona/delete.h"
#include "support/cloud_env.h"
#include "support/migration_db.h"

namespace mirelo::test {

// A schedule that puts the OC to sleep all day, and one with no slot.
inline constexpr std::string_view kAlwaysAsleep = R"({"00:00":{"location":"家","activity":"睡觉"}})";
inline constexpr std::string_view kNoSchedule = "{}";

// The system prompt of a request, and whether it is a memory extraction.
inline std::string system_text(const Json& request) { return request["messages"][0]["content"].get<std::string>(); }
inline bool is_extraction(const Json& request) { return request["temperature"].get<double>() == 0.3; }

struct GroupEnv : CloudEnv {
  GroupEnv() {
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(db().string() + suffix);
    std::filesystem::copy_file(migrated_template(), db());
    set("cloud_base_url", server.base_url());
    login();
  }

  // An OC through create_oc (without a world it gets a world of its own).
  std::string make_oc(const std::string& name, std::optional<std::string> world_id = std::nullopt,
                      const std::string& personality = "温柔", const std::string& style = "") const {
    auto id = create_oc(db(), CreateOcArgs{name, personality, "", style, std::move(world_id)});
    if (!id) throw std::runtime_error("create_oc: " + id.error());
    return id->get<std::string>();
  }
  std::string world_of(const std::string& oc) const {
    return query_text(db(), fmt::format("SELECT world_id FROM oc_registry WHERE oc_id = '{}'", oc)).value_or("");
  }
  void set_schedule(const std::string& oc, std::string_view schedule) const {
    exec(db(), fmt::format("UPDATE oc_personas SET daily_schedule = '{}' WHERE user_id = '{}'", schedule, oc));
  }
  std::string make_group(const std::vector<std::string>& ocs, bool canon, const std::string& name = "群") const {
    auto id = create_group(db(), name, ocs, canon);
    if (!id) throw std::runtime_error("create_group: " + id.error());
    return *id;
  }
  Group group(const std::string& id) const {
    auto g = load_group(db(), id);
    if (!g || !*g) throw std::runtime_error("no group " + id);
    return **g;
  }

  void sql(std::string_view text) const { exec(db(), text); }
  int64_t count(std::string_view q) const { return query_int(db(), q); }
  std::optional<std::string> text(std::string_view q) const { return query_text(db(), q); }
  std::vector<std::string> column(std::string_view q) const { return query_column(db(), q); }

  // Every model request, oldest first, as the JSON body sent.
  std::vector<Json> chat_requests() const {
    std::vector<Json> out;
    for (const RecordedRequest& r : server.requests())
      if (r.target == "/chat") out.push_back(parse_json(r.body).value());
    return out;
  }
  // The model answers every request with `reply(body)`.
  void model_replies(std::function<std::string(const Json&)> reply) {
    server.set_responder("/chat", [reply = std::move(reply)](const RecordedRequest& r) {
      Json body = Json::object();
      body["content"] = reply(parse_json(r.body).value());
      return answer(200, write_json(body));
    });
  }
  void model_says(const std::string& content) {
    model_replies([content](const Json&) { return content; });
  }
  // As model_replies; the first member call made as the OC `oc_id` named `name`
  // (her system prompt opens "你是<name>。") deletes her before it is answered,
  // as the user may while the model writes.
  void model_replies_deleting(const std::string& oc_id, const std::string& name,
                              std::function<std::string(const Json&)> reply) {
    auto deleted = std::make_shared<std::atomic<bool>>(false);
    model_replies([path = db(), oc_id, name, deleted, reply = std::move(reply)](const Json& r) {
      if (!is_extraction(r) && system_text(r).starts_with("你是" + name + "。") && !deleted->exchange(true)) {
        EXPECT_TRUE(purge_oc(path, oc_id));
      }
      return reply(r);
    });
  }

  // Waits until `done()` holds (up to 20 s).
  static bool eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 400; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
  }

  Runtime runtime{RuntimeOptions{2, 32}};
};

}  // namespace mirelo::test
