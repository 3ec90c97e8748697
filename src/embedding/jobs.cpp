/*
 * Fills missing memory vectors in two ways: one request for rows just inserted, and a paced run of
 * batches over rows still lacking one. Both paths send memory texts through embed_texts, encode
 * each vector with embedding_to_blob and store it by row id. The rows themselves are the only
 * progress record: whatever is not written stays NULL and is listed again by a later back-fill.
 */
#include "embedding/jobs.h"

#include <algorithm>

#include "base/log.h"
#include "db/meta.h"
#include "db/oc_registry.h"
#include "embedding/codec.h"
#include "embedding/memory_rows.h"

namespace mirelo {

void embed_new_memories(Runtime& runtime, std::filesystem::path db, std::string oc_id, std::vector<NewMemory> items,
                        EmbedJobOptions options) {
  // The task can outlive the caller's frame, so it owns its path, id and items; options are
  // copied.
  runtime.spawn([db = std::move(db), oc_id = std::move(oc_id), items = std::move(items), options] {
    run_new_memory_embedding(db, oc_id, items, options);
  });
}

void run_new_memory_embedding(const std::filesystem::path& db, std::string_view oc_id,
                              const std::vector<NewMemory>& items, const EmbedJobOptions& options) {
  // The task may start after the user deleted the OC: her texts are not sent.
  if (oc_gone(db, oc_id, "embedding")) return;
  std::vector<std::string> texts;
  texts.reserve(items.size());
  for (const auto& item : items) texts.push_back(item.content);
  // One request for the whole run; more than 16 items are refused inside and
  // left to the back-fill.
  auto vectors = embed_texts(db, texts, options.request_timeout);
  if (!vectors) {
    log_error("embedding", "新记忆批量嵌入失败（留 NULL，懒回填兜底）: {}", vectors.error());
    return;
  }
  std::size_t written = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // Vectors come back in the order of the texts, so index i joins item and vector. One failed
    // write is logged and the others still go on.
    if (auto w = set_memory_embedding(db, items[i].id, embedding_to_blob((*vectors)[i])); !w) {
      log_error("embedding", "写入向量失败 id={}: {}", items[i].id, w.error());
      continue;
    }
    ++written;
  }
  log_info("embedding", "新记忆批量嵌入完成 {}/{} 条", written, items.size());
}

void backfill_embeddings(Runtime& runtime, const std::filesystem::path& db, const EmbedJobOptions& options,
                         Countdown::Ticket inputs_read) {
  if (!is_memory_embedding_enabled(db)) return;
  const std::string oc_id = get_active_oc_id(db);
  auto memories = list_unembedded_memories(db, oc_id, kBackfillLimit);
  // Signalled before the result is checked, so a failed listing also releases whoever waits for
  // the inputs.
  inputs_read.done();
  if (!memories) {
    log_error("embedding", "懒回填查询待嵌入记忆失败: {}", memories.error());
    return;
  }
  if (memories->empty()) return;
  log_info("embedding", "懒回填启动，本次最多处理 {} 条（oc={}）", memories->size(), oc_id);

  std::size_t written = 0;
  for (std::size_t start = 0; start < memories->size(); start += kMaxEmbedBatch) {
    // The OC may be deleted during the run (the pauses are long): then no batch more.
    if (oc_gone(db, oc_id, "embedding")) return;
    // The last batch may be short: 40 memories run as 0–16, 16–32 and 32–40.
    const std::size_t end = std::min(start + kMaxEmbedBatch, memories->size());
    std::vector<std::string> texts;
    for (std::size_t i = start; i < end; ++i) texts.push_back((*memories)[i].content);
    auto vectors = embed_texts(db, texts, options.request_timeout);
    if (!vectors) {
      log_error("embedding", "懒回填失败（{}），本次启动放弃剩余批次，下次启动再续跑", vectors.error());
      break;
    }
    for (std::size_t i = start; i < end; ++i) {
      const auto& memory = (*memories)[i];
      // The vectors are numbered within their batch: in the batch starting at 16, memory 20 takes
      // vector 4.
      if (auto w = set_memory_embedding(db, memory.id, embedding_to_blob((*vectors)[i - start])); !w) {
        log_error("embedding", "懒回填写入失败 id={}: {}", memory.id, w.error());
        continue;
      }
      ++written;
    }
    // False means the pause was cut short by shutdown; vectors already written stay, and the
    // summary below is still logged.
    if (!runtime.sleep_for(options.batch_pause)) break;
  }
  log_info("embedding", "懒回填本次完成，写入 {}/{} 条", written, memories->size());
}

}  // namespace mirelo
