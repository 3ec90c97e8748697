/*
 * Drives the quip refresh against a temporary database, a fake model server and a frozen clock,
 * from the due check through reply parsing to whole runs. A run keeps its state in per-OC app_meta
 * keys: an in-progress flag, a start stamp, a cursor for the next group and the stamp of the last
 * finished refresh. The tests write those keys, queue model replies in the order the run will ask
 * for them, then read back the keys, the quip_pool rows, the recorded requests and the log.
 * Starting the cursor near 50, the number of groups, keeps a run down to a few requests.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "base/json_write.h"
#include "commands/persona/crud.h"
#include "commands/persona/switch.h"
#include "db/meta.h"
#include "db/persona.h"
#include "deepseek/prompt/side_prompts.h"
#include "memory/fixture.h"
#include "platform/events.h"
#include "quip_refresh.h"
#include "support/log_capture.h"
#include "support/time_env.h"

namespace mirelo::test {
namespace {

#include "quip_refresh_texts.inc"

using namespace std::chrono_literals;

// The clock is frozen at this second, so stamps that a run writes can be compared exactly and ages
// in the tables are exact differences.
constexpr std::int64_t kNow = 1'800'000'000;

// This overload takes the text as it is, without passing it through fmt; the template below fills
// in placeholders.
std::string refresh_line(const char* text) { return std::string("[quip_refresh] ") + text; }
template <typename... Args>
std::string refresh_line(fmt::format_string<Args...> f, Args&&... args) {
  return "[quip_refresh] " + fmt::format(f, std::forward<Args>(args)...);
}

// The constructor creates an OC and makes it the active one, because refresh_quip_pool takes no OC
// argument and works on whichever is active. Tests rely on the new OC already having quips in its
// pool.
struct QuipRefreshTest : ::testing::Test {
  MemoryEnv env;
  ScopedClock clock{std::chrono::system_clock::time_point(std::chrono::seconds(kNow))};
  std::string oc;
  QuipRefreshOptions fast{1ms, 10s};

  QuipRefreshTest() {
    oc = create_oc(env.db(), CreateOcArgs{"Mia", "gentle", "", "", std::nullopt}).value().get<std::string>();
    env.set("active_oc_id", oc);
  }
  std::optional<std::string> key(std::string_view name) { return env.meta(oc_meta_key(oc, name)); }
  void set_key(std::string_view name, std::string_view value) { env.set(oc_meta_key(oc, name), value); }
  // Ordering by id gives the quips in the order they were inserted, so tests can compare against
  // the order in the model's reply. The arguments are pasted into the SQL text and must not
  // contain a quote.
  std::vector<std::string> group(std::string_view scene, std::string_view mood) {
    return query_column(env.db(), fmt::format("SELECT content FROM quip_pool WHERE user_id = '{}' AND scene_tag = '{}' "
                                              "AND mood = '{}' ORDER BY id",
                                              oc, scene, mood));
  }
  std::vector<std::string> texts(const LogCapture& log) {
    std::vector<std::string> out;
    for (const auto& l : log.lines()) out.push_back(l.text);
    return out;
  }
};

// A refresh is due after 86400 s, and an in-progress flag blocks it for less than 3600 s after the
// start stamp. Days are cut toward zero: 86399 s logs 0, and a stamp 90000 s ahead logs -1, not
// -2. An unreadable or empty last stamp makes the run due without a log line. The flag counts only
// when it is exactly "true", so "True" falls through to the first-refresh case.
TEST_F(QuipRefreshTest, WhenARunIsDue) {
  struct Case {
    const char* what;
    std::optional<std::string> in_progress, started, last;
    bool due;
    std::optional<std::string> says;
  } cases[] = {
      {"never refreshed", {}, {}, {}, true, refresh_line(kFirstRefreshLine)},
      {"a day less a second", "false", {}, std::to_string(kNow - 86399), false, refresh_line(kNotDueDaysLine, 0)},
      {"a day", "false", {}, std::to_string(kNow - 86400), true, refresh_line(kDueDaysLine, 1)},
      {"three days, with a sign", {}, {}, "+" + std::to_string(kNow - 3 * 86400 - 5), true, refresh_line(kDueDaysLine, 3)},
      {"refreshed in the future", {}, {}, std::to_string(kNow + 90000), false, refresh_line(kNotDueDaysLine, -1)},
      {"unreadable stamp", {}, {}, "yesterday", true, std::nullopt},
      {"empty stamp", {}, {}, "", true, std::nullopt},
      {"running for 3599 s", "true", std::to_string(kNow - 3599), std::to_string(kNow), false, refresh_line(kRunningLine)},
      {"running for 3600 s", "true", std::to_string(kNow - 3600), {}, true, refresh_line(kInterruptedLine)},
      {"started in the future", "true", std::to_string(kNow + 50), {}, false, refresh_line(kRunningLine)},
      {"no start time", "true", {}, {}, true, refresh_line(kInterruptedLine)},
      {"far-off start", "true", "-9223372036854775808", {}, true, refresh_line(kInterruptedLine)},
      {"not quite true", "True", std::to_string(kNow), {}, true, refresh_line(kFirstRefreshLine)},
  };
  for (const auto& c : cases) {
    // The pattern also matches last_quip_refresh_at, so a row of the table starts without anything
    // left by the row before it.
    env.sql("DELETE FROM app_meta WHERE key LIKE '%quip_refresh%'");
    if (c.in_progress) set_key("quip_refresh_in_progress", *c.in_progress);
    if (c.started) set_key("quip_refresh_started_at", *c.started);
    if (c.last) set_key("last_quip_refresh_at", *c.last);
    LogCapture log;
    EXPECT_EQ(quip_refresh_due(env.db(), oc), c.due) << c.what;
    // Comparing the whole list also catches extra lines, and a row without an expected text
    // demands that nothing is logged.
    EXPECT_EQ(texts(log), c.says ? std::vector<std::string>{*c.says} : std::vector<std::string>{}) << c.what;
  }
}

// The whole string has to be a number: one leading plus is accepted, while a space, a second plus
// or trailing letters give 0. The largest 64-bit value is kept, and one more,
// 18446744073709551616, falls back to 0 instead of wrapping.
TEST_F(QuipRefreshTest, TheCursorIsAnUnsignedDecimalOrZero) {
  struct Case {
    std::optional<std::string> stored;
    std::uint64_t cursor;
  } cases[] = {{std::nullopt, 0}, {"17", 17},  {"+17", 17}, {"-1", 0},  {"abc", 0},  {"", 0},
               {"1x", 0},         {"++1", 0}, {" 1", 0},   {"18446744073709551615", 18446744073709551615u},
               {"18446744073709551616", 0}};
  for (const auto& c : cases) {
    env.sql("DELETE FROM app_meta WHERE key LIKE '%quip_refresh_cursor'");
    if (c.stored) set_key("quip_refresh_cursor", *c.stored);
    EXPECT_EQ(get_quip_refresh_cursor(env.db(), oc), c.cursor) << c.stored.value_or("<none>");
  }
  set_quip_refresh_cursor(env.db(), oc, 23);
  EXPECT_EQ(key("quip_refresh_cursor"), "23");
}

// An array surrounded by prose on both sides is found, but a reply that opens with the array and
// goes on after it gives nothing. One element that is not a string voids the whole array, whereas
// an AI phrase removes just its own element. The other quips keep their spaces and duplicates.
TEST_F(QuipRefreshTest, AGroupIsWhatTheReplysArrayHoldsWithoutAiPhrases) {
  const OcPersona persona = load_persona(env.db(), oc).value().value();
  struct Case {
    std::string reply;
    std::vector<std::string> quips;
  } cases[] = {
      {R"(["a","b","c"])", {"a", "b", "c"}},
      {"  \n[\"a\", \"b\"]\n", {"a", "b"}},
      {R"(Here you go: ["a","b","c"] enjoy)", {"a", "b", "c"}},
      {R"(["a","b","c"] and more)", {}},
      {R"(["a",1,"b"])", {}},
      {R"(no array here)", {}},
      {R"(] before [)", {}},
      {R"(["keep"," As an AI, I cannot ","also kept "])", {"keep", "also kept "}},
      {R"(["same","same","same"])", {"same", "same", "same"}},
  };
  for (const auto& c : cases) {
    env.server.push_reply(says(c.reply));
    auto got = generate_quip_group(env.db(), persona, "coding", "sad", 10s);
    // An unusable reply still counts as success with an empty group; the HTTP 500 at the end is
    // what produces an error.
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, c.quips) << c.reply;
  }
  auto requests = env.server.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().target, "/chat");
  // Rebuilding the whole body pins the prompt for this persona, scene and mood together with the
  // other request arguments.
  EXPECT_EQ(requests.back().body,
            chat_request_body(build_quip_prompt(persona, "coding", "sad"), 0.9, 500, RequestKind::Life));

  env.server.push_reply(answer(500));
  EXPECT_FALSE(generate_quip_group(env.db(), persona, "coding", "sad", 10s));
}

// Cursor 46 counts from zero, so groups 46 to 49 remain and the log shows them as 47/50 to 50/50.
// A group needs at least three usable quips and gets one second try. That makes 1 + 2 + 2 + 1 = 6
// requests, two groups written and two failed.
TEST_F(QuipRefreshTest, AResumedRunDoesTheRestAndKeepsOldQuipsOfFailedGroups) {
  set_key("quip_refresh_in_progress", "true");
  // The start lies 4000 s back, past the 3600 s limit, so the flag reads as an interrupted run and
  // does not block this one.
  set_key("quip_refresh_started_at", std::to_string(kNow - 4000));
  set_key("quip_refresh_cursor", "46");
  const auto keep_late_sad = group("late_night", "sad");
  const auto keep_late_neutral = group("late_night", "neutral");
  ASSERT_FALSE(keep_late_sad.empty());
  // The trigger aborts the insert of one particular text. The group's old quips must survive,
  // which shows that deleting them and inserting the new ones stand or fall together.
  env.sql("CREATE TRIGGER refuse_write BEFORE INSERT ON quip_pool WHEN NEW.content = 'refused' BEGIN SELECT "
          "RAISE(ABORT, 'no room'); END");

  // 46 late_night/neutral: the database refuses the group.
  env.server.push_reply(says(R"(["refused","b","c"])"));
  // 47 late_night/sad: two usable quips twice.
  env.server.push_reply(says(R"(["a","b"])"));
  // Three strings arrive, but the AI phrase is filtered out first, so the second try also ends
  // with two quips and the group fails.
  env.server.push_reply(says(R"(["a","As an AI","b"])"));
  // 48 late_night/clingy: a failure, then enough.
  env.server.push_reply(answer(500));
  env.server.push_reply(says(R"(["x","y","z"])"));
  // 49 late_night/grumpy: at once.
  env.server.push_reply(says(R"(["p","q","r","s"])"));

  LogCapture log;
  // This call returns when the run is over, so the checks below need no waiting.
  refresh_quip_pool(env.runtime, env.db(), fast);
  EXPECT_EQ(env.server.requests().size(), 6u);
  EXPECT_EQ(group("late_night", "neutral"), keep_late_neutral);
  EXPECT_EQ(group("late_night", "sad"), keep_late_sad);
  EXPECT_EQ(group("late_night", "clingy"), (std::vector<std::string>{"x", "y", "z"}));
  EXPECT_EQ(group("late_night", "grumpy"), (std::vector<std::string>{"p", "q", "r", "s"}));
  // A finished run puts the cursor back to 0, so the next one starts from the first group, even
  // though two groups failed here.
  EXPECT_EQ(key("quip_refresh_cursor"), "0");
  EXPECT_EQ(key("quip_refresh_in_progress"), "false");
  EXPECT_EQ(key("quip_refresh_started_at"), std::to_string(kNow));
  EXPECT_EQ(key("last_quip_refresh_at"), std::to_string(kNow));

  auto lines = log.lines();
  auto find = [&](const std::string& text) {
    for (std::size_t i = 0; i < lines.size(); ++i)
      if (lines[i].text == text) return static_cast<int>(i);
    // A missing line gives -1. As start must be above 0 and the next positions must keep rising, a
    // line that was not logged breaks the chain of comparisons below.
    return -1;
  };
  const int start = find(refresh_line(kStartLine, oc, 50));
  const int resume = find(refresh_line(kResumeFromLine, 46));
  const int first_group = find("[quip_refresh] [47/50] scene=late_night, mood=neutral");
  const int too_few = find(refresh_line(kTooFewLine, 2));
  const int last_group = find("[quip_refresh] [50/50] scene=late_night, mood=grumpy");
  const int done = find(refresh_line(kDoneLine, 2, 2));
  EXPECT_EQ(find(refresh_line(kInterruptedLine)), 0);
  EXPECT_LT(0, start);
  EXPECT_LT(start, resume);
  EXPECT_LT(resume, first_group);
  EXPECT_LT(first_group, too_few);
  EXPECT_LT(too_few, last_group);
  EXPECT_EQ(done, static_cast<int>(lines.size()) - 1);
  EXPECT_EQ(find(refresh_line(kWrittenLine, 4)), done - 1);
  int errors = 0;
  for (const auto& l : lines) errors += l.is_error;
  EXPECT_EQ(errors, 3) << "the database failure, the retry failure and the API failure";
  // The prefix is cut at 30 characters, 15 of them being "[quip_refresh] ", so the check does not
  // depend on the error text that follows.
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const auto& l) {
    return l.is_error && l.text.starts_with(refresh_line(kDbFailedLine, "").substr(0, 30));
  }));
}

// With the cursor at 49 the first run has a single group left and therefore sends one request,
// whose delayed reply keeps the run busy while the second call is made.
TEST_F(QuipRefreshTest, OneRunAtATimeAndNothingWhileAiIsOff) {
  set_key("quip_refresh_cursor", "49");
  FakeReply slow = says(R"(["a","b","c"])");
  slow.delay = 800ms;
  env.server.push_reply(slow);
  auto first = std::async(std::launch::async, [&] { refresh_quip_pool(env.runtime, env.db(), fast); });
  // Wait until the first run holds the flag and is waiting for the model.
  for (int i = 0; i < 200 && env.server.requests().empty(); ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(env.server.requests().size(), 1u);
  // The snapshot is taken once the request has arrived, when the first run has made its opening
  // writes and is waiting for the reply. The refused call must leave the settings exactly as they
  // are here.
  const auto before = query_column(env.db(), "SELECT key || '=' || value FROM app_meta ORDER BY key");
  {
    LogCapture log;
    refresh_quip_pool(env.runtime, env.db(), fast);
    EXPECT_EQ(texts(log), std::vector<std::string>{refresh_line(kInFlightLine)});
  }
  EXPECT_EQ(query_column(env.db(), "SELECT key || '=' || value FROM app_meta ORDER BY key"), before);
  first.get();
  EXPECT_EQ(key("quip_refresh_in_progress"), "false");

  // The flag is free again; with the model off a trigger does nothing at all.
  env.set("ai_enabled", "false");
  env.sql("DELETE FROM app_meta WHERE key LIKE '%quip_refresh%'");
  LogCapture off;
  refresh_quip_pool(env.runtime, env.db(), fast);
  EXPECT_TRUE(off.lines().empty());
  EXPECT_EQ(env.count("SELECT COUNT(*) FROM app_meta WHERE key LIKE '%quip_refresh%'"), 0);
}

// A switch while a run holds the slot: its trigger is turned away, and the new
// active OC's refresh runs once the slot is free.
TEST_F(QuipRefreshTest, ATriggerTurnedAwayRunsOnceTheSlotIsFree) {
  // Both OCs get cursor 49, so each run asks the model once and the total of two requests is
  // exact.
  const std::string next =
      create_oc(env.db(), CreateOcArgs{"Nao", "calm", "", "", std::nullopt}).value().get<std::string>();
  set_key("quip_refresh_cursor", "49");
  env.set(oc_meta_key(next, "quip_refresh_cursor"), "49");
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  // The reply is held until the test releases it, or for 20 s at most, so a failed check cannot
  // hang the server. The shared future stays ready after the release, so the second run's request
  // is not held.
  env.server.set_responder("/chat", [released](const RecordedRequest&) {
    released.wait_for(20s);
    return says(R"(["a","b","c"])");
  });
  LogCapture log;
  auto first = std::async(std::launch::async, [&] { refresh_quip_pool(env.runtime, env.db(), fast); });
  for (int i = 0; i < 2000 && env.server.requests().empty(); ++i) std::this_thread::sleep_for(10ms);
  RecordingEventSink events;
  ASSERT_TRUE(switch_active_oc(env.db(), events, env.runtime, next));
  // The switch starts its refresh in the background, so the refusal has to be polled for.
  // Releasing the first run before it appears could let the trigger find the slot free and miss
  // the case under test.
  for (int i = 0; i < 2000 && !log.contains(refresh_line(kInFlightLine)); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(log.contains(refresh_line(kInFlightLine))) << "the switch's trigger came after the run";
  release.set_value();

  const std::string next_last = oc_meta_key(next, "last_quip_refresh_at");
  for (int i = 0; i < 2000 && !env.meta(next_last); ++i) std::this_thread::sleep_for(10ms);
  first.get();
  EXPECT_EQ(env.meta(next_last), std::to_string(kNow));
  EXPECT_EQ(env.meta(oc_meta_key(next, "quip_refresh_in_progress")), "false");
  EXPECT_EQ(key("quip_refresh_in_progress"), "false");
  const auto requests = env.server.requests();
  ASSERT_EQ(requests.size(), 2u);
  const OcPersona persona = load_persona(env.db(), next).value().value();
  // The second request must carry the new OC's persona: the postponed run works for the OC that
  // was switched to, not for the one the first run served.
  EXPECT_EQ(requests[1].body,
            chat_request_body(build_quip_prompt(persona, "late_night", "grumpy"), 0.9, 500, RequestKind::Life));
  EXPECT_EQ(query_column(env.db(), "SELECT content FROM quip_pool WHERE user_id = '" + next +
                                       "' AND scene_tag = 'late_night' AND mood = 'grumpy' ORDER BY id"),
            (std::vector<std::string>{"a", "b", "c"}));
}

// The start-up counts a run until it has read what it goes by: its ticket has
// arrived before the first model request, not after the last.
TEST_F(QuipRefreshTest, TheInputsTicketArrivesBeforeTheFirstRequest) {
  set_key("quip_refresh_cursor", "48");
  Countdown reads;
  std::atomic<int> asked_while_counted{0};
  env.server.set_responder("/chat", [&](const RecordedRequest&) {
    // A wait of zero only asks whether a ticket is still out. The count is atomic because the
    // responder need not run on the test's thread.
    if (!reads.wait(0s)) ++asked_while_counted;
    return says(R"(["a","b","c"])");
  });
  // The ticket is handed over to the run, which has to give it up once its inputs are read;
  // holding it until the end would make the count 2, one for each remaining group.
  refresh_quip_pool(env.runtime, env.db(), fast, reads.add());
  EXPECT_EQ(key("quip_refresh_in_progress"), "false");
  EXPECT_EQ(env.server.requests().size(), 2u);
  EXPECT_EQ(asked_while_counted, 0);
  EXPECT_TRUE(reads.wait(0s));
}

// The runs a switch or the start-up spawns keep the model 2 s apart.
TEST_F(QuipRefreshTest, SpawnedRunsPauseTwoSecondsAfterEachGroup) {
  set_key("quip_refresh_cursor", "48");
  env.server.push_reply(says(R"(["a","b","c"])"));
  env.server.push_reply(says(R"(["d","e","f"])"));
  spawn_quip_refresh(env.runtime, env.db());
  // The run goes on in the background, so the flag is polled for up to 30 s. A flag that is not
  // set yet differs from "false" as well, so the loop does not stop before the run has begun.
  for (int i = 0; i < 3000 && key("quip_refresh_in_progress") != "false"; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(key("quip_refresh_in_progress"), "false");
  const auto requests = env.server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_GE(requests[1].received - requests[0].received, 2s);
  EXPECT_EQ(group("late_night", "grumpy"), (std::vector<std::string>{"d", "e", "f"}));
}

// For an unknown OC the due check still logs its line, but the run stops before it writes a key
// with that OC's prefix.
TEST_F(QuipRefreshTest, NoPersonaStopsBeforeAnySettingAndAShutdownEndsTheRun) {
  env.set("active_oc_id", "nobody");
  {
    LogCapture log;
    refresh_quip_pool(env.runtime, env.db(), fast);
    EXPECT_EQ(texts(log), (std::vector<std::string>{refresh_line(kFirstRefreshLine), refresh_line(kNoPersonaLine)}));
    EXPECT_EQ(env.count("SELECT COUNT(*) FROM app_meta WHERE key LIKE 'nobody:%'"), 0);
  }
  env.set("active_oc_id", oc);
  env.server.push_reply(says(R"(["a","b","c"])"));
  Runtime stopped{RuntimeOptions{1, 1}};
  stopped.shutdown();
  // The runtime is already shut down, yet the first group is still fetched and stored. Cursor 1,
  // the flag still "true" and no last stamp are what a later run needs to resume at the second
  // group.
  refresh_quip_pool(stopped, env.db(), QuipRefreshOptions{});
  // One group, then the pause ends at once: the settings say where to go on.
  EXPECT_EQ(env.server.requests().size(), 1u);
  EXPECT_EQ(key("quip_refresh_cursor"), "1");
  EXPECT_EQ(key("quip_refresh_in_progress"), "true");
  EXPECT_EQ(key("last_quip_refresh_at"), std::nullopt);
  EXPECT_EQ(group("coding", "happy"), (std::vector<std::string>{"a", "b", "c"}));
}

}  // namespace
}  // namespace mirelo::test
