// The read-only queue commands and the records the queue commands return.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_record.h"

namespace mirelo {

// Result of get_queue_status: whether the active OC has an open batch
// ("pending" or "settling") and its due time (UTC).
struct QueueStatus {
  bool pending = false;
  std::optional<std::string> scheduled_at;
  static constexpr auto json = json_record("QueueStatus", json_field("pending", &QueueStatus::pending),
                                           json_field("scheduled_at", &QueueStatus::scheduled_at));
};

// Result of sync_conversation.
struct QueueSyncResult {
  uint64_t delivered = 0;
  bool queue_pending = false;
  std::optional<std::string> scheduled_at;
  int64_t unread = 0;
  static constexpr auto json = json_record(
      "QueueSyncResult", json_field("delivered", &QueueSyncResult::delivered),
      json_field("queue_pending", &QueueSyncResult::queue_pending),
      json_field("scheduled_at", &QueueSyncResult::scheduled_at), json_field("unread", &QueueSyncResult::unread));
};

// The payload of `queue-settled`.
struct QueueSettledPayload {
  std::string user_id;
  static constexpr auto json =
      json_record("QueueSettledPayload", json_field("user_id", &QueueSettledPayload::user_id));
};

// The active OC's stored tier as it is ("real" when unset).
std::expected<std::string, std::string> get_reply_delay_tier(const std::filesystem::path& db);

std::expected<QueueStatus, std::string> get_queue_status(const std::filesystem::path& db);

// The OC's read marker; 0 when it is unset, unreadable or not a decimal integer.
int64_t read_last_read_id(const std::filesystem::path& db, std::string_view oc_id);

}  // namespace mirelo
