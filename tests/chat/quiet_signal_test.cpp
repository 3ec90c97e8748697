/*
 * Checks what a user's message changes and what later reads make of it. apply_quiet_signal stores
 * the message's effects in app_meta, track_chat_session derives the session, the rest reminder and
 * the acknowledgement flag from there, and check_proactive_allowed turns the stored keys and the
 * chat history into a gate for unprompted messages. Keys about one OC carry its id as a prefix,
 * while the session and reminder keys have none. The time is passed into each call, so limits are
 * tested to the second without waiting, and the tables of cases clear the keys they use before
 * each case.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "base/json_text.h"
#include "base/text.h"
#include "chat_fixture.h"
#include "quiet_signal.h"

namespace mirelo::test {
namespace {

#include "example_texts.inc"
#include "quiet_signal_texts.inc"

using namespace std::chrono_literals;

std::string wall_text(TimePoint t) { return format_utc(t, kDateTimeFmt); }

// A fixed present, so the expected texts below can be written out: a day later is 2026-06-02
// 20:00:00.
const TimePoint kNow = wall("2026-06-01 20:00:00");

class QuietSignal : public ChatDb {};

std::string utf8_of(char32_t c) {
  std::string out;
  json_detail::append_utf8(out, c);
  return out;
}

// Every character of `s` with `sep` between them.
std::string spaced(std::string_view s, std::string_view sep) {
  std::string out;
  // Splits by character, not by byte, so a separator never lands inside a multi-byte character.
  for (auto ch : split_chars(s)) out += (out.empty() ? "" : std::string(sep)) + std::string(ch);
  return out;
}

TEST_F(QuietSignal, DoNotDisturbPhrasesAfterStrippingBlanksAndMarks) {
  // The full-width exclamation mark and full stop, as UTF-8.
  const std::string bang = utf8_of(kQuietStripMarks[4]), stop = utf8_of(kQuietStripMarks[7]);
  // Puts a hyphen after the second character. It is not among the stripped marks, so the phrase
  // stays broken and must not match.
  const std::string hyphenated = std::string(slice_chars(kQuietExamples[0], 0, 2)) + "-" +
                                 std::string(slice_chars(kQuietExamples[0], 2, 10));
  struct Case {
    std::string message;
    bool quiet;
  } cases[] = {
      {spaced(kQuietExamples[0], " ") + std::string(bang), true},
      {std::string(kQuietExamples[1]) + std::string(stop) + std::string(stop), true},
      {spaced(kQuietExamples[1], "\u3000\t"), true},
      {std::string(kQuietExamples[2]), true},  // a substring is enough
      {hyphenated, false},                     // the hyphen stays
      {"hello", false},
  };
  for (const auto& c : cases) {
    // Without this the keys written by a quiet case would still be there when a later case expects
    // none.
    sql("DELETE FROM app_meta WHERE key LIKE 'a:%'");
    ASSERT_TRUE(apply_quiet_signal(db(), "a", c.message, kNow));
    // A match silences the OC for 24 hours from the message and asks for one acknowledgement.
    EXPECT_EQ(meta_of("a:quiet_until"), c.quiet ? std::optional("2026-06-02 20:00:00") : std::nullopt) << c.message;
    EXPECT_EQ(meta_of("a:quiet_reply_pending"), c.quiet ? std::optional("1") : std::nullopt) << c.message;
    // Reset by each message, whether or not it asks for quiet.
    EXPECT_EQ(meta_of("a:proactive_cooldown"), "1");
  }
  // Also shows that the phrases hold no strippable character themselves; one that did could never
  // be found in a stripped message.
  for (auto phrase : kQuietPhrases) EXPECT_EQ(strip_for_quiet_match(spaced(phrase, ",!. ?")), phrase);
}

TEST_F(QuietSignal, ChatSessionStartsAfterAGapOf1860Seconds) {
  // A session goes on while the gap since the last message is below 1860 seconds, so 1859 keeps
  // the stored start and 1860 replaces it. In the first case a start is stored without any last
  // message, and it is ignored.
  struct Case {
    std::optional<int> last_seconds_ago;  // none: the first message ever
    const char* stored_start;
    const char* start;
  } cases[] = {
      {std::nullopt, "2026-06-01 10:00:00", "2026-06-01 20:00:00"},
      {1859, "2026-06-01 10:00:00", "2026-06-01 10:00:00"},
      {1860, "2026-06-01 10:00:00", "2026-06-01 20:00:00"},
      {10, nullptr, "2026-06-01 20:00:00"},        // no stored start: now
      {10, "garbage", "2026-06-01 20:00:00"},      // unreadable: absent
  };
  for (const auto& c : cases) {
    sql("DELETE FROM app_meta WHERE key LIKE 'chat_%'");
    if (c.stored_start) put_meta("chat_session_started_at", c.stored_start);
    if (c.last_seconds_ago) put_meta("chat_last_user_msg_at", wall_text(kNow - std::chrono::seconds(*c.last_seconds_ago)));
    // Tracked before the message is applied, while the old times are still stored. It must already
    // report the session that the message is about to continue or open.
    SessionStatus before = track_chat_session(db(), "a", kNow);
    ASSERT_TRUE(apply_quiet_signal(db(), "a", "hi", kNow));
    EXPECT_EQ(meta_of("chat_session_started_at"), c.start) << c.last_seconds_ago.value_or(-1);
    EXPECT_EQ(meta_of("chat_last_user_msg_at"), "2026-06-01 20:00:00");
    // The reply of the same turn sees the same session.
    SessionStatus after = track_chat_session(db(), "a", kNow);
    EXPECT_EQ(after.session_minutes, before.session_minutes);
    // The division drops the remainder: from 10:00 to 20:00 it gives 600 minutes, and 0 for a
    // session that starts now.
    EXPECT_EQ(after.session_minutes, (kNow - wall(c.start)) / 1min);
  }
}

TEST_F(QuietSignal, RestReminderAfterTwoHoursAndThenHourly) {
  // The reminder is due from 120 minutes on, and again once 3600 seconds have passed since the
  // last one; 3599 is too soon.
  struct Case {
    int session_minutes;
    std::optional<int> reminded_seconds_ago;
    bool due;
  } cases[] = {
      {119, std::nullopt, false}, {120, std::nullopt, true}, {120, 3599, false}, {120, 3600, true}, {300, 7200, true},
  };
  for (const auto& c : cases) {
    sql("DELETE FROM app_meta");
    // The extra 59 seconds show that minutes are cut off and not rounded: 119 minutes and 59
    // seconds count as 119, so no reminder is due yet.
    put_meta("chat_session_started_at", wall_text(kNow - std::chrono::minutes(c.session_minutes) - 59s));
    // A message five seconds ago keeps the session alive; after a long gap its length would be 0.
    put_meta("chat_last_user_msg_at", wall_text(kNow - 5s));
    if (c.reminded_seconds_ago) put_meta("rest_reminded_at", wall_text(kNow - std::chrono::seconds(*c.reminded_seconds_ago)));
    SessionStatus s = track_chat_session(db(), "a", kNow);
    EXPECT_EQ(s.session_minutes, static_cast<uint32_t>(c.session_minutes));
    EXPECT_EQ(s.rest_reminder_due, c.due) << c.session_minutes << " " << c.reminded_seconds_ago.value_or(-1);
  }
  // Runs on the rows left by the last case, where a reminder was due, so the false below comes
  // from this mark.
  mark_rest_reminded(db(), kNow);
  EXPECT_EQ(meta_of("rest_reminded_at"), "2026-06-01 20:00:00");
  EXPECT_FALSE(track_chat_session(db(), "a", kNow).rest_reminder_due);
  // A queued reply long after the message is a new session of length 0.
  EXPECT_EQ(track_chat_session(db(), "a", kNow + 2h).session_minutes, 0u);
}

TEST_F(QuietSignal, AcknowledgementFlagIsConsumedOnce) {
  // An empty value still counts: the key's presence is the flag, and the first read deletes it.
  put_meta("a:quiet_reply_pending", "");
  EXPECT_TRUE(track_chat_session(db(), "a", kNow).quiet_reply_pending);
  EXPECT_EQ(meta_of("a:quiet_reply_pending"), std::nullopt);
  EXPECT_FALSE(track_chat_session(db(), "a", kNow).quiet_reply_pending);
}

TEST_F(QuietSignal, FirstFailedWriteStopsAndIsReported) {
  // The WHEN clause refuses one key only, so writes made before it go through. They are not rolled
  // back, as the writes do not share a transaction.
  sql("CREATE TRIGGER refuse BEFORE INSERT ON app_meta WHEN NEW.key = 'a:proactive_cooldown' "
      "BEGIN SELECT RAISE(ABORT, 'cannot write'); END");
  auto r = apply_quiet_signal(db(), "a", std::string(kQuietExamples[0]), kNow);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "cannot write");
  EXPECT_EQ(meta_of("chat_last_user_msg_at"), "2026-06-01 20:00:00");  // the writes before it stay
  EXPECT_EQ(meta_of("a:quiet_until"), std::nullopt);                    // the phrase test is skipped
}

TEST_F(QuietSignal, GateFromTheSwitchTheQuietPeriodAndTheCooldown) {
  // Only the exact text 0 switches the OC off, and the quiet period ends on its stored second. A
  // cooldown of 2 or more doubles the idle time from 360 to 720 and halves the chance from 45 to
  // 22. Text that is no 32-bit unsigned number, such as "2 ", "-1" or 4294967296, leaves the
  // normal pace.
  struct Case {
    const char* key;
    const char* value;
    bool allowed;
    uint64_t idle;
    uint64_t chance;
  } cases[] = {
      {nullptr, nullptr, true, 360, 45},
      {"a:proactive_enabled", "0", false, 360, 45},
      {"a:proactive_enabled", "00", true, 360, 45},
      {"a:proactive_enabled", " 0", true, 360, 45},
      {"a:proactive_enabled", "false", true, 360, 45},
      {"a:quiet_until", "2026-06-01 20:00:01", false, 360, 45},
      {"a:quiet_until", "2026-06-01 20:00:00", true, 360, 45},
      {"a:quiet_until", "tomorrow", true, 360, 45},
      {"a:proactive_cooldown", "2", true, 720, 22},
      {"a:proactive_cooldown", "+2", true, 720, 22},
      {"a:proactive_cooldown", "7", true, 720, 22},
      {"a:proactive_cooldown", "2 ", true, 360, 45},
      {"a:proactive_cooldown", "-1", true, 360, 45},
      {"a:proactive_cooldown", "1", true, 360, 45},
      {"a:proactive_cooldown", "4294967296", true, 360, 45},
  };
  for (const auto& c : cases) {
    sql("DELETE FROM app_meta");
    if (c.key) put_meta(c.key, c.value);
    ProactiveGate g = check_proactive_allowed(db(), "a", kNow);
    std::string what = c.key ? std::string(c.key) + "=" + c.value : "nothing";
    EXPECT_EQ(g.allowed, c.allowed) << what;
    EXPECT_EQ(g.min_idle_minutes, c.idle) << what;
    EXPECT_EQ(g.share_chance_percent, c.chance) << what;
  }
}

TEST_F(QuietSignal, ThreeUnansweredMessagesOverTwoDaysStartTheCooldown) {
  // The cooldown needs three readable times after the user's last message, with at least 48 hours
  // from the oldest to the newest of the latest three. In the fourth case these span only 25
  // hours, from May 1 00:00 to May 2 01:00, so the row from April changes nothing. In the last
  // case two readable times remain, which is too few.
  struct Case {
    const char* name;
    std::vector<const char*> oc_times;  // after the user's last message
    bool cooldown;
  } cases[] = {
      {"two, three days apart", {"2026-05-01 00:00:00", "2026-05-04 00:00:00"}, false},
      {"three over 47 hours", {"2026-05-01 00:00:00", "2026-05-02 00:00:00", "2026-05-02 23:00:00"}, false},
      {"three over exactly 48 hours", {"2026-05-01 00:00:00", "2026-05-02 00:00:00", "2026-05-03 00:00:00"}, true},
      {"the newest three count",
       {"2026-04-01 00:00:00", "2026-05-01 00:00:00", "2026-05-02 00:00:00", "2026-05-02 01:00:00"},
       false},
      {"unreadable times are skipped",
       {"2026-05-01 00:00:00", "nonsense", "2026-05-05 00:00:00"},
       false},
  };
  for (const auto& c : cases) {
    sql("DELETE FROM app_meta; DELETE FROM chat_history;");
    // Lies before the user's message, so it must not count as unanswered. Otherwise the first case
    // would reach three.
    add_row("a", "assistant", "before the user", "'2026-01-01 00:00:00'");
    add_row("a", "user", "last word", "'2026-04-30 00:00:00'");
    for (const char* t : c.oc_times) add_row("a", "assistant", "ping", fmt::format("'{}'", t));
    put_meta("a:proactive_enabled", "0");  // recorded even while switched off
    ProactiveGate g = check_proactive_allowed(db(), "a", kNow);
    EXPECT_FALSE(g.allowed);
    EXPECT_EQ(g.min_idle_minutes, c.cooldown ? 720u : 360u) << c.name;
    EXPECT_EQ(meta_of("a:proactive_cooldown"), c.cooldown ? std::optional("2") : std::nullopt) << c.name;
  }
  // The user writes again: normal pace until three unanswered ones span two days again.
  ASSERT_TRUE(apply_quiet_signal(db(), "a", "hi", kNow));
  // Unanswered messages are counted from the user's newest row, so this row leaves none and the
  // check cannot start the cooldown again.
  add_row("a", "user", "hi");
  EXPECT_EQ(meta_of("a:proactive_cooldown"), "1");
  EXPECT_EQ(check_proactive_allowed(db(), "a", kNow).min_idle_minutes, 360u);
}

TEST_F(QuietSignal, GateWithoutADatabaseKeepsTheStoredLevel) {
  // The folder does not exist, so the database cannot be opened. The gate then falls back to open
  // at the normal pace instead of reporting an error.
  ProactiveGate g = check_proactive_allowed(data_dir() / "missing" / "no.db", "a", kNow);
  EXPECT_TRUE(g.allowed);
  EXPECT_EQ(g.min_idle_minutes, 360u);
}

}  // namespace
}  // namespace mirelo::test
