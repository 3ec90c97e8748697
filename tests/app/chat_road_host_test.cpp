// The queue across a restart of mirelo-headless: batches left by the last run
// are answered by the next normal start.
#include <gtest/gtest.h>

#include <fmt/core.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "base/json_read.h"
#include "base/json_write.h"
#include "headless_host.h"
#include "migrations/runner.h"
#include "support/cloud_env.h"
#include "support/fake_http_server.h"
#include "support/migration_db.h"

namespace mirelo::test {
namespace {

class ChatRoadHost : public HeadlessHostTest {
 protected:
  std::string create_oc(const std::string& name) {
    Reply created = ipc("create_oc", write_json(Json{{"ocName", name},
                                                     {"corePersonality", "温柔"},
                                                     {"backgroundStory", ""},
                                                     {"speakingStyle", ""},
                                                     {"worldId", nullptr}}));
    auto id = parse_json(created.body);
    if (!id || !id->contains("ok")) return "<" + created.body + ">";
    return (*id)["ok"].get<std::string>();
  }

  ~ChatRoadHost() override { let_settlements_go(); }

  // The model answers after 3 s; while settlements are held, a batch's reply
  // call instead waits until they are let go, then is answered at once.
  void answer_late_or_when_let_go() {
    cloud_.set_responder("/chat", [this](const RecordedRequest& r) {
      auto body = parse_json(r.body);
      const bool settlement = body && body->contains("max_tokens") && (*body)["max_tokens"] == 900;
      std::unique_lock lock(hold_mutex_);
      if (!holding_ || !settlement) return late(std::chrono::seconds(3), 200, R"({"content":"收到"})");
      ++held_;
      let_go_.wait(lock, [this] { return !holding_; });
      return answer(200, R"({"content":"收到"})");
    });
  }
  void hold_settlements() {
    std::lock_guard lock(hold_mutex_);
    holding_ = true;
    held_ = 0;
  }
  void let_settlements_go() {
    {
      std::lock_guard lock(hold_mutex_);
      holding_ = false;
    }
    let_go_.notify_all();
  }
  int held_settlements() {
    std::lock_guard lock(hold_mutex_);
    return held_;
  }

  std::mutex hold_mutex_;
  std::condition_variable let_go_;
  bool holding_ = false;
  int held_ = 0;
  // Last, so that it stops before the hold its answers wait on goes away.
  FakeHttpServer cloud_;
};

TEST_F(ChatRoadHost, StaleClaimAndDueBatchAreAnsweredByTheNextStart) {
  ASSERT_NO_FATAL_FAILURE(start_logged_in(cloud_));
  const std::string a = create_oc("林");
  const std::string b = create_oc("满");
  quit_and_expect_exit_zero();

  // A claim the last run never finished (a minute old: it was killed), and a
  // batch that fell due while closed.
  exec(db(), fmt::format("INSERT INTO chat_history (user_id, role, content) VALUES ('{}', 'user', '在吗'), "
                         "('{}', 'user', '回来啦')",
                         a, b));
  exec(db(), fmt::format("INSERT INTO message_queue (user_id, scheduled_at, status, attempts, settling_at) VALUES "
                         "('{}', datetime('now', '-2 minutes'), 'settling', 1, datetime('now', '-1 minute')), "
                         "('{}', datetime('now', '-1 minute'), 'pending', 0, NULL)",
                         a, b));
  cloud_.set_reply("/chat", answer(200, R"({"content":"刚看到消息"})"));
  ASSERT_NO_FATAL_FAILURE(start());
  std::string statuses;
  for (int i = 0; i < 300; ++i) {
    statuses = query_text(db(), "SELECT group_concat(status || ' ' || attempts, ', ') FROM "
                                "(SELECT status, attempts FROM message_queue ORDER BY id)")
                   .value_or("");
    if (statuses == "settled 2, settled 1") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(statuses, "settled 2, settled 1");
  EXPECT_EQ(query_column(db(), "SELECT user_id || ' ' || content FROM chat_history WHERE role = 'assistant' "
                               "ORDER BY user_id"),
            (std::vector<std::string>{fmt::format("{} 刚看到消息", a < b ? a : b),
                                      fmt::format("{} 刚看到消息", a < b ? b : a)}));
  quit_and_expect_exit_zero();
}

// Killed while a relaxed batch is being answered (the model takes 3 s): the next
// start answers it, and a message sent at once after the restart is answered
// too, each batch once: with it, when it joined the batch before the recovery's
// claim (moving its due time on), or by the follow-up of the batch it joined
// while settling.  Every other trial the next start first answers another OC's
// batch, whose reply waits until the message is in: the recovery then claims
// the batch after the message moved its due time on.  One trial here;
// MIRELO_KILL_TRIALS=32 runs the full count.
TEST_F(ChatRoadHost, KillWhileSettlingLeavesNoMessageUnanswered) {
  ASSERT_NO_FATAL_FAILURE(start_logged_in(cloud_));
  answer_late_or_when_let_go();
  const std::string oc = create_oc("林");
  const std::string other = create_oc("满");
  // The active OC, past its first ten messages (which are answered at once).
  exec(db(), fmt::format("INSERT OR REPLACE INTO app_meta (key, value) VALUES ('active_oc_id', '{0}'), "
                         "('{0}:messages_sent', '10')",
                         oc));
  ASSERT_EQ(ipc("set_reply_delay_tier", R"({"tier":"relaxed"})").body, R"({"ok":null})");

  const char* wanted = std::getenv("MIRELO_KILL_TRIALS");
  const int trials = wanted != nullptr ? std::max(1, std::atoi(wanted)) : 1;
  auto open_batches = [&] {
    return query_int(db(), "SELECT COUNT(*) FROM message_queue WHERE status IN ('pending', 'settling')");
  };
  auto answers_after = [&](const std::string& who, int64_t id) {
    return query_int(db(), fmt::format("SELECT COUNT(*) FROM chat_history WHERE user_id = '{}' AND role = "
                                       "'assistant' AND id > {}",
                                       who, id));
  };
  // Each batch's reply is one row.
  auto batches_closed_from = [&](int64_t id) {
    return query_int(db(), fmt::format("SELECT COUNT(*) FROM message_queue WHERE user_id = '{}' AND status IN "
                                       "('settled', 'fallback_settled') AND id >= {}",
                                       oc, id));
  };
  auto wait_until = [](std::chrono::seconds limit, const auto& done) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
  };
  // The restarts below race the start-up's queue recovery on purpose.
  wait_for_startup_ = false;
  int stuck = 0;
  for (int trial = 0; trial < trials; ++trial) {
    const bool ahead = trial % 2 == 0;
    int64_t other_id = 0;
    if (ahead) {  // a batch the running program does not know of, answered first by the next start
      exec(db(), fmt::format("INSERT INTO chat_history (user_id, role, content) VALUES ('{}', 'user', '在吗 {}')",
                             other, trial));
      other_id = query_int(db(), "SELECT MAX(id) FROM chat_history");
      exec(db(), fmt::format("INSERT INTO message_queue (user_id, scheduled_at) VALUES ('{}', datetime('now', "
                             "'-1 minute'))",
                             other));
    }
    Reply first = ipc("send_chat", write_json(Json{{"message", fmt::format("在吗 {}", trial)}}));
    ASSERT_NE(first.body.find(R"("queued":true)"), std::string::npos) << first.body;
    const int64_t first_id = query_int(db(), "SELECT MAX(id) FROM chat_history WHERE role = 'user'");
    const int64_t batch_id = query_int(db(), "SELECT MAX(id) FROM message_queue");
    ASSERT_TRUE(wait_until(std::chrono::seconds(20), [&] {
      return query_int(db(), "SELECT COUNT(*) FROM message_queue WHERE status = 'settling'") == 1;
    })) << "trial " << trial << ": the batch was never claimed";
    host_.reset();  // kill -9
    if (ahead) hold_settlements();
    ASSERT_NO_FATAL_FAILURE(start());
    if (ahead) {
      ASSERT_TRUE(wait_until(std::chrono::seconds(60), [&] { return held_settlements() > 0; }))
          << "trial " << trial << ": the other OC's batch was never answered";
    }
    Reply second = ipc("send_chat", write_json(Json{{"message", fmt::format("还在吗 {}", trial)}}));
    let_settlements_go();
    ASSERT_NE(second.body.find(R"("queued":true)"), std::string::npos) << second.body;
    const int64_t second_id = query_int(db(), "SELECT MAX(id) FROM chat_history WHERE role = 'user'");
    // A follow-up batch is due a minute after the reply it follows.
    const bool answered = wait_until(std::chrono::seconds(90), [&] {
      return open_batches() == 0 && answers_after(oc, second_id) >= 1;
    });
    if (!answered) {
      ++stuck;
      ADD_FAILURE() << "trial " << trial << (ahead ? " (another OC's batch ahead)" : "") << ": open batches "
                    << open_batches() << ", answers after the first " << answers_after(oc, first_id)
                    << ", after the second " << answers_after(oc, second_id);
      // A sync answers a due batch: the next trial starts without an open one.
      (void)ipc("sync_conversation");
      ASSERT_TRUE(wait_until(std::chrono::seconds(90), [&] { return open_batches() == 0; }))
          << "trial " << trial << ": still open after a sync";
      continue;
    }
    EXPECT_EQ(answers_after(oc, first_id), batches_closed_from(batch_id)) << "trial " << trial;
    if (ahead) {
      EXPECT_EQ(answers_after(other, other_id), 1) << "trial " << trial;
    }
  }
  EXPECT_EQ(stuck, 0) << "of " << trials << " trials";
  quit_and_expect_exit_zero();
}

}  // namespace
}  // namespace mirelo::test
