/*
 * Builds the conversation list over one connection: the registry gives the OCs, summarize fills
 * one record for each, and two stable passes put them in display order. A query error is passed up
 * at once, so the caller gets the whole list or none of it.
 */
#include "commands/chat/conversations.h"

#include <algorithm>

#include "db/chat.h"
#include "db/oc_registry.h"
#include "db/queue.h"

namespace mirelo {

namespace {

// The entry's oc_id is the key of all three queries, so it is moved into the summary after the
// last of them. An OC without rows keeps last_ts unset, which the ordering below relies on.
std::expected<ConversationSummary, std::string> summarize(Connection& conn, OcRegistryEntry entry) {
  ConversationSummary s;
  auto newest = load_recent_chat(conn, entry.oc_id, 1);
  if (!newest) return std::unexpected(newest.error());
  if (!newest->empty()) {
    s.last_message = std::move(newest->front().content);
    s.last_ts = std::move(newest->front().timestamp);
  }
  auto unread = count_unread(conn, entry.oc_id);
  if (!unread) return std::unexpected(unread.error());
  s.unread = *unread;
  auto batch = get_open_queue_item(conn, entry.oc_id);
  if (!batch) return std::unexpected(batch.error());
  s.queue_pending = batch->has_value();
  s.oc_id = std::move(entry.oc_id);
  s.display_name = std::move(entry.display_name);
  return s;
}

}  // namespace

std::expected<std::vector<ConversationSummary>, std::string> list_conversations(const std::filesystem::path& db) {
  using Result = std::expected<std::vector<ConversationSummary>, std::string>;
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  // One read transaction: every OC's summary comes from the same snapshot.
  return in_transaction(*conn, TxMode::kDeferred, [](Connection& c) -> Result {
    auto entries = list_oc_registry(c);
    if (!entries) return std::unexpected(entries.error());
    std::vector<ConversationSummary> out;
    out.reserve(entries->size());
    for (auto& entry : *entries) {
      auto s = summarize(c, std::move(entry));
      if (!s) return std::unexpected(s.error());
      out.push_back(std::move(*s));
    }
    // Those with messages first (stable: ties and the rest keep registry order).
    auto quiet = std::stable_partition(out.begin(), out.end(), [](const auto& s) { return s.last_ts.has_value(); });
    // The range stops at `quiet`, so both dereferences are valid. Timestamps are compared as
    // stored text, which is newest first as long as they share one sortable format.
    std::stable_sort(out.begin(), quiet, [](const auto& a, const auto& b) { return *a.last_ts > *b.last_ts; });
    return out;
  });
}

}  // namespace mirelo
