// The queue across a restart of mirelo-headless: batches left by the last run
// are answered by the next normal start.
#include <gtest/gtest.h>

#include <fmt/core.h>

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

  FakeHttpServer cloud_;
};

TEST_F(ChatRoadHost, StaleClaimAndDueBatchAreAnsweredByTheNextStart) {
  std::filesystem::create_directories(db().parent_path());
  make_db_at(db(), kTargetVersion);
  exec(db(), "INSERT INTO app_meta (key, value) VALUES ('cloud_base_url', '" + cloud_.base_url() + "')");
  ASSERT_NO_FATAL_FAILURE(start());
  cloud_.set_reply("/account/login", answer(200, R"({"token":"tok-1","account":{"email":"me@example.com",)"
                                                 R"("usage_today":{"requests":0,"tokens_in":0,"tokens_out":0}}})"));
  ASSERT_EQ(ipc("cloud_login", R"({"email":"me@example.com","password":"password1"})").body.substr(0, 6), R"({"ok":)");
  const std::string a = create_oc("林");
  const std::string b = create_oc("满");
  quit_and_expect_exit_zero();

  // A claim the last run never finished, and a batch that fell due while closed.
  exec(db(), fmt::format("INSERT INTO chat_history (user_id, role, content) VALUES ('{}', 'user', '在吗'), "
                         "('{}', 'user', '回来啦')",
                         a, b));
  exec(db(), fmt::format("INSERT INTO message_queue (user_id, scheduled_at, status, attempts, settling_at) VALUES "
                         "('{}', datetime('now', '-30 minutes'), 'settling', 1, datetime('now', '-20 minutes')), "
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

}  // namespace
}  // namespace mirelo::test
