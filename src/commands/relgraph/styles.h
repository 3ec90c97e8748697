// Commands that set a node's or the canvas's look.  A picture that the style
// stops naming (another picture or none) is deleted after the new style is
// stored; rewriting the same name deletes nothing.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace mirelo {

// The pictures live in rel_images beside the database file.
std::expected<void, std::string> set_rel_node_style(const std::filesystem::path& db, std::string_view world_id,
                                                    std::string_view node_type, std::string_view node_id,
                                                    std::string_view image_file, std::string_view ring_color);

std::expected<void, std::string> set_rel_graph_style(const std::filesystem::path& db, std::string_view world_id,
                                                     std::string_view bg_image_file, bool bg_frosted, int32_t bg_blur);

}  // namespace mirelo
