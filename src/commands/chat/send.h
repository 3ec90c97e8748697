// Helpers of the send path (send_chat and the chat reply core): the send gate,
// the due time of a queued reply, the stamp of a real exchange, the AI-off and
// crisis paths, the care-marker filter, and the result send_chat returns.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_record.h"
#include "base/time.h"

namespace mirelo {

inline constexpr std::string_view kMessagesSentKey = "messages_sent";
inline constexpr std::string_view kCrisisSemanticFlagKey = "crisis_semantic_flag";

// One stored reply bubble as the front-end receives it.
struct ReplySegment {
  int64_t id = 0;
  std::string msg_type;
  std::string content;
  static constexpr auto json =
      json_record("ReplySegment", json_field("id", &ReplySegment::id), json_field("msg_type", &ReplySegment::msg_type),
                  json_field("content", &ReplySegment::content));
};

struct SendChatResult {
  std::vector<ReplySegment> segments;  // the OC's bubbles stored by this send
  bool used_fallback = false;          // the reply was composed locally
  std::optional<std::string> fallback_reason;
  bool queued = false;                      // the message joined or opened a reply batch
  std::optional<std::string> scheduled_at;  // the batch's due time (UTC) when queued
  bool crisis_semantic_hit = false;         // answered by the reply core in crisis mode
  bool debounced = false;                   // queued under the "relaxed" tier
  bool ai_disabled = false;                 // the model is off: only the message was stored
  static constexpr auto json = json_record(
      "SendChatResult", json_field("segments", &SendChatResult::segments),
      json_field("used_fallback", &SendChatResult::used_fallback),
      json_field("fallback_reason", &SendChatResult::fallback_reason), json_field("queued", &SendChatResult::queued),
      json_field("scheduled_at", &SendChatResult::scheduled_at),
      json_field("crisis_semantic_hit", &SendChatResult::crisis_semantic_hit),
      json_field("debounced", &SendChatResult::debounced), json_field("ai_disabled", &SendChatResult::ai_disabled));
};

struct SendGate {
  std::string oc_id;  // the active OC
  int64_t count = 0;  // its messages_sent after this one
  std::string tier;   // as stored ("real" when unset or unreadable)
};

// The active OC, for a message typed for `oc_id` (none: for whoever is
// active).  A message typed for another OC is refused: the page may send it
// after the user switched, and it is not the new OC's.
std::expected<std::string, std::string> active_oc_for_send(const std::filesystem::path& db,
                                                           const std::optional<std::string>& oc_id);

// Counts the message for the active OC (checked by active_oc_for_send) and
// reads its reply-delay tier; with the network off or another OC named nothing
// is counted and the refusal comes back.
std::expected<SendGate, std::string> prepare_send(bool network_on, const std::filesystem::path& db,
                                                  const std::optional<std::string>& oc_id);

// The due time (UTC) of a reply queued now in the "real" tier, from the OC's
// daily schedule ("{}" when it has no persona or the persona cannot be read).
TimePoint compute_reply_due(const std::filesystem::path& db, std::string_view oc_id);

// last_real_interaction_at = now (UTC) while the OC is registered; a failed
// write is dropped.
void stamp_real_interaction(const std::filesystem::path& db, std::string_view oc_id);

// With the model switched off (`ai_enabled` exactly "false") stores only the
// user's message and returns the finished result; none while the model is on.
std::expected<std::optional<SendChatResult>, std::string> store_user_message_only(const std::filesystem::path& db,
                                                                                  std::string_view oc_id,
                                                                                  std::string_view message);

// A crisis turn: the message speaks of suicide or self-harm, or an earlier
// reply left the OC's crisis flag (whatever its value); a read error counts as
// no flag.
bool detect_crisis(const std::filesystem::path& db, std::string_view oc_id, std::string_view message);

// Stores the user's message and the fixed crisis reply (a local reply).
std::expected<SendChatResult, std::string> reply_crisis_locally(const std::filesystem::path& db,
                                                                std::string_view oc_id, std::string_view message);

// Removes the bubbles that are exactly the care marker (white space around it
// ignored), keeping the others in order.
void drop_care_tags(std::vector<std::string>& segments);

}  // namespace mirelo
