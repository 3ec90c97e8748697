// Prompt building against its floors, reported as counters (floor_ns, x_floor):
//   - content_policy_hit on a 3,000-character reply without terms, beside hashing
//     each character alone (the matcher's unavoidable work); goal x_floor <= 2;
//   - build_location_block on 3 x 3 chunks and 20 pins, beside the same database
//     reads made alone; goal x_floor <= 1.5;
//   - the time of one full system prompt (every block present).
#include <benchmark/benchmark.h>
#include <fmt/core.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <stdexcept>

#include "base/hash.h"
#include "base/text.h"
#include "base/time.h"
#include "bench_app.h"
#include "db/connection.h"
#include "floor.h"
#include "db/map/chunks.h"
#include "db/map/meta.h"
#include "db/map/pins.h"
#include "db/oc_registry.h"
#include "db/persona.h"
#include "db/worlds.h"
#include "deepseek/content_policy.h"
#include "deepseek/prompt/location.h"
#include "deepseek/prompt/system_prompt.h"

namespace mirelo {
namespace {

namespace fs = std::filesystem;
using bench::Clock;
using bench::ns_per_op;
using bench::report_against_floor;

// Written by BM_HashEachCharacter and read by BM_ContentPolicyHit. It stays 0 until the floor
// benchmark has run, so the floor has to come first.
std::atomic<double> g_hash_floor_ns{0};
// The same hand-over for the location block: BM_LocationReadsAlone stores it,
// BM_BuildLocationBlock divides by it.
std::atomic<double> g_reads_floor_ns{0};

// A chat-sized reply without any policy term: Chinese with a little ASCII.
const std::string& reply_text() {
  // Built once, on the first call. Both callers fetch it before they start their clock, so
  // building it is not timed and both work on the same bytes.
  static const std::string text = [] {
    std::string unit = "今天下班路上看到一只小猫，蹲在路边晒太阳，好可爱 haha|||你吃饭了没？";
    // The unit has 38 characters, so the loop ends after 79 rounds at 3,002, and the cut below
    // brings that to exactly 3,000. The result is copied into a string of its own because out ends
    // with the lambda.
    std::string out;
    while (char_count(out) < 3000) out += unit;
    return std::string(cut_chars(out, 3000));
  }();
  return text;
}

void BM_HashEachCharacter(benchmark::State& state) {
  const std::string& text = reply_text();
  auto start = Clock::now();
  for (auto _ : state) {
    std::string_view rest = text;
    while (!rest.empty()) {
      std::string_view c = cut_chars(rest, 1);
      // DoNotOptimize keeps the compiler from dropping a digest that nothing reads.
      benchmark::DoNotOptimize(sha256_hex(c));
      // The step is the character's length in bytes, not 1: a Chinese character takes 3 bytes in
      // UTF-8, the letters of "haha" one each. A fixed step would start the next cut inside a
      // character.
      rest.remove_prefix(c.size());
    }
  }
  // The library may call this function several times while it settles the iteration count. Each
  // call overwrites the value, so the last run's figure stands.
  g_hash_floor_ns = ns_per_op(Clock::now() - start, state);
}

void BM_ContentPolicyHit(benchmark::State& state) {
  const std::string& text = reply_text();
  // Checked before the clock starts: the goal is set for a text without terms, so a term list that
  // comes to match this sentence must stop the benchmark rather than time another case.
  bench::expect(!content_policy_hit(PolicyScope::Reply, text), "the reply holds a term");
  auto start = Clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(content_policy_hit(PolicyScope::Reply, text));
  report_against_floor(state, ns_per_op(Clock::now() - start, state), g_hash_floor_ns);
}

// One migrated database with a world map of 3 x 3 chunks and 20 pins around the
// OC's current place, in a temporary folder removed at exit.
struct MapFixture : bench::MigratedDb {
  // The base class is constructed first, so path can be used here. A failure throws, so no
  // benchmark runs on a half-filled map.
  MapFixture() {
    auto conn = open_db(path);
    if (!conn) throw std::runtime_error(conn.error());
    // The current place 'p0' and the scheduled place 'p3' are names of pins inserted by the loop
    // below, so renaming the pins means changing these rows too.
    std::string sql =
        "INSERT INTO oc_registry (oc_id, display_name, world_id) VALUES ('me', 'me', 'w'), ('other', 'o', 'w');"
        "INSERT INTO oc_personas (user_id, oc_name, core_personality, daily_schedule, oc_location) VALUES "
        "('me', 'me', '', '{\"08:00\":{\"location\":\"p3\",\"activity\":\"a\"}}', 'p0');"
        "INSERT INTO maps (map_id, world_id, cell_km) VALUES ('m', 'w', 0.1);";
    // The pins form a grid of 5 by 4, 7 cells apart: x runs from 2 to 30 and y from 6 to 27. Pin
    // 7, for example, has column 2 and row 1 and lands on (16, 13). Only p1 belongs to 'other',
    // which is why location_reads looks up that one registry entry.
    for (int i = 0; i < 20; ++i)
      sql += fmt::format(
          "INSERT INTO map_pins (pin_id, map_id, cell_x, cell_y, name, note, created_at, oc_id) VALUES "
          "('p{0}', 'm', {1}, {2}, 'p{0}', 'note', '2026-01-01 00:00:{0:02}', {3});",
          i, 16 + (i % 5) * 7 - 14, 16 + (i / 5) * 7 - 10, i == 1 ? "'other'" : "NULL");
    std::string heights, overlay;
    // Each chunk gets 1,024 heights of two bytes and 1,024 overlay bytes, written as hex for the
    // x'' literals. For k = 20 the height is 140 % 120 = 20, written "1400", and the overlay is 9,
    // written "09". Overlay values run from 0 to 10, so the labelled palette slots 9 and 10 both
    // occur.
    for (int k = 0; k < 1024; ++k) {
      heights += fmt::format("{:02x}00", (k * 7) % 120);
      overlay += fmt::format("{:02x}", k % 11);
    }
    // The nine chunks share the same bytes and span -1 to 1 on both axes, the box that
    // location_reads asks for.
    for (int cy = -1; cy <= 1; ++cy)
      for (int cx = -1; cx <= 1; ++cx)
        sql += fmt::format("INSERT INTO map_chunks (map_id, cx, cy, heights, overlay) VALUES ('m', {}, {}, x'{}', x'{}');",
                           cx, cy, heights, overlay);
    sql += "INSERT INTO map_palette (map_id, slot, color, label) VALUES ('m', 9, '#00ff00', 'garden'), "
           "('m', 10, '#0000ff', 'lake');";
    if (!conn->exec(sql)) throw std::runtime_error(conn->error_text());
  }
};

MapFixture& fixture() {
  // Callers take the fixture before they start their clock, so the first one to need it does not
  // count the inserts in its result.
  static MapFixture instance;
  return instance;
}

// The database reads of one location block, made alone.
void location_reads(const fs::path& db) {
  benchmark::DoNotOptimize(get_oc_world_id(db, "me"));
  benchmark::DoNotOptimize(load_persona(db, "me"));
  auto map = get_or_create_map(db, "w");
  // list_map_pins takes an open connection where the other reads take the path, so opening one is
  // part of the floor.
  auto conn = open_db(db);
  benchmark::DoNotOptimize(list_map_pins(*conn, map->map_id));
  benchmark::DoNotOptimize(get_map_scales(db, map->map_id));
  benchmark::DoNotOptimize(list_chunks_in_box(db, map->map_id, -1, 1, -1, 1));
  benchmark::DoNotOptimize(count_map_chunks(db, map->map_id));
  benchmark::DoNotOptimize(get_oc_registry_entry(db, "other"));  // the one owned pin nearby
}

void BM_LocationReadsAlone(benchmark::State& state) {
  const fs::path& db = fixture().path;
  auto start = Clock::now();
  for (auto _ : state) location_reads(db);
  g_reads_floor_ns = ns_per_op(Clock::now() - start, state);
}

void BM_BuildLocationBlock(benchmark::State& state) {
  const fs::path& db = fixture().path;
  // Proves once, untimed, that the fixture yields a block; otherwise a quick empty answer could
  // pass for a good ratio.
  bench::expect(build_location_block(db, "me").has_value(), "no block");
  auto start = Clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(build_location_block(db, "me"));
  report_against_floor(state, ns_per_op(Clock::now() - start, state), g_reads_floor_ns);
}

// Every block of the system prompt present.
void BM_FullFixturePrompt(benchmark::State& state) {
  OcPersona p;
  p.oc_name = "林";
  p.core_personality = "温柔但嘴硬";
  p.background_story = "在海边长大";
  p.speaking_style = "短句";
  p.world_description = "海边小镇";
  p.oc_location = "灯塔旁";
  p.user_call = "小雨";
  p.relationship_origin = "在书店认识";
  p.taboo_topics = "考试";
  p.relationship_state = R"({"familiarity":35,"tone":"轻松","shared_jokes":["咖啡"],"address_style":"雨雨"})";
  p.example_dialogue = R"([{"user":"在吗","assistant":"在"},{"user":"吃了吗","assistant":"还没"}])";
  OcPromptContext c;
  c.schedule_slot = ScheduleSlot{"21:00", "书店", "睡前工作", "23:30", std::nullopt};
  c.relgraph_block = "relgraph\n";
  c.location_block = "location\n";
  c.history_block = "history\n";
  c.first_met_at = "2026-09-17 01:00:00";
  c.shared_setting = std::string(600, 's');
  c.mood = "happy";
  c.mixed_moods = {{"happy", "a", 0.6f}, {"curious", "b", 0.3f}};
  // Taken from the clock, while the other dates in this context are fixed.
  c.last_return_at = now_utc_text();
  c.user_activity = "code";
  c.daily_routine = "routine";
  c.user_calendar = {{1, "2026-09-23", "15:00", "u"}};
  c.oc_calendar = {{2, "2026-09-24", std::nullopt, "o"}};
  c.birthday_md = "09-25";
  for (int i = 0; i < 6; ++i) c.people.push_back({std::to_string(i), "n", "p", "r", "", 50, 0, "last event", true});
  c.npc_relations = {{1, "a", "b", "1", "2", "r"}};
  c.open_events = {{1, "e", std::nullopt, "2026-09-20 01:00:00"}, {2, "f", std::nullopt, "2026-09-22 01:00:00"}};
  c.hidden_events = {{3, "h", std::nullopt, "2026-09-21 01:00:00"}};
  c.status_physical = "tired";
  c.status_needs = "food";
  c.custom_prompt = "custom";
  c.onboarding_stage = "1";
  c.minutes_since_reply = 125;
  c.v_score = c.a_score = c.t_score = 100;
  c.hour = 23;
  c.session_minutes = 95;
  // The fixed dates are set around this day: the user's entry falls on it, the OC's one day later
  // and the birthday two days later, while the open events lie three days and one day back. Moving
  // it alone would change which of them are near.
  c.today = std::chrono::year_month_day{std::chrono::year(2026), std::chrono::September, std::chrono::day(23)};
  c.images_allowed = c.rest_reminder_due = c.quiet_reply_pending = true;
  for (auto _ : state) benchmark::DoNotOptimize(build_oc_system_prompt(p, c));
}

}  // namespace

// The library runs benchmarks in the order they are added, so each floor stands ahead of the
// benchmark that reads it. BM_FullFixturePrompt has no floor and reports time only.
void bench::register_benchmarks() {
  add("BM_HashEachCharacter", BM_HashEachCharacter)->Unit(benchmark::kMicrosecond);
  add("BM_ContentPolicyHit", BM_ContentPolicyHit)->Unit(benchmark::kMicrosecond);
  add("BM_LocationReadsAlone", BM_LocationReadsAlone)->Unit(benchmark::kMicrosecond);
  add("BM_BuildLocationBlock", BM_BuildLocationBlock)->Unit(benchmark::kMicrosecond);
  add("BM_FullFixturePrompt", BM_FullFixturePrompt)->Unit(benchmark::kMicrosecond);
}

}  // namespace mirelo
