// The window watcher's tick with a scripted window layer and pinned instants:
// scene derivation, idleness, late night, publishing, and the scene emotion.
#include <gtest/gtest.h>

#include "app/context.h"
#include "base/json_write.h"
#include "db/emotion.h"
#include "platform/headless_shell.h"
#include "support/fake_window_system.h"
#include "support/migrated_db.h"
#include "support/time_env.h"
#include "base/time.h"
#include "window_watcher/watcher.h"

namespace mirelo {
namespace {

using namespace std::chrono_literals;
using test::FakeWindowSystem;

// Drives watcher_tick by hand with one fake window, a chosen steady instant and a chosen hour, so
// hours of idleness are tested without sleeping. The loop state carries over from tick to tick,
// while the shared state holds the snapshot that the tests read back.
class WatcherTick : public test::MigratedDb {
 protected:
  WatcherTick() {
    windows->add(1, "", ScreenRect{0, 0, 800, 600});
    windows->set_foreground(1);
    ctx.window_system = windows;
    // The loop starts at t0, so idle and decay times in the tests count from there.
    loop = make_watcher_loop_state(default_scene_mappings(), db(), t0);
  }
  // The runtime is shut down in the destructor's body, while the shell, context, windows and
  // shared state are still alive. They are destroyed after it.
  ~WatcherTick() override { runtime.shutdown(); }

  // One tick `at` after the start, with the window titled `title`.
  void tick(const std::string& title, std::chrono::seconds at, int hour = 12) {
    // The title has to be set before the tick, which reads it from the foreground window.
    windows->set_title(1, title);
    watcher_tick(loop, ctx, shared, t0 + at, hour);
  }
  std::vector<std::string> published() {
    std::vector<std::string> out;
    // Each payload becomes JSON text in order of publication, so a comparison covers the fields,
    // their order and the sequence of events.
    for (const auto& e : shell.events().events_named("scene-changed")) out.push_back(write_json(e.payload));
    return out;
  }
  std::string scene() { return shared.snapshot().scene_tag; }

  // The shell and runtime are declared before the context because its initialiser uses both.
  HeadlessShell shell;
  Runtime runtime;
  AppContext ctx{shell, runtime};
  std::shared_ptr<FakeWindowSystem> windows = std::make_shared<FakeWindowSystem>();
  WatcherState shared;
  SteadyTime t0 = SteadyTime{} + 1000h;
  WatcherLoopState loop;
};

TEST_F(WatcherTick, PublishesSceneChangesOnly) {
  tick("Document1 - Word", 3s);
  tick("Document2 - Word", 6s);  // same scene: nothing
  tick("WordPad", 9s);
  tick("YouTube - Visual Studio Code", 12s);
  // Three events for four ticks. The payload carries the title of the tick that changed the scene,
  // so "Document2 - Word" does not appear.
  EXPECT_EQ(published(),
            (std::vector<std::string>{
                R"({"scene_tag":"working:document","window_title":"Document1 - Word","is_idle":false,"is_late_night":false})",
                R"({"scene_tag":"unknown","window_title":"WordPad","is_idle":false,"is_late_night":false})",
                R"({"scene_tag":"coding","window_title":"YouTube - Visual Studio Code","is_idle":false,"is_late_night":false})"}));
  EXPECT_EQ(shared.snapshot().window_title, "YouTube - Visual Studio Code");
}

TEST_F(WatcherTick, FirstUnknownTickPublishesNothing) {
  // With no foreground window the title given to window 1 is not used. The scene stays at its
  // initial "unknown", which is no change and so publishes nothing.
  windows->set_foreground(std::nullopt);
  tick("ignored", 3s);
  EXPECT_TRUE(published().empty());
  EXPECT_EQ(scene(), "unknown");
}

// The night covers the tested hours 23, 1 and 4, while 22 and 5 lie just outside it. It replaces
// coding and working scenes. A browsing scene keeps its tag and only has is_late_night set.
TEST_F(WatcherTick, LateNightTurnsWorkIntoLateNight) {
  tick("x - Visual Studio Code", 3s, 22);
  tick("x - Visual Studio Code", 6s, 23);
  tick("bilibili", 9s, 23);
  tick("Excellent Excel", 12s, 4);
  tick("Excellent Excel", 15s, 5);
  auto events = published();
  // The five ticks give coding, late_night, browsing:video, late_night and working:spreadsheet.
  // Each differs from the one before, so each is published.
  ASSERT_EQ(events.size(), 5u);
  EXPECT_NE(events[1].find(R"("scene_tag":"late_night")"), std::string::npos);
  EXPECT_NE(events[2].find(R"("scene_tag":"browsing:video")"), std::string::npos);
  EXPECT_NE(events[2].find(R"("is_late_night":true)"), std::string::npos);
  EXPECT_NE(events[3].find(R"("scene_tag":"late_night")"), std::string::npos);
  EXPECT_NE(events[4].find(R"("scene_tag":"working:spreadsheet")"), std::string::npos);

  // A user scene that begins with "working" counts too.
  loop.rules = {{"Notes", MatchKind::kWord, "working"}};
  // The replaced rules take effect on the very next tick, and hour 1 is on the far side of
  // midnight.
  tick("Notes", 18s, 1);
  EXPECT_EQ(scene(), "late_night");
}

TEST_F(WatcherTick, IdleAfterThreeHundredSecondsOfOneTitle) {
  tick("Document1 - Word", 3s);      // title changes: starts the clock at 3 s
  tick("Document1 - Word", 302s);    // 299 s
  EXPECT_EQ(scene(), "working:document");
  tick("Document1 - Word", 303s);    // 300 s: idle
  EXPECT_EQ(scene(), "idle_long");
  EXPECT_TRUE(shared.snapshot().is_idle);
  tick("Document1 - Word", 306s);    // still idle: no new publication
  EXPECT_EQ(published().size(), 2u);
  // The tick on which the title changes is still idle, and publishes the new scene so.
  tick("Excellent Excel", 309s);
  auto snap = shared.snapshot();
  EXPECT_EQ(snap.scene_tag, "working:spreadsheet");
  EXPECT_TRUE(snap.is_idle);
  tick("Excellent Excel", 312s);     // not idle any more, same scene: nothing new
  EXPECT_EQ(published().size(), 3u);
  // The snapshot still carries the flag published at 309 s, because the quiet tick at 312 s did
  // not update it.
  EXPECT_TRUE(shared.snapshot().is_idle);
  // Idle at night stays idle_long.
  tick("Excellent Excel", 612s, 23);
  EXPECT_EQ(scene(), "idle_long");
}

// --- Scene emotion ------------------------------------------------------------

class SceneEmotion : public WatcherTick {
 protected:
  // The scene emotion acts on a registered oc, so the row is added before any tick.
  SceneEmotion() { sql("INSERT INTO oc_registry (oc_id, display_name) VALUES ('default', 'D')"); }
  // Replaces the whole row, so values from an earlier call do not linger. An empty return_at is
  // stored as SQL NULL, and t goes to the mood_score column.
  void set_scores(float v, float a, float t, const std::string& return_at = "") {
    sql(fmt::format("INSERT OR REPLACE INTO emotion_state (user_id, current_mood, v_score, a_score, mood_score, "
                    "last_return_at) VALUES ('default', 'calm', {}, {}, {}, {})",
                    v, a, t, return_at.empty() ? "NULL" : "'" + return_at + "'"));
  }
  std::array<float, 3> scores() {
    auto row = load_emotion_state(db(), "default");
    // The check covers both layers: that the load worked and that a row was found.
    EXPECT_TRUE(row && *row);
    return {(*row)->v, (*row)->a, (*row)->t};
  }
  size_t emotion_events() { return shell.events().events_named("emotion-changed").size(); }
};

// Entering a game scene adds 5 to the first score and 3 to the second. A further tick in the same
// scene adds nothing, but moving to a different game lifts them again, from 55 and 48 to 60 and
// 51.
TEST_F(SceneEmotion, GamesLiftOncePerScene) {
  set_scores(50, 45, 40);
  tick("Notes", 3s);
  tick("Notes", 6s);
  EXPECT_EQ(scores(), (std::array<float, 3>{50, 45, 40}));
  tick("Genshin Impact", 9s);
  EXPECT_EQ(scores(), (std::array<float, 3>{55, 48, 40}));
  tick("Genshin Impact", 12s);
  EXPECT_EQ(scores(), (std::array<float, 3>{55, 48, 40}));
  tick("VALORANT", 15s);
  EXPECT_EQ(scores(), (std::array<float, 3>{60, 51, 40}));
}

// No scores are set beforehand, so the first tick creates the row with 50, 45 and 40 and sends the
// one event.
TEST_F(SceneEmotion, NewOcIsAnnouncedOnceAndMissingRowIsCreated) {
  tick("Notes", 3s);
  auto row = load_emotion_state(db(), "default");
  ASSERT_TRUE(row && *row);
  EXPECT_EQ(scores(), (std::array<float, 3>{50, 45, 40}));
  ASSERT_EQ(emotion_events(), 1u);
  tick("Notes", 6s);
  EXPECT_EQ(emotion_events(), 1u);
}

TEST_F(SceneEmotion, UnregisteredOcIsLeftAlone) {
  // Undoes the fixture's insert. Even a game scene must then neither create a row nor send an
  // event.
  sql("DELETE FROM oc_registry");
  tick("Genshin Impact", 3s);
  EXPECT_EQ(count("SELECT COUNT(*) FROM emotion_state"), 0);
  EXPECT_EQ(emotion_events(), 0u);
}

// The first score falls by 5 toward 50 once 600 s have passed since the last decay: 60 to 55 at
// 600 s, nothing at 900 s, 50 at 1200 s. At 1800 s it is already at the baseline and stays there.
TEST_F(SceneEmotion, DecayTowardBaselineEveryTenMinutes) {
  set_scores(60, 45, 40);
  tick("Notes", 3s);     // not yet 600 s since the start
  EXPECT_EQ(scores()[0], 60);
  tick("Notes2", 600s);
  EXPECT_EQ(scores()[0], 55);
  tick("Notes", 900s);   // only 300 s since the last decay
  EXPECT_EQ(scores()[0], 55);
  tick("Notes2", 1200s);
  EXPECT_EQ(scores()[0], 50);
  tick("Notes", 1800s);
  EXPECT_EQ(scores()[0], 50);
}

TEST_F(SceneEmotion, IdleEffectsApplyOncePerIdlePeriodAndClamp) {
  // The starting values 10 and 95 lie near the ends of the range, so the effects below run into 0
  // and 100.
  set_scores(10, 45, 95);
  SceneEmotionState state;
  // The decay timer follows each call, so only the idle effects act here.
  auto call = [&](bool idle, std::chrono::seconds at) {
    state.decay_timer = t0 + at;
    apply_scene_emotion(state, idle, idle ? "idle_long" : "unknown", db(), shell, t0 + at);
  };
  call(true, 0s);  // the idle period starts
  EXPECT_EQ(scores(), (std::array<float, 3>{10, 45, 95}));
  call(true, 1799s);
  EXPECT_EQ(scores(), (std::array<float, 3>{10, 45, 95}));
  call(true, 1800s);
  // After 1800 s of idleness the third score rises by 20. Here 95 stops at 100, and the last check
  // shows the full step from 40 to 60.
  EXPECT_EQ(scores(), (std::array<float, 3>{10, 45, 100}));
  call(true, 3600s);
  EXPECT_EQ(scores(), (std::array<float, 3>{10, 45, 100}));
  call(true, 7200s);
  // The second effect comes at 7200 s. The first score stops at 0 and the second drops by 10,
  // while the 1800 s effect is not repeated.
  EXPECT_EQ(scores(), (std::array<float, 3>{0, 35, 100}));
  set_scores(50, 45, 40);
  call(false, 7203s);  // back: the effects are re-armed
  call(true, 7206s);
  // The new idle period counts from 7206 s, not from the first one, so its 1800 s effect is due
  // exactly now.
  call(true, 7206s + 1800s);
  EXPECT_EQ(scores(), (std::array<float, 3>{50, 45, 60}));
}

TEST_F(SceneEmotion, RecentReturnDoublesTheDecayStep) {
  // The return time is compared with the wall clock, so that is pinned to noon. The decay itself
  // runs on the steady instant passed in.
  test::ScopedClock clock(parse_local("2026-03-01 12:00:00", kDateTimeFmt, LocalPick::kEarliest).value());
  // A return two minutes ago takes 10 off instead of 5, giving 50. One ten minutes ago, or one
  // stamped five minutes in the future, gets the ordinary step to 55.
  for (auto [back, expected] : {std::pair{"2026-03-01 11:58:00", 50.0f}, std::pair{"2026-03-01 11:50:00", 55.0f},
                                std::pair{"2026-03-01 12:05:00", 55.0f}}) {
    set_scores(60, 45, 40, back);
    SceneEmotionState state;
    // Presetting the oc and the scene to what this call will see leaves the decay as the one
    // change expected in the score.
    state.oc_id = "default";
    state.last_scene = "unknown";
    apply_scene_emotion(state, false, "unknown", db(), shell, t0 + 600s);
    EXPECT_EQ(scores()[0], expected) << back;
  }
}

}  // namespace
}  // namespace mirelo
