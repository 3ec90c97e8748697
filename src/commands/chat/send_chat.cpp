#include "commands/chat/send_chat.h"

#include <fmt/core.h>

#include "app/network.h"
#include "base/log.h"
#include "base/text.h"
#include "commands/chat/fallback.h"
#include "commands/chat/memory_extract.h"
#include "commands/chat/reply_core.h"
#include "commands/chat/shaping.h"
#include "crash/breadcrumbs.h"
#include "db/chat.h"
#include "db/meta.h"
#include "db/oc_registry.h"
#include "db/queue.h"
#include "deepseek/guards.h"
#include "quiet_signal.h"

namespace mirelo {

namespace {

#include "commands/chat/reply_texts.inc"
#include "commands/chat/shaping_texts.inc"

constexpr std::chrono::milliseconds kRelaxedDelay{1500};
constexpr int64_t kRelaxedCapSeconds = 15;
constexpr int64_t kImmediateMessages = 10;

constexpr std::string_view kSendTag = "chat";

// What a reply's transaction stored: the bubbles as the front-end gets them,
// the joined text and the pictures still to draw.
struct StoredReply {
  SendChatResult result;
  std::string reply_text;
  std::vector<ImageJob> jobs;
};

// Inside the reply's transaction: the core's bubbles in order.  A text row that
// cannot be stored fails the whole (the transaction takes this reply's earlier
// rows with it); a picture row that cannot be stored is left out.
std::expected<StoredReply, std::string> insert_reply_rows(Connection& conn, std::string_view oc_id,
                                                          const chat_core::Reply& reply) {
  StoredReply out;
  bool already_sent = false;
  for (const std::string& segment : reply.segments) {
    auto prompt = parse_image_marker(segment);
    if (!prompt) {
      auto id = insert_chat_message(conn, oc_id, "assistant", segment, "text", "none", false);
      if (!id) return std::unexpected(fmt::format(fmt::runtime(kTextRowFailed), id.error()));
      out.result.segments.push_back({*id, "text", segment});
      if (!out.reply_text.empty()) out.reply_text += '\n';
      out.reply_text += segment;
      continue;
    }
    if (!keep_picture_marker(*prompt, reply.image_chat_enabled, already_sent)) continue;
    auto id = insert_chat_message(conn, oc_id, "assistant", kImageRowContent, "image", "pending", false);
    if (!id) {
      log_line(true, "", fmt::format(fmt::runtime(kImageRowFailed), id.error()));
      continue;
    }
    out.result.segments.push_back({*id, "image", std::string(kImageRowContent)});
    out.jobs.push_back({*id, std::move(*prompt)});
    already_sent = true;
  }
  mark_chat_read_up_to_newest(conn, oc_id);
  return out;
}

// Stores the core's bubbles and the read mark together, only while the OC is
// registered; then starts the memory extraction and the pictures.
std::expected<SendChatResult, std::string> store_reply(Runtime& runtime, const std::filesystem::path& db,
                                                       std::string_view oc_id, const chat_core::Reply& reply) {
  auto stored = write_while_oc_exists(
      db, oc_id, [&](Connection& conn) { return insert_reply_rows(conn, oc_id, reply); });
  if (ends_for_gone_oc(stored, kSendTag, oc_id)) return std::unexpected(std::string(kOcGoneError));
  if (!stored) return std::unexpected(std::move(stored.error()));
  spawn_memory_extract(runtime, db, oc_id, reply.user_text.value_or(""), stored->reply_text);
  if (!stored->jobs.empty()) {
    spawn_chat_image_jobs(runtime, db, oc_id, std::move(stored->jobs));
  }
  stored->result.crisis_semantic_hit = reply.care_tag_seen;
  return std::move(stored->result);
}

SendChatResult queued_result(std::string scheduled_at, bool debounced) {
  SendChatResult result;
  result.queued = true;
  result.scheduled_at = std::move(scheduled_at);
  result.debounced = debounced;
  return result;
}

// Puts the message into the OC's batch; a new batch gets its timer.
std::expected<SendChatResult, std::string> enqueue(AppHandle app, const std::filesystem::path& db,
                                                   std::string_view oc_id, std::string_view scene_tag,
                                                   std::string_view message, TimePoint due, bool relaxed) {
  const std::string due_text = format_utc(due, kDateTimeFmt);
  auto outcome = enqueue_user_message(db, oc_id, message, due_text, scene_tag);
  if (!outcome) return std::unexpected(outcome.error());
  stamp_real_interaction(db, oc_id);
  if (auto* created = std::get_if<EnqueueCreated>(&*outcome)) {
    spawn_settle_task(app, db, created->id, due);
    return queued_result(due_text, relaxed);
  }
  const QueueItem& batch = std::get<EnqueueJoined>(*outcome).batch;
  if (!relaxed) return queued_result(batch.scheduled_at, false);
  // Each message moves a pending batch to 1.5 s after it, at most 15 s after
  // the batch opened; its timer notices the new due time.
  auto moved = reschedule_queue_item(db, batch.id, due_text, kRelaxedCapSeconds);
  return queued_result(moved && *moved ? std::move(**moved) : batch.scheduled_at, true);
}

}  // namespace

std::expected<SendChatResult, std::string> send_chat_impl(Runtime& runtime, const std::filesystem::path& db,
                                                          std::string_view oc_id, std::string_view scene_tag,
                                                          std::string_view message) {
  crash_breadcrumb("enter:send_chat_impl");
  if (char_count(message) > kMaxMessageChars) return std::unexpected(std::string(kMessageTooLong));
  if (auto off = safe_mode_error(); !off) return std::unexpected(off.error());
  if (auto r = insert_user_message(db, oc_id, message); !r) return std::unexpected(r.error());

  ChatCoreOutcome outcome = chat_reply_core(runtime, db, ChatCoreArgs{std::string(oc_id), std::string(scene_tag), {}, 1});
  if (auto* reply = std::get_if<chat_core::Reply>(&outcome)) return store_reply(runtime, db, oc_id, *reply);
  if (auto* local = std::get_if<chat_core::LocalFallback>(&outcome)) {
    return apply_local_fallback(runtime, db, oc_id, scene_tag, local->user_text.value_or(""), local->fallback_reason,
                                true, local->crisis);
  }
  const auto& failed = std::get<chat_core::Failed>(outcome);
  using chat_core::FailKind;
  // A crisis turn always gets the crisis text, whatever the model failure.
  const bool crisis = failed.crisis || is_crisis_message(message);
  // An internal failure (kOcGoneError among them) gets no local reply.
  const bool local_reply =
      failed.kind == FailKind::Other || failed.kind == FailKind::Auth || (failed.kind == FailKind::Quota && crisis);
  if (!local_reply) return std::unexpected(failed.message);
  return apply_local_fallback(runtime, db, oc_id, scene_tag, message,
                              fmt::format(fmt::runtime(kApiFailed), failed.message), true, crisis);
}

std::expected<SendChatResult, std::string> send_chat(AppHandle app, const std::filesystem::path& db,
                                                     std::string_view scene_tag, std::string_view message,
                                                     const std::optional<std::string>& oc_id_sent_for) {
  if (char_count(message) > kMaxMessageChars) return std::unexpected(std::string(kMessageTooLong));
  auto gate = prepare_send(network_enabled.load(std::memory_order_relaxed), db, oc_id_sent_for);
  if (!gate) return std::unexpected(gate.error());
  const std::string& oc_id = gate->oc_id;
  if (auto r = apply_quiet_signal(db, oc_id, message, now_local_wall()); !r) return std::unexpected(r.error());

  bool immediate = false;
  if (detect_crisis(db, oc_id, message)) {
    if (auto ai = get_meta(db, "ai_enabled"); ai && *ai && **ai == "false") {
      auto result = reply_crisis_locally(db, oc_id, message);
      if (result) stamp_real_interaction(db, oc_id);
      return result;
    }
    immediate = true;  // a crisis is answered now, whatever the count and the tier
  } else {
    auto ai_off = store_user_message_only(db, oc_id, message);
    if (!ai_off) return std::unexpected(ai_off.error());
    if (*ai_off) return std::move(**ai_off);
    immediate = gate->count <= kImmediateMessages || gate->tier == "instant";
  }

  if (immediate) {
    auto result = send_chat_impl(app.runtime, db, oc_id, scene_tag, message);
    if (result) stamp_real_interaction(db, oc_id);
    return result;
  }
  if (gate->tier == "relaxed") {
    return enqueue(app, db, oc_id, scene_tag, message, now() + kRelaxedDelay, true);
  }
  return enqueue(app, db, oc_id, scene_tag, message, compute_reply_due(db, oc_id), false);
}

}  // namespace mirelo
