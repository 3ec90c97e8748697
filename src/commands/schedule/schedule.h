// Commands of the OCs' calendars (the active OC's unless one is named) and its marks, and the model reading of a
// free-text routine into a daily schedule.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/oc_events.h"

namespace mirelo {

// The adds store the plan for `oc_id` when given (she must exist, active or
// not: a plan typed on her calendar is hers), else for the active OC.
std::expected<int64_t, std::string> add_oc_event(const std::filesystem::path& db, std::string_view date,
                                                 const std::optional<std::string>& time, std::string_view text,
                                                 const std::optional<std::string>& oc_id);
std::expected<std::vector<CalendarEvent>, std::string> list_oc_events(const std::filesystem::path& db,
                                                                       std::string_view from, std::string_view to);
std::expected<void, std::string> delete_oc_event(const std::filesystem::path& db, int64_t id);
std::expected<std::vector<int64_t>, std::string> add_oc_events_range(const std::filesystem::path& db,
                                                                     std::string_view start, std::string_view end,
                                                                     const std::optional<std::string>& time,
                                                                     std::string_view text,
                                                                     const std::optional<std::string>& oc_id);

// The marks of the active OC and the user from `from` to `to`, both included.
std::expected<std::vector<CalendarMark>, std::string> list_calendar_marks(const std::filesystem::path& db,
                                                                          std::string_view from,
                                                                          std::string_view to);

// The model's time slots for the routine in `text`, as compact JSON with sorted
// keys: slots keyed by normalised "HH:MM", end times normalised, slots with an AI
// phrase in their place or activity left out.
std::expected<std::string, std::string> parse_schedule_text(const std::filesystem::path& db, std::string_view text);

}  // namespace mirelo
