// Threads on one real database file, each call on its own connection as in the
// program: the queue's guards and the IMMEDIATE writers under contention.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "chat_fixture.h"
#include "commands/chat/messages.h"
#include "db/chat.h"
#include "db/queue.h"
#include "delay/delayed_events.h"

namespace mirelo::test {
namespace {

class Races : public ChatDb {
 protected:
  // Runs `body(i)` on `n` threads released together.
  static void together(int n, const std::function<void(int)>& body) {
    // Each thread counts itself in and blocks until the last one has arrived. Without this the
    // first threads could finish before the others start, and nothing would compete.
    std::latch start(n);
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i) {
      // The index is copied because the loop changes it while threads start. The rest is taken by
      // reference, which is valid since all threads are joined before this function returns.
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        body(i);
      });
    }
    for (auto& t : threads) t.join();
  }
};

TEST_F(Races, EightEnqueuesAtOnceOpenOneBatch) {
  std::mutex mu;
  std::vector<EnqueueOutcome> outcomes;
  std::vector<std::string> errors;
  together(8, [&](int i) {
    auto r = enqueue_user_message(db(), "a", fmt::format("m{}", i), "2026-01-01 00:00:00", "");
    // Taken after the enqueue, so the calls still compete in the database and only the collecting
    // of results is serialised.
    std::lock_guard lock(mu);
    if (r) outcomes.push_back(*r);
    else errors.push_back(r.error());
  });
  ASSERT_TRUE(errors.empty()) << errors.front();
  int64_t created_id = 0;
  int created = 0;
  // A pass of its own, because outcomes are stored in the order the threads get the mutex and a
  // joined one may come before the created one.
  for (const auto& o : outcomes) {
    if (auto* c = std::get_if<EnqueueCreated>(&o)) {
      ++created;
      created_id = c->id;
    }
  }
  ASSERT_EQ(created, 1);
  for (const auto& o : outcomes) {
    if (auto* j = std::get_if<EnqueueJoined>(&o)) {
      EXPECT_EQ(j->batch.id, created_id);
    }
  }
  // Seven messages joined, but none of the eight may be lost.
  EXPECT_EQ(count("SELECT COUNT(*) FROM chat_history WHERE user_id = 'a' AND role = 'user'"), 8);
  EXPECT_EQ(count("SELECT COUNT(*) FROM message_queue WHERE status IN ('pending', 'settling')"), 1);
}

TEST_F(Races, OneOfManyClaimsWins) {
  int64_t id = add_batch("a", "pending", "datetime('now')");
  // Losing the race is a successful call that returns false; only an error, such as a locked
  // database, counts as failed.
  std::atomic<int> won{0}, failed{0};
  together(8, [&](int) {
    auto r = claim_queue_item(db(), id);
    if (!r) {
      ++failed;
    } else if (*r) {
      ++won;
    }
  });
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(won, 1);
  // The losers must not have raised the count either: with three attempts in all, each stray one
  // would cost the batch a model answer.
  EXPECT_EQ(count("SELECT attempts FROM message_queue"), 1);
}

TEST_F(Races, DelayedEventUpdatesNeverLoseAnother) {
  // Each call reads the stored list, lets the callback change it and writes it back. If two calls
  // read the same list, one entry would be lost, so 4 threads with 10 entries each must leave
  // exactly 40.
  together(4, [&](int t) {
    for (int i = 0; i < 10; ++i) {
      auto r = update_delayed_events(db(), "a", [&](Connection&, std::vector<DelayedEvent>& events) {
        events.push_back({fmt::format("{}-{}", t, i), "2026-01-01 00:00:00"});
        return std::expected<void, std::string>{};
      });
      EXPECT_TRUE(r) << r.error();
    }
  });
  EXPECT_EQ(parse_delayed_events(*meta_of("a:delayed_events")).size(), 40u);
}

TEST_F(Races, MixedLoadNeverFailsOnALock) {
  // send_chat_as_oc takes no OC id and works on the active one.
  set_active("a");
  // Registered: a batch's reply is written only for an OC that exists.
  add_oc("a", "A", "2026-01-01 00:00:00");
  add_oc("b", "B", "2026-01-01 00:00:00");
  std::mutex mu;
  std::vector<std::string> errors;
  // Accepts the result of any of the calls below, whatever its value type, and keeps errors only.
  // An empty or false value is a normal outcome under contention.
  auto check = [&](const auto& r, const char* what) {
    if (r) return;
    std::lock_guard lock(mu);
    errors.push_back(std::string(what) + ": " + r.error());
  };
  together(6, [&](int t) {
    for (int i = 0; i < 25; ++i) {
      // The thread number shifts the sequence, so in each round the six threads are set to six
      // different operations, and each thread goes through them in turn.
      switch ((t + i) % 6) {
        case 0:
          check(enqueue_user_message(db(), t % 2 ? "a" : "b", "m", "2000-01-01 00:00:00", ""), "enqueue");
          break;
        case 1: {
          auto open = get_open_queue_item(db(), t % 2 ? "a" : "b");
          check(open, "read");
          // Leaves the switch, not the loop: with no open batch there is nothing to claim in this
          // round.
          if (!open || !*open) break;
          auto claimed = claim_queue_item(db(), (*open)->id);
          check(claimed, "claim");
          // Another thread may have claimed, settled or cleared the batch since it was read, so
          // only the winner of the claim goes on to finalise.
          if (claimed && *claimed) {
            check(finalize_queue_item(db(), (*open)->id, (*open)->user_id, "", std::vector<ReplyItem>{{"text", "r"}},
                                      SettleStatus::kSettled),
                  "finalize");
          }
          break;
        }
        case 2: check(send_chat_as_oc(db(), "台词", std::nullopt), "send_chat_as_oc"); break;
        case 3: check(clear_chat_history(db(), "b"), "clear"); break;
        case 4:
          check(update_delayed_events(db(), "a",
                                      [](Connection&, std::vector<DelayedEvent>& events) {
                                        events.push_back({"e", "2026-01-01 00:00:00"});
                                        return std::expected<void, std::string>{};
                                      }),
                "delayed events");
          break;
        case 5: check(recover_stale_settling(db()), "recover"); break;
      }
    }
  });
  // The message is built only if the check fails, so front() is not called on an empty list.
  EXPECT_TRUE(errors.empty()) << errors.size() << " failures, first: " << errors.front();
  // Takes the highest number of open batches held by one user, which may be 1 at most. If none is
  // open, MAX gives NULL and COALESCE makes it 0.
  EXPECT_LE(count("SELECT COALESCE(MAX(n), 0) FROM (SELECT COUNT(*) AS n FROM message_queue "
                  "WHERE status IN ('pending','settling') GROUP BY user_id)"),
            1);
}

}  // namespace
}  // namespace mirelo::test
