// check_offline_events through the dispatcher: which absences reach the model,
// what a reply leaves behind, the gates, failures, a deleted OC and two calls
// at once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/offline/window_gates.h"
#include "crash/breadcrumbs.h"
#include "db/emotion.h"
#include "db/event_graph.h"
#include "offline_life.h"
#include "support/log_capture.h"

namespace mirelo::test {
namespace {

namespace text {
#include "commands/offline/texts.inc"
}  // namespace text

using namespace std::chrono_literals;

// Replies queued with life_answers serve the main request, counted by calls(true); those from
// npc_answers serve the NPC follow-up, counted by calls(false). Both lists keep growing during a
// test.
class Generation : public OfflineLife {
 protected:
  // Stores an event with no parent, NPC or type, so a continuation found later must come from the
  // reply. Returns the row id, or 0 after a failed insert.
  int64_t add_event(const char* event_text, const char* visibility = "visible") {
    auto id = insert_event_graph_event(db(), oc_, event_text, std::nullopt, std::nullopt, std::nullopt, visibility);
    EXPECT_TRUE(id);
    return id.value_or(0);
  }
  // The rows written by a run: "text|parent|status|npc|type|visibility".
  std::vector<std::string> graph() const {
    // In SQLite a NULL operand turns the whole concatenation into NULL, hence COALESCE on the
    // three columns that may be empty.
    return column(
        fmt::format("SELECT event_text || '|' || COALESCE(parent_event_id, '-') || '|' || status || '|' || "
                    "COALESCE(npc_involved, '-') || '|' || COALESCE(event_type, '-') || '|' || visibility "
                    "FROM event_graph WHERE user_id = '{}' ORDER BY id",
                    oc_));
  }
  // Reads all OCs and gives no order, which is enough because the tests leave at most one batch in
  // the table.
  std::vector<std::string> batches() const {
    return column(
        "SELECT offline_start || '|' || offline_end || '|' || events || '|' || delivered FROM offline_events");
  }
  // Nothing of a reply was stored and the window stayed where it was.
  void expect_untouched(std::optional<std::string> close) const {
    // close is the value the test stored beforehand, or nullopt if the key must still be missing.
    // The check on last_share_at below makes this helper unfit for tests that store one.
    EXPECT_EQ(oc_meta("last_close_time"), close);
    EXPECT_EQ(count("SELECT COUNT(*) FROM offline_events"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM event_graph"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM moments"), 0);
    EXPECT_FALSE(oc_meta("last_share_at"));
  }
};

constexpr const char* kTwoHoursAgo = "2026-12-10 10:00:00";  // local; now is 12:00 local
constexpr const char* kLocalNow = "2026-12-10 12:00:00";

TEST_F(Generation, ShortOrUnknownAbsencesSendNothing) {
  // setup runs after the close time is stored and does nothing by default, so a case can be
  // defined by its close time alone.
  struct Case {
    const char* name;
    std::optional<const char*> close;
    std::function<void()> setup = [] {};
  } cases[] = {
      {"AI switched off", kTwoHoursAgo, [this] { put("ai_enabled", "false"); }},
      {"no close time", std::nullopt},
      {"unparsable close time", "2026-12-10 10:00"},
      {"a close time in the future", "2026-12-10 12:00:01"},
      {"29 minutes 59 seconds", "2026-12-10 11:30:01"},
      {"no persona", kTwoHoursAgo, [this] { sql(fmt::format("DELETE FROM oc_personas WHERE user_id = '{}'", oc_)); }},
  };
  for (const Case& c : cases) {
    // Undoes the settings of the case before. The deleted persona is not restored, which is why
    // that case has to come last.
    sql(fmt::format("DELETE FROM app_meta WHERE key IN ('ai_enabled', '{0}:last_close_time')", oc_));
    if (c.close) put_oc("last_close_time", *c.close);
    c.setup();
    // Leaves a different mark on top, so the entry mark checked below must come from this call and
    // not from the case before.
    crash_breadcrumb("enter:settle_queue");
    EXPECT_FALSE(check()) << c.name;
    EXPECT_EQ(breadcrumb_marks().back(), "enter:check_offline_events_impl") << c.name;
    EXPECT_EQ(calls(true).size(), 0u) << c.name;
    // The close time stays, even an unreadable or future one. Closing the window after 29 minutes
    // 59 seconds would cut a longer absence into pieces that are each too short.
    expect_untouched(c.close ? std::optional<std::string>(*c.close) : std::nullopt);
  }
}

TEST_F(Generation, AModelFailureClosesTheWindowAnyway) {
  LogCapture log;
  // One second longer than the longest absence refused above: the threshold itself already counts.
  put_oc("last_close_time", "2026-12-10 11:30:00");  // exactly 30 minutes
  life_answers({answer(500, R"({"error":"busy"})")});
  EXPECT_FALSE(check());
  ASSERT_EQ(calls(true).size(), 1u);
  // The window closes although nothing was generated, so this absence is given up and not asked
  // about again.
  EXPECT_EQ(oc_meta("last_close_time"), kLocalNow);
  EXPECT_EQ(count("SELECT COUNT(*) FROM offline_events"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM event_graph"), 0);
  bool logged = false;
  // The expected line is built with an empty detail and matched as a prefix, so the wording of the
  // cloud's error does not matter.
  for (const auto& l : log.lines())
    logged = logged || (l.is_error && l.text.starts_with(line("offline_events", text::kApiFailedLine, "")));
  EXPECT_TRUE(logged);
  // The window is closed: a second call finds no absence.
  EXPECT_FALSE(check());
  EXPECT_EQ(calls(true).size(), 1u);
}

TEST_F(Generation, AReplyWithoutEventsStoresNothingOfIt) {
  LogCapture log;
  put_oc("last_close_time", kTwoHoursAgo);
  // Moments and status are valid here; only the events are missing. They have to be dropped with
  // the rest, since a reply counts as a whole.
  const std::string reply = R"({"events":[],"moments":[{"author":"我","text":"今天真好"}],"status":{"physical":"累"}})";
  life_answers({says(reply)});
  EXPECT_FALSE(check());
  EXPECT_EQ(oc_meta("last_close_time"), kLocalNow);
  EXPECT_EQ(count("SELECT COUNT(*) FROM moments"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM emotion_state WHERE physical_tag != ''"), 0);
  // The log line carries the reply in full, so what the model sent can still be read afterwards.
  EXPECT_TRUE(log.contains(line("offline_events", text::kNoEventsLine, reply)));
}

TEST_F(Generation, AReplyBecomesEventsBatchMomentsTagsAndScores) {
  LogCapture log;
  put_oc("last_close_time", kTwoHoursAgo);
  put_oc("proactive_enabled", "0");  // gate closed: the batch is shared all the same
  // Starting scores for the sums checked below; the three deltas are added to 50, 45 and 40.
  ASSERT_TRUE(insert_emotion_state(db(), oc_, "calm", 50.0f, 45.0f, 40.0f));
  // Each open event tests one way of being continued: this one is resolved by the reply, the next
  // is continued but stays open, and the hidden one is left alone.
  const int64_t hike = add_event("约了小林周末爬山");
  const int64_t bakery = add_event("楼下在装修");
  add_event("心里有点事", "hidden");
  // Text before the JSON must be skipped. The hike id arrives as a string and the bakery id as a
  // number, and both are accepted; 999999 names no event and "12a" is no number, so those rows get
  // no parent. "Resolved" with a capital does not close the bakery event. The hidden event names
  // the hike too, yet is stored without a parent. Doubled braces are fmt's escapes for single
  // ones.
  const std::string reply = fmt::format(
      R"(好的：{{"events":[)"
      R"({{"event_text":"和小林去爬山了","npc_involved":"「小林」","event_type":"gift","continues_event_id":"{}","new_status":"resolved"}},)"
      R"({{"event_text":"楼下开了面包店","event_type":"encounter","continues_event_id":{},"new_status":"Resolved"}},)"
      R"({{"event_text":"阿明和小红一起来找我","npc_involved":"阿明","event_type":"gossip","continues_event_id":999999}},)"
      R"({{"event_text":"偷偷哭了一场","event_type":"conflict","hidden":true,"continues_event_id":{}}},)"
      R"({{"event_text":"遇到一个叫老周的人","npc_involved":"老周","event_type":"favor","continues_event_id":"12a"}}],)"
      R"("moments":[{{"author":"我","text":"  山顶的风  ","image_prompt":"山顶"}},{{"author":"林夏","text":"面包很香"}},)"
      R"({{"author":"小林","text":"爬山好累"}},{{"author":"陌生人","text":"你好"}},{{"author":"我","text":"   "}}],)"
      R"("status":{{"physical":"  腿酸 ","needs":" 想睡觉 "}}}})",
      hike, bakery, hike);
  life_answers({says(reply)});
  // One event names both 阿明 and 小红, which gives the follow-up exactly one pair to ask about.
  npc_answers({says(R"([{"npc_a":"阿明","npc_b":"小红","relation":"老同学"}])")});

  EXPECT_TRUE(check());
  // The window is closed: a second call finds no absence.
  EXPECT_FALSE(check());
  // The NPC scores, memories and relations are checked further down, so the follow-up has to be
  // finished before any of them is read.
  finish_tasks();

  // The request: one, at 0.8 and 900 tokens, a life request.
  auto life = calls(true);
  ASSERT_EQ(life.size(), 1u);
  EXPECT_EQ(life[0].max_tokens, 900u);
  EXPECT_EQ(life[0].kind, "life");

  // Visible rows in reply order, then the hidden one; only the named open event with "resolved" closes.
  EXPECT_EQ(graph(), (std::vector<std::string>{
                         "约了小林周末爬山|-|resolved|-|-|visible",
                         "楼下在装修|-|open|-|-|visible",
                         "心里有点事|-|open|-|-|hidden",
                         fmt::format("和小林去爬山了|{}|open|「小林」|gift|visible", hike),
                         fmt::format("楼下开了面包店|{}|open|-|encounter|visible", bakery),
                         "阿明和小红一起来找我|-|open|阿明|gossip|visible",
                         "遇到一个叫老周的人|-|open|老周|favor|visible",
                         "偷偷哭了一场|-|open|-|conflict|hidden",
                     }));
  // Seed 1796875200 ends in 0: a batch of the first visible event.
  EXPECT_EQ(batches(), std::vector<std::string>{fmt::format(R"({}|{}|["和小林去爬山了"]|0)", kTwoHoursAgo, kLocalNow)});
  // The share stamp is UTC, 04:00, while the close time next to it holds the same instant as local
  // time, 12:00.
  EXPECT_EQ(oc_meta("last_share_at"), "2026-12-10 04:00:00");
  EXPECT_EQ(oc_meta("last_close_time"), kLocalNow);

  // The likers come from the run's snapshot: most recently seen first, as the run found them.
  std::vector<NpcProfileView> snapshot(3);
  // The order of the entries matters to the draw, and the affinities are those from before the
  // follow-up, which later raises 小林 to 60 and 阿明 to 62.
  snapshot[0].npc_name = "小林";
  snapshot[0].affinity = 50;
  snapshot[1].npc_name = "阿明";
  snapshot[1].affinity = 60;
  snapshot[2].npc_name = "小红";
  snapshot[2].affinity = 40;
  // The expected likers come from the same function with the run's own seed, its clock in seconds,
  // so the test does not fix which names are drawn.
  Json likes = Json::array();
  for (auto& name : pick_moment_likers(snapshot, 1796875200)) likes.push_back(name);
  // Both 我 and the OC's own name are stored as the OC; a known NPC gets its id and no likes. The
  // stranger's moment and the blank one are left out, and the text is trimmed.
  EXPECT_EQ(column("SELECT author_type || '|' || COALESCE(author_id, '-') || '|' || author_name || '|' || text_content "
                   "|| '|' || COALESCE(image_prompt, '-') || '|' || image_status || '|' || likes_json FROM moments "
                   "ORDER BY id"),
            (std::vector<std::string>{fmt::format("oc|-|林夏|山顶的风|山顶|none|{}", write_json(likes)),
                                      fmt::format("oc|-|林夏|面包很香|-|none|{}", write_json(likes)),
                                      "npc|n1|小林|爬山好累|-|none|[]"}));
  EXPECT_TRUE(log.contains(line("moments", text::kUnknownAuthorLine, "陌生人")));

  EXPECT_EQ(get_status_tags(db(), oc_).value(), (StatusTags{"腿酸", "想睡觉"}));
  auto scores = load_emotion_state(db(), oc_).value();
  ASSERT_TRUE(scores);
  // gift, encounter, gossip, favor and one hidden event: +9, +8, +6.
  EXPECT_EQ(scores->v, 59.0f);
  EXPECT_EQ(scores->a, 53.0f);
  EXPECT_EQ(scores->t, 46.0f);
  // Progress to standard output, failures to standard error.
  for (const auto& l : log.lines()) {
    if (l.text == line("offline_events", text::kShareGateLine, true) ||
        l.text == line("offline_events", text::kGeneratedLine, 5)) {
      EXPECT_FALSE(l.is_error) << l.text;
    }
    if (l.text == line("moments", text::kUnknownAuthorLine, "陌生人")) {
      EXPECT_TRUE(l.is_error) << l.text;
    }
  }
  // The loop above checks the stream only of lines it finds, so their presence needs checks of its
  // own.
  EXPECT_TRUE(log.contains(line("offline_events", text::kShareGateLine, true)));
  EXPECT_TRUE(log.contains(line("offline_events", text::kGeneratedLine, 5)));

  // The NPC follow-up (mode semi-auto): scores and memories of the known ones,
  // a pending name, one inferred relation.
  EXPECT_EQ(column(fmt::format("SELECT p.npc_name || ' ' || r.affinity || ' ' || r.tension FROM npc_profiles p JOIN "
                               "npc_rel_state r ON r.npc_id = p.id WHERE p.user_id = '{}' ORDER BY p.id",
                               oc_)),
            (std::vector<std::string>{"小林 60 0", "阿明 62 0", "小红 40 0"}));
  // The brackets around 小林 do not prevent the match. 老周 is unknown and gets no memory, only a
  // pending entry.
  EXPECT_EQ(column("SELECT event_summary || '|' || event_type FROM npc_memories ORDER BY id"),
            (std::vector<std::string>{"和小林去爬山了|gift", "阿明和小红一起来找我|gossip"}));
  EXPECT_EQ(column("SELECT descriptor || ' ' || appearance_count FROM npc_pending"),
            std::vector<std::string>{"老周 1"});
  EXPECT_EQ(column("SELECT npc_a_id || ' ' || npc_b_id || ' ' || relation || ' ' || source_event FROM npc_npc_rel"),
            std::vector<std::string>{"n2 n3 老同学 阿明和小红一起来找我"});
  // Counts the single relation request; in this mode an unknown name costs no request for a
  // profile.
  EXPECT_EQ(calls(false).size(), 1u);
}

// Three of the four events are visible; the hidden one in second place must never reach a batch.
constexpr const char* kThreeEvents =
    R"({"events":[{"event_text":"一"},{"event_text":"二","hidden":true},{"event_text":"三"},{"event_text":"四"}]})";

TEST_F(Generation, TheSeedSizesTheBatch) {
  // With the proactive setting off, neither the spacing nor the draw applies, so both cases share
  // and only the batch size varies.
  put_oc("proactive_enabled", "0");
  struct Case {
    int64_t seed;
    const char* local_now;
    const char* events;
  } cases[] = {{1234, "1970-01-01 08:20:34", R"(["一"])"}, {1239, "1970-01-01 08:20:39", R"(["一","三"])"}};
  for (const Case& c : cases) {
    sql("DELETE FROM offline_events; DELETE FROM event_graph");
    // The run's seed is its clock in seconds since the epoch: 1234 is 00:20:34 UTC, or 08:20:34
    // local. A last digit of 4 gives one event, and 9 gives two, taken from the visible ones in
    // order.
    clock_.set(TimePoint{} + std::chrono::seconds(c.seed));
    // Stored anew for each case, because the run before moved it to its own time.
    put_oc("last_close_time", "1970-01-01 06:00:00");
    life_answers({says(kThreeEvents)});
    EXPECT_TRUE(check()) << c.seed;
    EXPECT_EQ(batches(), std::vector<std::string>{fmt::format("1970-01-01 06:00:00|{}|{}|0", c.local_now, c.events)})
        << c.seed;
    EXPECT_EQ(oc_meta("last_share_at"), format_utc(now(), kDateTimeFmt));
    EXPECT_EQ(oc_meta("last_close_time"), c.local_now);
  }
}

TEST_F(Generation, SharingIsSpacedADayWhileTheGateIsOpen) {
  // Sharing needs two things here: the last share must be long enough ago, between the 23 hours
  // refused and the 25 accepted, and the draw must succeed. The draw is seed * 31 mod 100: 1239
  // gives 38409, so 9 and yes; 1234 gives 38254, so 54 and no. A missing, unreadable or future
  // stamp lifts the spacing but not the draw.
  struct Case {
    int64_t seed;
    std::optional<const char*> last_share;  // UTC
    bool shared;
  } cases[] = {
      {1239, "1969-12-31 01:20:39", false},  // 23 hours before: never
      {1239, "1969-12-30 23:20:39", true},   // 25 hours: 1239 * 31 mod 100 = 9
      {1234, "1969-12-30 23:20:34", false},  // 1234 * 31 mod 100 = 54
      {1239, std::nullopt, true},
      {1234, "1970-01-01 00:30:00", false},  // in the future: as if none, the draw says no
      {1239, "garbage", true},
  };
  for (const Case& c : cases) {
    LogCapture log;
    // Clears the stamp of the case before, or the case without a last share would inherit one.
    sql(fmt::format("DELETE FROM offline_events; DELETE FROM app_meta WHERE key = '{}:last_share_at'", oc_));
    if (c.last_share) put_oc("last_share_at", *c.last_share);
    clock_.set(TimePoint{} + std::chrono::seconds(c.seed));
    put_oc("last_close_time", "1970-01-01 06:00:00");
    life_answers({says(kThreeEvents)});
    // True in each case: the events are generated and stored whether or not they are shared.
    EXPECT_TRUE(check());
    EXPECT_EQ(count("SELECT COUNT(*) FROM offline_events"), c.shared ? 1 : 0) << c.seed;
    // A run that shares nothing leaves the old stamp as it was, even one in the future.
    EXPECT_EQ(oc_meta("last_share_at"), c.shared ? format_utc(now(), kDateTimeFmt) : c.last_share.value_or(""))
        << c.seed;
    EXPECT_TRUE(log.contains(line("offline_events", text::kShareGateLine, c.shared)));
  }
}

TEST_F(Generation, OnlyHiddenEventsShareNothing) {
  put_oc("last_close_time", kTwoHoursAgo);
  // Long past the spacing, and the default clock ends in 00, so the draw gives 0 and would allow
  // sharing. Only the lack of a visible event prevents it.
  put_oc("last_share_at", "2000-01-01 00:00:00");
  life_answers(
      {says(R"({"events":[{"event_text":"秘密","hidden":true,"continues_event_id":1,"new_status":"resolved"}]})")});
  EXPECT_TRUE(check());
  EXPECT_EQ(count("SELECT COUNT(*) FROM offline_events"), 0);
  EXPECT_EQ(oc_meta("last_share_at"), "2000-01-01 00:00:00");
  // The hidden event stays open and without a parent although the reply said "resolved": that
  // status is meant for the continued event, not for the new row.
  EXPECT_EQ(graph(), std::vector<std::string>{"秘密|-|open|-|-|hidden"});
}

TEST_F(Generation, AnOcDeletedWhileTheModelAnsweredGetsNothing) {
  LogCapture log;
  put_oc("last_close_time", kTwoHoursAgo);
  life_answers({says(kThreeEvents)});
  // Keeps the answer back until release(), which opens a gap between request and reply in which
  // the OC can be deleted.
  hold();
  auto run = std::async(std::launch::async, [this] { return check(); });
  // Waits up to five seconds for the request to go out; deleting earlier would test the checks
  // before the request instead.
  for (int i = 0; i < 500 && calls(true).empty(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(calls(true).size(), 1u);
  sql(fmt::format("DELETE FROM oc_registry WHERE oc_id = '{}'", oc_));
  release();
  EXPECT_FALSE(run.get());
  // Unlike after a model failure, not even the close time moves: the run looks for the OC again
  // before its first write.
  expect_untouched(kTwoHoursAgo);
  EXPECT_TRUE(log.contains(line("offline_events", text::kOcDeletedLine)));
}

TEST_F(Generation, ASecondCallWaitsForTheFirst) {
  put_oc("last_close_time", kTwoHoursAgo);
  // Two replies are queued, so a second request would succeed and show up in the count instead of
  // failing for lack of an answer.
  life_answers({says(kThreeEvents), says(kThreeEvents)});
  hold();
  auto first = std::async(std::launch::async, [this] { return check(); });
  for (int i = 0; i < 500 && calls(true).empty(); ++i) std::this_thread::sleep_for(10ms);
  // Started only once the first call is waiting for the model, so it is certain which of the two
  // holds the lock.
  auto second = std::async(std::launch::async, [this] { return check(); });
  EXPECT_EQ(second.wait_for(300ms), std::future_status::timeout) << "it waits for the lock";
  release();
  EXPECT_TRUE(first.get());
  // The second call reads the close time after it gets the lock. Reading it earlier would let both
  // calls generate events for the same absence.
  EXPECT_FALSE(second.get()) << "the window was closed meanwhile";
  EXPECT_EQ(calls(true).size(), 1u);
}

}  // namespace
}  // namespace mirelo::test
