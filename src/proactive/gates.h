// What the proactive quips and the life shares both ask before an OC writes
// first: its count for the day, how long ago it last wrote first, the crisis
// flag, and the clock's chance draw.  Reads that fail take the harmless value
// each function names; nothing here writes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/time.h"

namespace mirelo {

// Per-OC settings of the proactive messages (under oc_meta_key).
inline constexpr std::string_view kProactiveDateKey = "proactive_date";                // local "%Y-%m-%d"
inline constexpr std::string_view kProactiveCountTodayKey = "proactive_count_today";  // decimal
inline constexpr std::string_view kProactiveLastAtKey = "proactive_last_at";          // UTC, quips and life shares
inline constexpr std::string_view kLifeLastActivityKey = "life_last_activity";
inline constexpr std::string_view kLifeDateKey = "life_date";                         // local "%Y-%m-%d"
inline constexpr std::string_view kLifeCountTodayKey = "life_count_today";            // decimal

// The count stored under `count_key` while `date_key` holds `today`.  0 for
// another day, a missing or unreadable date or count, and a count that is no
// signed 64-bit decimal.
int64_t count_for_today(const std::filesystem::path& db, std::string_view oc_id, std::string_view date_key,
                        std::string_view count_key, std::string_view today);

// True when the OC's `proactive_last_at` lies fewer than `minutes` whole minutes
// before `utc_now` (a time ahead of it counts too).  A missing, unreadable or
// unparseable value is not recent.
bool wrote_first_within(const std::filesystem::path& db, std::string_view oc_id, int64_t minutes,
                        TimePoint utc_now);

// A present, non-empty `crisis_semantic_flag`; a read failure counts as unset.
bool crisis_flag_set(const std::filesystem::path& db, std::string_view oc_id);

// A draw from the clock: the sub-second nanoseconds of now() modulo `modulus`.
uint32_t clock_draw(uint32_t modulus);

}  // namespace mirelo
