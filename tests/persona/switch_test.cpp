/*
 * Checks switching the active OC and bringing the main chat to the front, by the order and content
 * of what is emitted. switch_active_oc stores the new id, stamps last_active_at and emits the mood
 * before the change notice; focus_main_chat does such a switch first if needed, then raises the
 * window and sends its request. An unknown OC ends either call with an error and no event.
 */
#include <gtest/gtest.h>

#include <vector>

#include "base/async.h"
#include "commands/persona/switch.h"
#include "db/meta.h"
#include "fixture.h"

namespace mirelo::test {
namespace {

class Switch : public PersonaDb {
 protected:
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : events.events()) {
      EXPECT_TRUE(e.target.is_all()) << e.name;
      out.push_back(e.name);
    }
    return out;
  }
  RecordingEventSink events;
  Runtime runtime{RuntimeOptions{1, 2}};
};

TEST_F(Switch, UnknownOcChangesNothing) {
  std::string a = make_oc("A");
  set_active(a);
  EXPECT_EQ(switch_active_oc(db(), events, runtime, "ghost").error(), "OC 不存在: ghost");
  EXPECT_EQ(get_active_oc_id(db()), a);
  EXPECT_TRUE(events.events().empty());
}

TEST_F(Switch, StoresStampsAndEmitsTheClassifiedMoodFirst) {
  std::string a = make_oc("A");
  std::string b = make_oc("B");
  set_active(a);
  // The stored mood says "shy"; the scores say clingy.
  sql("UPDATE emotion_state SET current_mood = 'shy', v_score = 60, a_score = 40, mood_score = 80 "
      "WHERE user_id = '" + b + "'");
  ASSERT_EQ(switch_active_oc(db(), events, runtime, b).value(), Json(nullptr));
  EXPECT_EQ(get_active_oc_id(db()), b);
  EXPECT_TRUE(text("SELECT last_active_at FROM oc_registry WHERE oc_id = '" + b + "'"));
  EXPECT_FALSE(text("SELECT last_active_at FROM oc_registry WHERE oc_id = '" + a + "'"));
  EXPECT_EQ(names(), (std::vector<std::string>{"emotion-changed", "active-oc-changed"}));
  // v, a and t carry v_score, a_score and mood_score. The mood is worked out from the scores, so
  // the stored shy does not appear.
  EXPECT_EQ(events.events()[0].payload.dump(), R"({"mood":"clingy","v":60.0,"a":40.0,"t":80.0})");
  EXPECT_EQ(events.events()[1].payload, Json(nullptr));

  // Switching again to the active OC goes through every step again.
  events.clear();
  ASSERT_TRUE(switch_active_oc(db(), events, runtime, b));
  EXPECT_EQ(names(), (std::vector<std::string>{"emotion-changed", "active-oc-changed"}));
}

TEST_F(Switch, NeutralScoresGiveNeutralWhateverIsStored) {
  std::string a = make_oc("A");
  sql("UPDATE emotion_state SET current_mood = 'sad' WHERE user_id = '" + a + "'");
  ASSERT_TRUE(switch_active_oc(db(), events, runtime, a));
  // The update above leaves the scores alone, so 50, 45 and 40 are the ones the new OC started
  // with.
  EXPECT_EQ(events.events()[0].payload.dump(), R"({"mood":"neutral","v":50.0,"a":45.0,"t":40.0})");
}

TEST_F(Switch, WithoutEmotionRowOnlyTheSwitchIsTold) {
  std::string a = make_oc("A");
  sql("DELETE FROM emotion_state WHERE user_id = '" + a + "'");
  // Without scores there is no mood to classify, yet the switch itself still succeeds.
  ASSERT_TRUE(switch_active_oc(db(), events, runtime, a));
  EXPECT_EQ(names(), (std::vector<std::string>{"active-oc-changed"}));
}

TEST_F(Switch, FocusMainChat) {
  std::string a = make_oc("A");
  std::string b = make_oc("B");
  set_active(a);
  std::vector<std::string> order;
  // Writes to the same list as the raise callback, which makes the order between events and
  // raising the window visible.
  struct RaisingSink : EventSink {
    std::vector<std::string>* order;
    void emit(std::string_view name, const Json&, const EventTarget&) override { order->push_back(std::string(name)); }
  } sink;
  sink.order = &order;
  RaiseMainWindow raise = [&] { order.push_back("raise"); };

  struct Case {
    std::optional<std::string> oc;
    std::vector<std::string> expected;
  };
  // The cases share the database, starting with A active. No id, an empty id and the id of the
  // active OC skip the switch; B comes last because it changes the active OC. Calling
  // switch_active_oc directly does not skip for the active OC.
  const Case cases[] = {
      {std::nullopt, {"raise", "focus-chat-request"}},
      {std::string(""), {"raise", "focus-chat-request"}},
      {a, {"raise", "focus-chat-request"}},
      {b, {"emotion-changed", "active-oc-changed", "raise", "focus-chat-request"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.oc.value_or("<none>"));
    order.clear();
    ASSERT_EQ(focus_main_chat(db(), sink, runtime, raise, c.oc).value(), Json(nullptr));
    EXPECT_EQ(order, c.expected);
  }
  EXPECT_EQ(get_active_oc_id(db()), b);

  order.clear();
  // The failed switch stops the call early: the window is not raised and no request is sent.
  EXPECT_EQ(focus_main_chat(db(), sink, runtime, raise, std::string("ghost")).error(), "OC 不存在: ghost");
  EXPECT_TRUE(order.empty());
  EXPECT_EQ(get_active_oc_id(db()), b);

  // Without a main window (no raise function) the request still goes out.
  order.clear();
  ASSERT_TRUE(focus_main_chat(db(), sink, runtime, RaiseMainWindow{}, std::nullopt));
  EXPECT_EQ(order, (std::vector<std::string>{"focus-chat-request"}));
}

}  // namespace
}  // namespace mirelo::test
