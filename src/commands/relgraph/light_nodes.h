// Commands on light nodes (people who exist only in the graph) and on the
// stored layout of a world's graph editor.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace mirelo {

// The name is trimmed of white space (U+3000 included) and cut to 30
// characters; a blank one is refused ("名字不能为空"), then an unknown world
// ("世界不存在: {}").  Answers the new id.
std::expected<std::string, std::string> add_rel_light_node(const std::filesystem::path& db, std::string_view world_id,
                                                           std::string_view name);

// The same name rule; an unknown node gives the no-rows error.
std::expected<void, std::string> rename_rel_light_node(const std::filesystem::path& db, std::string_view node_id,
                                                       std::string_view name);

// Deletes, one statement at a time, the node's edges (either end), its style
// rows and the node, then its picture (beside the database, in rel_images); a
// picture that cannot be deleted is only logged.  The layout keeps its entry.
std::expected<void, std::string> delete_rel_light_node(const std::filesystem::path& db, std::string_view node_id);

// Stores the layout text as sent, replacing the world's earlier one; an unknown
// world is refused ("世界不存在: {}").
std::expected<void, std::string> save_relgraph_layout(const std::filesystem::path& db, std::string_view world_id,
                                                      std::string_view layout);

}  // namespace mirelo
