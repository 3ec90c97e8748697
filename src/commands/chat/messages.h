// The chat commands of the active OC: its recent messages, the read marker and
// unread badge, a line written in the OC's voice, and clearing the chat.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_record.h"
#include "db/chat.h"
#include "db/image_files.h"

namespace mirelo {

// A chat row as the front-end sees it: the stored relative picture path is
// replaced by the absolute path of a finished picture that is there.
struct ChatMessage {
  int64_t id = 0;
  std::string role;
  std::string content;
  std::string msg_type;
  std::optional<std::string> image_abs_path;
  std::string image_status;
  std::string timestamp;  // UTC, as stored
  bool used_fallback = false;
  bool authored_by_user = false;
  static constexpr auto json = json_record(
      "ChatMessage", json_field("id", &ChatMessage::id), json_field("role", &ChatMessage::role),
      json_field("content", &ChatMessage::content), json_field("msg_type", &ChatMessage::msg_type),
      json_field("image_abs_path", &ChatMessage::image_abs_path),
      json_field("image_status", &ChatMessage::image_status), json_field("timestamp", &ChatMessage::timestamp),
      json_field("used_fallback", &ChatMessage::used_fallback),
      json_field("authored_by_user", &ChatMessage::authored_by_user));
};

// The absolute path of a "done" picture whose stored path stays inside its
// folder and names a plain file that exists; none otherwise.
std::optional<std::string> resolve_chat_image_path(ImageFolders& folders, const ChatRow& row);

// The 20 newest messages, oldest first.
std::expected<std::vector<ChatMessage>, std::string> get_chat_history_cmd(const std::filesystem::path& db);
// Everything up to the newest message counts as seen.
std::expected<void, std::string> mark_chat_read(const std::filesystem::path& db);
std::expected<int64_t, std::string> get_unread_count(const std::filesystem::path& db);
// Stores the trimmed line as the OC's (never unread) and returns it.  A line
// typed for `oc_id` is refused once she is no longer the active OC.
std::expected<ChatMessage, std::string> send_chat_as_oc(const std::filesystem::path& db, std::string_view message,
                                                        const std::optional<std::string>& oc_id);
std::expected<void, std::string> clear_chat_history_cmd(const std::filesystem::path& db);

}  // namespace mirelo
