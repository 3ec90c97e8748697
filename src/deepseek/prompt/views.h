// Blocks of the OC system prompt built from one kind of stored data each: how the
// OC sees the people it is linked to in its world's relationship graph (and how
// they see it), its past from the history documents, and today's and tomorrow's
// calendar entries of the OC and of the user.  Each gives its text, ending in a
// line break, or nothing; a failed read means nothing and is not logged.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/oc_events.h"

namespace mirelo {

// At most four labelled edges in each direction, oldest first.
std::optional<std::string> build_relgraph_view_block(const std::filesystem::path& db, std::string_view oc_id);

// Up to six numbered documents with a summary, the block cut at 399 characters.
std::optional<std::string> build_oc_history_block(const std::filesystem::path& db, std::string_view oc_id);

// The first five entries, each read as today's or tomorrow's ("%Y-%m-%d" today).
std::optional<std::string> build_oc_schedule_block(const std::vector<CalendarEvent>& events, std::string_view today);
std::optional<std::string> build_user_schedule_block(const std::vector<CalendarEvent>& events, std::string_view today);

}  // namespace mirelo
