/*
 * Tests the two jobs that fill in memory embeddings: one embeds a handful of new memories in a
 * single request, the other back-fills stored memories that still have NULL, in batches. Both read
 * texts, ask the fake server through embed_texts and write blobs to long_term_memory. Neither
 * reports failure to its caller, so the tests judge by the stored blobs, the recorded requests and
 * the captured log lines. Replies and the LogCapture must be in place before the job starts.
 */
#include "embedding/jobs.h"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "db/connection.h"
#include "db/meta.h"
#include "embedding/codec.h"
#include "embedding/embed_test_util.h"
#include "embedding/memory_rows.h"
#include "memory/fixture.h"
#include "support/cloud_env.h"
#include "support/log_capture.h"

namespace mirelo {
namespace {

using namespace std::chrono_literals;
using test::answer;
using test::CloudEnv;
using test::embed_body;
using test::LogCapture;

const EmbedJobOptions kFast{kEmbedTimeout, std::chrono::milliseconds(1)};  // no real pause

// A logged-in CloudEnv with direct access to the memory table. Its helpers open a connection of
// their own for each call, so they see what the jobs have committed.
struct JobsEnv : CloudEnv {
  JobsEnv() { login(); }

  // Inserts n memories of the OC; returns their ids in order.
  std::vector<std::int64_t> add_memories(std::string_view oc, int n, std::string_view prefix = "m") const {
    auto conn = open_db(db());
    // EXPECT and not ASSERT, because ASSERT needs a function that returns void.
    EXPECT_TRUE(conn);
    std::vector<std::int64_t> ids;
    for (int i = 0; i < n; ++i) {
      // The embedding column is left out and so stays NULL, which is what marks a memory as
      // waiting for the back-fill.
      auto stmt = conn->prepare("INSERT INTO long_term_memory (user_id, memory_content) VALUES (?1, ?2)");
      EXPECT_TRUE(stmt && stmt->bind_all(oc, fmt::format("{}{}", prefix, i)) && stmt->run());
      // Must be read before the next insert on this connection replaces it.
      ids.push_back(conn->last_insert_rowid());
    }
    return ids;
  }

  // The stored embedding, nullopt for NULL.
  std::optional<std::string> embedding(std::int64_t id) const {
    auto conn = open_db(db());
    auto stmt = conn->prepare("SELECT embedding FROM long_term_memory WHERE id = ?1");
    EXPECT_TRUE(stmt && stmt->bind(1, id));
    auto row = stmt->step();
    EXPECT_TRUE(row && *row);
    // Tested before reading the blob, so that NULL stays distinct from a stored empty blob.
    if (stmt->column_is_null(0)) return std::nullopt;
    return stmt->column_blob(0);
  }

  void exec(std::string_view sql) const {
    auto conn = open_db(db());
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->exec(sql));
  }

  // Makes the embedding write of one memory fail.
  void break_write_of(std::int64_t id) const {
    // ABORT undoes the update and fails it with "write refused", the text the log lines then
    // carry. The WHEN clause limits this to one id, so writes to the other memories still succeed.
    exec(fmt::format("CREATE TRIGGER break_{0} BEFORE UPDATE OF embedding ON long_term_memory WHEN NEW.id = {0} "
                     "BEGIN SELECT RAISE(ABORT, 'write refused'); END;",
                     id));
  }
};

// The exact request body for texts from up to but not including to: texts_body(16, 32) holds m16
// to m31. The comma goes before each entry but the first.
std::string texts_body(int from, int to, std::string_view prefix = "m") {
  std::string body = R"({"texts":[)";
  for (int i = from; i < to; ++i) body += fmt::format("{}\"{}{}\"", i > from ? "," : "", prefix, i);
  return body + "]}";
}

// The items a memory extraction hands over for memories added by add_memories.
std::vector<NewMemory> items_for(const std::vector<std::int64_t>& ids) {
  // The content is rebuilt from the position, so it matches the stored rows only if the ids come
  // from one add_memories call with the default prefix.
  std::vector<NewMemory> items;
  for (std::size_t i = 0; i < ids.size(); ++i) items.push_back({ids[i], fmt::format("m{}", i)});
  return items;
}

// Flattens the captured lines to strings, "E " for errors and "O " for the rest. Comparing the
// whole list checks wording, order and that no further line was written.
std::vector<std::string> texts_of(const LogCapture& log) {
  std::vector<std::string> out;
  for (const auto& l : log.lines()) out.push_back((l.is_error ? "E " : "O ") + l.text);
  return out;
}

TEST(EmbedNewMemories, OneRequestAndEveryVectorStored) {
  JobsEnv env;
  auto ids = env.add_memories("default", 3);
  env.server.set_reply("/embed", answer(200, embed_body(3)));
  LogCapture log;
  run_new_memory_embedding(env.db(), "default", items_for(ids), kFast);

  auto requests = env.server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body, texts_body(0, 3));
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // The expected blob for memory i is built from text index i, so vectors stored under the wrong
    // id would show up.
    std::vector<float> want(1024);
    for (std::size_t k = 0; k < 1024; ++k) want[k] = test::embed_value(i, k);
    EXPECT_EQ(env.embedding(ids[i]), embedding_to_blob(want)) << i;
  }
  EXPECT_EQ(texts_of(log), (std::vector<std::string>{"O [embedding] 新记忆批量嵌入完成 3/3 条"}));
}

TEST(EmbedNewMemories, SeventeenAreRefusedAndLeftForTheBackfill) {
  JobsEnv env;
  auto ids = env.add_memories("default", 17);
  LogCapture log;
  // The job does not split its items: all 17 reach embed_texts, whose refusal appears after the
  // colon. The embeddings stay NULL, so the back-fill can still find them.
  run_new_memory_embedding(env.db(), "default", items_for(ids), kFast);
  EXPECT_TRUE(env.server.requests().empty());
  for (auto id : ids) EXPECT_FALSE(env.embedding(id));
  EXPECT_EQ(texts_of(log), (std::vector<std::string>{
                               "E [embedding] 新记忆批量嵌入失败（留 NULL，懒回填兜底）: "
                               "单次嵌入请求最多 16 条，实际 17 条（调用方应分批）"}));
}

TEST(EmbedNewMemories, SwitchedOffFailsInsideTheRequest) {
  JobsEnv env;
  // Here the switch is noticed by embed_texts and gives an error line; the back-fill stays silent
  // in the same state.
  env.set("memory_embedding_enabled", "false");
  auto ids = env.add_memories("default", 2);
  LogCapture log;
  run_new_memory_embedding(env.db(), "default", items_for(ids), kFast);
  EXPECT_TRUE(env.server.requests().empty());
  EXPECT_EQ(texts_of(log), (std::vector<std::string>{
                               "E [embedding] 新记忆批量嵌入失败（留 NULL，懒回填兜底）: 记忆云端向量化已关闭"}));
}

TEST(EmbedNewMemories, AFailedWriteSkipsOnlyItsMemory) {
  JobsEnv env;
  auto ids = env.add_memories("default", 3);
  // The middle memory fails, which shows that the loop goes on to the third and counts 2 of 3.
  env.break_write_of(ids[1]);
  env.server.set_reply("/embed", answer(200, embed_body(3)));
  LogCapture log;
  run_new_memory_embedding(env.db(), "default", items_for(ids), kFast);
  EXPECT_TRUE(env.embedding(ids[0]));
  EXPECT_FALSE(env.embedding(ids[1]));
  EXPECT_TRUE(env.embedding(ids[2]));
  EXPECT_EQ(texts_of(log), (std::vector<std::string>{
                               fmt::format("E [embedding] 写入向量失败 id={}: write refused", ids[1]),
                               "O [embedding] 新记忆批量嵌入完成 2/3 条"}));
}

TEST(EmbedNewMemories, RunsAsATaskAndReturnsAtOnce) {
  JobsEnv env;
  auto ids = env.add_memories("default", 1);
  auto reply = answer(200, embed_body(1));
  // The delay keeps the task waiting for its answer while the test checks that the call has
  // already returned.
  reply.delay = 200ms;
  env.server.set_reply("/embed", reply);
  LogCapture log;
  {
    // The log is declared outside this block, so it outlives the runtime and can still be read
    // afterwards.
    Runtime runtime;
    embed_new_memories(runtime, env.db(), "default", items_for(ids), kFast);
    EXPECT_FALSE(log.contains("[embedding] 新记忆批量嵌入完成 1/1 条"));  // still waiting for the answer
    // The deadline ends the wait if the line never comes; the check after the block then fails
    // instead of the test hanging.
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!log.contains("[embedding] 新记忆批量嵌入完成 1/1 条") && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(log.contains("[embedding] 新记忆批量嵌入完成 1/1 条"));
  EXPECT_EQ(env.embedding(ids[0])->size(), 4096u);
}

TEST(BackfillEmbeddings, FortyMemoriesInBatchesOfSixteenWithPauses) {
  JobsEnv env;
  auto ids = env.add_memories("default", 40);
  // Queued replies are used up in order, one per request. Their sizes follow the batches, 40 = 16
  // + 16 + 8, because a wrong vector count would end the run.
  env.server.push_reply(answer(200, embed_body(16)));
  env.server.push_reply(answer(200, embed_body(16)));
  env.server.push_reply(answer(200, embed_body(8)));
  LogCapture log;
  Runtime runtime;
  const auto start = std::chrono::steady_clock::now();
  // The back-fill returns when its run is over, so the time around the call includes its pauses.
  backfill_embeddings(runtime, env.db(), {kEmbedTimeout, 100ms});
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);  // a pause after each of the three batches

  auto requests = env.server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].body, texts_body(0, 16));
  EXPECT_EQ(requests[1].body, texts_body(16, 32));
  EXPECT_EQ(requests[2].body, texts_body(32, 40));
  for (auto id : ids) EXPECT_EQ(env.embedding(id).value_or("").size(), 4096u) << id;
  // Memory 20 is the fifth text of the second batch.
  auto v = blob_to_embedding(*env.embedding(ids[20]));
  ASSERT_TRUE(v);
  // Index 20 less the 16 of the first batch is text 4, so component 7 is 4 + 7/1024.
  EXPECT_EQ((*v)[7], test::embed_value(4, 7));
  EXPECT_EQ(texts_of(log), (std::vector<std::string>{"O [embedding] 懒回填启动，本次最多处理 40 条（oc=default）",
                                                     "O [embedding] 懒回填本次完成，写入 40/40 条"}));
}

// The start-up counts the back-fill until it has listed the memories: its ticket
// has arrived before the first request, not after the last.
TEST(BackfillEmbeddings, TheInputsTicketArrivesOnceTheMemoriesAreListed) {
  JobsEnv env;
  env.add_memories("default", 16);
  Countdown reads;
  std::atomic<int> asked_while_counted{0};
  env.server.set_responder("/embed", [&](const test::RecordedRequest&) {
    // wait(0s) asks without blocking whether the count is down to zero. A ticket still held while
    // the request arrives would be counted here.
    if (!reads.wait(0s)) ++asked_while_counted;
    return answer(200, embed_body(16));
  });
  Runtime runtime;
  backfill_embeddings(runtime, env.db(), kFast, reads.add());
  // Proves that the responder ran; without a request the zero below would mean nothing.
  EXPECT_EQ(env.server.requests().size(), 1u);
  EXPECT_EQ(asked_while_counted, 0);
  EXPECT_TRUE(reads.wait(0s));
}

TEST(BackfillEmbeddings, TakesTheSixtyFourOldestOnly) {
  JobsEnv env;
  auto ids = env.add_memories("default", 100);
  // Four full batches make the limit of 64; the other 36 memories wait for a later run.
  for (int i = 0; i < 4; ++i) env.server.push_reply(answer(200, embed_body(16)));
  LogCapture log;
  Runtime runtime;
  backfill_embeddings(runtime, env.db(), kFast);
  EXPECT_EQ(env.server.requests().size(), 4u);
  // Checks both sides of the limit: index 63 has a vector, index 64 has none.
  for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(env.embedding(ids[i]).has_value(), i < 64) << i;
  EXPECT_EQ(texts_of(log), (std::vector<std::string>{"O [embedding] 懒回填启动，本次最多处理 64 条（oc=default）",
                                                     "O [embedding] 懒回填本次完成，写入 64/64 条"}));
}

TEST(BackfillEmbeddings, LoggedOutGivesUpAfterTheFirstBatch) {
  JobsEnv env;
  // Undoes the login made by the JobsEnv constructor.
  env.set("cloud_token", "");
  env.add_memories("default", 20);
  LogCapture log;
  Runtime runtime;
  backfill_embeddings(runtime, env.db(), kFast);
  EXPECT_TRUE(env.server.requests().empty());
  // Twenty memories would make two batches, yet there is one error line: the first failure drops
  // the rest. The closing line is written all the same, with 0 of 20.
  EXPECT_EQ(texts_of(log),
            (std::vector<std::string>{
                "O [embedding] 懒回填启动，本次最多处理 20 条（oc=default）",
                "E [embedding] 懒回填失败（请先登录后才能使用记忆检索），本次启动放弃剩余批次，下次启动再续跑",
                "O [embedding] 懒回填本次完成，写入 0/20 条"}));
}

TEST(BackfillEmbeddings, AWrongDimensionStopsTheRun) {
  JobsEnv env;
  auto ids = env.add_memories("default", 40);
  env.server.push_reply(answer(200, embed_body(16)));
  // The count of 16 is right and only the length is wrong, so the whole batch is refused and none
  // of it is stored. The third reply stays unused.
  env.server.push_reply(answer(200, test::embed_body_dims(std::vector<std::size_t>(16, 768))));
  env.server.push_reply(answer(200, embed_body(8)));
  LogCapture log;
  Runtime runtime;
  backfill_embeddings(runtime, env.db(), kFast);
  EXPECT_EQ(env.server.requests().size(), 2u);
  // The vectors of the first batch are kept, although the run stopped at the second.
  for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(env.embedding(ids[i]).has_value(), i < 16) << i;
  EXPECT_EQ(texts_of(log),
            (std::vector<std::string>{
                "O [embedding] 懒回填启动，本次最多处理 40 条（oc=default）",
                "E [embedding] 懒回填失败（嵌入向量维度不符（期望 1024，实际 768）），本次启动放弃剩余批次，下次启动再续跑",
                "O [embedding] 懒回填本次完成，写入 16/40 条"}));
}

// The pauses between batches are long: the user may delete the OC meanwhile.
// No batch more is asked for her, and the run ends with the one line that says so.
TEST(BackfillEmbeddings, ADeletedOcIsAskedNoFurtherBatch) {
  test::MemoryEnv env;  // with the registry
  env.register_oc("default");
  for (int i = 0; i < 20; ++i) env.put("default", fmt::format("m{}", i));
  env.server.set_responder("/embed", [&](const test::RecordedRequest&) {
    // The OC disappears while the first request is being answered, before its 16 vectors can be
    // written. The four memories left would need a second request, which must not follow.
    env.sql("DELETE FROM oc_registry WHERE oc_id = 'default'");
    return answer(200, embed_body(16));
  });
  LogCapture log;
  backfill_embeddings(env.runtime, env.db(), kFast);
  EXPECT_EQ(env.server.requests().size(), 1u);
  // The deletion line replaces the usual closing line with its count.
  EXPECT_EQ(texts_of(log), (std::vector<std::string>{"O [embedding] 懒回填启动，本次最多处理 20 条（oc=default）",
                                                     "E [embedding] OC 已删除，丢弃后续写入（oc=default）"}));
}

TEST(BackfillEmbeddings, SwitchedOffDoesNothingSilently) {
  JobsEnv env;
  env.set("memory_embedding_enabled", "false");
  auto ids = env.add_memories("default", 5);
  LogCapture log;
  Runtime runtime;
  backfill_embeddings(runtime, env.db(), kFast);
  EXPECT_TRUE(env.server.requests().empty());
  // Not even the start line appears, so the job looks at the switch before it announces a run.
  EXPECT_TRUE(log.lines().empty());
  EXPECT_FALSE(env.embedding(ids[0]));
}

TEST(BackfillEmbeddings, OnlyTheActiveOcAndOnlyNullVectors) {
  JobsEnv env;
  // Without this value the other tests run for the OC "default".
  env.set("active_oc_id", "oc-b");
  auto other = env.add_memories("oc-a", 3, "a");
  auto mine = env.add_memories("oc-b", 3, "b");
  // A blob of 0x01 bytes differs from the server's vectors, so overwriting it would be noticed.
  ASSERT_TRUE(set_memory_embedding(env.db(), mine[1], std::string(4096, '\x01')));
  // Two vectors are enough: b1 already has one, which leaves b0 and b2.
  env.server.set_reply("/embed", answer(200, embed_body(2)));
  LogCapture log;
  Runtime runtime;
  backfill_embeddings(runtime, env.db(), kFast);
  auto requests = env.server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body, R"({"texts":["b0","b2"]})");
  for (auto id : other) EXPECT_FALSE(env.embedding(id));
  EXPECT_EQ(env.embedding(mine[1]), std::string(4096, '\x01'));
  EXPECT_EQ(env.embedding(mine[2])->size(), 4096u);
  EXPECT_EQ(texts_of(log), (std::vector<std::string>{"O [embedding] 懒回填启动，本次最多处理 2 条（oc=oc-b）",
                                                     "O [embedding] 懒回填本次完成，写入 2/2 条"}));
}

TEST(BackfillEmbeddings, NothingToDoWritesNoLine) {
  JobsEnv env;
  // These memories wait for vectors but belong to another OC, so the list for "default" is empty
  // and no run is announced.
  env.add_memories("someone-else", 2);
  LogCapture log;
  Runtime runtime;
  backfill_embeddings(runtime, env.db(), kFast);
  EXPECT_TRUE(env.server.requests().empty());
  EXPECT_TRUE(log.lines().empty());
}

TEST(BackfillEmbeddings, AFailedWriteIsLoggedAndNotCounted) {
  JobsEnv env;
  auto ids = env.add_memories("default", 3);
  // The first memory fails, so the loop must carry on past it to store the other two.
  env.break_write_of(ids[0]);
  env.server.set_reply("/embed", answer(200, embed_body(3)));
  LogCapture log;
  Runtime runtime;
  backfill_embeddings(runtime, env.db(), kFast);
  EXPECT_FALSE(env.embedding(ids[0]));
  EXPECT_TRUE(env.embedding(ids[1]));
  EXPECT_EQ(texts_of(log), (std::vector<std::string>{"O [embedding] 懒回填启动，本次最多处理 3 条（oc=default）",
                                                     fmt::format("E [embedding] 懒回填写入失败 id={}: write refused", ids[0]),
                                                     "O [embedding] 懒回填本次完成，写入 2/3 条"}));
}

TEST(BackfillEmbeddings, AFailedQueryIsLogged) {
  JobsEnv env;
  // Without the table the query itself fails, and SQLite's message ends the single log line.
  env.exec("DROP TABLE long_term_memory");
  LogCapture log;
  Runtime runtime;
  backfill_embeddings(runtime, env.db(), kFast);
  EXPECT_EQ(texts_of(log), (std::vector<std::string>{
                               "E [embedding] 懒回填查询待嵌入记忆失败: no such table: long_term_memory"}));
}

TEST(MemoryRows, ListAndSet) {
  JobsEnv env;
  auto ids = env.add_memories("oc", 5);
  // Three bytes are no valid vector, but the setter stores them without checking, and the list
  // leaves out any row that is not NULL.
  ASSERT_TRUE(set_memory_embedding(env.db(), ids[0], "xyz"));
  // Four rows are NULL; the limit of 3 returns ids[1] to ids[3] and cuts off ids[4].
  auto rows = list_unembedded_memories(env.db(), "oc", 3);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ((*rows)[0].id, ids[1]);
  EXPECT_EQ((*rows)[0].content, "m1");
  EXPECT_EQ((*rows)[2].id, ids[3]);
  EXPECT_TRUE(list_unembedded_memories(env.db(), "nobody", 64)->empty());
  EXPECT_TRUE(set_memory_embedding(env.db(), 999999, "gone"));  // no row: no error
}

}  // namespace
}  // namespace mirelo
