/*
 * Runs the calendar commands by name with JSON arguments and compares their replies, which read
 * "ok" or "err" followed by JSON, with the expected text; SQL queries then confirm what was
 * stored. Entries come in two kinds, those of an OC and those of the user, and many checks run for
 * both. Rows and ids build up within a test, so later steps often depend on the ones before them.
 * The date and mark functions are also called directly, without the commands.
 */
#include <gtest/gtest.h>

#include <chrono>

#include <fmt/core.h>

#include "commands/persona/delete.h"
#include "db/oc_events.h"
#include "npc/fixture.h"
#include "support/time_env.h"

namespace mirelo::test {
namespace {

#include "commands/schedule/schedule_texts.inc"
#include "db/oc_events_texts.inc"

using namespace std::chrono;

// Helpers that turn a side into the matching command or table; any side other than "oc" means the
// user. They return the whole reply as one string, so a single comparison covers both the outcome
// and its payload.
class Calendar : public NpcDispatchTest {
 protected:
  static std::string err(std::string_view text) { return "err " + write_json(Json(std::string(text))); }
  std::string add(std::string_view side, const Json& date, const Json& time, const Json& text) {
    Json args = {{"date", date}, {"text", text}};
    // A discarded value leaves the key out, while null is sent as null. Both forms must be
    // testable, because callers may use either for an all-day entry.
    if (!time.is_discarded()) args["time"] = time;
    return outcome(side == "oc" ? "add_oc_event" : "add_user_event", args);
  }
  std::string range(std::string_view side, const char* start, const char* end, const char* time, const char* text) {
    return outcome(side == "oc" ? "add_oc_events_range" : "add_user_events_range",
                   {{"startDate", start}, {"endDate", end}, {"time", time}, {"text", text}});
  }
  std::string list(std::string_view side, const char* from, const char* to) {
    return outcome(side == "oc" ? "list_oc_events" : "list_user_events", {{"from", from}, {"to", to}});
  }
  // Counts the rows of every OC, not just the active one, so it also notices entries stored under
  // the wrong owner.
  int64_t rows(std::string_view side) { return count(side == "oc" ? "SELECT COUNT(*) FROM oc_events" : "SELECT COUNT(*) FROM user_events"); }
};

// The discarded state of the JSON library is distinct from null, so it can stand for "no such key"
// in the tables.
const Json kAbsent = Json(Json::value_t::discarded);

TEST_F(Calendar, SingleAddsCheckDateThenTimeThenText) {
  const std::string t250 = [] {
    std::string s;
    // 200 characters of three bytes each in UTF-8, then 50 of one byte, so that a limit counted in
    // bytes gives a different result from one counted in characters.
    for (int i = 0; i < 250; ++i) s += i < 200 ? "字" : "x";
    return s;
  }();
  // Where several arguments are wrong, the expected error shows which check comes first: the date,
  // then the time, then the text. Dates must be padded and exist, while a time needs only the
  // right shape, so "99:99" is stored. The ideographic space U+3000 counts as blank.
  struct Case {
    const char* date;
    Json time;
    std::string text;
    std::string result;  // "" for a new row
  } cases[] = {
      {"2024-02-29", "09:30", " 看电影 ", ""},
      {"0001-01-01", "99:99", "x", ""},  // any four-digit year; times are not range-checked
      {"9999-12-31", nullptr, "x", ""},
      {"2023-02-29", "09:30", "x", err(kBadDateText)},
      {"2024-2-9", "bad", "", err(kBadDateText)},  // only the date is reported
      {"0000-01-01", "09:30", "x", err(kBadDateText)},
      {" 2024-02-01", "09:30", "x", err(kBadDateText)},
      {"2024-02-01", "9:30", "", err(kBadTimeText)},  // only the time is reported
      {"2024-02-01", " 09:30", "x", err(kBadTimeText)},
      {"2024-02-01", "09-30", "x", err(kBadTimeText)},
      {"2024-02-01", "", " \u3000 ", err(kEmptyTextText)},
  };
  for (std::string_view side : {"oc", "user"}) {
    for (const Case& c : cases) {
      int64_t before = rows(side);
      std::string got = add(side, c.date, c.time, c.text);
      if (c.result.empty()) {
        EXPECT_TRUE(got.starts_with("ok ")) << side << " " << c.date << " " << got;
        EXPECT_EQ(rows(side), before + 1) << side << c.date;
      } else {
        EXPECT_EQ(got, c.result) << side << " " << c.date << " " << write_json(c.time);
        // A refused add must leave the table as it was.
        EXPECT_EQ(rows(side), before);
      }
    }
    // "" and a missing or null time are all-day; the text is trimmed and cut.
    std::string first = add(side, "2025-05-01", kAbsent, t250);
    std::string second = add(side, "2025-05-01", "", "b");
    std::string third = add(side, "2025-05-01", nullptr, "c");
    ASSERT_TRUE(first.starts_with("ok ")) << first;
    auto listed = call(side == "oc" ? "list_oc_events" : "list_user_events", {{"from", "2025-05-01"}, {"to", "2025-05-01"}});
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 3u);
    for (const Json& e : *listed) EXPECT_TRUE(e["time"].is_null());
    // 200 characters at three bytes each are 600 bytes, so the limit is in characters and the
    // trailing x's are gone. The entry added first is also listed first among the all-day ones.
    EXPECT_EQ((*listed)[0]["text"], t250.substr(0, 200 * 3));
  }
  EXPECT_EQ(text("SELECT text || '@' || time FROM oc_events WHERE date = '2024-02-29'"), "看电影@09:30");
}

// The limit of 90 days counts both ends. 1 January to 1 April 2025 is 31 + 28 + 31 + 1 = 91 days
// and is refused; ending on 31 March makes it exactly 90. The largest possible range must report
// its true length of 3652059 days.
TEST_F(Calendar, RangesCheckInOrderAndStoreAllOrNothing) {
  struct Case {
    const char* start;
    const char* end;
    const char* time;
    const char* text;
    std::string result;
  } cases[] = {
      {"2025-1-01", "x", "x", "", err(kBadStartText)},
      {"2025-01-01", "2025-02-30", "x", "", err(kBadEndText)},
      {"2025-03-01", "2025-01-01", "x", "", err(kStartAfterEndText)},  // before the time and the text
      {"2025-01-01", "2025-01-02", "7:00", "", err(kBadTimeText)},
      {"2025-01-01", "2025-01-02", "", " ", err(kEmptyTextText)},
      {"2025-01-01", "2025-04-01", "", "x", err(fmt::format(fmt::runtime(kRangeTooLargeText), 91, 90))},
      {"0001-01-01", "9999-12-31", "", "x", err(fmt::format(fmt::runtime(kRangeTooLargeText), 3652059, 90))},
  };
  for (std::string_view side : {"oc", "user"}) {
    for (const Case& c : cases) EXPECT_EQ(range(side, c.start, c.end, c.time, c.text), c.result) << side << c.start;
    EXPECT_EQ(rows(side), 0);
    auto ids = call(side == "oc" ? "add_oc_events_range" : "add_user_events_range",
                    {{"startDate", "2025-01-01"}, {"endDate", "2025-03-31"}, {"time", "08:00"}, {"text", " 晨跑 "}});
    ASSERT_TRUE(ids) << write_json(ids.error());
    ASSERT_EQ(ids->size(), 90u);
    // The reply holds one id for each day; the last must be higher than the first.
    EXPECT_LT((*ids)[0].get<int64_t>(), (*ids)[89].get<int64_t>());
    // Start and end may be the same day, which makes one row. The time key is left out here, as
    // the range command accepts that too.
    auto one = call(side == "oc" ? "add_oc_events_range" : "add_user_events_range",
                    {{"startDate", "2028-02-29"}, {"endDate", "2028-02-29"}, {"text", "闰日"}});
    ASSERT_TRUE(one);
    EXPECT_EQ(one->size(), 1u);
  }
  // Joins three results into one string: the first date, the last date and the number of distinct
  // text and time pairs. The final 1 proves that the rows share the same trimmed text and the same
  // time.
  EXPECT_EQ(text("SELECT MIN(date) || MAX(date) || COUNT(DISTINCT text || time) FROM oc_events WHERE text = '晨跑'"),
            "2025-01-012025-03-311");

  // An insert that fails half-way leaves no row of the range.
  sql("CREATE TRIGGER refuse BEFORE INSERT ON user_events WHEN NEW.date = '2026-01-03' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  // The trigger refuses the third of five days, so two inserts have already succeeded when the
  // command fails. Unless they are rolled back, the count after it would be higher by two.
  int64_t before = rows("user");
  // The message raised by the trigger reaches the caller unchanged as the error.
  EXPECT_EQ(range("user", "2026-01-01", "2026-01-05", "", "x"), err("refused"));
  EXPECT_EQ(rows("user"), before);
}

TEST_F(Calendar, ListsAreOfTheActiveOcAndTheUserEntriesOfEveryOc) {
  // A start after the end gives an empty list here, not an error; list_calendar_marks refuses the
  // same input.
  EXPECT_EQ(list("oc", "2025-03-02", "2025-03-01"), "ok []");
  for (std::string_view side : {"oc", "user"}) {
    EXPECT_EQ(list(side, "2025-3-1", "2025-03-02"), err(kBadDateRange));
    EXPECT_EQ(list(side, "2025-03-01", "2025-02-30"), err(kBadDateRange));
  }
  ASSERT_TRUE(add("oc", "2025-03-01", "10:00", "她的").starts_with("ok"));
  ASSERT_TRUE(add("user", "2025-03-01", nullptr, "你的").starts_with("ok"));
  ASSERT_TRUE(add("oc", "2025-03-01", nullptr, "全天").starts_with("ok"));
  // The all-day entry comes before the timed one although it was added later. Ids are counted per
  // table, which is why the user's entry below has id 1 as well.
  EXPECT_EQ(list("oc", "2025-03-01", "2025-03-01"),
            R"(ok [{"id":2,"date":"2025-03-01","time":null,"text":"全天"},{"id":1,"date":"2025-03-01","time":"10:00","text":"她的"}])");

  set("active_oc_id", "other");
  EXPECT_EQ(list("oc", "2025-03-01", "2025-03-01"), "ok []");
  EXPECT_EQ(outcome("delete_oc_event", {{"id", 1}}), "ok null");  // not this OC's: stays
  // The delete answered ok without removing anything, so the reply alone cannot show whether a row
  // was hit; the count does.
  EXPECT_EQ(rows("oc"), 2);
  EXPECT_EQ(list("user", "2025-03-01", "2025-03-01"), R"(ok [{"id":1,"date":"2025-03-01","time":null,"text":"你的"}])");

  // Deleting the OC takes its entries and leaves the user's.
  sql("INSERT OR IGNORE INTO oc_registry (oc_id, display_name) VALUES ('default', 'Mio')");
  // The entries so far were added while "default" was active and belong to that OC, so purging it
  // empties oc_events even though "other" is active now.
  auto purged = purge_oc(db(), "default");
  ASSERT_TRUE(purged) << purged.error();
  EXPECT_EQ(rows("oc"), 0);
  EXPECT_EQ(list("user", "2025-03-01", "2025-03-01"), R"(ok [{"id":1,"date":"2025-03-01","time":null,"text":"你的"}])");
  EXPECT_EQ(outcome("delete_user_event", {{"id", 1}}), "ok null");
  // Deleting an id that is already gone succeeds again, so a repeated request does no harm.
  EXPECT_EQ(outcome("delete_user_event", {{"id", 1}}), "ok null");
  EXPECT_EQ(rows("user"), 0);

  set("active_oc_id", "default");
  ASSERT_TRUE(add("oc", "2025-03-01", nullptr, "再来").starts_with("ok"));
  // The new row has id 3 although the table was empty, so ids of deleted rows are not handed out
  // again. If they were, this delete would miss and the count below would be 1.
  EXPECT_EQ(outcome("delete_oc_event", {{"id", 3}}), "ok null");
  EXPECT_EQ(rows("oc"), 0);
}

// The page names the OC whose calendar a plan was typed in; it may send after
// the user switched.
TEST_F(Calendar, PlansNamingAnOcAreStoredForHerWhetherOrNotSheIsActive) {
  sql("INSERT INTO oc_registry (oc_id, display_name) VALUES ('shown', 'A'), ('typed', 'B')");
  set("active_oc_id", "shown");
  const Json one = {{"date", "2025-06-01"}, {"time", "09:00"}, {"text", "看海"}};
  const Json range = {{"startDate", "2025-06-01"}, {"endDate", "2025-06-03"}, {"time", nullptr}, {"text", "出差"}};
  // Takes the arguments by value, so adding the key does not change the shared one and range
  // objects.
  auto with = [](Json args, const Json& oc) {
    if (!oc.is_discarded()) args["ocId"] = oc;
    return args;
  };
  // A named OC gets the rows even when another is active; a missing or null ocId falls back to the
  // active one. A name that is not in the registry is refused and stores nothing.
  struct Case {
    const char* command;
    Json args;
    Json oc;                // kAbsent: no key
    std::string owner;      // whose rows the add makes; "" when refused
    std::string refusal;
    int64_t rows;
  } cases[] = {
      {"add_oc_event", one, "typed", "typed", "", 1},
      {"add_oc_events_range", range, "typed", "typed", "", 3},
      {"add_oc_event", one, "shown", "shown", "", 1},
      {"add_oc_events_range", range, "shown", "shown", "", 3},
      {"add_oc_event", one, kAbsent, "shown", "", 1},
      {"add_oc_events_range", range, nullptr, "shown", "", 3},
      {"add_oc_event", one, "ghost", "", err("OC 不存在: ghost"), 0},
      {"add_oc_events_range", range, "ghost", "", err("OC 不存在: ghost"), 0},
      {"add_oc_event", one, "", "", err("OC 不存在: "), 0},
      // The other checks stay for a named OC.
      {"add_oc_event", {{"date", "2025-6-1"}, {"text", "看海"}}, "typed", "", err(kBadDateText), 0},
      {"add_oc_events_range", {{"startDate", "2025-06-01"}, {"endDate", "2025-06-03"}, {"text", " "}}, "typed", "",
       err(kEmptyTextText), 0},
  };
  for (const Case& c : cases) {
    // Each row starts from an empty table, so the counts below belong to this command alone.
    sql("DELETE FROM oc_events");
    const std::string got = outcome(c.command, with(c.args, c.oc));
    const std::string label = std::string(c.command) + " " + write_json(c.oc);
    if (c.owner.empty()) {
      EXPECT_EQ(got, c.refusal) << label;
    } else {
      EXPECT_TRUE(got.starts_with("ok ")) << label << ": " << got;
    }
    EXPECT_EQ(rows("oc"), c.rows) << label;
    // The user_id column of oc_events holds the id of the OC. The total and the owner's count must
    // both equal the expected number, which rules out rows stored for anyone else.
    EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM oc_events WHERE user_id = '{}'", c.owner)), c.rows) << label;
  }
  // Naming an OC in a command must not make it the active one.
  EXPECT_EQ(text("SELECT value FROM app_meta WHERE key = 'active_oc_id'"), "shown");
}

TEST(CalendarDates, ReadingAndTheCanonicalForm) {
  for (const char* ok : {"0001-01-01", "2024-02-29", "9999-12-31"}) EXPECT_TRUE(is_canonical_date(ok)) << ok;
  // The canonical form is stricter than being readable: four digits for the year, two each for
  // month and day, dashes between them and nothing after.
  for (const char* bad : {"2023-02-29", "2024-2-9", "0000-01-01", "10000-01-01", "2024-02-01T", "+2024-02-01", "2024/02/01"})
    EXPECT_FALSE(is_canonical_date(bad)) << bad;
  // Unpadded parts are readable, and a short year is taken literally: this is the year 25, not
  // 2025. Dates that do not exist and three-digit months are still refused.
  EXPECT_EQ(read_date("25-3-1"), year_month_day(year{25}, March, day{1}));
  EXPECT_FALSE(read_date("2025-02-30"));
  EXPECT_FALSE(read_date("2025-001-01"));
}

std::vector<std::string> marks_of(std::optional<std::string> met, std::optional<std::string> birthday, const char* from,
                                  const char* to) {
  std::vector<std::string> out;
  // from and to are dereferenced without a check, so callers must pass dates that read_date
  // accepts.
  for (const CalendarMark& m : list_calendar_marks_between(met, birthday, *read_date(from), *read_date(to)))
    out.push_back(m.date + " " + m.side + " " + m.kind + " " + m.text);
  return out;
}

TEST(CalendarMarks, HundredthDayAnniversariesAndBirthdays) {
  const std::string d100 = std::string(kMark100Text);
  auto years = [](int n) { return fmt::format(fmt::runtime(kMarkAnniversaryText), n); };
  const std::string bday = std::string(kMarkBirthdayText);
  {
    ScopedTimeZone tz("UTC");
    // The day of the first meeting counts as day 1, so the 100th day is 99 days later: 1 January
    // 2025 plus 99 is 10 April.
    EXPECT_EQ(marks_of("2025-01-01 00:30:00", std::nullopt, "2025-04-10", "2025-04-10"),
              std::vector<std::string>{"2025-04-10 oc days100 " + d100});
    // The meeting day itself and days 2 to 99 carry no mark.
    EXPECT_TRUE(marks_of("2025-01-01 00:30:00", std::nullopt, "2025-01-01", "2025-04-09").empty());
    // The 100th day, a birthday and the first anniversary in one span.
    EXPECT_EQ(marks_of("2024-01-02 12:00:00", "04-11", "2024-04-10", "2025-01-02"),
              (std::vector<std::string>{"2024-04-10 oc days100 " + d100, "2024-04-11 user user_birthday " + bday,
                                        "2025-01-02 oc anniversary " + years(1)}));
    // A meeting on 29 February is marked on the 28th in common years and on the 29th in 2028. Its
    // 100th day, 7 June 2024, lies before the span and so is absent.
    EXPECT_EQ(marks_of("2024-02-29 08:00:00", std::nullopt, "2024-07-01", "2028-12-31"),
              (std::vector<std::string>{"2025-02-28 oc anniversary " + years(1), "2026-02-28 oc anniversary " + years(2),
                                        "2027-02-28 oc anniversary " + years(3), "2028-02-29 oc anniversary " + years(4)}));
    EXPECT_EQ(marks_of(std::nullopt, "02-29", "2025-01-01", "2028-12-31"),
              (std::vector<std::string>{"2025-02-28 user user_birthday " + bday, "2026-02-28 user user_birthday " + bday,
                                        "2027-02-28 user user_birthday " + bday, "2028-02-29 user user_birthday " + bday}));
    // A birthday has no first year, so it appears in each year of the span, here three times.
    EXPECT_EQ(marks_of(std::nullopt, "12-25", "2024-12-01", "2026-12-31").size(), 3u);
    // Unreadable stored values simply yield no marks; they do not stop the listing.
    for (const char* bad : {"02-30", "13-01", "x"}) EXPECT_TRUE(marks_of("garbage", bad, "2024-01-01", "2026-12-31").empty());
  }
  {
    // This POSIX rule is eight hours ahead of UTC. The meeting time is stored in UTC, so 20:00 on
    // 1 January is 04:00 on the 2nd locally, which moves both marks one day later than the UTC
    // date would.
    ScopedTimeZone tz("CST-8");
    EXPECT_EQ(marks_of("2025-01-01 20:00:00", std::nullopt, "2025-04-01", "2026-12-31"),
              (std::vector<std::string>{"2025-04-11 oc days100 " + d100, "2026-01-02 oc anniversary " + years(1)}));
  }
}

TEST_F(Calendar, MarksCommandChecksItsDatesAndReadsTheActiveOc) {
  // The checks come in stages: from must be readable, then to, then both must be canonical, then
  // they must be in order. That is why "2025-3-1" with an impossible end reports the end, but with
  // a good end reports its own form.
  struct Case {
    const char* from;
    const char* to;
    std::string_view error;
  } cases[] = {
      {"2025-02-30", "x", kBadFromText},
      {"x", "2025-01-01", kBadFromText},
      {"2025-3-1", "2025-02-30", kBadToText},
      {"2025-3-1", "2025-03-01", kBadDateText},
      {"2025-03-01", "2025-3-1", kBadDateText},
      {"2025-03-02", "2025-03-01", kStartAfterEndText},
  };
  for (const Case& c : cases)
    EXPECT_EQ(outcome("list_calendar_marks", {{"from", c.from}, {"to", c.to}}), err(c.error)) << c.from << " " << c.to;

  // Fixes the local date of the first meeting at 1 January, so that its 100th day falls on the
  // birthday set below and both marks share one day.
  ScopedTimeZone tz("UTC");
  set("birthday_md", "04-10");
  set("default:first_met_at", "2025-01-01 00:30:00");
  // On a shared day the mark of the OC comes before the user's. The doubled braces are fmt's way
  // to write literal ones.
  EXPECT_EQ(outcome("list_calendar_marks", {{"from", "2025-04-10"}, {"to", "2025-04-10"}}),
            fmt::format(R"(ok [{{"date":"2025-04-10","side":"oc","text":"{}","kind":"days100"}},)"
                        R"({{"date":"2025-04-10","side":"user","text":"{}","kind":"user_birthday"}}])",
                        kMark100Text, kMarkBirthdayText));
  set("active_oc_id", "other");
  // The meeting time is stored under a key that starts with the OC's id, so it vanishes when
  // another OC is active. The birthday key has no such prefix and stays.
  EXPECT_EQ(outcome("list_calendar_marks", {{"from", "2025-04-10"}, {"to", "2025-04-10"}}),
            fmt::format(R"(ok [{{"date":"2025-04-10","side":"user","text":"{}","kind":"user_birthday"}}])",
                        kMarkBirthdayText));
}

}  // namespace
}  // namespace mirelo::test
