// Queue settlement: a batch of queued user messages answered in one go when it
// falls due, as if the OC had just come back and read what it missed.  One
// timer per open batch; the claim lets exactly one caller answer a batch; a
// failed attempt puts the batch back for ten minutes, three failed attempts or
// a quota or login failure give a local reply.  A settlement that ends with its
// batch still "settling" (the result could not be stored) leaves it one timer
// for the claim's lease end, which reclaims and answers it again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/async.h"
#include "base/time.h"
#include "commands/chat/reply_core.h"
#include "db/queue.h"
#include "imagegen/jobs.h"
#include "platform/events.h"

namespace mirelo {

// What background work needs of the application: tasks and events.
struct AppHandle {
  Runtime& runtime;
  EventSink& events;
};

// One assistant row of a batch reply; a picture row carries its prompt.
struct ReplyRow {
  ReplyItem item;
  std::optional<std::string> image_prompt;
};

// A batch's reply before it is stored.
struct BatchReply {
  std::vector<ReplyRow> rows;
  std::string user_text;   // the user turn it answers; empty when none
  std::string reply_text;  // the text rows joined with "\n"
};

// Starts the batch's timer: at the due time (UTC) the batch is answered while
// it is still pending; a due time moved later meanwhile is waited for again.
void spawn_settle_task(AppHandle app, const std::filesystem::path& db, int64_t item_id, TimePoint due_utc);

// Claims the batch and answers it; every failure is absorbed.  Blocks for the
// model calls.  An OC deleted meanwhile ends it: nothing is stored, asked or
// retried for her.  For a batch its caller found due: whatever timer it had is
// spent, so a batch whose due time a new message has moved on meanwhile gets its
// timer for that time here.
void settle_queue(AppHandle app, const std::filesystem::path& db, int64_t item_id);

// The queue's local reply: nothing stored here.
BatchReply local_fallback_reply(const std::filesystem::path& db, std::string_view oc_id, std::string_view scene_tag,
                                std::string_view reason, std::string_view user_text, bool crisis);

// Rows from the core's bubbles: text rows, and one picture row for the first
// picture marker when pictures are allowed; other markers are logged and dropped.
BatchReply batch_reply_from_segments(const chat_core::Reply& reply);

// Draws the reply's pictures in a task of their own; each row gets its path
// and "done", or "failed".
void spawn_chat_image_jobs(Runtime& runtime, const std::filesystem::path& db, std::string_view oc_id,
                           std::vector<ImageJob> jobs);

// Whether a picture marker may become a picture row; logs the ones that may not.
bool keep_picture_marker(std::string_view prompt, bool image_chat_enabled, bool already_sent);

}  // namespace mirelo
