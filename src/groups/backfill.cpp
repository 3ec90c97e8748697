#include "groups/backfill.h"

#include <algorithm>
#include <deque>
#include <utility>

#include "backfill/awake_windows.h"
#include "base/log.h"
#include "commands/chat/shaping.h"
#include "db/connection.h"
#include "db/groups.h"
#include "db/meta.h"
#include "db/oc_registry.h"
#include "db/persona.h"
#include "deepseek/client.h"
#include "group_memory/extraction.h"
#include "groups/member_call.h"
#include "groups/scheduler.h"
#include "groups/selection.h"

namespace mirelo {

namespace {

#include "groups/groups_texts.inc"

// A reply that may draw answers: its author, how deep in the exchange it is
// (0 for the opening) and the last part of it that was kept.
struct BackfillTrigger {
  std::string oc_id;
  uint32_t depth = 0;
  std::string content;
};

constexpr uint32_t kBackfillMaxDepth = 2;
constexpr std::string_view kBackfillTag = "group_scheduler";

// The conversation so far, laying one message per remaining time.
struct Conversation {
  const std::vector<TimePoint>& times;
  std::vector<BackfillGroupMessage> messages;

  bool times_left() const { return messages.size() < times.size(); }
  TimePoint next_time() const { return times[messages.size()]; }

  // The reply's parts while times remain; the last part kept, if any.
  std::optional<std::string> keep(std::string_view oc_id, std::string_view reply) {
    std::optional<std::string> last;
    for (std::string& part : split_reply_segments(reply)) {
      if (!times_left()) break;
      messages.push_back({format_utc(next_time(), kDateTimeFmt), std::string(oc_id), part});
      last = std::move(part);
    }
    return last;
  }
};

// The window starts at the group's newest message, or at its creation when it
// has none.
std::optional<TimePoint> backfill_window_start(const std::filesystem::path& db, const Group& group) {
  auto last = last_group_message_time(db, group.group_id);
  const std::string stamp = last && *last && !(*last)->empty() ? **last : group.created_at;
  return parse_utc(stamp, kDateTimeFmt);
}

// The rows stored: all of them, or none when the group got a message since
// `max_id`; a failing insert takes the rows before it back with it.  The write
// lock comes first, so a group dissolved meanwhile is seen as gone ("Query
// returned no rows"), and a member deleted meanwhile loses her lines (one log
// line for her).  `authors` gets the authors of the lines kept, each once.
std::expected<int64_t, std::string> store_conversation(const std::filesystem::path& db, std::string_view group_id,
                                                       std::vector<BackfillGroupMessage> messages, int64_t max_id,
                                                       std::vector<std::string>& authors) {
  return write_transaction(db, [&](Connection& tx) -> std::expected<int64_t, std::string> {
    std::vector<std::string> gone;
    for (const BackfillGroupMessage& m : messages) {
      if (std::ranges::find(authors, m.oc_id) != authors.end() || std::ranges::find(gone, m.oc_id) != gone.end())
        continue;
      auto live = require_oc(tx, m.oc_id);
      if (ends_for_gone_oc(live, kBackfillTag, m.oc_id)) {
        gone.push_back(m.oc_id);
        continue;
      }
      if (!live) return std::unexpected(std::move(live.error()));
      authors.push_back(m.oc_id);
    }
    std::erase_if(messages,
                  [&](const BackfillGroupMessage& m) { return std::ranges::find(gone, m.oc_id) != gone.end(); });
    if (messages.empty()) return 0;
    return insert_backfill_messages_guarded(tx, group_id, std::move(messages), max_id);
  });
}

}  // namespace

void group_startup_catchup(AppHandle app, const std::filesystem::path& db) {
  if (!ensure_ai_enabled(db)) return;
  auto groups = query_groups(db);
  if (!groups) {
    log_error("group_scheduler", kStartupGroupListFailedLine, groups.error());
    return;
  }
  for (const Group& group : *groups) backfill_group(app, db, group.group_id);
}

std::optional<std::string> member_schedule_for_backfill(const std::filesystem::path& db, std::string_view oc_id) {
  auto persona = load_persona(db, oc_id);
  if (!persona || !*persona) return std::nullopt;
  return std::move((*persona)->daily_schedule);
}

void backfill_group(AppHandle app, const std::filesystem::path& db, std::string_view group_id) {
  auto loaded = load_group(db, group_id);
  if (!loaded || !*loaded) return;
  const Group& group = **loaded;

  const std::string key = group_backfill_key(group.group_id, local_date_string());
  const int64_t runs = read_meta_int_or_zero(db, key);
  if (runs >= kBackfillRunsPerDay) return;

  auto members = list_group_oc_members(db, group.group_id);
  if (!members || members->size() < 2) return;
  std::vector<std::string> schedules;
  for (const std::string& oc : *members) {
    if (auto schedule = member_schedule_for_backfill(db, oc)) schedules.push_back(std::move(*schedule));
  }
  if (schedules.size() < 2) return;

  const std::optional<TimePoint> start = backfill_window_start(db, group);
  if (!start) return;
  const TimePoint end = now();
  if (*start >= end) return;
  const std::vector<TimeWindow> windows = group_awake_windows(schedules, *start, end);
  if (windows.empty()) return;
  const uint64_t seed = hash_datetime_seed(*start) ^ static_cast<uint64_t>(group.group_id.size());
  const std::vector<TimePoint> times = pick_catchup_times(windows, kBackfillMaxMessages, seed);
  if (times.empty()) return;

  // -1 matches no group, so a failed read stores nothing.
  const int64_t max_id = max_group_message_id(db, group.group_id).value_or(-1);
  std::vector<BackfillGroupMessage> messages = generate_backfill_conversation(db, group, times);
  if (messages.empty()) return;
  std::vector<std::string> authors;
  auto stored = store_conversation(db, group.group_id, std::move(messages), max_id, authors);
  if (ends_for_gone_group(stored, kBackfillTag, group.group_id) || stored.value_or(0) == 0) return;
  auto counted = write_while_group_exists(
      db, group.group_id, [&](Connection& c) { return set_meta_on_conn(c, key, std::to_string(runs + 1)); });
  if (ends_for_gone_group(counted, kBackfillTag, group.group_id)) return;

  // The members who spoke have seen the group up to its newest message.
  if (auto newest = list_group_messages_window(db, group.group_id, std::nullopt, 1); newest && !newest->empty()) {
    for (const std::string& oc : authors) {
      auto bumped = bump_group_oc_seen(db, group.group_id, oc, newest->back().id);
      if (ends_for_gone_group(bumped, kBackfillTag, group.group_id)) return;
      (void)ends_for_gone_oc(bumped, kBackfillTag, oc);  // deleted since: she gets no mark
    }
  }
  emit_group_activity(app, db, group.group_id, "backfill", authors);
  trigger_group_extraction(app.runtime, db, group, authors);
}

std::vector<BackfillGroupMessage> generate_backfill_conversation(const std::filesystem::path& db, const Group& group,
                                                                 const std::vector<TimePoint>& times) {
  if (times.empty()) return {};
  const TimePoint t0 = times.front();
  const std::vector<std::string> awake = list_awake_members(db, group.group_id, local_wall(t0));
  if (awake.size() < 2) return {};
  const std::optional<std::string> starter = pick_topic_starter(db, awake, hash_datetime_seed(t0));
  if (!starter) return {};

  Conversation talk{times, {}};
  const MemberReplyOutcome opening =
      call_group_member(db, group, *starter, talk.messages, local_wall(t0), kTopicStartInstruction, RequestKind::Life);
  if (opening.kind != MemberReplyKind::Reply) return {};
  std::deque<BackfillTrigger> queue;
  if (auto last = talk.keep(*starter, opening.reply)) queue.push_back({*starter, 0, std::move(*last)});

  while (!queue.empty() && talk.times_left()) {
    BackfillTrigger trigger = std::move(queue.front());
    queue.pop_front();
    if (trigger.depth >= kBackfillMaxDepth) continue;
    const TimePoint t = talk.next_time();
    auto candidates =
        build_speaker_candidates(db, group, kOcMember, trigger.oc_id, trigger.content, local_wall(t));
    if (candidates.empty()) continue;
    for (const std::string& speaker : pick_speakers(candidates, hash_datetime_seed(t))) {
      if (!talk.times_left()) break;
      const MemberReplyOutcome outcome = call_group_member(db, group, speaker, talk.messages,
                                                           local_wall(talk.next_time()), std::nullopt, RequestKind::Life);
      if (outcome.kind != MemberReplyKind::Reply) continue;
      if (auto last = talk.keep(speaker, outcome.reply)) queue.push_back({speaker, trigger.depth + 1, std::move(*last)});
    }
  }
  return std::move(talk.messages);
}

}  // namespace mirelo
