// The offline life through the headless program, eight hours east of UTC,
// against a fake cloud: check_offline_events and the deliveries of
// sync_conversation, with what they leave in the database and the log.
#include <gtest/gtest.h>

#include <fmt/core.h>

#include <signal.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <ostream>
#include <random>
#include <thread>

#include "base/json_read.h"
#include "base/json_write.h"
#include "base/time.h"
#include "db/backfill.h"
#include "headless_host.h"
#include "migrations/runner.h"
#include "support/cloud_env.h"
#include "support/fake_http_server.h"
#include "support/files.h"
#include "support/migration_db.h"
#include "support/time_env.h"

namespace mirelo::test {
namespace {

namespace text {
#include "commands/offline/texts.inc"
#include "db/backfill_texts.inc"
}  // namespace text

using namespace std::chrono_literals;

// Formats the message first and puts "[tag] " in front afterwards, so braces in the tag or in an
// argument's value are not read as placeholders. The templates need fmt::runtime because they
// reach this function as ordinary string parameters, not as compile-time format strings.
std::string line(std::string_view tag, std::string_view templ, auto... args) {
  return fmt::format("[{}] {}", tag, fmt::format(fmt::runtime(templ), args...));
}

// The content is a JSON string, not a nested object: a JSON answer passed in here is escaped once
// and has to be parsed a second time after the envelope.
std::string model_says(const std::string& content) { return write_json(Json{{"content", content}}); }

// Runs the program against its own database and fake cloud. The tests steer it in two ways: rows
// written straight into the database, and the two canned model replies. The responder and the test
// body share the replies and request counters, so both go through mutex_.
class OfflineHost : public HeadlessHostTest {
 protected:
  void SetUp() override {
    // POSIX TZ offsets count westwards, so CST-8 means eight hours ahead of UTC. zone_ sets the
    // same zone in the test process; without it local_ago() would write close times the program
    // reads hours off.
    env_ = {"TZ=CST-8"};
    std::filesystem::create_directories(db().parent_path());
    // The schema and the cloud address have to be in the database before start(), as the program
    // has only this row to lead it to the fake server.
    make_db_at(db(), kTargetVersion);
    exec(db(), "INSERT INTO app_meta (key, value) VALUES ('cloud_base_url', '" + cloud_.base_url() + "')");
    cloud_.set_responder("/chat", [this](const RecordedRequest& r) {
      auto body = parse_json(r.body);
      // Both kinds of model call arrive on the same path, so the sampling settings tell them
      // apart: 0.8 with 900 tokens is an offline life, 0.3 with 200 an NPC request. Anything else,
      // including a body that does not parse, gets a 500 and is not counted.
      const bool life = body && (*body)["temperature"] == 0.8 && (*body)["max_tokens"] == 900;
      const bool npc = body && (*body)["temperature"] == 0.3 && (*body)["max_tokens"] == 200;
      std::lock_guard lock(mutex_);
      if (life) ++life_requests_;
      if (npc) ++npc_requests_;
      // Only a life request wakes life_requests_reach(). The counter has already risen under the
      // same lock, so a waiter cannot see a stale value. It rises before the reply is returned.
      if (life) life_asked_.notify_all();
      return life ? life_reply_ : npc ? npc_reply_ : answer(500);
    });
    ASSERT_NO_FATAL_FAILURE(start());
    cloud_.set_reply("/account/login", answer(200, R"({"token":"tok-1","account":{"email":"me@example.com",)"
                                                   R"("usage_today":{"requests":0,"tokens_in":0,"tokens_out":0}}})"));
    // Compares the first six characters only, which is exactly the length of the expected prefix;
    // the account details behind it are left unchecked.
    ASSERT_EQ(ipc("cloud_login", R"({"email":"me@example.com","password":"password1"})").body.substr(0, 6),
              R"({"ok":)");
    Reply created = ipc("create_oc", R"({"ocName":"林夏","corePersonality":"温柔","backgroundStory":"",)"
                                     R"("speakingStyle":"","worldId":null})");
    auto id = parse_json(created.body);
    ASSERT_TRUE(id && id->contains("ok")) << created.body;
    oc_ = (*id)["ok"].get<std::string>();
    // Stored as Unix seconds, and written before the switch below makes this OC the active one.
    sql("INSERT INTO app_meta (key, value) VALUES ('" + oc_ + ":last_quip_refresh_at', strftime('%s', 'now'))");
    ASSERT_EQ(ipc("switch_active_oc", write_json(Json{{"ocId", oc_}})).body, R"({"ok":null})");
    int seen = 0;
    // Later checks build on these starting values: affinities 50, 60 and 40 for n1, n2 and n3. The
    // counter spaces last_seen_at one, two and three minutes back, so n1 is the most recently seen
    // and no two NPCs tie.
    for (auto [id, name, role, affinity] : {std::tuple{"n1", "小林", "同事", 50}, std::tuple{"n2", "阿明", "邻居", 60},
                                            std::tuple{"n3", "小红", "朋友", 40}}) {
      sql(
          fmt::format("INSERT INTO npc_profiles (id, user_id, npc_name, personality, role, world_context, active, "
                      "last_seen_at) VALUES ('{}', '{}', '{}', '开朗', '{}', '', 1, datetime('now', '-{} minutes'))",
                      id, oc_, name, role, ++seen));
      sql(
          fmt::format("INSERT INTO npc_rel_state (user_id, npc_id, affinity, tension, last_event) VALUES "
                      "('{}', '{}', {}, 0, '')",
                      oc_, id, affinity));
    }
  }
  // Expects a program that is still running and leaves with code zero, so a test that kills it has
  // to start it again before it ends.
  void TearDown() override { quit_and_expect_exit_zero(); }

  void sql(const std::string& q) const { exec(db(), q); }
  // Returns the single integer of the query, whatever it is; the tests also use it for MAX(id) and
  // MIN(id).
  int64_t count(const std::string& q) const { return query_int(db(), q); }
  std::vector<std::string> column(const std::string& q) const { return query_column(db(), q); }
  std::optional<std::string> oc_meta(std::string_view key) const { return meta(db(), oc_ + ":" + std::string(key)); }
  // Per-OC settings share app_meta with global ones and differ by the "<oc id>:" prefix. REPLACE
  // lets a test set the same key repeatedly. The value is pasted into the SQL text, so it must not
  // contain a single quote.
  void put_oc(std::string_view key, const std::string& value) const {
    sql(fmt::format("INSERT OR REPLACE INTO app_meta (key, value) VALUES ('{}:{}', '{}')", oc_, key, value));
  }
  // Removes the row altogether, which is how a test gets back to a setting that was never written.
  void drop_oc(std::string_view key) const { sql(fmt::format("DELETE FROM app_meta WHERE key = '{}:{}'", oc_, key)); }
  // A local time `ago` before now, as the program stores close times.
  static std::string local_ago(std::chrono::seconds ago) { return format_local(now() - ago, kDateTimeFmt); }

  // A reply without "ok" is recorded as a non-fatal failure together with the raw body, and a null
  // Json comes back, so the test carries on to its later checks.
  Json ok(const std::string& command, const std::string& args = "{}") {
    Reply r = ipc(command, args);
    auto body = parse_json(r.body);
    EXPECT_TRUE(body && body->contains("ok")) << command << ": " << r.body;
    return body && body->contains("ok") ? (*body)["ok"] : Json();
  }
  // The reply stays in force for all later life requests until it is replaced. The lock allows a
  // change while the program is running.
  void life_answers(FakeReply reply) {
    std::lock_guard lock(mutex_);
    life_reply_ = std::move(reply);
  }
  void npc_answers(FakeReply reply) {
    std::lock_guard lock(mutex_);
    npc_reply_ = std::move(reply);
  }
  // Counts from the start of the fixture. The counter lives in the test process, so restarting the
  // program does not reset it, and the kill tests rely on that.
  int life_requests() {
    std::lock_guard lock(mutex_);
    return life_requests_;
  }
  // Waits until the fake cloud has been asked for `n` offline lives in all.
  bool life_requests_reach(int n) {
    // The predicate is checked before waiting too, so a request that came in earlier is not
    // missed. False means 60 seconds passed without the n-th request.
    std::unique_lock lock(mutex_);
    return life_asked_.wait_for(lock, 60s, [&] { return life_requests_ >= n; });
  }
  // Reads the whole file anew on each call, so a search also finds lines logged by earlier stages
  // of the same test.
  std::string errors() const { return read_file(root_ / "host.err"); }
  // Waits for a condition the program's background task brings about.
  bool eventually(const std::function<bool()>& done) const {
    // 500 rounds of 20 ms give up after about ten seconds, plus the time the checks themselves
    // take.
    for (int i = 0; i < 500; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  ScopedTimeZone zone_{"CST-8"};
  std::mutex mutex_;
  std::condition_variable life_asked_;
  // Until a test sets a reply, a model request fails with a 500.
  FakeReply life_reply_ = answer(500);
  FakeReply npc_reply_ = answer(500);
  int life_requests_ = 0;
  int npc_requests_ = 0;
  std::string oc_;
  // Members are destroyed in reverse order, so as the last one the server goes first, while the
  // mutex, condition variable and replies its responder uses still exist. Keep new members that
  // the responder touches above it.
  FakeHttpServer cloud_;
};

// One long run in stages. Rows are kept between the stages, so later totals such as three moments
// and one batch include what the first successful window stored.
TEST_F(OfflineHost, CheckOfflineEventsLivesThroughTheAbsence) {
  // Nothing is sent without a close time, with AI off, after 29 minutes or for a future close time.
  EXPECT_EQ(ok("check_offline_events"), false);
  // Two hours away is long enough, as the stage below shows with the same span, so here only the
  // AI switch holds the request back. That switch is global and has no OC prefix.
  put_oc("last_close_time", local_ago(2h));
  sql("INSERT INTO app_meta (key, value) VALUES ('ai_enabled', 'false')");
  EXPECT_EQ(ok("check_offline_events"), false);
  sql("DELETE FROM app_meta WHERE key = 'ai_enabled'");
  put_oc("last_close_time", local_ago(29min));
  EXPECT_EQ(ok("check_offline_events"), false);
  put_oc("last_close_time", local_ago(-1h));
  EXPECT_EQ(ok("check_offline_events"), false);
  EXPECT_EQ(life_requests(), 0);

  // Two hours away, proactive messages switched off: the batch is shared anyway.
  const std::string closed = local_ago(2h);
  // The close time is kept in a variable because the stored batch must later show exactly this
  // text as its offline_start; a second local_ago(2h) could fall on another second.
  put_oc("last_close_time", closed);
  put_oc("proactive_enabled", "0");
  // Fixes the scores at 50, 45 and 40 so the effect of the answer can be checked as exact numbers:
  // after the five events they stand at 59, 53 and 46. The upsert works whether or not the OC
  // already has a row.
  sql(
      fmt::format("INSERT INTO emotion_state (user_id, current_mood, v_score, a_score, mood_score) VALUES "
                  "('{}', 'calm', 50, 45, 40) ON CONFLICT(user_id) DO UPDATE SET current_mood = 'calm', "
                  "v_score = 50, a_score = 45, mood_score = 40",
                  oc_));
  sql(fmt::format("INSERT INTO event_graph (user_id, event_text) VALUES ('{}', '约了小林爬山')", oc_));
  // The answer below has to name this event in continues_event_id, so its real id is read back
  // instead of assumed.
  const int64_t hike = count("SELECT MAX(id) FROM event_graph");
  // Braces are doubled because the text passes through fmt; the one single pair takes the id. The
  // five events cover a continued thread, an event without an NPC, a text naming two NPCs, a
  // hidden event and an unknown name. The status tags carry spaces that must be gone once stored.
  life_answers(answer(
      200,
      model_says(fmt::format(
          R"({{"events":[)"
          R"({{"event_text":"和小林去爬山了","npc_involved":"小林","event_type":"gift","continues_event_id":{},"new_status":"resolved"}},)"
          R"({{"event_text":"楼下开了面包店","event_type":"encounter"}},)"
          R"({{"event_text":"阿明和小红一起来找我","npc_involved":"阿明","event_type":"gossip"}},)"
          R"({{"event_text":"偷偷哭了一场","event_type":"conflict","hidden":true}},)"
          R"({{"event_text":"遇到一个叫老周的人","npc_involved":"老周","event_type":"favor"}}],)"
          R"("moments":[{{"author":"我","text":"山顶的风"}},{{"author":"林夏","text":"面包很香"}},{{"author":"小林","text":"好累"}}],)"
          R"("status":{{"physical":" 腿酸 ","needs":" 想睡觉"}}}})",
          hike))));
  // The second pair relates 小林 to itself and must be dropped; only the first may reach
  // npc_npc_rel.
  npc_answers(answer(200, model_says(R"([{"npc_a":"阿明","npc_b":"小红","relation":"老同学"},)"
                                     R"({"npc_a":"小林","npc_b":"小林","relation":"自己"}])")));
  EXPECT_EQ(ok("check_offline_events"), true);
  EXPECT_EQ(life_requests(), 1);
  // The program writes every log line to its error stream (its output holds the banner).
  EXPECT_NE(errors().find(line("offline_events", text::kShareGateLine, true) + "\n"), std::string::npos);
  // The newline belongs to the search text, so the log line has to end right after the expected
  // words.
  EXPECT_NE(errors().find(line("offline_events", text::kGeneratedLine, 5) + "\n"), std::string::npos);

  // Visible events are stored first in answer order and hidden ones after them, so the fifth event
  // precedes the fourth here. The continued event becomes resolved, while its successor points to
  // it as parent and is itself open. COALESCE is needed because joining a NULL parent would turn
  // the whole row NULL.
  EXPECT_EQ(
      column(fmt::format("SELECT event_text || '|' || COALESCE(parent_event_id, '-') || '|' || status || '|' || "
                         "visibility FROM event_graph WHERE user_id = '{}' ORDER BY id",
                         oc_)),
      (std::vector<std::string>{"约了小林爬山|-|resolved|visible", fmt::format("和小林去爬山了|{}|open|visible", hike),
                                "楼下开了面包店|-|open|visible", "阿明和小红一起来找我|-|open|visible",
                                "遇到一个叫老周的人|-|open|visible", "偷偷哭了一场|-|open|hidden"}));
  // Closing the window moves last_close_time forward, and the batch must carry that same value as
  // its offline_end.
  const std::string end = oc_meta("last_close_time").value_or("");
  EXPECT_NE(end, closed);
  const auto batch = column("SELECT offline_start || '|' || offline_end || '|' || events FROM offline_events");
  ASSERT_EQ(batch.size(), 1u);
  // The batch holds either the first visible event or the first two; both outcomes are accepted
  // because the test does not control that draw.
  EXPECT_TRUE(batch[0] == fmt::format(R"({}|{}|["和小林去爬山了"])", closed, end) ||
              batch[0] == fmt::format(R"({}|{}|["和小林去爬山了","楼下开了面包店"])", closed, end))
      << batch[0];
  const auto moments = column("SELECT author_type || '|' || author_name || '|' || likes_json FROM moments ORDER BY id");
  ASSERT_EQ(moments.size(), 3u);
  // The authors 我 and 林夏 both end up as the OC, under its own name. Their likes are compared as
  // the text after the last bar.
  EXPECT_TRUE(moments[0].starts_with("oc|林夏|[")) << moments[0];
  EXPECT_EQ(moments[1].substr(moments[1].rfind('|')), moments[0].substr(moments[0].rfind('|')))
      << "one set of likes for the run";
  EXPECT_EQ(moments[2], "npc|小林|[]");
  // SQLite's %g prints whole scores without a decimal part, which keeps the expected text short.
  EXPECT_EQ(column(fmt::format("SELECT physical_tag || '|' || needs_tag || printf('|%g|%g|%g', v_score, a_score, "
                               "mood_score) FROM emotion_state WHERE user_id = '{}'",
                               oc_)),
            std::vector<std::string>{"腿酸|想睡觉|59|53|46"});

  // The NPC follow-up, in its own task.
  EXPECT_TRUE(eventually([&] { return count("SELECT COUNT(*) FROM npc_npc_rel") > 0; }));
  // The checks that follow read the tables once without polling, so both background writes are
  // awaited first.
  EXPECT_TRUE(eventually([&] { return count("SELECT COUNT(*) FROM npc_pending") > 0; }));
  // The gift takes n1 from 50 to 60 and the gossip takes n2 from 60 to 62. n3 stays at 40: the
  // gossip text mentions 小红, but npc_involved names only 阿明.
  EXPECT_EQ(column("SELECT npc_id || ' ' || affinity || ' ' || tension FROM npc_rel_state ORDER BY npc_id"),
            (std::vector<std::string>{"n1 60 0", "n2 62 0", "n3 40 0"}));
  // Only events whose npc_involved matches a known NPC leave a memory. The unknown 老周 gets none
  // and is listed in npc_pending instead.
  EXPECT_EQ(column("SELECT event_summary FROM npc_memories ORDER BY id"),
            (std::vector<std::string>{"和小林去爬山了", "阿明和小红一起来找我"}));
  EXPECT_EQ(column("SELECT descriptor FROM npc_pending"), std::vector<std::string>{"老周"});
  EXPECT_EQ(column("SELECT npc_a_id || ' ' || npc_b_id || ' ' || relation FROM npc_npc_rel"),
            std::vector<std::string>{"n2 n3 老同学"});

  // The window is closed now.
  EXPECT_EQ(ok("check_offline_events"), false);
  // Still one request in all: the second call stopped before asking the model.
  EXPECT_EQ(life_requests(), 1);

  // A model failure and a reply without events close the window too; nothing of them is kept.
  for (FakeReply reply :
       {answer(500), answer(200, model_says(R"({"events":[],"moments":[{"author":"我","text":"x"}]})"))}) {
    put_oc("last_close_time", local_ago(3h));
    life_answers(reply);
    EXPECT_EQ(ok("check_offline_events"), false);
    EXPECT_NE(oc_meta("last_close_time"), local_ago(3h));
    // Still the three moments and one batch of the first window. The moment in the second reply is
    // discarded because it came without events.
    EXPECT_EQ(count("SELECT COUNT(*) FROM moments"), 3);
    EXPECT_EQ(count("SELECT COUNT(*) FROM offline_events"), 1);
  }
  EXPECT_NE(errors().find(line("offline_events", text::kApiFailedLine, "")), std::string::npos) << errors();

  // Full-auto: an unknown name becomes an NPC.
  put_oc("npc_generation_mode", "full-auto");
  put_oc("last_close_time", local_ago(3h));
  life_answers(answer(200, model_says(R"({"events":[{"event_text":"认识了阿杰","npc_involved":"阿杰"}]})")));
  // This NPC request is answered with a profile object, not the list of relations used above; its
  // role is what the new row must show.
  npc_answers(answer(200, model_says(R"({"personality":"爽朗","role":"球友","world_context":""})")));
  EXPECT_EQ(ok("check_offline_events"), true);
  EXPECT_TRUE(eventually([&] { return count("SELECT COUNT(*) FROM npc_profiles WHERE npc_name = '阿杰'") == 1; }));
  EXPECT_EQ(column("SELECT role FROM npc_profiles WHERE npc_name = '阿杰'"), std::vector<std::string>{"球友"});
}

// Batches are mostly written straight into offline_events, so the deliveries can be checked
// without the model; only the last stage generates one. Each stage clears or resets the rows that
// would block the next.
TEST_F(OfflineHost, SyncDeliversStoredBatchesIntoTheChat) {
  // `events` is the JSON array as text. `generated` goes in unquoted because it is an SQL
  // expression, which lets a caller pass a datetime() call to age the batch. The window runs from
  // five hours to one hour ago, in local time.
  auto add_batch = [&](const std::string& events, const std::string& generated = "CURRENT_TIMESTAMP") {
    sql(
        fmt::format("INSERT INTO offline_events (user_id, generated_at, offline_start, offline_end, events) VALUES "
                    "('{}', {}, '{}', '{}', '{}')",
                    oc_, generated, local_ago(5h), local_ago(1h), events));
  };
  const std::string rows_sql =
      fmt::format("SELECT content || '@' || timestamp FROM chat_history WHERE user_id = '{}' ORDER BY id", oc_);

  // The first delivery: every event in the chat, unread.
  add_batch(R"(["早上去跑步了"])");
  EXPECT_EQ(write_json(ok("sync_conversation")),
            R"({"delivered":1,"queue_pending":false,"scheduled_at":null,"unread":1})");
  auto rows = column(rows_sql);
  ASSERT_EQ(rows.size(), 1u);
  const std::string at = rows[0].substr(rows[0].find('@') + 1);
  // The window is stored in local time but the chat row in UTC, so the bounds are UTC. now() has
  // moved on since the batch was added, which pushes the lower bound past the real start; the
  // minute of slack makes up for it. The upper bound only gets looser and needs none.
  EXPECT_GE(at, format_utc(now() - 5h - 1min, kDateTimeFmt));
  EXPECT_LE(at, format_utc(now() - 1h, kDateTimeFmt));
  EXPECT_EQ(oc_meta("life_first_batch_done"), "1");
  // A read mark of 0 lies below the id of the delivered row, which is why the reply counted one
  // unread.
  EXPECT_EQ(oc_meta("last_read_message_id"), "0");

  // No delivery while the newest row is the user's, or ten minutes after the last exchange.
  sql(fmt::format("INSERT INTO chat_history (user_id, role, content) VALUES ('{}', 'user', '在吗')", oc_));
  add_batch(R"(["下午下雨了"])");
  EXPECT_EQ(ok("sync_conversation")["delivered"], 0);
  // An assistant row lifts the first block, so the next refusal comes from the recent exchange
  // alone. That time is stored in UTC, unlike last_close_time.
  sql(fmt::format("INSERT INTO chat_history (user_id, role, content) VALUES ('{}', 'assistant', '在')", oc_));
  put_oc("last_real_interaction_at", format_utc(now() - 10min, kDateTimeFmt));
  EXPECT_EQ(ok("sync_conversation")["delivered"], 0);
  // A refused delivery leaves the batch waiting; it is not used up.
  EXPECT_EQ(count("SELECT COUNT(*) FROM offline_events WHERE delivered = 0"), 1);

  // A 49-hour batch expires even with the gate closed; bad batches are closed with their lines.
  sql("DELETE FROM offline_events");
  add_batch(R"(["很久以前"])", "datetime('now', '-49 hours')");
  put_oc("proactive_enabled", "0");
  // Nothing is delivered, yet no row is left with delivered = 0: the column also marks batches
  // that were closed without reaching the chat.
  EXPECT_EQ(ok("sync_conversation")["delivered"], 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM offline_events WHERE delivered = 0"), 0);
  // Both blocks have to go, or the bad batches below might be held back instead of examined.
  drop_oc("proactive_enabled");
  drop_oc("last_real_interaction_at");
  const std::string end = local_ago(1h);  // read once: the syncs below take seconds
  // The first row has a start that is not a time; the second has readable times but events that
  // are not JSON. Each must be closed with its own log line.
  sql(
      fmt::format("INSERT INTO offline_events (user_id, offline_start, offline_end, events) VALUES "
                  "('{0}', 'yesterday', '{1}', '[\"x\"]'), ('{0}', '{1}', '{1}', 'not json')",
                  oc_, end));
  const int64_t bad = count("SELECT MIN(id) FROM offline_events WHERE delivered = 0");
  // Repeats the sync until both rows are closed, three times at most, so the test does not depend
  // on how many batches one call handles.
  for (int i = 0; i < 3 && count("SELECT COUNT(*) FROM offline_events WHERE delivered = 0") > 0; ++i)
    ok("sync_conversation");
  EXPECT_EQ(count("SELECT COUNT(*) FROM offline_events WHERE delivered = 0"), 0);
  EXPECT_NE(errors().find(line("backfill_deliver", text::kBadWindowLine, bad, "yesterday", end)),
            std::string::npos);
  EXPECT_NE(errors().find(line("backfill_deliver", text::kBadEventsLine, bad + 1)), std::string::npos);

  // Later deliveries follow the seed of the call's second: one of the seconds around the call reproduces them.
  sql(fmt::format("DELETE FROM chat_history WHERE user_id = '{}'", oc_));
  add_batch(R"(["一","二","三","四","五","六"])");
  const std::string graph_sql = "SELECT event_text FROM event_graph ORDER BY id";
  const auto copy = root_.path() / "before.db";
  // VACUUM INTO writes a complete snapshot through SQLite while the program has the database open;
  // copying the file itself could miss pages still in the write-ahead log.
  sql(fmt::format("VACUUM INTO '{}'", copy.string()));
  // The program takes its own clock reading somewhere between these two, so the second it used is
  // one of before to after, both included.
  const int64_t before = unix_seconds(now());
  Json r = ok("sync_conversation");
  const int64_t after = unix_seconds(now());
  bool reproduced = false;
  for (int64_t s = before; s <= after && !reproduced; ++s) {
    // A trial delivers into its database, so each candidate second starts from a fresh copy of the
    // snapshot.
    const auto trial = root_.path() / fmt::format("trial{}.db", s);
    std::filesystem::copy_file(copy, trial);
    // Has to match the seed the program derives from its clock: second 1000, for example, gives
    // 53000.
    const uint64_t seed = static_cast<uint64_t>(s) * 53;
    // One batch waits: the limit is 1 whatever the seed.
    auto out = backfill_deliver(trial, oc_, "{}", TimePoint{} + std::chrono::seconds(s), seed, 1);
    // A second counts as found only if the delivered count, chat rows with timestamps, event graph
    // and delayed events all equal what the live sync left. A trial that returns an error does not
    // match.
    reproduced = out && out->delivered == r["delivered"].get<uint64_t>() &&
                 query_column(trial, rows_sql) == column(rows_sql) &&
                 query_column(trial, graph_sql) == column(graph_sql) &&
                 meta(trial, oc_ + ":delayed_events") == oc_meta("delayed_events");
  }
  EXPECT_TRUE(reproduced) << write_json(r);

  // After a long absence a sync generates first, then delivers what it shared.
  sql("DELETE FROM offline_events");
  sql(fmt::format("DELETE FROM chat_history WHERE user_id = '{}'", oc_));
  // Without these two keys the OC is back in the state before any delivery or sharing.
  drop_oc("life_first_batch_done");
  drop_oc("last_share_at");
  put_oc("last_close_time", local_ago(4h));
  life_answers(answer(200, model_says(R"({"events":[{"event_text":"在咖啡店看书"}]})")));
  r = ok("sync_conversation");
  // This is the first life request of the whole test, so the count also proves that none of the
  // syncs above asked the model.
  EXPECT_EQ(life_requests(), 1);
  // Holds whether the draw shared the event or not: the two counts are both 1 or both 0, and the
  // reply's number must agree.
  EXPECT_EQ(count("SELECT COUNT(*) FROM offline_events"),
            count("SELECT COUNT(*) FROM offline_events WHERE delivered = 1"));
  EXPECT_EQ(r["delivered"], count("SELECT COUNT(*) FROM offline_events"))
      << "shared by the seed's draw, then delivered";
}

// A kill while an answer is being stored, and what the next start makes of it.
// The window is four hours long and always shared (proactive messages are off,
// so nothing is delivered either); the answer holds a visible gift, a hidden
// conflict, one moment and the status tags.
class OfflineKillHost : public OfflineHost {
 protected:
  // Compared as whole strings with stored(), so wording and order must match its format exactly.
  // These are the values open_window() sets up.
  static constexpr std::string_view kNothingKept = "batches 0, events 0, moments 0, scores 50|45|40, tags |, closed 0";
  // The gift and the hidden conflict together move the scores from 50, 45 and 40 to 54, 47 and 44.
  // Two copies of the answer would show as doubled counts.
  static constexpr std::string_view kWholeWindow =
      "batches 1, events 2, moments 1, scores 54|47|44, tags 腿酸|想睡觉, closed 1";

  // Puts back everything an earlier trial may have stored, so stored() reads kNothingKept before
  // each sync and the window can be replayed within one test.
  void open_window() {
    sql("DELETE FROM offline_events");
    sql(fmt::format("DELETE FROM event_graph WHERE user_id = '{}'", oc_));
    sql(fmt::format("DELETE FROM moments WHERE user_id = '{}'", oc_));
    drop_oc("last_share_at");
    put_oc("proactive_enabled", "0");
    sql(fmt::format("INSERT INTO emotion_state (user_id, current_mood, v_score, a_score, mood_score, physical_tag, "
                    "needs_tag) VALUES ('{}', 'calm', 50, 45, 40, '', '') ON CONFLICT(user_id) DO UPDATE SET "
                    "current_mood = 'calm', v_score = 50, a_score = 45, mood_score = 40, physical_tag = '', "
                    "needs_tag = ''",
                    oc_));
    // Remembered as text: stored() takes the window as closed once last_close_time differs from
    // it, and the batch must start at exactly this time.
    window_start_ = local_ago(4h);
    put_oc("last_close_time", window_start_);
    life_answers(answer(
        200, model_says(R"({"events":[{"event_text":"和小林去爬山了","npc_involved":"小林","event_type":"gift"},)"
                        R"({"event_text":"偷偷哭了一场","event_type":"conflict","hidden":true}],)"
                        R"("moments":[{"author":"我","text":"山顶的风"}],)"
                        R"("status":{"physical":"腿酸","needs":"想睡觉"}})")));
  }

  // What the window left in the database, in the form of the two texts above.
  std::string stored() const {
    const auto scores = column(fmt::format(
        "SELECT printf('%g|%g|%g', v_score, a_score, mood_score) || ', tags ' || physical_tag || '|' || needs_tag "
        "FROM emotion_state WHERE user_id = '{}'",
        oc_));
    return fmt::format(
        "batches {}, events {}, moments {}, scores {}, closed {}", count("SELECT COUNT(*) FROM offline_events"),
        count(fmt::format("SELECT COUNT(*) FROM event_graph WHERE user_id = '{}'", oc_)),
        count(fmt::format("SELECT COUNT(*) FROM moments WHERE user_id = '{}'", oc_)),
        scores.empty() ? "-" : scores[0], oc_meta("last_close_time") != window_start_ ? 1 : 0);
  }

  // The database and the fake cloud outlive the restart. The arguments are replaced as a whole, so
  // a plain restart() drops an earlier --kill-at.
  void restart(std::vector<std::string> args = {}) {
    host_.reset();  // kill -9 when it still runs
    args_ = std::move(args);
    ASSERT_NO_FATAL_FAILURE(start());
  }

  std::string window_start_;
};

// Killed at a named point of the storing (--kill-at): the answer is kept whole
// or not at all, and the next start's sync asks again only for a window kept
// not at all, then stores that one answer once.
struct KillCase {
  const char* point;
  bool kept;  // the whole window survives the kill

  // GoogleTest picks this up to print the point's name; otherwise it would show the raw bytes of
  // the struct.
  friend void PrintTo(const KillCase& c, std::ostream* out) { *out << c.point; }
};

// Adds GetParam() here only, so OfflineKillHost itself stays usable with plain TEST_F.
class OfflineKillAt : public OfflineKillHost, public ::testing::WithParamInterface<KillCase> {};

TEST_P(OfflineKillAt, KeepsTheWholeWindowOrNoneAndAnswersItOnce) {
  ASSERT_NO_FATAL_FAILURE(restart({"--kill-at", GetParam().point}));
  open_window();
  // The program dies before it can answer, and ipc() reports that as status 0.
  EXPECT_EQ(ipc("sync_conversation").status, 0) << "the program dies in the sync";
  // 128 plus the signal number, so 137 for SIGKILL; a normal exit or a crash by another signal
  // would give a different code.
  EXPECT_EQ(host_->wait_exit(60s), 128 + SIGKILL);
  EXPECT_EQ(life_requests(), 1);
  EXPECT_EQ(stored(), GetParam().kept ? kWholeWindow : kNothingKept);

  ASSERT_NO_FATAL_FAILURE(restart());
  ok("sync_conversation");
  // One request was made before the kill. A kept window needs no more, a lost one is asked for
  // again and brings the total to 2.
  EXPECT_EQ(life_requests(), GetParam().kept ? 1 : 2);
  EXPECT_EQ(stored(), kWholeWindow);
  // Exactly one batch, starting at the original close time: the restart did not shorten the window
  // or add a second one.
  EXPECT_EQ(column("SELECT offline_start FROM offline_events"), std::vector<std::string>{window_start_});
}

// The test name comes from `kept` alone, so a further case with the same value would clash and
// needs a different naming rule.
INSTANTIATE_TEST_SUITE_P(Points, OfflineKillAt,
                         ::testing::Values(KillCase{"offline-window-written", false},
                                           KillCase{"offline-window-committed", true}),
                         [](const auto& info) { return info.param.kept ? "AfterCommit" : "BeforeCommit"; });

// Killed at a random moment 0–12 ms after the fake cloud answered: no window is
// answered twice.  One trial here; MIRELO_KILL_TRIALS=30 runs the full count.
TEST_F(OfflineKillHost, KilledAtRandomAfterTheAnswerNoWindowIsAnsweredTwice) {
  const char* wanted = std::getenv("MIRELO_KILL_TRIALS");
  // At least one trial runs: atoi gives 0 for text that is not a number, and max lifts that to 1.
  const int trials = wanted != nullptr ? std::max(1, std::atoi(wanted)) : 1;
  std::mt19937 draw(std::random_device{}());
  int whole = 0;
  int none = 0;
  int partly = 0;
  int twice = 0;
  for (int trial = 0; trial < trials; ++trial) {
    open_window();
    // The request counter runs on across trials, so each trial measures from its own starting
    // point.
    const int asked = life_requests();
    const auto delay = std::chrono::microseconds(std::uniform_int_distribution<int>(0, 12'000)(draw));
    // ipc() blocks until the program answers or dies, so it runs in its own thread and leaves this
    // one free to time the kill.
    std::thread sync([this] { (void)ipc("sync_conversation"); });
    const bool answered = life_requests_reach(asked + 1);
    if (answered) std::this_thread::sleep_for(delay);
    // The order matters: the kill ends the pending ipc() call, which lets join() return. The
    // assertion waits until after the join because leaving the function with a joinable thread
    // would terminate the process.
    host_.reset();  // kill -9
    sync.join();
    ASSERT_TRUE(answered) << "trial " << trial << ": the model was never asked";

    const std::string after_kill = stored();
    EXPECT_TRUE(after_kill == kWholeWindow || after_kill == kNothingKept)
        << "trial " << trial << ", killed " << delay.count() << " µs after the answer: " << after_kill;
    // Decides how many model calls the restart may add. The conditional below yields one of the
    // three counters itself, not a copy, and increments it.
    const bool kept = after_kill == kWholeWindow;
    (kept ? whole : after_kill == kNothingKept ? none : partly) += 1;

    ASSERT_NO_FATAL_FAILURE(restart());
    ok("sync_conversation");
    const std::string after_restart = stored();
    // With 3 requests before the trial, a kept window must end at 4 and a lost one at 5. `twice`
    // counts any mismatch here, including a final state that is not one whole window.
    const int calls = life_requests() - asked;
    if (after_restart != kWholeWindow || calls != (kept ? 1 : 2)) {
      ++twice;
      ADD_FAILURE() << "trial " << trial << ", killed " << delay.count() << " µs after the answer: " << after_restart
                    << " after " << calls << " calls";
    }
  }
  std::printf("offline kill trials: %d, kept whole %d, kept none %d, kept in part %d, answered twice %d\n", trials,
              whole, none, partly, twice);
  EXPECT_EQ(twice, 0) << "of " << trials << " trials";
}

}  // namespace
}  // namespace mirelo::test
