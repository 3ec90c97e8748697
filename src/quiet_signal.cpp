/*
 * Turns stored timestamps and flags into decisions about when an OC may speak unasked and what its
 * next reply should take into account. Each user message goes through apply_quiet_signal, which
 * writes the session times, the cooldown level and, on a matching phrase, the quiet deadline with
 * its one-time flag. track_chat_session and check_proactive_allowed later read that state back.
 * Nothing is held in memory between calls, so the settings database is the only link between the
 * functions. Session and rest times are shared by all OCs, while quiet and cooldown keys are built
 * per OC.
 */
#include "quiet_signal.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

#include "base/number.h"
#include "base/text.h"
#include "db/meta.h"
#include "db/query.h"

namespace mirelo {

namespace {

#include "quiet_signal_texts.inc"

using std::chrono::seconds;

constexpr int64_t kNewSessionGapSeconds = 1860;
constexpr int64_t kRestReminderMinutes = 120;
constexpr int64_t kRestReminderSpacingSeconds = 3600;
constexpr seconds kQuietPeriod{86400};
constexpr int64_t kCooldownSpanSeconds = 172800;
constexpr ProactiveGate kNormalPace{360, 45, true};
constexpr ProactiveGate kCooldownPace{720, 22, true};

// A stored wall time; missing, unreadable and unparsable all read as absent.
std::optional<TimePoint> read_time(const std::filesystem::path& db, std::string_view key) {
  auto value = get_meta(db, key);
  if (!value || !*value) return std::nullopt;
  return parse_wall(**value, kDateTimeFmt);
}

// The TimePoint already carries local wall time, so the UTC formatter writes its digits without
// shifting the zone a second time.
std::string time_text(TimePoint wall) { return format_utc(wall, kDateTimeFmt); }

// Whole seconds from `from` to `to`, rounded toward zero.
int64_t seconds_between(TimePoint from, TimePoint to) {
  return std::chrono::duration_cast<seconds>(to - from).count();
}

// The start of the chat session that a message at `local_now` belongs to.
TimePoint session_start(const std::filesystem::path& db, TimePoint local_now) {
  auto started = read_time(db, kChatSessionStartedAtKey);
  auto last = read_time(db, kChatLastUserMsgAtKey);
  // The gap is measured from the last message, not from the session's start: after one at
  // 14:00:00, a message at 14:30:59 continues the session and one at 14:31:00 (1860 s) opens a new
  // one.
  if (!last || seconds_between(*last, local_now) >= kNewSessionGapSeconds) return local_now;
  return started.value_or(local_now);
}

// The times of the OC's newest three messages after the user's last one,
// oldest first; none when the query fails.
std::optional<std::vector<TimePoint>> unanswered_times(const std::filesystem::path& db, std::string_view oc_id) {
  auto conn = open_db(db);
  if (!conn) return std::nullopt;
  // With no user message at all, COALESCE gives 0 and every assistant row counts as unanswered.
  auto stmt = prepare_bound(*conn,
                            "SELECT timestamp FROM chat_history\n"
                            "         WHERE user_id = ?1 AND role = 'assistant'\n"
                            "           AND id > COALESCE((SELECT MAX(id) FROM chat_history WHERE user_id = ?1 AND "
                            "role = 'user'), 0)\n"
                            "         ORDER BY id DESC LIMIT 3",
                            oc_id);
  if (!stmt) return std::nullopt;
  std::vector<TimePoint> times;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::nullopt;
    if (!*row) break;
    // A row whose time can't be read is dropped, which leaves fewer than three times and so can't
    // trigger the cooldown.
    if (auto text = read_optional_text(*stmt, 0))
      if (auto t = parse_utc(*text, kDateTimeFmt)) times.push_back(*t);
  }
  std::reverse(times.begin(), times.end());
  return times;
}

}  // namespace

// Removing spaces and marks lets a phrase match even when the user breaks it up with them; an
// entry of kQuietPhrases that itself held such a character could never match.
std::string strip_for_quiet_match(std::string_view text) {
  auto stripped = [](char32_t c) {
    return is_white_space(c) ||
           std::find(std::begin(kQuietStripMarks), std::end(kQuietStripMarks), c) != std::end(kQuietStripMarks);
  };
  std::string out;
  for (std::string_view piece : split_on(text, stripped)) out += piece;
  return out;
}

std::expected<void, std::string> apply_quiet_signal(const std::filesystem::path& db, std::string_view oc_id,
                                                    std::string_view message, TimePoint local_now) {
  // Must be read before kChatLastUserMsgAtKey is overwritten below; afterwards the gap would be
  // zero and no session would ever end.
  const TimePoint start = session_start(db, local_now);
  if (auto r = set_meta(db, kChatSessionStartedAtKey, time_text(start)); !r) return r;
  if (auto r = set_meta(db, kChatLastUserMsgAtKey, time_text(local_now)); !r) return r;
  // Replaces the "2" that check_proactive_allowed stores; levels below 2 mean normal pace.
  if (auto r = set_meta(db, oc_meta_key(oc_id, kProactiveCooldownKey), "1"); !r) return r;

  const std::string stripped = strip_for_quiet_match(message);
  bool wants_quiet = std::any_of(std::begin(kQuietPhrases), std::end(kQuietPhrases),
                                 [&](std::string_view p) { return stripped.find(p) != std::string::npos; });
  // A message without a phrase leaves a running quiet period untouched, while a repeated phrase
  // restarts the full day.
  if (!wants_quiet) return {};
  if (auto r = set_meta(db, oc_meta_key(oc_id, kQuietUntilKey), time_text(local_now + kQuietPeriod)); !r)
    return r;
  return set_meta(db, oc_meta_key(oc_id, kQuietReplyPendingKey), "1");
}

SessionStatus track_chat_session(const std::filesystem::path& db, std::string_view oc_id, TimePoint local_now) {
  SessionStatus s;
  const int64_t minutes = seconds_between(session_start(db, local_now), local_now) / 60;
  // A clock set back can make the minutes negative, which reads as 0 here.
  s.session_minutes = static_cast<uint32_t>(std::clamp<int64_t>(minutes, 0, UINT32_MAX));
  auto reminded = read_time(db, kRestRemindedAtKey);

  const std::string pending_key = oc_meta_key(oc_id, kQuietReplyPendingKey);
  auto pending = get_meta(db, pending_key);
  // Presence alone counts, whatever the stored value.
  if (pending && *pending) {
    (void)delete_meta(db, pending_key);
    s.quiet_reply_pending = true;
  }
  // Minutes are whole, so 119 min 59 s is not yet due. track_chat_session only reads the reminder
  // stamp; until mark_rest_reminded writes it, each further reply in the session reports the
  // reminder as due again.
  s.rest_reminder_due = minutes >= kRestReminderMinutes &&
                        (!reminded || seconds_between(*reminded, local_now) >= kRestReminderSpacingSeconds);
  return s;
}

void mark_rest_reminded(const std::filesystem::path& db, TimePoint local_now) {
  (void)set_meta(db, kRestRemindedAtKey, time_text(local_now));
}

ProactiveGate check_proactive_allowed(const std::filesystem::path& db, std::string_view oc_id, TimePoint local_now) {
  auto enabled_value = get_meta(db, oc_meta_key(oc_id, kProactiveEnabledKey));
  // Only an exact "0" disables; a missing value or failed read leaves the OC enabled.
  const bool enabled = !(enabled_value && *enabled_value && **enabled_value == "0");
  auto quiet_until = read_time(db, oc_meta_key(oc_id, kQuietUntilKey));
  const bool quiet = quiet_until && local_now < *quiet_until;

  const std::string cooldown_key = oc_meta_key(oc_id, kProactiveCooldownKey);
  auto level_text = get_meta(db, cooldown_key);
  std::optional<uint32_t> level = level_text && *level_text ? parse_decimal<uint32_t>(**level_text) : std::nullopt;
  bool cooldown = level && *level >= 2;

  // Three unanswered messages spanning two days: the OC slows down until the
  // user writes again, whether or not it may write now.
  auto times = unanswered_times(db, oc_id);
  // Front is the oldest of the three, so messages on day 1 at 10:00, day 2 at 12:00 and day 3 at
  // 10:00 span exactly 172800 s and start the cooldown.
  if (times && times->size() == 3 && seconds_between(times->front(), times->back()) >= kCooldownSpanSeconds) {
    (void)set_meta(db, cooldown_key, "2");
    cooldown = true;
  }
  // The pace is filled in even when writing is not allowed, so both fields stay meaningful to the
  // caller.
  ProactiveGate gate = cooldown ? kCooldownPace : kNormalPace;
  gate.allowed = enabled && !quiet;
  return gate;
}

}  // namespace mirelo
