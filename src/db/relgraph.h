// Clean-up of a world's relationship graph when the world goes away.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.h"

namespace mirelo {

// "relgraph_layout:{world_id}".
std::string relgraph_layout_key(std::string_view world_id);

// Collects the non-empty node and canvas image names of the world's styles,
// then deletes its rows of the four graph tables and its stored layout, in one
// transaction.  Deletes no file: the caller removes the returned names after
// the commit.
std::expected<std::vector<std::string>, std::string> purge_world_relgraph(const std::filesystem::path& db,
                                                                          std::string_view world_id);

// The same collection of image names on a connection the caller holds, for
// callers that delete the styles inside their own transaction.
std::expected<std::vector<std::string>, std::string> collect_world_rel_images(Connection& conn,
                                                                             std::string_view world_id);

// Deletes `file_name` from rel_images under the data folder.  A name that is not
// one plain path component ending in ".png" is refused; a missing file is fine.
std::expected<void, std::string> delete_rel_image_file(const std::filesystem::path& data_dir,
                                                       std::string_view file_name);

}  // namespace mirelo
