/*
 * Makes the small decisions of an offline run from values handed in: times, draws and seeds are
 * arguments, so the same input gives the same answer. The emotional shift is the one part that
 * touches the database. Both apply_offline_vat overloads sum the events with offline_vat_deltas
 * and leave the stored row to shift_scores; they differ in who holds the transaction.
 */
#include "commands/offline/window_gates.h"

#include <algorithm>

#include <fmt/core.h>

#include "base/hash.h"
#include "base/log.h"
#include "db/connection.h"
#include "db/emotion.h"
#include "emotion_vat.h"

namespace mirelo {

namespace {

#include "commands/offline/texts.inc"

using std::chrono::seconds;

// Drops the fraction, and is negative when `to` lies before `from`; a last time in the future
// therefore still counts as recent in the gates below.
int64_t whole_seconds(TimePoint from, TimePoint to) { return std::chrono::duration_cast<seconds>(to - from).count(); }

// Reads the scores and writes the shifted ones on a connection that holds the
// write lock: the watcher's emotion step writes the same row.
std::expected<void, std::string> shift_scores(Connection& conn, std::string_view oc_id, const VatDeltas& d) {
  auto row = load_emotion_state(conn, oc_id);
  if (!row) return std::unexpected(row.error());
  if (!*row) return {};
  const float v = std::clamp((*row)->v + d.v, 0.0f, 100.0f);
  const float a = std::clamp((*row)->a + d.a, 0.0f, 100.0f);
  const float t = std::clamp((*row)->t + d.t, 0.0f, 100.0f);
  // The mood held so far goes into the classification, so the result depends on it as well as on
  // the new scores.
  const std::string mood = classify_mood_sticky(v, a, t, (*row)->current_mood).mood;
  return insert_emotion_state(conn, oc_id, mood, v, a, t);
}

}  // namespace

std::vector<ScheduleSlot> offline_window_slots(std::string_view schedule, std::string_view close_hm,
                                               std::string_view now_hm) {
  auto entries = parse_daily_schedule(schedule);
  if (!entries || entries->empty()) return {};
  std::vector<ScheduleSlot> slots;
  for (const auto& [key, entry] : *entries) {  // byte order
    if (!is_slot_start_key(key)) continue;
    // Plain text comparison works because "HH:MM" sorts like the time itself. With close 23:00 and
    // now 07:00, the key 23:30 passes the first test, 06:00 the second, and 12:00 neither.
    const bool inside = close_hm <= now_hm ? (close_hm <= key && key <= now_hm) : (key >= close_hm || key <= now_hm);
    if (inside) slots.push_back({key, entry.location, entry.activity, entry.end_time, entry.pin_id});
  }
  if (slots.empty()) {
    if (auto at_close = current_schedule_slot(schedule, close_hm)) slots.push_back(std::move(*at_close));
  }
  return slots;
}

std::string join_slot_activities(std::span<const ScheduleSlot> slots) {
  std::string out;
  for (const ScheduleSlot& slot : slots) {
    if (!out.empty()) out += kSlotSeparator;
    const std::string time =
        slot.end_time ? fmt::format(fmt::runtime(kSlotTimeRange), slot.start, *slot.end_time) : slot.start;
    out += fmt::format(fmt::runtime(kSlotTemplate), time, slot.location, slot.activity);
  }
  return out;
}

bool offline_share_allowed(std::optional<TimePoint> last_share, TimePoint now, uint64_t draw, uint64_t percent) {
  if (last_share && whole_seconds(*last_share, now) < 86400) return false;
  // A percent of 0 refuses every draw and 100 or more accepts every one.
  return draw % 100 < percent;
}

bool offline_moment_allowed(std::optional<TimePoint> last_moment, TimePoint now, uint64_t seed) {
  if (last_moment && whole_seconds(*last_moment, now) < 57600) return false;
  return seed % 100 < 60;
}

uint64_t moment_like_per_mille(int32_t affinity) {
  // Affinity 0 gives 100. From -13 down the floor holds at 50, and from 125 up the cap holds at
  // 600.
  const float chance = std::clamp(0.1f + 0.004f * static_cast<float>(affinity), 0.05f, 0.6f);
  return static_cast<uint64_t>(chance * 1000.0f);
}

std::vector<std::string> pick_moment_likers(std::span<const NpcProfileView> npcs, uint64_t seed) {
  std::vector<const NpcProfileView*> liking;
  for (size_t i = 0; i < npcs.size(); ++i) {
    // Each position gets its own draw from the one seed, so reordering the NPCs can change who
    // likes the moment.
    if (splitmix64_mix(seed + i * kSplitmix64Gamma) % 1000 < moment_like_per_mille(npcs[i].affinity))
      liking.push_back(&npcs[i]);
  }
  // Equal affinities keep their input order. Sorting before the cut to five is what makes the cut
  // drop the least affectionate.
  std::stable_sort(liking.begin(), liking.end(),
                   [](const NpcProfileView* a, const NpcProfileView* b) { return a->affinity > b->affinity; });
  std::vector<std::string> names;
  for (size_t i = 0; i < liking.size() && i < 5; ++i) names.push_back(liking[i]->npc_name);
  return names;
}

VatDeltas offline_vat_deltas(std::span<const OfflineEventV2> events) {
  VatDeltas sum;
  for (const OfflineEventV2& e : events) {
    VatDeltas d;
    const std::string type = e.event_type.value_or("");
    if (e.hidden) {
      d = {0, 1, 2};
    } else if (type == "favor" || type == "gift") {
      d = {4, 1, 2};
    } else if (type == "conflict") {
      d = {-5, 4, 0};
    } else if (type == "gossip") {
      d = {0, 3, 0};
    } else if (type == "encounter") {
      d = {1, 2, 0};
    }
    sum.v += d.v;
    sum.a += d.a;
    sum.t += d.t;
  }
  // Clamped after summing, so opposite events still offset each other: four gifts and a conflict
  // give v = 16 - 5 = 11, where clamping on the way would give 7.
  return {std::clamp(sum.v, -12.0f, 12.0f), std::clamp(sum.a, -12.0f, 12.0f), std::clamp(sum.t, -12.0f, 12.0f)};
}

void apply_offline_vat(const std::filesystem::path& db, std::string_view oc_id,
                       std::span<const OfflineEventV2> events) {
  const VatDeltas d = offline_vat_deltas(events);
  if (d == VatDeltas{}) return;
  auto written = write_transaction(db, [&](Connection& conn) { return shift_scores(conn, oc_id, d); });
  if (!written) log_error("offline_events", "{}", fmt::format(fmt::runtime(kVatFailedLine), written.error()));
}

void apply_offline_vat(Connection& conn, std::string_view oc_id, std::span<const OfflineEventV2> events) {
  const VatDeltas d = offline_vat_deltas(events);
  if (d == VatDeltas{}) return;
  // A failure is logged and not passed on, so the caller learns nothing of it and carries on with
  // its own transaction.
  auto written = shift_scores(conn, oc_id, d);
  if (!written) log_error("offline_events", "{}", fmt::format(fmt::runtime(kVatFailedLine), written.error()));
}

}  // namespace mirelo
