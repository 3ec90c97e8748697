// The reply delay of the "real" tier: an OC that its daily schedule shows free
// answers one to eight minutes later; one that is busy or asleep answers when
// the current slot ends; never more than four hours later.  Pure functions of
// their inputs: no database, no state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/time.h"

namespace mirelo {

inline constexpr std::string_view kReplyDelayTierKey = "reply_delay_tier";

// The due time (a local wall time) of a reply for the OC with the daily
// schedule `schedule` (JSON text; "{}" when none), asked at the local wall time
// `local_now`; `seed` is the Unix time in whole seconds.  Never fails.
TimePoint reply_delay_model(std::string_view schedule, TimePoint local_now, uint64_t seed);

// True when the text says the OC is sleeping: some "睡" without a negation in
// the three characters before it and without "不" right after it.
bool mentions_sleeping(std::string_view text);

// "H:MM" or "HH:MM" (Unicode white space around it allowed, hour 0-23, minute
// 00-59) as "HH:MM"; anything else is none.
std::optional<std::string> normalize_hhmm(std::string_view text);

}  // namespace mirelo
