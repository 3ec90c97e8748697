#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/core.h>

#include "commands/persona/crud.h"
#include "commands/persona/delete.h"
#include "db/meta.h"
#include "gone_oc.h"
#include "platform/events.h"
#include "quip_refresh.h"
#include "support/log_capture.h"

namespace mirelo::test {
namespace {

#include "quip_refresh_texts.inc"

using namespace std::chrono_literals;

constexpr char kQuipGateAnswer[] = R"(["a","b","c"])";

// The fake model as the refresh sees it: every request gets three quips at
// once, except the first request that carries one of the held names, which
// waits until that name is let go.
class QuipGate {
 public:
  QuipGate(FakeHttpServer& server, const std::vector<std::string>& held) : state_(std::make_shared<State>()) {
    for (const std::string& name : held) state_->held[name];
    server.set_responder("/chat", [state = state_](const RecordedRequest& request) {
      std::unique_lock lock(state->mutex);
      for (auto& [name, hold] : state->held) {
        if (hold.arrived || request.body.find(name) == std::string::npos) continue;
        hold.arrived = true;
        state->changed.notify_all();
        state->changed.wait_for(lock, 20s, [&] { return hold.released; });
      }
      return says(kQuipGateAnswer);
    });
  }
  ~QuipGate() {
    // A test that stopped early must not leave a request waiting.
    std::lock_guard lock(state_->mutex);
    for (auto& [name, hold] : state_->held) hold.released = true;
    state_->changed.notify_all();
  }

  // True once the held request carrying `name` has arrived (waits up to 20 s).
  bool wait_held(const std::string& name) {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, 20s, [&] { return state_->held[name].arrived; });
  }
  void let_go(const std::string& name) {
    std::lock_guard lock(state_->mutex);
    state_->held[name].released = true;
    state_->changed.notify_all();
  }

 private:
  struct Hold {
    bool arrived = false;
    bool released = false;
  };
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::string, Hold> held;
  };
  std::shared_ptr<State> state_;
};

std::size_t count_quip_lines(const LogCapture& log, const std::string& text) {
  std::size_t n = 0;
  for (const auto& line : log.lines()) n += line.text == text;
  return n;
}

// Polls `done` for up to 20 s.
template <typename Done>
bool quip_test_waits_for(Done done) {
  for (int i = 0; i < 2000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

// The rows of the shared table: her refresh is held at its first group and she
// is deleted; the active OC the delete leaves has one group left to write.
// With too few quips in the answer the next step would be the retry.
std::vector<GoneOcJob> quip_refresh_gone_oc_jobs() {
  struct Row {
    const char* name;
    const char* answer;
  } rows[] = {{"QuipRefresh", kQuipGateAnswer}, {"QuipRefreshRetry", R"(["a"])"}};
  std::vector<GoneOcJob> jobs;
  for (const Row& row : rows) {
    auto her_name = std::make_shared<std::string>();
    GoneOcJob refresh;
    refresh.name = row.name;
    refresh.answer = says(row.answer);
    refresh.arrange = [her_name](GoneOcEnv& env, const std::string& her, const std::string& other) {
      *her_name = load_persona(env.db(), her).value().value().oc_name;
      env.set("active_oc_id", her);
      env.set(oc_meta_key(other, "quip_refresh_cursor"), std::to_string(kQuipGroups - 1));
    };
    refresh.run = [](GoneOcEnv& env, const std::string&) {
      refresh_quip_pool(env.runtime, env.db(), QuipRefreshOptions{1ms, 10s});
    };
    refresh.asks_for_her = [her_name](const RecordedRequest& request, const std::string&) {
      return request.body.find(*her_name) != std::string::npos;
    };
    jobs.push_back(std::move(refresh));
  }
  return jobs;
}

// Each OC deleted while her refresh waits on the model: the refresh stops at
// that group, and the OC the delete makes active gets hers once the slot is
// free, though the delete's trigger came while the slot was held.  The last
// one left writes her pool.
TEST(QuipRefreshOfADeletedOc, EndsAtHerNextGroupAndTheNewActiveOcsRunFollows) {
  MemoryEnv env;
  LogCapture log;
  const std::vector<std::string> names = {"Ayaka", "Botan", "Chiyo"};
  QuipGate model(env.server, {names[0], names[1]});
  std::vector<std::string> ids;
  for (const std::string& name : names) {
    ids.push_back(create_oc(env.db(), CreateOcArgs{name, "calm", "", "", std::nullopt}).value().get<std::string>());
    // Oldest first: each delete makes the next one active.
    env.sql(fmt::format("UPDATE oc_registry SET created_at = '2025-01-0{} 00:00:00' WHERE oc_id = '{}'", ids.size(),
                        ids.back()));
  }
  env.set("active_oc_id", ids[0]);
  // One group left for each of the OCs the deletes make active.
  for (std::size_t i = 1; i < ids.size(); ++i)
    env.set(oc_meta_key(ids[i], "quip_refresh_cursor"), std::to_string(kQuipGroups - 1));

  auto running = std::async(std::launch::async, [&] {
    refresh_quip_pool(env.runtime, env.db(), QuipRefreshOptions{1ms, 10s});
  });
  RecordingEventSink events;
  struct Deleted {
    std::map<std::string, std::int64_t> footprint;
    std::size_t requests_before;
  };
  std::vector<Deleted> deleted;
  for (std::size_t i = 0; i + 1 < ids.size(); ++i) {
    ASSERT_TRUE(model.wait_held(names[i])) << names[i] << "'s refresh never asked the model";
    const std::size_t turned_away = count_quip_lines(log, "[quip_refresh] " + std::string(kInFlightLine));
    ASSERT_TRUE(delete_oc(env.db(), events, env.runtime, ids[i]));
    ASSERT_EQ(get_active_oc_id(env.db()), ids[i + 1]);
    deleted.push_back({footprint_of(env.db(), ids[i]), env.server.requests().size()});
    // The delete's trigger finds the slot held by her run.
    ASSERT_TRUE(quip_test_waits_for([&] {
      return count_quip_lines(log, "[quip_refresh] " + std::string(kInFlightLine)) > turned_away;
    }));
    model.let_go(names[i]);
  }

  const std::string& last = ids.back();
  EXPECT_TRUE(quip_test_waits_for([&] { return env.meta(oc_meta_key(last, "last_quip_refresh_at")).has_value(); }))
      << names.back() << "'s refresh never ran";
  running.get();
  env.runtime.shutdown();

  EXPECT_EQ(env.meta(oc_meta_key(last, "quip_refresh_in_progress")), "false");
  EXPECT_EQ(query_column(env.db(), "SELECT content FROM quip_pool WHERE user_id = '" + last +
                                       "' AND scene_tag = 'late_night' AND mood = 'grumpy' ORDER BY id"),
            (std::vector<std::string>{"a", "b", "c"}));
  const std::vector<RecordedRequest> requests = env.server.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_NE(requests.back().body.find(names.back()), std::string::npos) << requests.back().body;
  for (std::size_t i = 0; i < deleted.size(); ++i) {
    EXPECT_EQ(footprint_of(env.db(), ids[i]), deleted[i].footprint) << names[i];
    for (std::size_t r = deleted[i].requests_before; r < requests.size(); ++r)
      EXPECT_EQ(requests[r].body.find(names[i]), std::string::npos)
          << "asked for " << names[i] << ": " << requests[r].body;
  }
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(QuipRefresh, GoneOcJobs, ::testing::ValuesIn(quip_refresh_gone_oc_jobs()), gone_oc_job_name);

}  // namespace mirelo::test
