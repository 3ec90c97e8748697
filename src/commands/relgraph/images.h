// Pictures of the relationship graph: files named "{uuid}.png" in rel_images
// under the data folder.  Styles record their names; nothing here touches the
// database.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "backup/app_data.h"

namespace mirelo {

inline constexpr size_t kRelAvatarLimit = 1024 * 1024;          // "avatar": a node's picture
inline constexpr size_t kRelBackgroundLimit = 6 * 1024 * 1024;  // "bg": the canvas

// Stores a PNG, JPEG or WebP picture given as a data URL or bare Base64 (strict),
// within the kind's limit, under a new name, and answers that name.  A payload
// whose length alone shows it is far too large is refused before decoding.  The
// file appears whole or not at all; a rel_images that is a link is refused.
std::expected<std::string, std::string> save_relgraph_image(const AppDataDir& data_dir, std::string_view kind,
                                                            std::string_view data_b64);

// delete_rel_image_file on the data folder.
std::expected<void, std::string> delete_relgraph_image(const AppDataDir& data_dir, std::string_view file);

}  // namespace mirelo
