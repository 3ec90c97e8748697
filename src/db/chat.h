// The one-to-one chat: one chat_history row per message bubble.  Times are UTC
// text "%Y-%m-%d %H:%M:%S" (SQLite's CURRENT_TIMESTAMP form); ids grow over all
// OCs together and are never reused, so the unread logic compares ids.
//
// Each function opens its own connection unless it takes one; the OC id is
// always given by the caller.  Errors are the database's text.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "db/connection.h"

namespace mirelo {

inline constexpr std::string_view kLastReadMessageIdKey = "last_read_message_id";
// Per-OC, UTC: the last real exchange (a reply, a queued send, a local crisis reply).
inline constexpr std::string_view kLastRealInteractionAtKey = "last_real_interaction_at";

// One row as the readers return it.
struct ChatRow {
  int64_t id = 0;
  std::string role;
  std::string content;
  std::string msg_type;
  std::optional<std::string> image_path;
  std::string image_status;
  bool used_fallback = false;
  bool authored_by_user = false;
  std::string timestamp;
};

// One assistant bubble to store: "text" or "image" (a picture starts "pending").
struct ReplyItem {
  std::string msg_type;
  std::string content;
  bool used_fallback = false;
};

// Model turns built from the history: consecutive rows of one role merged with
// "|||", local replies left out, pictures as a placeholder.
struct ChatTurn {
  std::string role;
  std::string content;
};
struct TimedChatTurn {
  std::string role;
  std::string content;
  std::string timestamp;  // of the turn's last row
};

// ---- writers

// The user's message and the OC's first-contact bookkeeping, in one transaction.
std::expected<void, std::string> insert_user_message(const std::filesystem::path& db, std::string_view oc_id,
                                                     std::string_view content);

// One bubble with the given shape; returns its id.
std::expected<int64_t, std::string> insert_chat_message(const std::filesystem::path& db, std::string_view oc_id,
                                                        std::string_view role, std::string_view content,
                                                        std::string_view msg_type, std::string_view image_status,
                                                        bool used_fallback);
// The same on a connection (or inside a transaction) the caller holds.
std::expected<int64_t, std::string> insert_chat_message(Connection& conn, std::string_view oc_id,
                                                        std::string_view role, std::string_view content,
                                                        std::string_view msg_type, std::string_view image_status,
                                                        bool used_fallback);

// Inside the caller's transaction: item i is dated base + i seconds.  Returns
// the new ids in item order; the first failure ends the call.
std::expected<std::vector<int64_t>, std::string> insert_assistant_rows_at(Connection& conn, std::string_view oc_id,
                                                                          std::span<const ReplyItem> items,
                                                                          TimePoint base_utc);

// A line the user wrote in the OC's voice, stored together with the read marker
// at its id, so it never counts as unread.  Returns its id.
std::expected<int64_t, std::string> insert_oc_authored_message(const std::filesystem::path& db,
                                                               std::string_view oc_id, std::string_view content);

// An assistant text row and up to three settings rows (complete keys), stored
// together or not at all; the list stops at the first absent pair.
struct MetaPair {
  std::string key;
  std::string value;
};
std::expected<int64_t, std::string> insert_assistant_with_meta(const std::filesystem::path& db,
                                                               std::string_view oc_id, std::string_view content,
                                                               std::span<const std::optional<MetaPair>> settings);

// A picture row's outcome: set_chat_image in imagegen/status_writers.h.

// Pictures still "pending" more than 5 minutes after their row was written
// become "failed"; returns how many.
std::expected<int64_t, std::string> fail_stale_chat_images(const std::filesystem::path& db, std::string_view oc_id);

// The start-up step around fail_stale_chat_images: logs the count (when above
// 0) or the failure; start-up goes on either way.
void sweep_stale_chat_images(const std::filesystem::path& db, std::string_view oc_id);

// ---- readers

// The OC's highest row id; 0 without rows.
std::expected<int64_t, std::string> max_chat_id(Connection& conn, std::string_view oc_id);
std::expected<int64_t, std::string> max_chat_id(const std::filesystem::path& db, std::string_view oc_id);

// The OC's assistant rows above `after_id` (lines the user wrote for the OC too).
std::expected<int64_t, std::string> count_assistant_after(Connection& conn, std::string_view oc_id, int64_t after_id);
std::expected<int64_t, std::string> count_assistant_after(const std::filesystem::path& db, std::string_view oc_id,
                                                          int64_t after_id);

// The unread badge: the OC's assistant rows above its read marker; 0 without
// counting when the OC has no marker, from id 0 when the marker is not a
// decimal integer.
std::expected<int64_t, std::string> count_unread(Connection& conn, std::string_view oc_id);

// The timestamp of the OC's newest assistant row; none without one.
std::expected<std::optional<std::string>, std::string> last_assistant_time(const std::filesystem::path& db,
                                                                           std::string_view oc_id);

// The OC's `limit` newest rows, oldest first (timestamp, then id).
std::expected<std::vector<ChatRow>, std::string> load_recent_chat(Connection& conn, std::string_view oc_id,
                                                                  int64_t limit);
std::expected<std::vector<ChatRow>, std::string> load_recent_chat(const std::filesystem::path& db,
                                                                  std::string_view oc_id, int64_t limit);

// One row of the OC by id; none when it has no such row.
std::expected<std::optional<ChatRow>, std::string> get_chat_row(const std::filesystem::path& db,
                                                                std::string_view oc_id, int64_t id);

// load_recent_chat folded into turns; `limit` counts rows before folding.
std::expected<std::vector<ChatTurn>, std::string> load_chat_context(const std::filesystem::path& db,
                                                                    std::string_view oc_id, int64_t limit);
std::expected<std::vector<TimedChatTurn>, std::string> load_chat_turns(const std::filesystem::path& db,
                                                                       std::string_view oc_id, int64_t limit);

// The folding itself, on rows oldest first.
std::vector<TimedChatTurn> fold_chat_turns(const std::vector<ChatRow>& rows);

// ---- deletions

// Rows by id (ids are global); an empty list touches nothing.
std::expected<void, std::string> delete_chat_rows(const std::filesystem::path& db, std::span<const int64_t> ids);

// The OC's messages and open reply batches go and its read marker becomes "0",
// in one transaction; settled batches and picture files stay.
std::expected<void, std::string> clear_chat_history(const std::filesystem::path& db, std::string_view oc_id);

}  // namespace mirelo
