// The user's own calendar (user_events): one for every OC, kept when OCs are
// switched or deleted.  The entries follow the rules of the OCs' calendars
// (db/oc_events.h); the four command bodies live here with the table code.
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

// Entries from `from` to `to`, both included, in the calendars' order.
std::expected<std::vector<CalendarEvent>, std::string> load_user_events_between(const std::filesystem::path& db,
                                                                                 std::string_view from,
                                                                                 std::string_view to);

// The commands: the new id; the entries; nothing (also for an unknown id); the
// new ids in day order.
std::expected<int64_t, std::string> add_user_event(const std::filesystem::path& db, std::string_view date,
                                                   const std::optional<std::string>& time, std::string_view text);
std::expected<std::vector<CalendarEvent>, std::string> list_user_events(const std::filesystem::path& db,
                                                                         std::string_view from, std::string_view to);
std::expected<void, std::string> delete_user_event(const std::filesystem::path& db, int64_t id);
std::expected<std::vector<int64_t>, std::string> add_user_events_range(const std::filesystem::path& db,
                                                                       std::string_view start, std::string_view end,
                                                                       const std::optional<std::string>& time,
                                                                       std::string_view text);

}  // namespace mirelo
