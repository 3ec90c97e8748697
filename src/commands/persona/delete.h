// Deleting an OC with everything that belongs to it.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/async.h"
#include "base/json_value.h"
#include "platform/events.h"

namespace mirelo {

// The per-OC tables cleared by OC id, in deletion order.
extern const char* const kPerOcTables[20];

// Deletes the OC's rows, keys, registry entry, graph edges, group memberships
// and pin ownership in one transaction, then its world when no OC is left in it
// (with graph, styles, layout and map), then, after the commit, its picture files.
// Returns the new active OC id: none when the OC was not active, "" when no OC
// is left.
std::expected<std::optional<std::string>, std::string> purge_oc(const std::filesystem::path& db,
                                                                std::string_view oc_id);

// purge_oc; when another OC became active, emits emotion-changed and
// active-oc-changed for her and starts her quip refresh as a background task
// that is not waited for (its failures are logged), as a switch does.
std::expected<Json, std::string> delete_oc(const std::filesystem::path& db, EventSink& events, Runtime& runtime,
                                           std::string_view oc_id);

}  // namespace mirelo
