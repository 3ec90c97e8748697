/*
 * Checks the steps around sending a message that need no model: the gate that counts messages,
 * storing a message while the model is off, the local crisis reply, the interaction stamp and the
 * clean-up of reply segments. Settings and counters are put into app_meta first and read back
 * afterwards, next to the rows in chat_history. Results are compared as whole JSON texts, so the
 * names and order of the fields are fixed here as well.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/network.h"
#include "base/json_write.h"
#include "chat_fixture.h"
#include "commands/chat/send.h"
#include "support/time_env.h"

namespace mirelo::test {
namespace {

#include "commands/chat/texts.inc"
#include "example_texts.inc"

class SendHelpers : public ChatDb {};

TEST_F(SendHelpers, GateCountsEveryMessageAndReadsTheTierAsStored) {
  set_active("a");
  // The refusal comes before the counting, so a blocked message leaves no counter behind.
  auto off = prepare_send(false, db(), std::nullopt);
  ASSERT_FALSE(off);
  EXPECT_EQ(off.error(), kSafeModeText);
  EXPECT_EQ(meta_of("a:messages_sent"), std::nullopt);

  // With no tier stored the gate reports real, and it stays so however high the count climbs.
  for (int i = 1; i <= 11; ++i) {
    auto gate = prepare_send(true, db(), std::nullopt);
    ASSERT_TRUE(gate) << gate.error();
    EXPECT_EQ(gate->oc_id, "a");
    EXPECT_EQ(gate->count, i);
    EXPECT_EQ(gate->tier, "real");
  }
  // A stored tier is passed on unchecked, even when empty or unknown, so whoever uses it must cope
  // with such values.
  for (const char* stored : {"", "relaxed", "whatever"}) {
    put_meta("a:reply_delay_tier", stored);
    EXPECT_EQ(prepare_send(true, db(), std::nullopt)->tier, stored);
  }
  // The eleven calls of the first loop and three of the second.
  EXPECT_EQ(meta_of("a:messages_sent"), "14");
}

TEST_F(SendHelpers, OnlyTheExactWordFalseSwitchesTheModelOff) {
  // An empty result means that the model is still on and nothing was stored, which the row count
  // below confirms.
  for (const char* value : {"False", "0", "", "FALSE"}) {
    put_meta("ai_enabled", value);
    auto r = store_user_message_only(db(), "a", "hi");
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(r->has_value()) << value;
  }
  sql("DELETE FROM app_meta WHERE key = 'ai_enabled'");
  EXPECT_FALSE(store_user_message_only(db(), "a", "hi")->has_value());
  EXPECT_EQ(count("SELECT COUNT(*) FROM chat_history"), 0);

  put_meta("ai_enabled", "false");
  auto r = store_user_message_only(db(), "a", "只存这条");
  ASSERT_TRUE(r && r->has_value());
  EXPECT_EQ(write_json(to_json(**r)),
            R"({"segments":[],"used_fallback":false,"fallback_reason":null,"queued":false,"scheduled_at":null,)"
            R"("crisis_semantic_hit":false,"debounced":false,"ai_disabled":true})");
  EXPECT_EQ(query_column(db(), "SELECT role || ' ' || content FROM chat_history"),
            (std::vector<std::string>{"user 只存这条"}));
  // This path registers the first contact too, just as enqueueing does.
  EXPECT_EQ(meta_of("a:onboarding_stage"), "0");
}

TEST_F(SendHelpers, LocalCrisisReplyStoresTwoRows) {
  auto r = reply_crisis_locally(db(), "a", "msg");
  ASSERT_TRUE(r) << r.error();
  // The reply is stored after the user's message, so the highest id is the one its segment must
  // carry.
  const int64_t id = count("SELECT MAX(id) FROM chat_history");
  // Doubled braces are fmt's escape for single ones. The reply text goes in as it is, so this
  // comparison holds only while that text needs no JSON escaping.
  EXPECT_EQ(write_json(to_json(*r)),
            fmt::format(R"({{"segments":[{{"id":{},"msg_type":"text","content":"{}"}}],"used_fallback":true,)"
                        R"("fallback_reason":null,"queued":false,"scheduled_at":null,"crisis_semantic_hit":false,)"
                        R"("debounced":false,"ai_disabled":false}})",
                        id, kCrisisReply));
  EXPECT_EQ(query_column(db(), "SELECT role || ' ' || used_fallback || ' ' || msg_type FROM chat_history ORDER BY id"),
            (std::vector<std::string>{"user 0 text", "assistant 1 text"}));
  EXPECT_EQ(text("SELECT content FROM chat_history WHERE role = 'assistant'"), kCrisisReply);
}

TEST_F(SendHelpers, CrisisFromTheMessageOrAPendingFlag) {
  EXPECT_TRUE(detect_crisis(db(), "a", kCrisisPhrase));
  EXPECT_FALSE(detect_crisis(db(), "a", "今天天气不错"));
  // The key's presence is the flag, even with an empty value, and it counts for this OC alone.
  put_meta("a:crisis_semantic_flag", "");
  EXPECT_TRUE(detect_crisis(db(), "a", "今天天气不错"));
  EXPECT_FALSE(detect_crisis(db(), "b", "今天天气不错"));
  // Without a database no flag can be read, and the harmless message decides alone.
  EXPECT_FALSE(detect_crisis(data_dir() / "missing" / "no.db", "a", "今天天气不错"));
}

TEST_F(SendHelpers, RealInteractionStampIsUtcNow) {
  // In POSIX notation CST-8 is eight hours ahead of UTC. A stamp in local time would read
  // 12:05:06, so the check below tells the two apart.
  ScopedTimeZone tz("CST-8");
  ScopedClock clock(*parse_utc("2026-02-03 04:05:06", kDateTimeFmt));
  add_oc("a", "A", "2026-01-01 00:00:00");
  stamp_real_interaction(db(), "a");
  EXPECT_EQ(meta_of("a:last_real_interaction_at"), "2026-02-03 04:05:06");
  stamp_real_interaction(data_dir() / "missing" / "no.db", "a");  // dropped silently
  // An OC deleted before the stamp (a reply that ended after the delete) gets none.
  stamp_real_interaction(db(), "gone");
  EXPECT_EQ(meta_of("gone:last_real_interaction_at"), std::nullopt);
}

TEST(DropCareTags, RemovesOnlyTheWholeMarker) {
  // A segment goes only if the marker is all that remains after trimming blanks, the full-width
  // space and the line break included. A marker with text after it or with a space inside stays
  // untouched.
  std::vector<std::string> segments = {"好的", " \u3000" + std::string(kCareTag) + "\n", "晚安",
                                       std::string(kCareTag) + "!", "[关心 ]"};
  drop_care_tags(segments);
  EXPECT_EQ(segments, (std::vector<std::string>{"好的", "晚安", std::string(kCareTag) + "!", "[关心 ]"}));
}

TEST(SendChatResultJson, QueuedResultCarriesItsDueTime) {
  SendChatResult r;
  r.queued = true;
  r.debounced = true;
  r.scheduled_at = "2026-01-01 00:00:02";
  // The due time replaces the null seen in results that are not queued.
  EXPECT_EQ(write_json(to_json(r)),
            R"({"segments":[],"used_fallback":false,"fallback_reason":null,"queued":true,)"
            R"("scheduled_at":"2026-01-01 00:00:02","crisis_semantic_hit":false,"debounced":true,"ai_disabled":false})");
}

}  // namespace
}  // namespace mirelo::test
