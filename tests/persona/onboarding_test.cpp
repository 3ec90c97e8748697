/*
 * Tests how an OC's acquaintance with the user is recorded and read back. Two app_meta keys carry
 * it: the onboarding stage, which goes from 0 through 1 and 2 to "done", and the time of the first
 * meeting. The first user message writes both, each answer moves the stage on, and a backfill
 * supplies them for OCs that chatted before the keys existed. The day count, the anniversary hint
 * and the relationship info are then derived from the stored time, the clock and the number of
 * messages.
 */
#include <gtest/gtest.h>

#include "commands/persona/relationship_info.h"
#include "db/meta.h"
#include "db/onboarding.h"
#include "fixture.h"
#include "support/log_capture.h"
#include "support/time_env.h"

namespace mirelo::test {
namespace {

TimePoint utc(const char* text) { return parse_utc(text, kDateTimeFmt).value(); }

class Onboarding : public PersonaDb {
 protected:
  // Stores a user message and registers it as the callers do, in one transaction.
  void user_message(const std::string& oc) {
    auto conn = open_db(db()).value();
    // The insert and the registration share one connection, so register_first_contact already sees
    // the new message although it is not committed yet.
    auto r = in_transaction(conn, TxMode::kImmediate, [&](Connection& c) -> std::expected<void, std::string> {
      auto stmt = c.prepare("INSERT INTO chat_history (user_id, role, content) VALUES (?1, 'user', 'hi')");
      if (!stmt) return std::unexpected(stmt.error());
      if (auto b = stmt->bind(1, oc); !b) return b;
      if (auto ran = stmt->run(); !ran) return ran;
      return register_first_contact(c, oc);
    });
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(r) << r.error();
  }
  // Keys have the form "<oc>:<name>"; a key that was never written reads as nullopt.
  std::optional<std::string> key(const std::string& oc, std::string_view name) const {
    return text("SELECT value FROM app_meta WHERE key = '" + oc + ":" + std::string(name) + "'");
  }
};

TEST_F(Onboarding, FirstContactStartsTheStageAndFixesTheFirstMeetingOnce) {
  std::string a = make_oc("A");
  ScopedClock clock(utc("2024-05-01 10:00:00"));
  user_message(a);
  EXPECT_EQ(key(a, "onboarding_stage"), "0");
  EXPECT_EQ(key(a, "first_met_at"), "2024-05-01 10:00:00");
  clock.set(utc("2024-05-02 10:00:00"));
  // The stage is moved to 1 and the clock by a day before the second message, so a registration
  // that wrote again would show in either key.
  ASSERT_TRUE(advance_onboarding_stage(db(), a, 0, "你").value());
  user_message(a);
  EXPECT_EQ(key(a, "onboarding_stage"), "1");
  EXPECT_EQ(key(a, "first_met_at"), "2024-05-01 10:00:00");

  // After clearing the history a "first" message does not restart a finished onboarding.
  std::string b = make_oc("B");
  // B has a finished stage but no meeting time: the message fills in only the missing key, with
  // the clock's current date.
  sql("INSERT INTO app_meta (key, value) VALUES ('" + b + ":onboarding_stage', 'done')");
  user_message(b);
  EXPECT_EQ(key(b, "onboarding_stage"), "done");
  EXPECT_EQ(key(b, "first_met_at"), "2024-05-02 10:00:00");
}

// The caller passes the stage it believes is current. If the stored one differs, the call returns
// false and writes nothing; otherwise the answer is stored and the stage moves on by one, from 2
// to "done".
TEST_F(Onboarding, StagesMoveByCompareAndSet) {
  std::string a = make_oc("A");
  EXPECT_EQ(advance_onboarding_stage(db(), a, 0, "x").value(), false);  // no key yet
  sql("INSERT INTO app_meta (key, value) VALUES ('" + a + ":onboarding_stage', '0')");
  EXPECT_EQ(get_onboarding_stage(db(), a), 0);
  // The stage is still 0, so an answer for stage 1 is refused, and the next check shows that its
  // text was not stored either.
  EXPECT_EQ(advance_onboarding_stage(db(), a, 1, "旧识").value(), false);
  EXPECT_EQ(text("SELECT relationship_origin FROM oc_personas WHERE user_id = '" + a + "'"), "");
  EXPECT_EQ(advance_onboarding_stage(db(), a, 0, "小笨蛋").value(), true);
  // A repeated answer to stage 0 comes too late; the first one must still be in user_call at the
  // end.
  EXPECT_EQ(advance_onboarding_stage(db(), a, 0, "又一个").value(), false);
  EXPECT_EQ(advance_onboarding_stage(db(), a, 1, "偶然认识，正在慢慢熟悉").value(), true);
  EXPECT_EQ(get_onboarding_stage(db(), a), 2);
  // An empty answer is accepted and finishes the onboarding, leaving taboo_topics empty.
  EXPECT_EQ(advance_onboarding_stage(db(), a, 2, "").value(), true);
  EXPECT_EQ(key(a, "onboarding_stage"), "done");
  // The answers to stages 0, 1 and 2 land in these three columns, in this order.
  EXPECT_EQ(text("SELECT user_call || '|' || relationship_origin || '|' || taboo_topics FROM oc_personas "
                 "WHERE user_id = '" + a + "'"),
            "小笨蛋|偶然认识，正在慢慢熟悉|");
  EXPECT_EQ(get_onboarding_stage(db(), a), std::nullopt);
  // Index 3 never reaches the database, even a broken one.
  std::filesystem::remove(db());
  EXPECT_EQ(advance_onboarding_stage(db(), a, 3, "x").value(), false);
  // Had the call opened the database in a way that creates missing files, the file would be back.
  EXPECT_FALSE(std::filesystem::exists(db()));
}

TEST_F(Onboarding, StageReads) {
  // Only the exact texts "0", "1" and "2" are open stages. "01" is not read as the number 1, and
  // "done" gives nullopt just like a missing key.
  const std::pair<const char*, std::optional<int>> cases[] = {
      {"0", 0}, {"1", 1}, {"2", 2}, {"done", std::nullopt}, {"01", std::nullopt}, {"3", std::nullopt}, {"", std::nullopt},
  };
  for (auto [stored, expected] : cases) {
    sql(std::string("INSERT OR REPLACE INTO app_meta (key, value) VALUES ('o:onboarding_stage', '") + stored + "')");
    EXPECT_EQ(get_onboarding_stage(db(), "o"), expected) << stored;
  }
  EXPECT_EQ(get_onboarding_stage(db(), "missing"), std::nullopt);
}

TEST_F(Onboarding, BackfillWritesKeysForOcsThatChattedBefore) {
  std::string both = make_oc("Both"), met_only = make_oc("MetOnly"), silent = make_oc("Silent"), done = make_oc("Done");
  // The later user message is inserted first and the oldest row is the assistant's, so neither
  // insertion order nor the plain minimum of all rows gives the expected time.
  for (const auto& oc : {both, met_only, done})
    sql("INSERT INTO chat_history (user_id, role, content, timestamp) VALUES ('" + oc +
        "', 'user', 'a', '2023-03-04 05:06:07'), ('" + oc + "', 'user', 'b', '2023-01-02 03:04:05'), ('" + oc +
        "', 'assistant', 'c', '2022-01-01 00:00:00')");
  sql("INSERT INTO app_meta (key, value) VALUES ('" + met_only + ":first_met_at', '2020-01-01 00:00:00'), ('" + done +
      ":first_met_at', 'x'), ('" + done + ":onboarding_stage', '1')");
  // The result counts keys, not OCs: two for Both, one for MetOnly, none for Silent, who has no
  // messages, and none for Done, who has both keys. Existing values are kept, even the unreadable
  // 'x'.
  EXPECT_EQ(backfill_onboarding_keys(db()).value(), 3);
  EXPECT_EQ(key(both, "onboarding_stage"), "done");
  EXPECT_EQ(key(both, "first_met_at"), "2023-01-02 03:04:05");
  EXPECT_EQ(key(met_only, "onboarding_stage"), "done");
  EXPECT_EQ(key(met_only, "first_met_at"), "2020-01-01 00:00:00");
  EXPECT_EQ(key(silent, "onboarding_stage"), std::nullopt);
  EXPECT_EQ(key(done, "onboarding_stage"), "1");
  // A second run finds nothing left to write, so the backfill can be repeated at each start.
  EXPECT_EQ(backfill_onboarding_keys(db()).value(), 0);
}

TEST_F(Onboarding, StartUpSweepLogsOnlyWhatItDid) {
  std::string a = make_oc("A");
  sql("INSERT INTO chat_history (user_id, role, content) VALUES ('" + a + "', 'user', 'a')");
  {
    LogCapture logs;
    sweep_onboarding_backfill(db());
    auto lines = logs.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_FALSE(lines[0].is_error);
    EXPECT_EQ(lines[0].text, "[sweep] 入境登记存量回填 2 个键（first_met_at/onboarding_stage）");
  }
  {
    LogCapture logs;
    sweep_onboarding_backfill(db());
    EXPECT_TRUE(logs.lines().empty());
  }
  // Without the table the backfill fails; the sweep must turn that into a single error line
  // instead of passing it on to its caller.
  sql("DROP TABLE chat_history");
  sql("DELETE FROM app_meta WHERE key LIKE '%:onboarding_stage'");
  LogCapture logs;
  sweep_onboarding_backfill(db());
  auto lines = logs.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].is_error);
  EXPECT_EQ(lines[0].text, "[sweep] 入境登记存量回填失败: no such table: chat_history");
}

TEST(FirstMeeting, DayNumbersUseLocalDates) {
  ScopedTimeZone tz("Asia/Shanghai");  // UTC+8, no daylight saving
  struct Case {
    const char* met;
    const char* now;
    std::optional<int64_t> day;
  };
  // The day of meeting is day 1, so the number is the difference of local dates plus one: 365 days
  // from May 2024 to May 2025 give 366. Twenty minutes across local midnight already make day 2. A
  // stored time that does not match the full format gives nullopt.
  const Case cases[] = {
      {"2024-05-01 01:00:00", "2024-05-01 12:00:00", 1},
      {"2024-05-01 15:50:00", "2024-05-01 16:10:00", 2},  // 23:50 and 00:10 local
      {"2024-05-02 01:00:00", "2024-05-01 01:00:00", 0},  // a clock set back
      {"2024-05-01 01:00:00", "2025-05-01 01:00:00", 366},
      {"not a time", "2024-05-01 01:00:00", std::nullopt},
      {"2024-05-01", "2024-05-01 01:00:00", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(days_since_first_met(c.met, utc(c.now)), c.day) << c.met << " " << c.now;
}

TEST(FirstMeeting, AnniversaryHints) {
  ScopedTimeZone tz("UTC");
  const std::string d7 = "今天是你们认识的第7天。如果自然，可以提一句，但别太刻意，不必用力铺陈。";
  const std::string d30 = "今天是你们认识的第30天，是个小小的节点。愿意的话可以自然地提一句或表达点心意，不必大张旗鼓。";
  const std::string d100 = "今天是你们认识的第100天，是个值得留意的日子。如果合适可以自然地表达一点在意，但不必刻意煽情。";
  const std::string year = "今天是你们认识的周年纪念日。如果自然，可以提一提这份陪伴，语气克制真诚就好，不必刻意煽情。";
  struct Case {
    const char* met;
    const char* now;
    int64_t day;
    std::optional<std::string> hint;
  };
  // Days 7, 30 and 100 go by the passed number alone, so an unreadable meeting time does no harm
  // there. The yearly hint goes by the calendar date: from 2023-06-15 to 2024-06-15 is day 367
  // because of the leap day, while day 365 means nothing by itself. A meeting on February 29 is
  // marked on the 28th in common years and on the 29th in leap years. The day of meeting itself
  // has no yearly hint.
  const Case cases[] = {
      {"garbage", "2024-01-01 00:00:00", 7, d7},
      {"garbage", "2024-01-01 00:00:00", 30, d30},
      {"2024-01-01 00:00:00", "2024-01-01 00:00:00", 100, d100},
      {"2023-06-15 08:00:00", "2024-06-15 20:00:00", 367, year},
      {"2023-06-15 08:00:00", "2023-06-15 20:00:00", 1, std::nullopt},
      {"2023-06-15 08:00:00", "2024-06-16 20:00:00", 368, std::nullopt},
      {"2024-02-29 12:00:00", "2025-02-28 12:00:00", 366, year},
      {"2024-02-29 12:00:00", "2028-02-29 12:00:00", 1462, year},
      {"2024-02-29 12:00:00", "2028-02-28 12:00:00", 1461, std::nullopt},
      {"garbage", "2024-01-01 00:00:00", 365, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(anniversary_hint(c.met, utc(c.now), c.day), c.hint) << c.met << " " << c.now;
}

class RelationshipInfo : public Onboarding {};

TEST_F(RelationshipInfo, BondLabels) {
  // Each label starts at its lower bound, 25, 100, 250 and 600, and the pairs test both sides of
  // every bound. The last label has no upper end.
  const std::pair<int64_t, const char*> cases[] = {
      {0, "初识"}, {24, "初识"}, {25, "渐熟"}, {99, "渐熟"}, {100, "相知"}, {249, "相知"},
      {250, "深交"}, {599, "深交"}, {600, "岚舟"}, {100000, "岚舟"},
  };
  for (auto [n, label] : cases) EXPECT_EQ(bond_label(n), label) << n;
}

TEST_F(RelationshipInfo, ThroughTheFirstMessages) {
  // In UTC the local dates used for the day count are the same as those in the stored texts.
  ScopedTimeZone tz("UTC");
  ScopedClock clock(utc("2024-05-01 10:00:00"));
  std::string a = make_oc("A");
  set_active(a);
  // Before the first message there is no stage key, and a missing stage counts as done. The first
  // message then turns the flag to false.
  EXPECT_EQ(get_relationship_info(db())->dump(), R"({"days":0,"bond_label":"初识","onboarding_done":true})");
  user_message(a);
  EXPECT_EQ(get_relationship_info(db())->dump(), R"({"days":1,"bond_label":"初识","onboarding_done":false})");
  // With the one above this makes 25 messages, exactly where the second label begins. May 1 to May
  // 3 is day 3, though only 47 hours have passed.
  for (int i = 0; i < 24; ++i) user_message(a);
  clock.set(utc("2024-05-03 09:00:00"));
  EXPECT_EQ(get_relationship_info(db())->dump(), R"({"days":3,"bond_label":"渐熟","onboarding_done":false})");

  // The flag is false only for a stage that reads as 0, 1 or 2, so the unreadable "3" and "01"
  // count as done.
  const std::pair<const char*, bool> stages[] = {{"done", true}, {"3", true}, {"01", true}, {"2", false}};
  for (auto [stage, done] : stages) {
    sql("UPDATE app_meta SET value = '" + std::string(stage) + "' WHERE key = '" + a + ":onboarding_stage'");
    EXPECT_EQ(get_relationship_info(db()).value()["onboarding_done"], done) << stage;
  }
  // The second value is one day ahead of the clock, so -1 + 1 = 0 days, the same as for a time
  // that cannot be read.
  for (const char* bad : {"garbage", "2024-05-04 00:00:00"}) {
    sql("UPDATE app_meta SET value = '" + std::string(bad) + "' WHERE key = '" + a + ":first_met_at'");
    EXPECT_EQ(get_relationship_info(db()).value()["days"], 0) << bad;
  }
}

}  // namespace
}  // namespace mirelo::test
