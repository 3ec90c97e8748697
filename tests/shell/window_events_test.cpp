/*
 * Sends close requests to the window-event handler on a headless shell and checks the returned
 * action, the stored close time and the operations the shell recorded. Closing main stamps the
 * time under the active id and hides the window, closing pet hides it without a stamp, and other
 * labels are let through. The clock stands still unless a test advances it and the zone is fixed,
 * so expected stamps are literal strings. The last two cases go through the shell's own handler
 * hook and call the storing functions directly.
 */
#include "app/window_events.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "db/meta.h"
#include "platform/headless_shell.h"
#include "support/test_db.h"
#include "support/time_env.h"

namespace mirelo {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The parse result is dereferenced unchecked, so the literal has to match kDateTimeFmt.
TimePoint utc(const char* text) { return *parse_utc(text, kDateTimeFmt); }

class WindowEventsTest : public ::testing::Test {
 protected:
  std::optional<std::string> meta(std::string_view key) {
    auto v = get_meta(db_.path(), key);
    // A database error fails the test here and then reads as nullopt, so an expected nullopt
    // cannot hide a failed read.
    EXPECT_TRUE(v.has_value()) << v.error();
    return v.value_or(std::nullopt);
  }
  void set(std::string_view key, std::string_view value) {
    // ASSERT leaves this helper, not the calling test, which carries on already marked as failed.
    ASSERT_TRUE(set_meta(db_.path(), key, value).has_value());
  }
  CloseAction close(std::string_view label, const std::filesystem::path* db) {
    return on_window_event(shell_, db, label, WindowEvent::kCloseRequested);
  }

  // POSIX zone strings count hours west of UTC, hence the minus sign for a zone eight hours east.
  test::ScopedTimeZone zone_{"CST-8"};  // local time is UTC+8
  test::ScopedClock clock_{utc("2025-03-01 13:07:45")};
  test::TestDb db_;
  HeadlessShell shell_;
};

TEST_F(WindowEventsTest, MainCloseStoresTheLocalTimeAndHides) {
  set(kActiveOcIdKey, "oc-a");
  EXPECT_EQ(close("main", &db_.path()), CloseAction::kPrevent);
  EXPECT_EQ(meta("oc-a:last_close_time"), "2025-03-01 21:07:45");
  // The key carries the active id as a prefix; the bare key must stay unset.
  EXPECT_EQ(meta("last_close_time"), std::nullopt);
  EXPECT_FALSE(shell_.window("main")->visible);
  EXPECT_THAT(shell_.ops(), ElementsAre("hide main"));
  EXPECT_THAT(shell_.events().events(), IsEmpty());
}

TEST_F(WindowEventsTest, SecondCloseOverwritesTheFirst) {
  set(kActiveOcIdKey, "oc-a");
  close("main", &db_.path());
  clock_.advance(1min);
  // The first close hid the window, so it is shown again to make the second close start from the
  // same state.
  ASSERT_TRUE(shell_.show("main"));
  close("main", &db_.path());
  EXPECT_EQ(meta("oc-a:last_close_time"), "2025-03-01 21:08:45");
}

TEST_F(WindowEventsTest, OnlyTheActiveOcIsStamped) {
  set(kActiveOcIdKey, "oc-a");
  close("main", &db_.path());
  set(kActiveOcIdKey, "oc-b");
  // 13:07:45 UTC plus two hours is 23:07:45 local, still the same day, so only the hour differs
  // between the two stamps.
  clock_.advance(2h);
  close("main", &db_.path());
  EXPECT_EQ(meta("oc-a:last_close_time"), "2025-03-01 21:07:45");
  EXPECT_EQ(meta("oc-b:last_close_time"), "2025-03-01 23:07:45");
}

TEST_F(WindowEventsTest, UnsetActiveOcStampsDefault) {
  close("main", &db_.path());
  EXPECT_EQ(meta("default:last_close_time"), "2025-03-01 21:07:45");
}

TEST_F(WindowEventsTest, MainStillHidesWithoutOrWithABrokenDatabase) {
  EXPECT_EQ(close("main", nullptr), CloseAction::kPrevent);
  EXPECT_EQ(meta("default:last_close_time"), std::nullopt);
  EXPECT_FALSE(shell_.window("main")->visible);

  ASSERT_TRUE(shell_.show("main"));
  // The parent directory does not exist, so opening this database fails; the window must hide all
  // the same.
  auto broken = db_.dir() / "missing" / "mirelo.db";
  EXPECT_EQ(close("main", &broken), CloseAction::kPrevent);
  EXPECT_FALSE(shell_.window("main")->visible);
}

TEST_F(WindowEventsTest, AFailedHideKeepsTheCloseCancelled) {
  shell_.fail_operation("hide");
  EXPECT_EQ(close("main", &db_.path()), CloseAction::kPrevent);
  // The stamp is stored even though the hide fails, so a failed hide does not cost the close time.
  EXPECT_EQ(meta("default:last_close_time"), "2025-03-01 21:07:45");
  EXPECT_TRUE(shell_.has_window("main"));
}

TEST_F(WindowEventsTest, PetCloseHidesWithoutStoringAnything) {
  ASSERT_TRUE(shell_.create_window("pet"));
  ASSERT_TRUE(shell_.show("pet"));
  // Creating and showing the window is dropped from the record, leaving the handler's own hide.
  shell_.clear_ops();
  EXPECT_EQ(close("pet", &db_.path()), CloseAction::kPrevent);
  EXPECT_FALSE(shell_.window("pet")->visible);
  EXPECT_THAT(shell_.ops(), ElementsAre("hide pet"));
  EXPECT_EQ(meta("default:last_close_time"), std::nullopt);
  EXPECT_THAT(shell_.events().events(), IsEmpty());
}

TEST_F(WindowEventsTest, OtherWindowsCloseAndOtherEventsAreIgnored) {
  struct Case {
    const char* label;
    WindowEvent event;
  };
  // Labels match exactly: a capital letter or a trailing space makes a different window. For main
  // and pet, an event other than a close request also yields kClose and touches nothing.
  const Case cases[] = {
      {"toast", WindowEvent::kCloseRequested}, {"Main", WindowEvent::kCloseRequested},
      {"main ", WindowEvent::kCloseRequested}, {"goose", WindowEvent::kCloseRequested},
      {"main", WindowEvent::kOther},           {"pet", WindowEvent::kOther},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(on_window_event(shell_, &db_.path(), c.label, c.event), CloseAction::kClose)
        << c.label;
  }
  EXPECT_THAT(shell_.ops(), IsEmpty());
  EXPECT_EQ(meta("default:last_close_time"), std::nullopt);
}

TEST_F(WindowEventsTest, WiredIntoTheShell) {
  shell_.set_window_event_handler([this](std::string_view label, WindowEvent event) {
    return on_window_event(shell_, &db_.path(), label, event);
  });
  EXPECT_EQ(shell_.request_close("main"), CloseAction::kPrevent);
  // The shell acts on the returned action: kClose destroys toast, while kPrevent leaves main in
  // place.
  EXPECT_EQ(shell_.request_close("toast"), CloseAction::kClose);
  EXPECT_TRUE(shell_.has_window("main"));
  EXPECT_FALSE(shell_.has_window("toast"));
  EXPECT_THAT(shell_.ops(), ElementsAre("hide main", "destroy toast"));
}

TEST_F(WindowEventsTest, RecordCloseTimeWritesTheSameKeyAndFormat) {
  set(kActiveOcIdKey, "oc-a");
  ASSERT_TRUE(record_close_time(db_.path()).has_value());
  EXPECT_EQ(meta("oc-a:last_close_time"), "2025-03-01 21:07:45");
  EXPECT_THAT(shell_.ops(), IsEmpty());

  auto broken = db_.dir() / "missing" / "mirelo.db";
  // Both storing functions pass the open error back to the caller, whereas the close handler above
  // still answers kPrevent with the same kind of path.
  EXPECT_EQ(record_close_time(broken).error(), "unable to open database file");
  EXPECT_EQ(store_close_time(broken).error(), "unable to open database file");
}

}  // namespace
}  // namespace mirelo
