// The small rules of an offline run: which schedule slots the time away covered
// and how they read to the model, whether the run may share events and post
// moments, which NPCs like an OC moment, and how the events shift the OC's
// emotional scores.  All pure but apply_offline_vat.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "db/npc.h"
#include "deepseek/parsers/offline_life_reply.h"
#include "schedule/daily_schedule.h"

namespace mirelo {

class Connection;

// The slots whose start lies between close and now ("HH:MM", local), across
// midnight when close is later than now (then the morning slots come first, in
// key order); without one, the slot in force at close.
std::vector<ScheduleSlot> offline_window_slots(std::string_view schedule, std::string_view close_hm,
                                               std::string_view now_hm);

// "07:00在家做早饭，23:00-07:00在卧室做睡觉"; "" for no slot.
std::string join_slot_activities(std::span<const ScheduleSlot> slots);

// False within 24 hours of the last shared batch; otherwise the draw decides
// (draw mod 100 < percent).
bool offline_share_allowed(std::optional<TimePoint> last_share, TimePoint now, uint64_t draw, uint64_t percent);

// False within 16 hours of the OC's last own moment; otherwise 60 in 100 by
// the seed.
bool offline_moment_allowed(std::optional<TimePoint> last_moment, TimePoint now, uint64_t seed);

// An NPC's chance to like an OC moment, per mille: 10 % plus 0.4 % per point of
// affinity, within 5 % … 60 %.
uint64_t moment_like_per_mille(int32_t affinity);

// The names of at most five NPCs who like an OC moment: each likes with a
// chance that grows with its affinity (5 % to 60 %), drawn from the seed and
// its position; the most affectionate first.
std::vector<std::string> pick_moment_likers(std::span<const NpcProfileView> npcs, uint64_t seed);

struct VatDeltas {
  float v = 0;
  float a = 0;
  float t = 0;

  bool operator==(const VatDeltas&) const = default;
};

// The summed shift of the events (by type; a hidden event weighs on arousal and
// attachment whatever its type), each sum within -12 … +12.
VatDeltas offline_vat_deltas(std::span<const OfflineEventV2> events);

// Moves the OC's stored scores by the events' deltas (within 0 … 100) and
// reclassifies its mood, in one IMMEDIATE transaction.  Nothing is written for
// a zero shift or an OC without an emotion row; a failed write is logged.
void apply_offline_vat(const std::filesystem::path& db, std::string_view oc_id, std::span<const OfflineEventV2> events);
// The same inside an IMMEDIATE transaction the caller holds on `conn`.
void apply_offline_vat(Connection& conn, std::string_view oc_id, std::span<const OfflineEventV2> events);

}  // namespace mirelo
