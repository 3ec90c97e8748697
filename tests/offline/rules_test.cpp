// The offline reply records and the small rules of an offline run: the window's
// slots, the two gates, the moment likers and the score shift.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/core.h>

#include "commands/offline/window_gates.h"
#include "db/emotion.h"
#include "deepseek/parsers/offline_life_reply.h"
#include "support/log_capture.h"
#include "support/migration_db.h"
#include "support/temp_dir.h"
#include "support/time_env.h"

namespace mirelo::test {
namespace {

namespace text {
#include "commands/offline/texts.inc"
}  // namespace text

using std::chrono::hours;
using std::chrono::seconds;
using ::testing::HasSubstr;

// Checks pure rules against tables of inputs and expected results, each test running once in UTC
// and once eight hours east, so an expectation holds only if the rule gives the same answer in
// both zones. The zone is a fixture member, set before a test body starts and restored after it
// ends. Reply JSON is read into records first, and the later tests build such records by hand to
// feed the score rule. Only the last test needs a database: it applies the computed shift to a
// stored row and reads the row back.
class Zoned : public ::testing::TestWithParam<const char*> {
 protected:
  ScopedTimeZone zone_{GetParam()};
};

// In this POSIX notation the number is what must be added to local time to reach UTC, so "CST-8"
// lies east of UTC, not west.
INSTANTIATE_TEST_SUITE_P(Zones, Zoned, ::testing::Values("UTC0", "CST-8"));

// Sets just the text and the continued id. The other fields keep their defaults, so comparing with
// a parsed record also checks what absent JSON fields turn into.
OfflineEventV2 event(std::string text, std::optional<int64_t> continues = std::nullopt) {
  OfflineEventV2 e;
  e.event_text = std::move(text);
  e.continues_event_id.value = continues;
  return e;
}

// Unknown keys are skipped and names are case-sensitive, so "Events" yields an empty reply and no
// failure. A record may also come as an array in field order, where missing trailing elements take
// defaults but an empty array fails. Null is accepted for status and refused for hidden, and a
// repeated known field is an error even when its second value would be valid.
TEST_P(Zoned, ReplyRecordsReadAsTheirTableSays) {
  struct Case {
    const char* json;
    std::optional<OfflineGenerationV3> want;  // none: the read fails
    const char* fault = "";                   // a piece of the failure's text
  } cases[] = {
      {R"({"events":[{"event_text":"x"}]})", OfflineGenerationV3{{event("x")}, {}, std::nullopt}},
      {R"({"events":[{"npc_involved":"a"}]})", std::nullopt, "missing field `event_text`"},
      {R"({"events":[{"event_text":"a","hidden":"true"}]})", std::nullopt, "expected a boolean"},
      {R"({"events":[{"event_text":"a","hidden":null}]})", std::nullopt, "expected a boolean"},
      {R"({"events":[{"event_text":"a","event_text":"b"}]})", std::nullopt, "duplicate field `event_text`"},
      {R"({"events":[{"event_text":"a"}],"events":[]})", std::nullopt, "duplicate field `events`"},
      {R"({"Events":[{"event_text":"a"}],"mood":"好"})", OfflineGenerationV3{}},
      {R"({"events":[["x"]]})", OfflineGenerationV3{{event("x")}, {}, std::nullopt}},
      {R"({"events":[[]]})", std::nullopt, "invalid length 0, expected struct OfflineEventV2 with 6 elements"},
      {R"({"events":[{"event_text":5}]})", std::nullopt, "expected a string"},
      {R"({"status":{"physical":"困"}})", OfflineGenerationV3{{}, {}, StatusTags{"困", ""}}},
      {R"({"status":null,"moments":[{"text":"t"}]})",
       OfflineGenerationV3{{}, {MomentDraft{"", "t", std::nullopt}}, {}}},
      {R"({"moments":[{"author":1}]})", std::nullopt, "expected a string"},
      {"5", std::nullopt, "expected struct OfflineGenerationV3"},
      {R"({"moments":[5]})", std::nullopt, "expected struct MomentDraft"},
      {R"({"status":5})", std::nullopt, "expected struct StatusTags"},
      {R"({"events":[5]})", std::nullopt, "expected struct OfflineEventV2"},
  };
  for (const Case& c : cases) {
    auto got = read_json<OfflineGenerationV3>(c.json);
    if (c.want) {
      // The assertion has to come before the dereference below. It also leaves the test at once,
      // so the cases after a broken one are not run.
      ASSERT_TRUE(got) << c.json << ": " << got.error();
      EXPECT_EQ(*got, *c.want) << c.json;
    } else {
      ASSERT_FALSE(got) << c.json;
      EXPECT_THAT(got.error(), HasSubstr(c.fault)) << c.json;
    }
  }
}

// An integer, or a string holding one with optional outer spaces and a single sign, gives the id.
// Anything else gives no id and leaves the rest of the reply intact. The limits are exact:
// 9223372036854775807 is kept, and one more is dropped instead of wrapping round.
TEST_P(Zoned, ContinuedEventIdIsReadLeniently) {
  struct Case {
    const char* value;
    std::optional<int64_t> id;
  } cases[] = {
      {"12", 12},
      {R"("12")", 12},
      {R"(" 12 ")", 12},
      {R"("+12")", 12},
      {"-3", -3},
      {R"("-3")", -3},
      {"-9223372036854775808", INT64_MIN},
      {R"("9223372036854775807")", INT64_MAX},
      {"12.0", std::nullopt},
      {"1e2", std::nullopt},
      {"9223372036854775808", std::nullopt},
      {R"("9223372036854775808")", std::nullopt},
      {R"("12a")", std::nullopt},
      {R"("")", std::nullopt},
      {R"("+")", std::nullopt},
      {R"("+-1")", std::nullopt},
      {R"("1 2")", std::nullopt},
      {"true", std::nullopt},
      {"null", std::nullopt},
      {"[12]", std::nullopt},
      {R"({"id":12})", std::nullopt},
  };
  for (const Case& c : cases) {
    // Doubled braces print as single ones. The value goes in as raw JSON, so a case written with
    // quotes tests a string. The hidden field stands after it on purpose: it reads correctly only
    // if the reader has consumed the whole odd value, nested arrays and objects included.
    const std::string json =
        fmt::format(R"({{"events":[{{"event_text":"e","continues_event_id":{},"hidden":true}}]}})", c.value);
    auto got = read_json<OfflineGenerationV3>(json);
    ASSERT_TRUE(got) << json << ": " << got.error();
    ASSERT_EQ(got->events.size(), 1u) << json;
    EXPECT_EQ(got->events[0].continues_event_id.value, c.id) << c.value;
    EXPECT_TRUE(got->events[0].hidden) << "the fields after it still read: " << c.value;
  }
  // The array form takes it in fourth place; the whole reply reads through the parser too.
  auto arr = read_json<OfflineEventV2>(R"(["e",null,null,"7",null,false])");
  ASSERT_TRUE(arr);
  EXPECT_EQ(arr->continues_event_id.value, 7);
  EXPECT_EQ(parse_offline_life_reply(R"({"events":[{"event_text":"e","continues_event_id":"12"}]})")
                .events.at(0)
                .continues_event_id.value,
            12);
}

TEST_P(Zoned, WindowSlotsAndTheirText) {
  // The key "7:30" lacks its leading zero and is ignored: it would fall between 06:00 and 13:00,
  // yet that window expects just 07:00 and 12:00.
  const std::string schedule =
      R"({"07:00":{"location":"家","activity":"起床"},"12:00":{"location":"食堂","activity":"午饭"},)"
      R"("23:00":{"location":"卧室","activity":"睡觉","end_time":"07:00"},"7:30":{"location":"x","activity":"y"}})";
  auto keys = [](const std::vector<ScheduleSlot>& slots) {
    std::vector<std::string> out;
    for (const auto& s : slots) out.push_back(s.start);
    return out;
  };
  // When close is later than now the window wraps past midnight: 22:00 to 08:00 takes 23:00 and
  // 07:00, listed in key order and not in the order they are lived through. With no key inside,
  // the result falls back to one slot, the latest that started by the closing time, or the day's
  // last slot if none had.
  struct Case {
    const char* close;
    const char* now;
    std::vector<std::string> want;
  } cases[] = {
      {"22:00", "08:00", {"07:00", "23:00"}},  // across midnight: morning keys first
      {"13:00", "14:00", {"12:00"}},           // no key inside: the slot in force at close
      {"06:00", "13:00", {"07:00", "12:00"}}, {"07:00", "07:00", {"07:00"}},
      {"01:00", "02:00", {"23:00"}},  // before the first slot: the last one is in force
  };
  for (const Case& c : cases) EXPECT_EQ(keys(offline_window_slots(schedule, c.close, c.now)), c.want) << c.close;
  // The fallback needs at least one usable slot. An empty schedule, text that is not JSON and a
  // schedule whose sole key is malformed all give an empty list.
  EXPECT_TRUE(offline_window_slots("{}", "01:00", "09:00").empty());
  EXPECT_TRUE(offline_window_slots("nope", "01:00", "09:00").empty());
  EXPECT_TRUE(offline_window_slots(R"({"7:00":{"location":"a","activity":"b"}})", "01:00", "09:00").empty());

  // The end time is printed only for a slot that has one, hence the range on 23:00 and the bare
  // start on 07:00.
  EXPECT_EQ(join_slot_activities(offline_window_slots(schedule, "22:00", "08:00")),
            "07:00在家做起床，23:00-07:00在卧室做睡觉");
  EXPECT_EQ(join_slot_activities({}), "");
}

TEST_P(Zoned, ShareAndMomentGates) {
  const TimePoint now = *parse_utc("2026-03-02 12:00:00", kDateTimeFmt);
  // The last two digits of the draw decide against the percentage: 44 passes 45 percent and 45
  // does not, while 1234 × 31 = 38254 counts as 54 and fails.
  for (uint64_t draw : {0ULL, 44ULL, 45ULL, 99ULL, 1234ULL * 31}) {
    EXPECT_FALSE(offline_share_allowed(now - hours(23), now, draw, 45)) << draw;
    // The wait is inclusive at exactly 24 hours. One second less refuses even draw 0, which would
    // pass any percentage used here.
    EXPECT_FALSE(offline_share_allowed(now - hours(24) + seconds(1), now, draw, 45)) << draw;
    EXPECT_EQ(offline_share_allowed(now - hours(24), now, draw, 45), draw % 100 < 45) << draw;
    EXPECT_EQ(offline_share_allowed(now - hours(25), now, draw, 22), draw % 100 < 22) << draw;
    EXPECT_EQ(offline_share_allowed(std::nullopt, now, draw, 45), draw % 100 < 45) << draw;
  }
  // Same scheme with a wait of 16 hours and a fixed 60 percent: 59 passes, 60 fails, and 1239
  // counts as 39 and passes.
  for (uint64_t seed : {0ULL, 59ULL, 60ULL, 1239ULL}) {
    EXPECT_FALSE(offline_moment_allowed(now - hours(15), now, seed)) << seed;
    EXPECT_EQ(offline_moment_allowed(now - hours(16), now, seed), seed % 100 < 60) << seed;
    EXPECT_EQ(offline_moment_allowed(std::nullopt, now, seed), seed % 100 < 60) << seed;
  }
}

TEST_P(Zoned, MomentLikers) {
  // The values fit 100 + 4 × affinity, held between 50 and 600: 124 gives 596, 125 just reaches
  // 600, 200 stays there, and -20 would give 20 but is raised to 50.
  struct Threshold {
    int32_t affinity;
    uint64_t per_mille;
  } thresholds[] = {{0, 100}, {25, 200}, {50, 300}, {100, 500}, {124, 596}, {125, 600}, {200, 600}, {-20, 50}};
  for (const auto& t : thresholds) EXPECT_EQ(moment_like_per_mille(t.affinity), t.per_mille) << t.affinity;

  const char* names[] = {"小林", "阿明", "小红", "老王", "阿花", "大刘", "小美", "老李"};
  auto npcs_with = [&](std::vector<int32_t> affinity) {
    std::vector<NpcProfileView> npcs;
    // Ids and names follow the list position, so a list may hold no more than the eight names
    // above.
    for (size_t i = 0; i < affinity.size(); ++i) {
      NpcProfileView v;
      v.id = fmt::format("n{}", i);
      v.npc_name = names[i];
      v.affinity = affinity[i];
      npcs.push_back(v);
    }
    return npcs;
  };
  const auto npcs = npcs_with({50, 125, 0, 90, 125, 100, 30, 70});
  // Picks are ordered by affinity, highest first, not by list position: seed 1239 gives 125, 100,
  // 90, 70. The expected names depend on how the seed is turned into draws, so changing that
  // derivation changes them.
  EXPECT_EQ(pick_moment_likers(npcs, 1234), (std::vector<std::string>{"阿明", "阿花"}));
  EXPECT_EQ(pick_moment_likers(npcs, 1239), (std::vector<std::string>{"阿明", "大刘", "老王", "老李"}));
  EXPECT_EQ(pick_moment_likers(npcs, 1239), pick_moment_likers(npcs, 1239));
  // Seven like; the five most affectionate stay, equal affinities in list order.
  EXPECT_EQ(pick_moment_likers(npcs_with({90, 125, 90, 200, 125, 100, 90, 70}), 22),
            (std::vector<std::string>{"老王", "阿明", "阿花", "大刘", "小林"}));
  EXPECT_TRUE(pick_moment_likers({}, 22).empty());
}

TEST_P(Zoned, ScoreShiftOfTheEvents) {
  auto typed = [](std::vector<std::pair<std::optional<std::string>, bool>> list) {
    std::vector<OfflineEventV2> events;
    for (auto& [type, hidden] : list) {
      OfflineEventV2 e = event("e");
      e.event_type = type;
      e.hidden = hidden;
      events.push_back(e);
    }
    return events;
  };
  // Each part of the sum is held between -12 and 12. In the middle part a gift counts 1 and a
  // conflict 4, so two gifts and a conflict make 6, and three conflicts reach 12. Hidden replaces
  // the type's own score, so the hidden conflict costs nothing in the first part. Type names are
  // case-sensitive, and unknown ones count zero.
  struct Case {
    const char* name;
    std::vector<OfflineEventV2> events;
    VatDeltas want;
  } cases[] = {
      {"gift gift conflict", typed({{"gift", false}, {"gift", false}, {"conflict", false}}), {3, 6, 4}},
      {"twelve encounters, clamped",
       typed(std::vector<std::pair<std::optional<std::string>, bool>>(12, {"encounter", false})),
       {12, 12, 0}},
      {"three conflicts, clamped",
       typed({{"conflict", false}, {"conflict", false}, {"conflict", false}}),
       {-12, 12, 0}},
      {"hidden whatever its type", typed({{"conflict", true}, {std::nullopt, true}}), {0, 2, 4}},
      {"favor and gossip", typed({{"favor", false}, {"gossip", false}}), {4, 4, 2}},
      {"unknown kinds, none, another case",
       typed({{"party", false}, {std::nullopt, false}, {"Gift", false}}),
       {0, 0, 0}},
      {"nothing", {}, {0, 0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(offline_vat_deltas(c.events), c.want) << c.name;
}

TEST_P(Zoned, ScoreShiftIsStoredWithinBoundsInOneWrite) {
  TempDir dir;
  const auto db = dir.path() / "mirelo.db";
  std::filesystem::copy_file(migrated_template(), db);
  const std::vector<OfflineEventV2> gifts(3, [] {
    OfflineEventV2 e = event("礼物");
    e.event_type = "gift";
    return e;
  }());
  // No emotion row: nothing is written.
  apply_offline_vat(db, "a", gifts);
  EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM emotion_state"), 0);

  // The first and third scores start near 100 so that the shift carries them over the top; the
  // middle one has room to show the plain sum.
  ASSERT_TRUE(insert_emotion_state(db, "a", "calm", 95.0f, 50.0f, 99.0f));
  // An old fixed stamp makes a write that renews the time visible, even if it leaves the scores as
  // they are.
  exec(db, "UPDATE emotion_state SET last_updated = '2000-01-01 00:00:00'");
  // A zero shift writes nothing either.
  apply_offline_vat(db, "a", std::vector<OfflineEventV2>{event("平常的一天")});
  EXPECT_EQ(query_text(db, "SELECT last_updated FROM emotion_state WHERE user_id = 'a'"), "2000-01-01 00:00:00");

  apply_offline_vat(db, "a", gifts);
  auto row = load_emotion_state(db, "a");
  // Two conditions: the load itself succeeded, and it found a row.
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((*row)->v, 100.0f);
  EXPECT_EQ((*row)->a, 53.0f);
  EXPECT_EQ((*row)->t, 100.0f);
  // The mood is derived from the scores after capping, with the previous mood "calm" as the
  // starting point, so it must match the numbers stored beside it.
  EXPECT_EQ((*row)->current_mood, classify_mood_sticky(100.0f, 53.0f, 100.0f, "calm").mood);

  // A failed write is logged and leaves the row.
  LogCapture log;
  // The trigger aborts the update with a known message, which has to reach the log line unchanged.
  exec(db, "CREATE TRIGGER no_update BEFORE UPDATE ON emotion_state BEGIN SELECT RAISE(ABORT, 'locked row'); END");
  apply_offline_vat(db, "a", gifts);
  EXPECT_TRUE(log.contains("[offline_events] " + fmt::format(fmt::runtime(text::kVatFailedLine), "locked row")));
  // Only the middle score can reveal a write here, since the others already sit at 100: a further
  // three gifts would have made it 56.
  EXPECT_EQ((*load_emotion_state(db, "a"))->a, 53.0f);
}

}  // namespace
}  // namespace mirelo::test
