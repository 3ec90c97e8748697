// The list of conversations: one summary per OC, newest conversation first.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/json_record.h"

namespace mirelo {

struct ConversationSummary {
  std::string oc_id;
  std::string display_name;
  std::optional<std::string> last_message;  // the newest row's content, of either role
  std::optional<std::string> last_ts;       // its timestamp as stored (UTC)
  int64_t unread = 0;
  bool queue_pending = false;  // an answer is on its way through the queue
  static constexpr auto json = json_record(
      "ConversationSummary", json_field("oc_id", &ConversationSummary::oc_id),
      json_field("display_name", &ConversationSummary::display_name),
      json_field("last_message", &ConversationSummary::last_message),
      json_field("last_ts", &ConversationSummary::last_ts), json_field("unread", &ConversationSummary::unread),
      json_field("queue_pending", &ConversationSummary::queue_pending));
};

// Every registered OC: those with messages by their newest message, newest
// first (ties in registry order), then those without, in registry order.  Read
// in one transaction on one connection; the first failure fails the list.
std::expected<std::vector<ConversationSummary>, std::string> list_conversations(const std::filesystem::path& db);

}  // namespace mirelo
