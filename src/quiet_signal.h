// Conversational state kept in settings: the user's chat session (global, local
// wall-clock times), the do-not-disturb wish towards each OC, and each OC's
// proactive cooldown; and the gate every feature asks before an OC writes first.
// The functions take the current local wall time (now_local_wall()).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/time.h"

namespace mirelo {

inline constexpr std::string_view kChatSessionStartedAtKey = "chat_session_started_at";
inline constexpr std::string_view kChatLastUserMsgAtKey = "chat_last_user_msg_at";
inline constexpr std::string_view kRestRemindedAtKey = "rest_reminded_at";
inline constexpr std::string_view kQuietUntilKey = "quiet_until";
inline constexpr std::string_view kQuietReplyPendingKey = "quiet_reply_pending";
inline constexpr std::string_view kProactiveCooldownKey = "proactive_cooldown";
inline constexpr std::string_view kProactiveEnabledKey = "proactive_enabled";

struct SessionStatus {
  uint32_t session_minutes = 0;  // length of the current chat session
  bool rest_reminder_due = false;
  bool quiet_reply_pending = false;  // the OC's acknowledgement flag was found (and consumed)
};

// The least idle time before an OC writes first, outside its cooldown.
inline constexpr uint64_t kNormalIdleMinutes = 360;

struct ProactiveGate {
  uint64_t min_idle_minutes = kNormalIdleMinutes;  // 720 in cooldown
  uint64_t share_chance_percent = 45;  // 22 in cooldown
  bool allowed = true;
};

// On every message the user sends: continues or starts the chat session,
// resets the OC's cooldown and recognises do-not-disturb phrases.  Returns the
// first failed write's text (the writes before it stay).
std::expected<void, std::string> apply_quiet_signal(const std::filesystem::path& db, std::string_view oc_id,
                                                    std::string_view message, TimePoint local_now);

// Once per reply: the session's length, whether a rest reminder is due, and
// whether the OC's next reply acknowledges a do-not-disturb wish (the flag is
// consumed).  Never fails.
SessionStatus track_chat_session(const std::filesystem::path& db, std::string_view oc_id, TimePoint local_now);

// Stamps the rest reminder; a failed write is ignored.
void mark_rest_reminded(const std::filesystem::path& db, TimePoint local_now);

// Whether the OC may write first now, and the pace for it.  Records the
// cooldown when the OC's last three unanswered messages span 48 hours or more.
// Never fails.
ProactiveGate check_proactive_allowed(const std::filesystem::path& db, std::string_view oc_id, TimePoint local_now);

// The text without Unicode white space and the marks ! , . ? ！ ， ？ 。
std::string strip_for_quiet_match(std::string_view text);

}  // namespace mirelo
