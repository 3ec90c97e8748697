/*
 * Gates a chat turn and does its small database writes, keeping no state in memory between calls.
 * send_chat calls prepare_send first, and the OC id in the returned gate feeds the later steps.
 * detect_crisis then picks the branch: with AI off, a crisis goes to reply_crisis_locally, while
 * an ordinary message goes through store_user_message_only before count and tier decide when to
 * answer.
 */
#include "commands/chat/send.h"

#include <algorithm>

#include "app/network.h"
#include "base/text.h"
#include "db/chat.h"
#include "db/meta.h"
#include "db/oc_registry.h"
#include "db/persona.h"
#include "deepseek/client.h"
#include "deepseek/guards.h"
#include "delay/reply_delay.h"

namespace mirelo {

namespace {

#include "commands/chat/texts.inc"

}  // namespace

std::expected<std::string, std::string> active_oc_for_send(const std::filesystem::path& db,
                                                           const std::optional<std::string>& oc_id) {
  std::string active = get_active_oc_id(db);
  if (oc_id && *oc_id != active) return std::unexpected(std::string(kOcNoLongerActiveError));
  return active;
}

std::expected<SendGate, std::string> prepare_send(bool network_on, const std::filesystem::path& db,
                                                  const std::optional<std::string>& oc_id) {
  if (!network_on) return std::unexpected(std::string(kSafeModeText));
  auto active = active_oc_for_send(db, oc_id);
  if (!active) return std::unexpected(std::move(active.error()));
  SendGate gate;
  gate.oc_id = std::move(*active);
  // The new count includes this message: the tenth gets 10 and is still answered at once, the
  // eleventh gets 11 and goes by its tier.
  auto count = incr_meta_counter(db, oc_meta_key(gate.oc_id, kMessagesSentKey));
  if (!count) return std::unexpected(count.error());
  gate.count = *count;
  auto tier = get_meta(db, oc_meta_key(gate.oc_id, kReplyDelayTierKey));
  // Two layers are tested, the read and then the value. A stored tier is passed on unchecked, and
  // send_chat queues an unknown one like "real".
  gate.tier = tier && *tier ? std::move(**tier) : "real";
  return gate;
}

TimePoint compute_reply_due(const std::filesystem::path& db, std::string_view oc_id) {
  auto persona = load_persona(db, oc_id);
  const std::string schedule = persona && *persona ? (*persona)->daily_schedule : "{}";
  const TimePoint now_utc = now();
  // Both time arguments come from the same now_utc, so they describe one instant.
  const TimePoint due_wall = reply_delay_model(schedule, local_wall(now_utc), unsigned_unix_seconds(now_utc));
  // A local time skipped by a clock change takes the offset in force before
  // it, so the delay keeps its length across the change.
  return from_local_wall(due_wall, LocalPick::kEarliestOrOffsetBefore).value_or(due_wall);
}

void stamp_real_interaction(const std::filesystem::path& db, std::string_view oc_id) {
  (void)write_while_oc_exists(db, oc_id, [&](Connection& conn) {
    return set_meta_on_conn(conn, oc_meta_key(oc_id, kLastRealInteractionAtKey), now_utc_text());
  });
}

std::expected<std::optional<SendChatResult>, std::string> store_user_message_only(const std::filesystem::path& db,
                                                                                  std::string_view oc_id,
                                                                                  std::string_view message) {
  // An empty optional tells the caller to carry on; a filled one means the turn is finished and
  // the message already stored.
  if (ensure_ai_enabled(db)) return std::optional<SendChatResult>();
  if (auto r = insert_user_message(db, oc_id, message); !r) return std::unexpected(r.error());
  SendChatResult result;
  result.ai_disabled = true;
  return std::optional<SendChatResult>(std::move(result));
}

bool detect_crisis(const std::filesystem::path& db, std::string_view oc_id, std::string_view message) {
  // A match in the text settles it without a database read. The flag is only read here; the reply
  // core consumes it.
  if (is_crisis_message(message)) return true;
  auto flag = get_meta(db, oc_meta_key(oc_id, kCrisisSemanticFlagKey));
  return flag && flag->has_value();
}

std::expected<SendChatResult, std::string> reply_crisis_locally(const std::filesystem::path& db,
                                                                std::string_view oc_id, std::string_view message) {
  // The user's row goes in first, so it stays stored if the reply's insert then fails.
  if (auto r = insert_user_message(db, oc_id, message); !r) return std::unexpected(r.error());
  auto id = insert_chat_message(db, oc_id, "assistant", kCrisisReply, "text", "none", true);
  if (!id) return std::unexpected(id.error());
  SendChatResult result;
  result.segments.push_back({*id, "text", std::string(kCrisisReply)});
  result.used_fallback = true;
  return result;
}

void drop_care_tags(std::vector<std::string>& segments) {
  // Only the comparison is trimmed: kept bubbles retain their white space, a marker inside a
  // longer bubble stays, and the list may end up empty.
  std::erase_if(segments, [](const std::string& s) { return trim_ws(s) == kCareTag; });
}

}  // namespace mirelo
