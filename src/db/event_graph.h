// The event graph: threads of an OC's own life (event_graph rows) that stay
// open until something resolves or abandons them.  The chat prompt reads the
// open ones of the last seven days; "hidden" ones are on the OC's mind but not
// to be told.  Times are UTC, written by SQLite.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <optional>
#include <string_view>
#include <vector>

#include "deepseek/prompt/life_event.h"

namespace mirelo {

class Connection;

// Inserts one open event and gives its row id; `visibility` ("visible" or
// "hidden") is stored as given.
std::expected<int64_t, std::string> insert_event_graph_event(const std::filesystem::path& db,
                                                             std::string_view oc_id, std::string_view event_text,
                                                             std::optional<int64_t> parent_event_id,
                                                             std::optional<std::string_view> npc_involved,
                                                             std::optional<std::string_view> event_type,
                                                             std::string_view visibility);
std::expected<int64_t, std::string> insert_event_graph_event(Connection& conn, std::string_view oc_id,
                                                             std::string_view event_text,
                                                             std::optional<int64_t> parent_event_id,
                                                             std::optional<std::string_view> npc_involved,
                                                             std::optional<std::string_view> event_type,
                                                             std::string_view visibility);

// The OC's open events of the given visibility created in the last 7 days,
// newest first (ties: higher id first), at most `limit`.
std::expected<std::vector<OpenLifeEvent>, std::string> list_open_visible_events(const std::filesystem::path& db,
                                                                                std::string_view oc_id,
                                                                                int64_t limit);
std::expected<std::vector<OpenLifeEvent>, std::string> list_open_hidden_events(const std::filesystem::path& db,
                                                                               std::string_view oc_id, int64_t limit);

// Sets the status ("resolved", "abandoned") of one of the OC's events; an id of
// another OC changes nothing and is no error.
std::expected<void, std::string> set_event_graph_status(const std::filesystem::path& db, std::string_view oc_id,
                                                        int64_t event_id, std::string_view status);
std::expected<void, std::string> set_event_graph_status(Connection& conn, std::string_view oc_id, int64_t event_id,
                                                        std::string_view status);

// Abandons the OC's events still open seven days after they were made, whatever
// their visibility, and gives how many.
std::expected<int64_t, std::string> abandon_stale_events(const std::filesystem::path& db, std::string_view oc_id);

}  // namespace mirelo
