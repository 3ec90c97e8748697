/*
 * Reads the reply delay tier, the open batch and the read marker afresh from the database at each
 * call; the first two go by the OC active at that moment, while the caller names the OC for the
 * marker.
 */
#include "commands/queue.h"

#include "base/number.h"
#include "db/chat.h"
#include "db/meta.h"
#include "db/queue.h"
#include "delay/reply_delay.h"

namespace mirelo {

std::expected<std::string, std::string> get_reply_delay_tier(const std::filesystem::path& db) {
  auto tier = get_meta(db, oc_meta_key(get_active_oc_id(db), kReplyDelayTierKey));
  if (!tier) return std::unexpected(tier.error());
  return tier->value_or("real");
}

std::expected<QueueStatus, std::string> get_queue_status(const std::filesystem::path& db) {
  auto batch = get_open_queue_item(db, get_active_oc_id(db));
  if (!batch) return std::unexpected(batch.error());
  // No open batch is a normal answer, not an error: pending is false and there is no due time.
  if (!*batch) return QueueStatus{};
  return QueueStatus{true, (*batch)->scheduled_at};
}

int64_t read_last_read_id(const std::filesystem::path& db, std::string_view oc_id) {
  auto value = get_meta(db, oc_meta_key(oc_id, kLastReadMessageIdKey));
  if (!value || !*value) return 0;
  return parse_decimal<int64_t>(**value).value_or(0);
}

}  // namespace mirelo
