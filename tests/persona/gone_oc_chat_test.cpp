// Rows of the deleted-OC table for the one-to-one chat: the immediate reply
// and its second try, continuation and local reply, a queued batch's
// settlement, and the embedding of her new memories.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/time.h"
#include "commands/chat/send_chat.h"
#include "commands/queue/settle.h"
#include "db/oc_registry.h"
#include "db/queue.h"
#include "embedding/embed_test_util.h"
#include "embedding/jobs.h"
#include "embedding/memory_rows.h"
#include "gone_oc.h"
#include "platform/events.h"

namespace mirelo::test {
namespace {

// The user writes to her and she answers at once; the command must answer that
// she is gone.
void chat_gone_send_to_her(GoneOcEnv& env, const std::string& her) {
  auto sent = send_chat_impl(env.runtime, env.db(), her, "", "今天好累啊");
  ASSERT_FALSE(sent) << "a reply was stored for her";
  EXPECT_EQ(sent.error(), kOcGoneError);
}

GoneOcJob chat_gone_immediate_row(std::string name, FakeReply answer) {
  GoneOcJob job;
  job.name = std::move(name);
  job.answer = std::move(answer);
  job.run = chat_gone_send_to_her;
  return job;
}

// A model answer cut off by its token limit, after a whole sentence.
FakeReply chat_gone_cut_off_answer() {
  return answer(200, R"({"content":"我今天去了海边，看到好多海鸥在飞。然后我们",)"
                     R"("usage":{"prompt_tokens":10,"completion_tokens":5000}})");
}

GoneOcJob chat_gone_queued_batch_row() {
  GoneOcJob job;
  job.name = "QueuedBatchSettlement";
  // The answer carries the care marker, for which the reply core keeps a
  // setting of hers (the batch itself goes with her).
  job.answer = says("你回来啦|||[关心]");
  job.arrange = [](GoneOcEnv& env, const std::string& her, const std::string&) {
    ASSERT_TRUE(enqueue_user_message(env.db(), her, "在吗", format_utc(now(), kDateTimeFmt), ""));
  };
  job.run = [](GoneOcEnv& env, const std::string& her) {
    auto batch = get_open_queue_item(env.db(), her);
    ASSERT_TRUE(batch && *batch);
    RecordingEventSink events;
    settle_queue(AppHandle{env.runtime, events}, env.db(), (*batch)->id);
  };
  return job;
}

GoneOcJob chat_gone_embedding_row() {
  GoneOcJob job;
  job.name = "EmbeddingOfNewMemories";
  job.held_path = "/embed";
  job.answer = answer(200, embed_body(1));
  job.arrange = [](GoneOcEnv& env, const std::string& her, const std::string&) {
    env.put(her, "has a cat named Tofu");
    env.put(her, "plays the violin");
  };
  // Two extractions' embedding tasks on a runtime of one worker: the second
  // waits for the first, whose request is held while she is deleted.
  job.run = [](GoneOcEnv& env, const std::string& her) {
    auto memories = list_unembedded_memories(env.db(), her, 10);
    ASSERT_TRUE(memories);
    ASSERT_EQ(memories->size(), 2u);
    Runtime one_worker{RuntimeOptions{1, 1}};
    for (const MemoryText& m : *memories) embed_new_memories(one_worker, env.db(), her, {NewMemory{m.id, m.content}});
    one_worker.shutdown();
  };
  return job;
}

std::vector<GoneOcJob> chat_gone_oc_jobs() {
  return {
      chat_gone_immediate_row("ImmediateReply", says("辛苦啦，早点休息吧")),
      // Screened out (empty): the second try must not be asked for.
      chat_gone_immediate_row("SecondTryAfterAScreenedOutAnswer", says("")),
      chat_gone_immediate_row("ContinuationOfACutOffAnswer", chat_gone_cut_off_answer()),
      // The call fails: the local reply must not be stored for her.
      chat_gone_immediate_row("LocalReplyAfterAFailedCall", answer(500)),
      chat_gone_queued_batch_row(),
      chat_gone_embedding_row(),
  };
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Chat, GoneOcJobs, ::testing::ValuesIn(chat_gone_oc_jobs()), gone_oc_job_name);

}  // namespace mirelo::test
