/*
 * Checks event targets and the recording sink, which keeps emitted events in order and lets a test
 * wait for one by name. Events go in through emit() and come out as copies through events() and
 * events_named(), or one at a time through wait_for(). The later tests emit from other threads, so
 * recording and waiting must work while both sides use the same sink.
 */
#include "platform/events.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace mirelo {
namespace {

using namespace std::chrono_literals;

TEST(EventTarget, AllAndWindow) {
  EXPECT_TRUE(EventTarget::all().is_all());
  EXPECT_FALSE(EventTarget::window("main").is_all());
  EXPECT_EQ(EventTarget::window("main").label, "main");
  EXPECT_EQ(EventTarget::window("pet"), EventTarget::window("pet"));
  EXPECT_NE(EventTarget::window("pet"), EventTarget::all());
}

TEST(RecordingEventSink, RecordsNamePayloadAndTargetInOrder) {
  RecordingEventSink sink;
  // Emitting through the base reference shows that the recording happens behind the EventSink
  // interface.
  EventSink& as_sink = sink;
  as_sink.emit("queue-settled", Json{{"user_id", "oc-1"}}, EventTarget::all());
  as_sink.emit("toast", Json("你好"), EventTarget::window("main"));
  as_sink.emit("queue-settled", Json(nullptr), EventTarget::window("pet"));

  auto events = sink.events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].name, "queue-settled");
  EXPECT_EQ(events[0].payload, (Json{{"user_id", "oc-1"}}));
  EXPECT_TRUE(events[0].target.is_all());
  EXPECT_EQ(events[1].name, "toast");
  EXPECT_EQ(events[1].payload, Json("你好"));
  EXPECT_EQ(events[1].target, EventTarget::window("main"));
  EXPECT_TRUE(events[2].payload.is_null());

  auto settled = sink.events_named("queue-settled");
  ASSERT_EQ(settled.size(), 2u);
  EXPECT_EQ(settled[1].target.label, "pet");
  EXPECT_TRUE(sink.events_named("none").empty());
}

TEST(RecordingEventSink, CopiesAreSnapshots) {
  RecordingEventSink sink;
  Json payload = {{"n", 1}};
  sink.emit("a", payload, EventTarget::all());
  payload["n"] = 2;  // the sink kept its own copy
  // This list is a copy: neither the later emit nor clear() changes its size of 1.
  auto before = sink.events();
  sink.emit("b", payload, EventTarget::all());
  EXPECT_EQ(before.size(), 1u);
  EXPECT_EQ(sink.events()[0].payload["n"], 1);
  sink.clear();
  EXPECT_TRUE(sink.events().empty());
  EXPECT_EQ(before.size(), 1u);
}

TEST(RecordingEventSink, WaitForSeesEventsFromAnotherThread) {
  RecordingEventSink sink;
  std::thread worker([&] {
    std::this_thread::sleep_for(20ms);
    sink.emit("other", Json(0), EventTarget::all());
    sink.emit("done", Json(1), EventTarget::all());
    sink.emit("done", Json(2), EventTarget::window("main"));
  });
  // Waits for the second done event. The event named other does not count, so the result is
  // payload 2 and not payload 1.
  auto second = sink.wait_for("done", 10s, 2);
  // Join before the first ASSERT: a failing ASSERT returns from the test, and destroying a thread
  // that is still joinable ends the whole process.
  worker.join();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->payload, Json(2));
  EXPECT_EQ(second->target.label, "main");
  // Already recorded events count: this returns at once with the first one.
  auto first = sink.wait_for("done", 0ms);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->payload, Json(1));
}

TEST(RecordingEventSink, WaitForTimesOut) {
  RecordingEventSink sink;
  sink.emit("done", Json(1), EventTarget::all());
  EXPECT_FALSE(sink.wait_for("missing", 20ms).has_value());
  // One done event is recorded but two are asked for, so the wait runs out and gives nothing
  // instead of the one it has.
  EXPECT_FALSE(sink.wait_for("done", 20ms, 2).has_value());
}

TEST(RecordingEventSink, KeepsEveryEventUnderConcurrentEmits) {
  RecordingEventSink sink;
  constexpr int kThreads = 4, kEach = 250;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&sink, t] {
      for (int i = 0; i < kEach; ++i)
        sink.emit("tick", Json{{"t", t}, {"i", i}}, EventTarget::all());
    });
  for (auto& th : threads) th.join();
  auto events = sink.events();
  // 4 threads with 250 events each must give exactly 1000 records; a lost or doubled emit changes
  // the count.
  ASSERT_EQ(events.size(), static_cast<size_t>(kThreads * kEach));
  // Each thread's events stay in its own emit order.
  std::vector<int> next(kThreads, 0);
  for (const auto& e : events) {
    int t = e.payload["t"];
    // The threads may interleave freely, so only the counter of the thread that sent this event is
    // compared. For example, t=2 must show i=0, 1, 2 and so on, whatever lies between.
    EXPECT_EQ(e.payload["i"], next[t]);
    ++next[t];
  }
}

}  // namespace
}  // namespace mirelo
