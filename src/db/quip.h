// The quip pool: one-line remarks of each OC filed under a scene tag and a
// coarse mood ("happy", "neutral", "sad", "clingy", "grumpy"), and the history
// of quips shown, which keeps picks from repeating too often.  Every function
// opens its own connection, except where it takes one, and returns the
// database error unchanged.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.h"

namespace mirelo {

// A quip of the group for the OC, and a history row for it.  Nothing when two
// quips of the scene were shown to the OC in the last 10 minutes (any mood), or
// when every quip of the group was shown in the last hour.  Among the rest the
// one shown least in the last 24 hours, ties at random.  The OC's history rows
// older than 24 hours are purged after the pick.
std::expected<std::optional<std::string>, std::string> pick_quip(const std::filesystem::path& db,
                                                                 std::string_view oc_id, std::string_view scene_tag,
                                                                 std::string_view mood);

// Any quip of the group, at random; no history read or written.
std::expected<std::optional<std::string>, std::string> random_quip(const std::filesystem::path& db,
                                                                   std::string_view oc_id, std::string_view scene_tag,
                                                                   std::string_view mood);

// The scene tag of a random quip of the OC in that mood.
std::expected<std::optional<std::string>, std::string> random_scene_for_mood(const std::filesystem::path& db,
                                                                             std::string_view oc_id,
                                                                             std::string_view mood);

// Replaces the group by `texts` (stored as given, in order) in one transaction:
// on any failure the old group stays whole.
std::expected<void, std::string> replace_quip_group(const std::filesystem::path& db, std::string_view oc_id,
                                                    std::string_view scene_tag, std::string_view mood,
                                                    const std::vector<std::string>& texts);
// The same statements inside a transaction the caller holds (a writer that
// checks the OC still exists in the same transaction).
std::expected<void, std::string> replace_quip_group(Connection& conn, std::string_view oc_id,
                                                    std::string_view scene_tag, std::string_view mood,
                                                    const std::vector<std::string>& texts);

}  // namespace mirelo
