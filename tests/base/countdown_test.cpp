#include "base/countdown.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <utility>

namespace mirelo {
namespace {

using namespace std::chrono_literals;

// Bound for "it was woken rather than hung"; never a speed claim.
constexpr auto kWakeBound = 30s;

bool none_left(Countdown& c) { return c.wait(0s); }

TEST(Countdown, NothingCountedIsNothingLeft) {
  Countdown c;
  EXPECT_TRUE(none_left(c));
  Countdown::Ticket empty;
  empty.done();
  EXPECT_TRUE(none_left(c));
}

// Each way a ticket can arrive, with another ticket still out: the count
// reaches zero only with the last one, and a ticket counts once.
TEST(Countdown, EachTicketArrivesOnceByDoneDestructionOrReplacement) {
  struct Case {
    const char* what;
    void (*arrive)(std::optional<Countdown::Ticket>& ticket);
  };
  const Case cases[] = {
      {"done", [](std::optional<Countdown::Ticket>& t) { t->done(); }},
      {"done twice", [](std::optional<Countdown::Ticket>& t) {
         t->done();
         t->done();
       }},
      {"destroyed", [](std::optional<Countdown::Ticket>& t) { t.reset(); }},
      {"moved on, then the new holder done", [](std::optional<Countdown::Ticket>& t) {
         Countdown::Ticket moved = std::move(*t);
         t->done();  // the moved-from ticket counts nothing
         moved.done();
       }},
      {"replaced by an empty one", [](std::optional<Countdown::Ticket>& t) { *t = Countdown::Ticket(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Countdown countdown;
    std::optional<Countdown::Ticket> first(countdown.add());
    Countdown::Ticket second = countdown.add();
    EXPECT_FALSE(none_left(countdown));
    c.arrive(first);
    EXPECT_FALSE(none_left(countdown)) << "the second ticket is still out";
    second.done();
    EXPECT_TRUE(none_left(countdown));
    first.reset();
    second.done();
    EXPECT_TRUE(none_left(countdown));
    // Counting again after zero starts over.
    Countdown::Ticket again = countdown.add();
    EXPECT_FALSE(none_left(countdown));
  }
}

TEST(Countdown, AWaiterWakesWhenTheLastTicketArrivesOnAnotherThread) {
  Countdown c;
  Countdown::Ticket ticket = c.add();
  auto waited = std::async(std::launch::async, [&c] { return c.wait(kWakeBound); });
  std::async(std::launch::async, [t = std::move(ticket)]() mutable { t.done(); }).get();
  EXPECT_TRUE(waited.get());
}

}  // namespace
}  // namespace mirelo
