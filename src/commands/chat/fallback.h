// Local replies: what the OC says when the model cannot be used.  The crisis
// text when the user may be in danger, else one of the OC's own quips for the
// scene and mood, else a fixed word that fits the mood.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/async.h"
#include "commands/chat/send.h"
#include "db/connection.h"

namespace mirelo {

// The coarse mood of the OC's stored emotion ("neutral" without one).
std::string current_quip_mood(const std::filesystem::path& db, std::string_view oc_id);

// The text of a local reply; a quip only when it is usable (not blank once
// white space and "|" are trimmed away, no AI phrase, no listed term).
std::string compose_fallback_text(const std::filesystem::path& db, std::string_view oc_id, std::string_view scene_tag,
                                  std::string_view coarse_mood, bool crisis);

// The immediate path's local reply: stored at once (used_fallback 1), marked
// read when asked (in the row's transaction), remembered by a memory
// extraction.  Fails only when the row cannot be stored; kOcGoneError (nothing
// stored, no extraction) once the OC is deleted.
std::expected<SendChatResult, std::string> apply_local_fallback(Runtime& runtime, const std::filesystem::path& db,
                                                                std::string_view oc_id, std::string_view scene_tag,
                                                                std::string_view user_text, std::string_view reason,
                                                                bool mark_read, bool crisis);

// Inside the caller's transaction: moves the OC's read marker to its newest
// row; errors are dropped.
void mark_chat_read_up_to_newest(Connection& conn, std::string_view oc_id);

}  // namespace mirelo
