// Two background jobs that keep memory vectors filled: right after a memory
// extraction inserted rows, and a lazy back-fill once per start.  Both only log;
// a memory whose embedding failed keeps a NULL vector for a later back-fill.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/async.h"
#include "base/countdown.h"
#include "embedding/client.h"

namespace mirelo {

inline constexpr std::int64_t kBackfillLimit = 64;

struct NewMemory {
  std::int64_t id = 0;
  std::string content;
};

struct EmbedJobOptions {
  std::chrono::milliseconds request_timeout = kEmbedTimeout;
  SteadyClock::duration batch_pause = std::chrono::seconds(2);  // after each back-fill batch
};

// Starts a task that embeds the items (memories of `oc_id`) in one request and
// stores the vectors.  Returns at once.
void embed_new_memories(Runtime& runtime, std::filesystem::path db, std::string oc_id, std::vector<NewMemory> items,
                        EmbedJobOptions options = {});

// The task body of embed_new_memories.  An OC deleted before the request is
// asked nothing: her memories went with her.
void run_new_memory_embedding(const std::filesystem::path& db, std::string_view oc_id,
                              const std::vector<NewMemory>& items, const EmbedJobOptions& options = {});

// Embeds up to 64 memories of the active OC that have no vector, 16 per request,
// pausing after each batch and giving up at the first failed request.  Blocks;
// the pause ends early when the runtime shuts down, and the run ends there, as
// it does before a batch once the OC is deleted.
// `inputs_read` arrives once the memories to embed are listed.
void backfill_embeddings(Runtime& runtime, const std::filesystem::path& db, const EmbedJobOptions& options = {},
                         Countdown::Ticket inputs_read = {});

}  // namespace mirelo
