// One group's start-up catch-up run in place: what is kept of the conversation
// when a member is deleted while the model writes her part of it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <fmt/core.h>

#include "base/time.h"
#include "fixture.h"
#include "groups/backfill.h"
#include "platform/events.h"
#include "support/log_capture.h"

namespace mirelo::test {
namespace {

using ::testing::ElementsAre;

class GroupBackfill : public ::testing::Test, public GroupEnv {
 protected:
  // The lively 阿一 always opens: the quiet 阿二 never outscores her.
  void SetUp() override {
    a1 = make_oc("阿一", std::nullopt, "话痨");
    a2 = make_oc("阿二", world_of(a1), "内向");
  }
  // A group of the two whose only message, the user's, is two hours old.
  std::string quiet_group() const {
    const std::string g = make_group({a1, a2}, false);
    const int64_t id = insert_user_group_message(db(), g, "在吗").value();
    sql(fmt::format("UPDATE group_messages SET timestamp = '{}' WHERE id = {}",
                    format_utc(now() - std::chrono::hours(2), kDateTimeFmt), id));
    return g;
  }

  RecordingEventSink events;
  std::string a1, a2;
};

TEST_F(GroupBackfill, AMemberDeletedWhileSheSpeaksLosesHerLinesAndTheOthersKeepTheirs) {
  const std::string g = quiet_group();
  // 阿一's opening ends naming 阿二, who answers it.
  model_replies_deleting(a1, "阿一", [](const Json& r) -> std::string {
    if (is_extraction(r)) return R"({"memories":[]})";
    return system_text(r).starts_with("你是阿一。") ? "嗯|||阿二 你呢" : "我在";
  });
  LogCapture logs;
  backfill_group(AppHandle{runtime, events}, db(), g);
  runtime.shutdown();  // the extractions the run started

  EXPECT_THAT(column("SELECT author_id || ' ' || content FROM group_messages WHERE is_backfill = 1 ORDER BY id"),
              ElementsAre(a2 + " 我在"));
  EXPECT_EQ(meta(group_backfill_key(g, local_date_string())), "1");
  EXPECT_EQ(meta(group_oc_seen_key(g, a2)), text("SELECT MAX(id) FROM group_messages"));
  EXPECT_EQ(meta(group_oc_seen_key(g, a1)), std::nullopt);
  EXPECT_EQ(meta(group_extract_key(g, a2, local_date_string())), "1");
  EXPECT_EQ(meta(group_extract_key(g, a1, local_date_string())), std::nullopt);
  const auto activity = events.events_named("group-activity");
  ASSERT_EQ(activity.size(), 1u);
  EXPECT_EQ(activity[0].payload["oc_names"], Json::array({"阿二"}));
  EXPECT_TRUE(logs.contains(fmt::format("[group_scheduler] OC 已删除，丢弃后续写入（oc={}）", a1)));
}

}  // namespace
}  // namespace mirelo::test
