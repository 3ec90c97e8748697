/*
 * Checks how an OC's mood and scores are kept in emotion_state, working against a real database.
 * Some calls, such as on_user_return and debug_set_emotion, act on whichever OC is set active,
 * while others take the id. The tests seed rows with plain SQL or let the first write create them,
 * then read the raw columns back, so what is stored is checked apart from what the loading code
 * returns.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "commands/emotion.h"
#include "db/emotion.h"
#include "db/meta.h"
#include "fixture.h"
#include "support/time_env.h"

namespace mirelo::test {
namespace {

class EmotionStore : public PersonaDb {
 protected:
  // on_user_return, debug_set_emotion and the other calls without an id find their OC through this
  // setting, so it must be in place before a test body runs.
  EmotionStore() { set_active("oc1"); }
  std::string row(const std::string& oc = "oc1") const {
    return text("SELECT current_mood || '|' || v_score || '|' || a_score || '|' || mood_score FROM emotion_state "
                "WHERE user_id = '" + oc + "'")
        .value_or("<none>");
  }
};

TEST_F(EmotionStore, MoodStateIsClassifiedFromTheScores) {
  EXPECT_EQ(get_emotion_state(db()).value(), Json(nullptr));
  // The stored mood is 'shy' on purpose: the expected answer is "clingy", which shows that reading
  // classifies the scores again and does not trust the column.
  sql("INSERT INTO emotion_state (user_id, current_mood, v_score, a_score, mood_score, last_return_at) "
      "VALUES ('oc1', 'shy', 60, 40, 80, '2024-01-01 00:00:00')");
  Json got = get_emotion_state(db()).value();
  EXPECT_EQ(got["current_mood"], "clingy");
  EXPECT_EQ(got["mood_label"], "黏人");
  EXPECT_EQ(got["mixed"][0]["name"], "clingy");
  EXPECT_EQ(got["mixed"][1]["name"], "shy");
  EXPECT_EQ(got["mixed"][2]["label"], "感动");
  // Key order, and 32-bit numbers written in their own shortest form.
  Json first_weight = got["mixed"][0]["weight"];
  EXPECT_EQ(first_weight.dump(), fmt::format("{}", got["mixed"][0]["weight"].get<float>()));
  // The weights are blanked so that the rest can be compared as one exact string, which fixes the
  // key order too.
  got["mixed"] = nullptr;
  EXPECT_EQ(got.dump(), R"({"current_mood":"clingy","mood_label":"黏人","v_score":60.0,"a_score":40.0,)"
                        R"("t_score":80.0,"mixed":null,"last_return_at":"2024-01-01 00:00:00"})");
}

TEST_F(EmotionStore, UserReturnMovesAFifthTowardsTheBaseline) {
  // Each score keeps 0.8 of its distance from the baseline V 50, A 45, T 40. So 90 becomes 50 + 40
  // * 0.8 = 82, 10 becomes 45 - 35 * 0.8 = 17, and 80 becomes 40 + 40 * 0.8 = 72. The mood 'x' is
  // replaced by one classified from the new scores.
  sql("INSERT INTO emotion_state (user_id, current_mood, v_score, a_score, mood_score) VALUES ('oc1', 'x', 90, 10, 80)");
  ASSERT_EQ(on_user_return(db()).value(), Json(nullptr));
  EXPECT_EQ(row(), "shy|82.0|17.0|72");
  auto loaded = load_emotion_state(db(), "oc1").value().value();
  EXPECT_FALSE(loaded.last_return_at.empty());
  EXPECT_FALSE(loaded.last_updated.empty());

  // This OC has no row yet, so her first return creates one at the baseline itself.
  set_active("oc2");
  ASSERT_TRUE(on_user_return(db()));
  EXPECT_EQ(row("oc2"), "neutral|50.0|45.0|40");
}

TEST_F(EmotionStore, ConcurrentReturnsAreAllApplied) {
  // A and T already sit at the baseline, so V alone moves.
  sql("INSERT INTO emotion_state (user_id, current_mood, v_score, a_score, mood_score) VALUES ('oc1', 'x', 90, 45, 40)");
  constexpr int kThreads = 4, kEach = 5;
  std::vector<std::thread> threads;
  // Each thread writes to its own slot, so no lock is needed; the slots are read after the joins.
  std::vector<std::string> errors(kThreads);
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i)
        if (auto r = on_user_return(db()); !r) errors[t] = r.error();
    });
  for (auto& th : threads) th.join();
  for (const auto& e : errors) EXPECT_EQ(e, "");
  // Every step moved the score; a lost update would leave it further from 50.
  float v = 90;
  // Twenty steps leave 40 * 0.8^20, about 0.46, so V ends near 50.46; with one update lost it
  // would end near 50.58.
  for (int i = 0; i < kThreads * kEach; ++i) v = (v - 50.0f) * 0.8f + 50.0f;
  EXPECT_FLOAT_EQ(load_emotion_state(db(), "oc1").value().value().v, v);
}

TEST_F(EmotionStore, DebugSetClampsAndClassifies) {
  ASSERT_EQ(debug_set_emotion(db(), 150, -5, 40).value(), Json(nullptr));
  EXPECT_EQ(row(), "sleepy|100.0|0.0|40");
  // Setting scores by hand is not a return, so the stamp stays empty.
  EXPECT_EQ(text("SELECT last_return_at FROM emotion_state WHERE user_id = 'oc1'"), "");
}

TEST_F(EmotionStore, StatusTags) {
  ScopedTimeZone tz("UTC");
  ScopedClock clock(parse_utc("2024-05-01 12:00:00", kDateTimeFmt).value());
  EXPECT_EQ(debug_get_status_tags(db()).value(), Json::array({"", ""}));

  // Two empty tags create the row but stamp nothing; it loads with T 50.
  ASSERT_TRUE(set_status_tags(db(), "oc1", "", ""));
  EXPECT_EQ(row(), "neutral|50.0|45.0|50");
  auto loaded = load_emotion_state(db(), "oc1").value().value();
  EXPECT_EQ(loaded.t, 50.0f);
  EXPECT_EQ(text("SELECT value FROM app_meta WHERE key = 'oc1:status_tags_at'"), std::nullopt);

  ASSERT_TRUE(set_status_tags(db(), "oc1", "累", "饿"));
  // An empty tag means "leave as it is": the first tag stays while the second is replaced.
  ASSERT_TRUE(set_status_tags(db(), "oc1", "", "渴"));
  EXPECT_EQ(debug_get_status_tags(db()).value(), Json::array({"累", "渴"}));
  EXPECT_EQ(text("SELECT value FROM app_meta WHERE key = 'oc1:status_tags_at'"), "2024-05-01 12:00:00");
  EXPECT_EQ(row(), "neutral|50.0|45.0|50");  // scores untouched

  const StatusTags tags{"累", "渴"};
  // Tags are fresh for less than six hours: one second short still counts, exactly six hours does
  // not.
  clock.advance(std::chrono::hours(6) - std::chrono::seconds(1));
  EXPECT_EQ(get_fresh_status_tags(db(), "oc1").value(), tags);
  clock.advance(std::chrono::seconds(1));
  EXPECT_EQ(get_fresh_status_tags(db(), "oc1").value(), StatusTags{});
  clock.set(parse_utc("2024-05-01 11:00:00", kDateTimeFmt).value());  // stamp in the future: fresh
  EXPECT_EQ(get_fresh_status_tags(db(), "oc1").value(), tags);
  // An unreadable or absent stamp makes the tags stale, though the tags themselves were not
  // cleared.
  sql("UPDATE app_meta SET value = 'garbage' WHERE key = 'oc1:status_tags_at'");
  EXPECT_EQ(get_fresh_status_tags(db(), "oc1").value(), StatusTags{});
  sql("DELETE FROM app_meta WHERE key = 'oc1:status_tags_at'");
  EXPECT_EQ(get_fresh_status_tags(db(), "oc1").value(), StatusTags{});
}

TEST_F(EmotionStore, ScoreWritersKeepTheOtherColumns) {
  ASSERT_TRUE(set_status_tags(db(), "oc1", "累", ""));
  // The order matters: this call sets the return stamp, and the next write must change mood and
  // scores yet keep both that stamp and the tag.
  ASSERT_TRUE(save_return_emotion(db(), "oc1", "happy", 85, 70, 45));
  std::string returned = text("SELECT last_return_at FROM emotion_state WHERE user_id = 'oc1'").value();
  ASSERT_TRUE(insert_emotion_state(db(), "oc1", "sad", 15.5f, 15, 55));
  EXPECT_EQ(row(), "sad|15.5|15.0|55");
  EXPECT_EQ(text("SELECT last_return_at || '|' || physical_tag FROM emotion_state WHERE user_id = 'oc1'"),
            returned + "|累");
}

TEST(EmotionJson, ThirtyTwoBitNumbersAreWrittenShort) {
  // Widened to a double, this float would print extra digits; the shortest form that still
  // identifies the 32-bit value is wanted.
  EXPECT_EQ(f32_json(0.9937888f).dump(), "0.9937888");
  EXPECT_EQ(f32_json(82.0f).dump(), "82.0");
  EXPECT_EQ(f32_json(0.1f).dump(), "0.1");
  EXPECT_EQ(emotion_changed_payload("happy", 85, 70.5f, 45).dump(), R"({"mood":"happy","v":85.0,"a":70.5,"t":45.0})");
}

}  // namespace
}  // namespace mirelo::test
