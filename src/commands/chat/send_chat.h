// send_chat: the user sends one chat message to the active OC, which answers
// at once (its first ten messages, the tier "instant", a crisis), with a fixed
// local text (a crisis while AI is off), not at all (AI off), or later through
// its queue batch (tiers "relaxed" and "real").
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "commands/chat/send.h"
#include "commands/queue/settle.h"

namespace mirelo {

inline constexpr std::size_t kMaxMessageChars = 3000;

// `oc_id` is the OC the message was typed for (none: whoever is active); a
// message for an OC that is no longer active is refused before anything is
// stored or counted.  The whole turn is the OC checked at its start, whatever
// switch happens while it waits for the model.
std::expected<SendChatResult, std::string> send_chat(AppHandle app, const std::filesystem::path& db,
                                                     std::string_view scene_tag, std::string_view message,
                                                     const std::optional<std::string>& oc_id);

// The immediate reply of `oc_id`: stores the message, asks the reply core and
// stores its bubbles (or a local reply), marks them read, starts the memory
// extraction and the picture job.  The message stays stored whatever fails
// after it.  An OC deleted meanwhile gets nothing more: the answer is
// kOcGoneError.
std::expected<SendChatResult, std::string> send_chat_impl(Runtime& runtime, const std::filesystem::path& db,
                                                          std::string_view oc_id, std::string_view scene_tag,
                                                          std::string_view message);

}  // namespace mirelo
