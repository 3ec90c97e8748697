// A migrated database whose cloud address is a fake server (logged in, network
// on), the headless shell, a runtime, the local zone at UTC+8 and the clock
// pinned at 12:00 local on 2026-03-10 with a chosen sub-second part (the draws
// of the proactive steps read it).  Helpers put OCs, scores, quips and
// settings in place and look at what a step left.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/core.h>

#include "app/context.h"
#include "platform/headless_shell.h"
#include "support/cloud_env.h"
#include "support/log_capture.h"
#include "support/migration_db.h"
#include "support/time_env.h"
#include "window_watcher/periodic_steps.h"

namespace mirelo::test {

using namespace std::chrono_literals;

// 2026-03-10 12:00:00 in UTC+8.
inline TimePoint noon() { return *parse_utc("2026-03-10 04:00:00", kDateTimeFmt); }

class ProactiveTest : public ::testing::Test {
 public:
  ProactiveTest() {
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(db().string() + suffix);
    std::filesystem::copy_file(migrated_template(), db());
    env.set("cloud_base_url", env.server.base_url());
    env.login();
    sql("DELETE FROM quip_pool; DELETE FROM oc_registry; DELETE FROM oc_personas; DELETE FROM app_meta "
        "WHERE key = 'active_oc_id'");
    shell.hide("main");
  }
  ~ProactiveTest() override { runtime.shutdown(); }

  const std::filesystem::path& db() const { return env.db(); }
  void sql(std::string_view text) const { exec(db(), text); }
  std::optional<std::string> text(std::string_view q) const { return query_text(db(), q); }
  int64_t count(std::string_view q) const { return query_int(db(), q); }
  std::vector<std::string> column(std::string_view q) const { return query_column(db(), q); }

  // The OC's setting `key` (per-OC form), read raw; nullopt when unset.
  std::optional<std::string> oc_meta(std::string_view oc, std::string_view key) const {
    return meta(db(), fmt::format("{}:{}", oc, key));
  }
  void put(std::string_view key, std::string_view value) const {
    sql(fmt::format("INSERT OR REPLACE INTO app_meta (key, value) VALUES ('{}', '{}')", key, value));
  }
  void put_oc(std::string_view oc, std::string_view key, std::string_view value) const {
    put(fmt::format("{}:{}", oc, key), value);
  }

  // A registered OC with a persona; `schedule` is its daily_schedule text.
  void add_oc(std::string_view oc, std::string_view name, std::string_view schedule = "{}",
              std::string_view created_at = "2026-01-01 00:00:00") const {
    sql(fmt::format("INSERT INTO oc_registry (oc_id, display_name, created_at) VALUES ('{0}', '{1}', '{3}');"
                    "INSERT INTO oc_personas (user_id, oc_name, core_personality, daily_schedule) "
                    "VALUES ('{0}', '{1}', '温柔', '{2}')",
                    oc, name, schedule, created_at));
  }
  void set_scores(std::string_view oc, float v, float a, float t, std::string_view stored_mood = "calm") const {
    sql(fmt::format("INSERT OR REPLACE INTO emotion_state (user_id, current_mood, v_score, a_score, mood_score) "
                    "VALUES ('{}', '{}', {}, {}, {})",
                    oc, stored_mood, v, a, t));
  }
  void add_quips(std::string_view oc, std::string_view scene, std::string_view mood,
                 std::initializer_list<std::string_view> texts) const {
    for (auto t : texts) {
      sql(fmt::format("INSERT INTO quip_pool (user_id, scene_tag, mood, content) VALUES ('{}', '{}', '{}', '{}')", oc,
                      scene, mood, t));
    }
  }

  // The clock at noon plus `nanos` nanoseconds (plus `shift`).
  void pin(int64_t nanos, TimePoint::duration shift = TimePoint::duration::zero()) {
    clock.set(noon() + shift + std::chrono::nanoseconds(nanos));
  }
  // A UTC text `minutes` before the pinned noon.
  static std::string utc_minutes_ago(int minutes) {
    return format_utc(noon() - std::chrono::minutes(minutes), kDateTimeFmt);
  }

  std::vector<std::string> log_texts() const {
    std::vector<std::string> out;
    for (const auto& l : logs.lines()) out.push_back((l.is_error ? "E " : "I ") + l.text);
    return out;
  }
  // Waits until a line equal to `line` was logged `times` times (up to 20 s).
  bool wait_for_log(const std::string& line, size_t times = 1) const {
    for (int i = 0; i < 400; ++i) {
      size_t seen = 0;
      for (const auto& l : logs.lines()) seen += l.text == line ? 1 : 0;
      if (seen >= times) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  CloudEnv env;
  ScopedTimeZone tz{"CST-8"};
  ScopedClock clock{noon() + std::chrono::nanoseconds(10)};
  HeadlessShell shell;
  Runtime runtime;
  AppContext ctx{shell, runtime};
  LogCapture logs;
  SteadyTime t0 = SteadyTime{} + 1000h;
};

}  // namespace mirelo::test
