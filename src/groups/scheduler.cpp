/*
 * Lets groups talk on their own while the program runs. A rate-limited step visits each group,
 * records who is awake and rolls for a new topic; a member who went from asleep to awake may catch
 * up, and a passed roll lets one awake member open a topic. Model calls run in spawned tasks, so
 * the step does not wait for them, and each task loads its group again. Sleep records, seen marks
 * and daily counts live in meta keys, which link one step to the next. The seed, awake-list and
 * starter helpers also serve the back-filled conversations.
 */
#include "groups/scheduler.h"

#include <algorithm>
#include <atomic>

#include <fmt/core.h>

#include "base/hash.h"
#include "base/log.h"
#include "commands/chat/shaping.h"
#include "db/groups.h"
#include "db/meta.h"
#include "db/oc_registry.h"
#include "db/persona.h"
#include "group_memory/extraction.h"
#include "groups/member_call.h"
#include "groups/selection.h"
#include "groups/turn.h"

namespace mirelo {

namespace {

#include "groups/groups_texts.inc"

// Shared by the opening and the answers to it: an opening stored as three parts leaves one message
// for the others.
constexpr int64_t kTopicBudget = 4;
constexpr uint64_t kTopicChancePercent = 15;
constexpr std::string_view kAwake = "awake";
constexpr std::string_view kAsleep = "asleep";

// Atomic, so the period can be set from another thread while a step reads it. A new value counts
// from the next step.
std::atomic<int64_t> g_period_seconds{kGroupSchedulerPeriod.count()};

// Just the stored text "false" switches the AI off; a missing key or a failed read leaves it on.
bool ai_switched_off(const std::filesystem::path& db) {
  auto value = get_meta(db, "ai_enabled");
  return value && *value && **value == "false";
}

// A member that just woke up catches up when it has not today and the group
// holds messages it has not seen.
void wakeup_check(AppHandle app, const std::filesystem::path& db, std::string_view group_id, std::string_view oc_id,
                  std::string_view date) {
  // The date is part of the key, so the count starts again from zero each day without a reset.
  const std::string key = group_catchup_key(group_id, oc_id, date);
  const int64_t count = read_meta_int_or_zero(db, key);
  if (count > 0) return;
  const int64_t seen = read_meta_int_or_zero(db, group_oc_seen_key(group_id, oc_id));
  auto newest = list_group_messages_window(db, group_id, std::nullopt, 1);
  // An empty group or a failed read gives 0, which no positive mark falls below, so nothing
  // starts. With 12 seen, a newest id of 15 starts a catch-up and 12 does not.
  const int64_t newest_id = newest && !newest->empty() ? newest->back().id : 0;
  if (newest_id <= seen) return;
  // The task outlives this call, so it takes its own strings in place of the views. The count goes
  // along because run_wakeup_catchup writes it back plus one.
  app.runtime.spawn([app, db, group = std::string(group_id), oc = std::string(oc_id), count, key] {
    run_wakeup_catchup(app, db, group, oc, count, key);
  });
}

void track_members(AppHandle app, const std::filesystem::path& db, const Group& group) {
  auto members = list_group_oc_members(db, group.group_id);
  if (!members) return;
  // The clock is read once, so the hour and the date agree for all members even when the loop
  // crosses midnight.
  const TimePoint wall = now_local_wall();
  const std::string hh_mm = format_utc(wall, kHourMinFmt);
  const std::string date = format_utc(wall, kDateFmt);
  for (const std::string& oc : *members) {
    auto persona = load_persona(db, oc);
    if (!persona || !*persona) continue;
    const std::string_view current = is_asleep_at(**persona, hh_mm) ? kAsleep : kAwake;
    const std::string key = group_oc_awake_key(group.group_id, oc);
    auto record = get_meta(db, key);
    // A failed read looks like a member not recorded yet. Her state is then written, but no
    // wake-up follows, since that needs a recorded asleep.
    const std::optional<std::string> recorded = record ? std::move(*record) : std::nullopt;
    if (recorded == current) continue;
    // Recorded before the wake-up check, so the next step finds the state unchanged and does not
    // start the same catch-up again.
    auto written = write_while_group_and_oc_exist(db, group.group_id, oc,
                                                  [&](Connection& c) { return set_meta_on_conn(c, key, current); });
    // A dissolved group ends the whole loop, while a deleted OC costs just her own turn in it.
    if (ends_for_gone_group(written, "group_scheduler", group.group_id)) return;
    if (ends_for_gone_oc(written, "group_scheduler", oc)) continue;
    if (recorded == kAsleep && current == kAwake) wakeup_check(app, db, group.group_id, oc, date);
  }
}

void roll_topic(AppHandle app, const std::filesystem::path& db, const Group& group, std::string_view run_date,
                uint64_t tick) {
  // The roll needs no database, so it comes before the member and persona reads that most steps
  // can then skip.
  if (!topic_roll_passes(run_date, group.group_id, tick)) return;
  const TimePoint wall = now_local_wall();
  const std::vector<std::string> awake = list_awake_members(db, group.group_id, wall);
  // A topic needs at least one other member awake to answer it.
  if (awake.size() < 2) return;
  auto starter = pick_topic_starter(db, awake, hash_datetime_seed(wall) ^ tick);
  if (!starter) return;
  app.runtime.spawn([app, db, group = group.group_id, starter = std::move(*starter)] {
    run_topic_starter(app, db, group, starter);
  });
}

}  // namespace

void set_group_scheduler_period(std::chrono::seconds period) { g_period_seconds.store(period.count()); }

// The same date, group and tick give the same answer. The remainder runs from 0 to 99 and 0 to 14
// pass, so 14 starts a topic and 15 does not.
bool topic_roll_passes(std::string_view date, std::string_view group_id, uint64_t tick) {
  return siphash13(HashInput{}.text(date).text(group_id).u64(tick).bytes) % 100 < kTopicChancePercent;
}

uint64_t hash_datetime_seed(TimePoint t) {
  const auto day = std::chrono::floor<std::chrono::days>(t);
  const auto in_day = t - day;
  const auto seconds = std::chrono::floor<std::chrono::seconds>(in_day);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(in_day - seconds);
  return siphash13(HashInput{}
                       .u32(static_cast<uint32_t>(day.time_since_epoch().count()))
                       .u32(static_cast<uint32_t>(seconds.count()))
                       .u32(static_cast<uint32_t>(nanos.count()))
                       .bytes);
}

void run_group_scheduler_step(AppHandle app, const std::filesystem::path& db, GroupSchedulerState& state,
                              SteadyTime now) {
  // The cadence first: a tick at rest reads nothing.
  if (now - state.last_run < std::chrono::seconds(g_period_seconds.load())) return;
  // Returns before last_run is set, so the first step after the AI is switched on again need not
  // wait out another period.
  if (ai_switched_off(db)) return;
  // Set before the groups are read, so a failed read also waits a full period before the next try.
  // The new tick number gives each group a fresh topic roll on the same date.
  state.last_run = now;
  const uint64_t tick = ++state.tick_count;

  auto groups = query_groups(db);
  if (!groups) {
    log_error("group_scheduler", kGroupListFailedLine, groups.error());
    return;
  }
  const std::string run_date = local_date_string();
  for (const Group& group : *groups) {
    track_members(app, db, group);
    roll_topic(app, db, group, run_date, tick);
  }
}

// The time must be local. Members without a loadable persona count as not awake, and a failed
// member list gives an empty result, which callers treat as too few to talk.
std::vector<std::string> list_awake_members(const std::filesystem::path& db, std::string_view group_id,
                                            TimePoint now_wall) {
  const std::string hh_mm = format_utc(now_wall, kHourMinFmt);
  std::vector<std::string> awake;
  auto members = list_group_oc_members(db, group_id);
  if (!members) return awake;
  for (std::string& oc : *members) {
    auto persona = load_persona(db, oc);
    if (persona && *persona && !is_asleep_at(**persona, hh_mm)) awake.push_back(std::move(oc));
  }
  return awake;
}

std::optional<std::string> pick_topic_starter(const std::filesystem::path& db, const std::vector<std::string>& oc_ids,
                                              uint64_t seed) {
  std::optional<std::string> best;
  double best_score = 0;
  for (const std::string& oc : oc_ids) {
    auto persona = load_persona(db, oc);
    if (!persona || !*persona) continue;
    SpeakerCandidate c;
    c.oc_id = oc;
    c.core_personality = (*persona)->core_personality;
    c.speaking_style = (*persona)->speaking_style;
    const double score = talkativeness_score(c, seed);
    // The first usable persona is taken whatever its score. After that a strictly higher score is
    // needed, so on a tie the earlier OC in the list stays. Without a usable persona the result is
    // none.
    if (!best || score > best_score) {
      best = oc;
      best_score = score;
    }
  }
  return best;
}

void run_topic_starter(AppHandle app, const std::filesystem::path& db, std::string_view group_id,
                       std::string_view starter) {
  auto group = load_group(db, group_id);
  if (!group || !*group) return;
  const Group& g = **group;
  // Checked before the model call, so a reached cap costs no request.
  if (daily_cap_reached(db)) return;

  ReplyLoop loop;
  loop.now_wall = now_local_wall();
  loop.budget = kTopicBudget;
  MemberReplyOutcome opening =
      call_group_member(db, g, starter, {}, loop.now_wall, kTopicStartInstruction, RequestKind::Life);
  if (opening.kind != MemberReplyKind::Reply) return;
  const StoredParts stored =
      store_reply_parts(db, g.group_id, starter, split_reply_segments(opening.reply),
                        {&loop.budget, true, true, "group_orchestrator", kTopicStoreFailedLine});
  // With nothing stored there is nothing to answer, extract or announce.
  if (stored.group_gone || stored.oc_gone || stored.ids.empty()) return;

  // The extraction and the activity event below take their OCs from this list, so the starter has
  // to be in it even when nobody answers.
  loop.spoken.push_back(std::string(starter));
  // When the opening was cut short or used up the budget, the answers are skipped, but the opening
  // is still extracted and announced.
  if (!stored.cut_short && loop.budget != int64_t{0}) {
    // The budget is shared: the others may add what the opening left of it.
    loop.first_call_made = true;
    loop.all_calls_life = true;
    // The answers are drawn by the full opening text, tied to the id of its last stored part. The
    // text is moved out here, so opening.reply must not be read afterwards.
    loop.queue.push_back({std::string(kOcMember), std::string(starter), std::move(opening.reply), stored.ids.back(), 0});
    orchestrate_group_replies(db, g, loop);
    if (loop.group_gone) return;
  }
  trigger_group_extraction(app.runtime, db, g, loop.spoken);
  emit_group_activity(app, db, g.group_id, "live", loop.spoken);
}

void run_wakeup_catchup(AppHandle app, const std::filesystem::path& db, std::string_view group_id,
                        std::string_view oc_id, int64_t count, std::string_view key) {
  auto group = load_group(db, group_id);
  if (!group || !*group) return;
  if (daily_cap_reached(db)) return;
  MemberReplyOutcome reply =
      call_group_member(db, **group, oc_id, {}, now_local_wall(), kWakeupInstruction, RequestKind::Life);
  // A failed or skipped reply leaves the day's count alone, so another change from asleep to awake
  // on the same day can try again.
  if (reply.kind != MemberReplyKind::Reply) return;
  // No cap between the parts: a catch-up that began below the cap finishes.
  const StoredParts stored = store_reply_parts(db, group_id, oc_id, split_reply_segments(reply.reply),
                                               {nullptr, false, true, "group_scheduler", kWakeupStoreFailedLine});
  if (stored.group_gone || stored.oc_gone || stored.ids.empty()) return;
  // Counted after the parts are stored. The count goes from 0 to 1, and from then on wakeup_check
  // turns this OC away for the rest of that date.
  auto counted = write_while_group_and_oc_exist(
      db, group_id, oc_id, [&](Connection& c) { return set_meta_on_conn(c, key, std::to_string(count + 1)); });
  if (ends_for_gone_group(counted, "group_scheduler", group_id) || ends_for_gone_oc(counted, "group_scheduler", oc_id))
    return;
  trigger_group_extraction(app.runtime, db, **group, {std::string(oc_id)});
}

// Names each OC once, in order of first appearance: A, B, A becomes A, B. Repeats are found by id,
// so two OCs who share a name are both listed. An OC without a loadable persona appears under her
// id, and an empty list sends no event.
void emit_group_activity(AppHandle app, const std::filesystem::path& db, std::string_view group_id,
                         std::string_view kind, const std::vector<std::string>& oc_ids) {
  std::vector<std::string> seen;
  Json names = Json::array();
  for (const std::string& oc : oc_ids) {
    if (std::ranges::find(seen, oc) != seen.end()) continue;
    seen.push_back(oc);
    auto persona = load_persona(db, oc);
    names.push_back(persona && *persona ? (*persona)->oc_name : oc);
  }
  if (names.empty()) return;
  app.events.emit("group-activity", Json{{"group_id", std::string(group_id)}, {"kind", std::string(kind)}, {"oc_names", std::move(names)}},
                  EventTarget::all());
}

}  // namespace mirelo
