// Reading a relation-graph file into a world: people are found by name (the
// world's OCs first, then their active NPCs, then its light nodes) or made
// light nodes, relations the world lacks are added, and the file's positions
// are merged into the stored layout.  Nothing is deleted or changed.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_record.h"

namespace mirelo {

struct RelGraphImportResult {
  uint64_t new_nodes = 0;  // light nodes created
  uint64_t new_edges = 0;
  uint64_t skipped = 0;    // edges from a node to itself, or relations the world had

  static constexpr auto json = json_record("RelGraphImportResult",
                                           json_field("new_nodes", &RelGraphImportResult::new_nodes),
                                           json_field("new_edges", &RelGraphImportResult::new_edges),
                                           json_field("skipped", &RelGraphImportResult::skipped));
};

// The largest file read.
inline constexpr size_t kRelGraphFileLimit = 4 * 1024 * 1024;

// `path` (trimmed) must name a regular file of at most 4 MiB; it is checked
// whole before the world is touched, and every write (light nodes, edges,
// layout) happens in one transaction that a failure rolls back.  A relation is
// known when the world has an edge with the same kinds, ids and label (cut to
// 20 characters), in the same direction.
std::expected<RelGraphImportResult, std::string> import_relgraph(const std::filesystem::path& db,
                                                                 std::string_view path,
                                                                 const std::optional<std::string>& world_id);

}  // namespace mirelo
