#include "commands/queue/settle.h"

#include <fmt/core.h>

#include <algorithm>
#include <chrono>

#include "app/network.h"
#include "base/json_record.h"
#include "base/log.h"
#include "commands/chat/fallback.h"
#include "commands/chat/memory_extract.h"
#include "commands/chat/shaping.h"
#include "commands/queue.h"
#include "commands/queue/sync.h"
#include "crash/breadcrumbs.h"
#include "db/meta.h"
#include "db/oc_registry.h"
#include "imagegen/jobs.h"
#include "imagegen/status_writers.h"

namespace mirelo {

namespace {

#include "commands/chat/reply_texts.inc"
#include "commands/chat/shaping_texts.inc"

constexpr std::chrono::minutes kRetryDelay{10};
constexpr std::string_view kSettleTag = "queue";

void arm_timer(AppHandle app, std::filesystem::path db, int64_t item_id, TimePoint due_utc);

// Gives a pending batch whose due time is still ahead a timer for it; false
// (and nothing armed) when the batch is not pending or already due.
bool wait_for_due(AppHandle app, const std::filesystem::path& db, const QueueItem& item) {
  if (item.status != "pending") return false;
  auto due = parse_utc(item.scheduled_at, kDateTimeFmt);
  if (!due || *due <= now()) return false;
  arm_timer(app, db, item.id, *due);
  return true;
}

// The timer's wake-up: the batch is answered only while it is still pending
// and its (possibly moved) due time has come.
void on_timer(AppHandle app, const std::filesystem::path& db, int64_t item_id) {
  auto item = get_queue_item(db, item_id);
  if (!item || !*item || (*item)->status != "pending") return;
  if (wait_for_due(app, db, **item)) return;
  settle_queue(app, db, item_id);
}

void arm_timer(AppHandle app, std::filesystem::path db, int64_t item_id, TimePoint due_utc) {
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(due_utc - now());
  app.runtime.spawn_after(std::max(wait, std::chrono::milliseconds(0)),
                          [app, db = std::move(db), item_id] { on_timer(app, db, item_id); });
}

void arm_lease_timer(AppHandle app, std::filesystem::path db, int64_t item_id, std::optional<std::string> settling_at);

// The lease's end of a claim whose settlement left the batch "settling": the
// stale claims go back to "pending" and are answered again.  When this claim is
// still held and not yet stale by the clock (which went back, or the timer woke
// early), it is waited for again.
void on_lease_end(AppHandle app, const std::filesystem::path& db, int64_t item_id,
                  const std::optional<std::string>& settling_at) {
  auto reclaimed = recover_stale_settling(db);
  if (!reclaimed) return;  // the next sync or start reclaims it
  bool ours = false;
  for (QueueItem& item : *reclaimed) {
    ours = ours || item.id == item_id;
    spawn_resume_pending_item(app, db, std::move(item));
  }
  if (ours || !settling_at) return;
  auto item = get_queue_item(db, item_id);
  if (item && *item && (*item)->status == "settling" && (*item)->settling_at == settling_at) {
    arm_lease_timer(app, db, item_id, settling_at);
  }
}

// One timer for a batch its settlement left "settling", at the lease's end of
// the claim (`settling_at`, when it could be read; else of a claim made now).
// The spare seconds let the reclaim, which compares whole seconds, see it stale.
void arm_lease_timer(AppHandle app, std::filesystem::path db, int64_t item_id, std::optional<std::string> settling_at) {
  constexpr std::chrono::seconds kSpare{2};
  std::optional<TimePoint> claimed;
  if (settling_at) claimed = parse_utc(*settling_at, kDateTimeFmt);
  const TimePoint due = claimed.value_or(now()) + kQueueLease + kSpare;
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(due - now());
  app.runtime.spawn_after(std::max(wait, std::chrono::milliseconds(0)),
                          [app, db = std::move(db), item_id, settling_at = std::move(settling_at)] {
                            on_lease_end(app, db, item_id, settling_at);
                          });
}

void finalize_settlement(AppHandle app, const std::filesystem::path& db, const QueueItem& item,
                         const BatchReply& reply, SettleStatus status) {
  std::vector<ReplyItem> items;
  items.reserve(reply.rows.size());
  for (const ReplyRow& row : reply.rows) items.push_back(row.item);
  auto stored = finalize_queue_item(db, item.id, item.user_id, item.scene_tag, items, status);
  if (ends_for_gone_oc(stored, kSettleTag, item.user_id)) return;
  if (!stored) {
    log_line(true, "", fmt::format(fmt::runtime(kFinalizeFailedLine), stored.error()));
    arm_lease_timer(app, db, item.id, item.settling_at);
    return;
  }
  if (!*stored) return;  // answered or reclaimed by someone else meanwhile
  const FinalizeOutcome& done = **stored;
  spawn_memory_extract(app.runtime, db, item.user_id, reply.user_text, reply.reply_text);
  std::vector<ImageJob> jobs;
  for (size_t i = 0; i < done.inserted_ids.size() && i < reply.rows.size(); ++i) {
    if (reply.rows[i].image_prompt) jobs.push_back({done.inserted_ids[i], *reply.rows[i].image_prompt});
  }
  if (!jobs.empty()) {
    spawn_chat_image_jobs(app.runtime, db, item.user_id, std::move(jobs));
  }
  app.events.emit("queue-settled", to_json(QueueSettledPayload{item.user_id}), EventTarget::all());
  if (done.follow_up) spawn_settle_task(app, db, done.follow_up->id, done.follow_up->due_utc);
}

void settle_with_fallback(AppHandle app, const std::filesystem::path& db, const QueueItem& item,
                          std::string_view reason, bool crisis) {
  BatchReply reply = local_fallback_reply(db, item.user_id, item.scene_tag, reason, "", crisis);
  finalize_settlement(app, db, item, reply, SettleStatus::kFallbackSettled);
}

void settle_claimed(AppHandle app, const std::filesystem::path& db, int64_t item_id) {
  auto item = get_queue_item(db, item_id);
  if (!item || !*item) {
    arm_lease_timer(app, db, item_id, std::nullopt);
    return;
  }
  const QueueItem& batch = **item;
  auto oc = get_oc_registry_entry(db, batch.user_id);
  if (!oc || !*oc) {  // the OC is gone or unreadable: the batch waits for the lease's end
    arm_lease_timer(app, db, item_id, batch.settling_at);
    return;
  }
  auto count = count_batch_user_messages(db, item_id);
  const int64_t messages = count && *count >= 1 ? *count : 1;

  ChatCoreOutcome outcome = chat_reply_core(
      app.runtime, db, ChatCoreArgs{batch.user_id, batch.scene_tag, std::string(kCatchUpInstruction), messages});
  if (auto* reply = std::get_if<chat_core::Reply>(&outcome)) {
    finalize_settlement(app, db, batch, batch_reply_from_segments(*reply), SettleStatus::kSettled);
    return;
  }
  if (auto* local = std::get_if<chat_core::LocalFallback>(&outcome)) {
    BatchReply reply = local_fallback_reply(db, batch.user_id, batch.scene_tag, local->fallback_reason,
                                            local->user_text.value_or(""), local->crisis);
    finalize_settlement(app, db, batch, reply, SettleStatus::kSettled);
    return;
  }
  const auto& failed = std::get<chat_core::Failed>(outcome);
  // The OC was deleted meanwhile (the core has said so): no local reply, no retry.
  if (failed.message == kOcGoneError) return;
  using chat_core::FailKind;
  const std::string reason = fmt::format(fmt::runtime(kApiFailed), failed.message);
  // A crisis turn is answered now: a retry would no longer know it was one,
  // since the core has consumed the OC's one-shot flag.
  if (failed.kind != FailKind::Internal && failed.crisis) {
    settle_with_fallback(app, db, batch, reason, true);
  } else if (failed.kind == FailKind::Quota || failed.kind == FailKind::Auth) {
    settle_with_fallback(app, db, batch, reason, false);
  } else if (auto back = requeue_after_failure(db, item_id); !back) {
    arm_lease_timer(app, db, item_id, batch.settling_at);  // still "settling"
  } else if (*back) {
    spawn_settle_task(app, db, item_id, now() + kRetryDelay);
  }
}

}  // namespace

void spawn_chat_image_jobs(Runtime& runtime, const std::filesystem::path& db, std::string_view oc_id,
                           std::vector<ImageJob> jobs) {
  ImageJobRun run{db, std::string(oc_id), std::move(jobs), "chat_images", set_chat_image, "chat"};
  runtime.spawn([run = std::move(run)] { run_image_jobs(run); });
}

bool keep_picture_marker(std::string_view prompt, bool image_chat_enabled, bool already_sent) {
  if (image_chat_enabled && !already_sent) return true;
  log_line(true, "", fmt::format(fmt::runtime(kImageMarkerDropped), image_chat_enabled, already_sent, prompt));
  return false;
}

BatchReply batch_reply_from_segments(const chat_core::Reply& reply) {
  BatchReply out;
  out.user_text = reply.user_text.value_or("");
  bool already_sent = false;
  for (const std::string& segment : reply.segments) {
    auto prompt = parse_image_marker(segment);
    if (!prompt) {
      if (!out.reply_text.empty()) out.reply_text += '\n';  // bubbles are never empty
      out.reply_text += segment;
      out.rows.push_back({ReplyItem{"text", segment, false}, std::nullopt});
      continue;
    }
    if (!keep_picture_marker(*prompt, reply.image_chat_enabled, already_sent)) continue;
    out.rows.push_back({ReplyItem{"image", std::string(kImageRowContent), false}, std::move(*prompt)});
    already_sent = true;
  }
  return out;
}

BatchReply local_fallback_reply(const std::filesystem::path& db, std::string_view oc_id, std::string_view scene_tag,
                                std::string_view reason, std::string_view user_text, bool crisis) {
  std::string text = compose_fallback_text(db, oc_id, scene_tag, current_quip_mood(db, oc_id), crisis);
  log_line(true, "", fmt::format(fmt::runtime(kSettleFallbackLine), reason));
  BatchReply out;
  out.rows.push_back({ReplyItem{"text", text, true}, std::nullopt});
  out.user_text = std::string(user_text);
  out.reply_text = std::move(text);
  return out;
}

void spawn_settle_task(AppHandle app, const std::filesystem::path& db, int64_t item_id, TimePoint due_utc) {
  arm_timer(app, db, item_id, due_utc);
}

void settle_queue(AppHandle app, const std::filesystem::path& db, int64_t item_id) {
  crash_breadcrumb("enter:settle_queue");
  if (!network_enabled.load(std::memory_order_relaxed)) return;
  // With AI off the batch waits, untouched, until it is switched back on.
  if (auto ai = get_meta(db, "ai_enabled"); ai && *ai && **ai == "false") return;
  if (auto claimed = claim_queue_item(db, item_id); claimed && *claimed) {
    settle_claimed(app, db, item_id);
    return;
  }
  if (auto exhausted = claim_queue_item_for_fallback(db, item_id); !exhausted || !*exhausted) {
    // Refused.  A batch still pending but not yet due had a message join it and
    // move its due time on after the caller found it due; the caller's timer is
    // spent (or died with the last run), so the batch gets its one timer here.
    if (auto item = get_queue_item(db, item_id); item && *item) (void)wait_for_due(app, db, **item);
    return;
  }
  auto item = get_queue_item(db, item_id);
  if (!item || !*item) {
    arm_lease_timer(app, db, item_id, std::nullopt);
    return;
  }
  settle_with_fallback(app, db, **item, kExhaustedReason, false);
}

}  // namespace mirelo
