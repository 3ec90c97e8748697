/*
 * Serves the chat commands for whichever OC is active when they are called. Each command looks up
 * the active id first and uses it for the rows, the read marker or the deletion. Rows leave
 * through to_message, which swaps the stored picture path for one that can be shown.
 */
#include "commands/chat/messages.h"

#include "backup/export_dir.h"
#include "base/text.h"
#include "commands/chat/send.h"
#include "db/image_files.h"
#include "db/meta.h"

namespace mirelo {

namespace {

#include "commands/chat/texts.inc"

constexpr int64_t kHistoryPage = 20;
constexpr size_t kLongestOcLine = 2000;

ChatMessage to_message(ImageFolders& folders, ChatRow row) {
  ChatMessage m;
  // Must come first: the path is resolved from the row's image fields, and image_status is moved
  // out below.
  m.image_abs_path = resolve_chat_image_path(folders, row);
  m.id = row.id;
  m.role = std::move(row.role);
  m.content = std::move(row.content);
  m.msg_type = std::move(row.msg_type);
  m.image_status = std::move(row.image_status);
  m.timestamp = std::move(row.timestamp);
  m.used_fallback = row.used_fallback;
  m.authored_by_user = row.authored_by_user;
  return m;
}

}  // namespace

std::optional<std::string> resolve_chat_image_path(ImageFolders& folders, const ChatRow& row) {
  auto path = shown_image_path(folders, row.image_status, row.image_path, "chat");
  if (!path) return std::nullopt;
  return path_text_lossy(*path);
}

std::expected<std::vector<ChatMessage>, std::string> get_chat_history_cmd(const std::filesystem::path& db) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  // The active id and the rows come through the same connection.
  auto rows = load_recent_chat(*conn, get_active_oc_id(*conn), kHistoryPage);
  if (!rows) return std::unexpected(rows.error());
  // One set of folders, based on the database's directory, is shared by all rows of the page.
  ImageFolders folders{db.parent_path(), {}};
  std::vector<ChatMessage> out;
  out.reserve(rows->size());
  for (auto& row : *rows) out.push_back(to_message(folders, std::move(row)));
  return out;
}

std::expected<void, std::string> mark_chat_read(const std::filesystem::path& db) {
  // Read once and used for both the newest id and the marker's key, so switching OCs in between
  // cannot write one OC's message id under another's key.
  const std::string oc_id = get_active_oc_id(db);
  auto newest = max_chat_id(db, oc_id);
  if (!newest) return std::unexpected(newest.error());
  return set_meta(db, oc_meta_key(oc_id, kLastReadMessageIdKey), std::to_string(*newest));
}

std::expected<int64_t, std::string> get_unread_count(const std::filesystem::path& db) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  return count_unread(*conn, get_active_oc_id(*conn));
}

std::expected<ChatMessage, std::string> send_chat_as_oc(const std::filesystem::path& db, std::string_view message,
                                                        const std::optional<std::string>& sent_for) {
  std::string_view line = trim_ws(message);
  if (line.empty()) return std::unexpected(std::string(kEmptyMessageError));
  // The limit counts characters after trimming: 2000 pass, 2001 are refused.
  if (char_count(line) > kLongestOcLine) return std::unexpected(std::string(kMessageTooLongError));
  // Checked after the text, so an empty or overlong line is refused without touching the database.
  auto active = active_oc_for_send(db, sent_for);
  if (!active) return std::unexpected(std::move(active.error()));
  const std::string& oc_id = *active;
  auto id = insert_oc_authored_message(db, oc_id, line);
  if (!id) return std::unexpected(id.error());
  // By id: a settled reply may be dated after this line and be the newest row.
  auto row = get_chat_row(db, oc_id, *id);
  if (!row) return std::unexpected(row.error());
  // The insert and the read are separate calls, so the row can be gone by now, for example if the
  // chat was cleared in between.
  if (!*row) return std::unexpected(std::string(kReadBackError));
  // The insert was given text alone, so no picture folder is set up for the conversion.
  ImageFolders no_pictures;
  return to_message(no_pictures, std::move(**row));
}

std::expected<void, std::string> clear_chat_history_cmd(const std::filesystem::path& db) {
  return clear_chat_history(db, get_active_oc_id(db));
}

}  // namespace mirelo
