/*
 * Stores pictures sent as base64 text in the data folder's "rel_images" and deletes them again by
 * file name. A save picks the size limit by kind, strips any prefix, checks size before and after
 * decoding, tests the leading bytes, and only then opens the folder, so refused input never
 * reaches the disk.
 */
#include "commands/relgraph/images.h"

#include <fmt/core.h>

#include <cstdint>

#include "base/encoding.h"
#include "base/files.h"
#include "base/random.h"
#include "db/relgraph.h"
#include "db/relgraph_texts.h"
#include "platform/asset_scope.h"

namespace mirelo {

namespace {

using namespace relgraph_text;

// Goes by the leading bytes alone: PNG's eight, JPEG's three, or "RIFF" and "WEBP" with the four
// bytes of the RIFF size between them skipped.
bool looks_like_picture(std::string_view b) {
  if (b.size() >= 8 && b.starts_with("\x89PNG\r\n\x1a\n")) return true;
  if (b.size() >= 3 && b.starts_with("\xff\xd8\xff")) return true;
  return b.size() >= 12 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP";
}

}  // namespace

std::expected<std::string, std::string> save_relgraph_image(const AppDataDir& data_dir, std::string_view kind,
                                                            std::string_view data_b64) {
  if (!data_dir) return std::unexpected(data_dir.error());
  size_t limit = 0;
  if (kind == "avatar") {
    limit = kRelAvatarLimit;
  } else if (kind == "bg") {
    limit = kRelBackgroundLimit;
  } else {
    return std::unexpected(std::string(kBadImageKind));
  }
  const std::string too_large = fmt::format(kImageTooLarge, limit / (1024 * 1024));

  // A data URL such as "data:image/png;base64,iVBO" leaves "iVBO"; text without a comma is taken
  // whole.
  size_t comma = data_b64.find(',');
  std::string_view payload = comma == std::string_view::npos ? data_b64 : data_b64.substr(comma + 1);
  // The estimate in 64 bits, so no payload length can wrap it.
  if (static_cast<uint64_t>(payload.size()) * 3 / 4 > uint64_t{2} * limit) return std::unexpected(too_large);
  auto bytes = base64_decode(payload);
  if (!bytes) return std::unexpected(fmt::format(kImageBadBase64, bytes.error()));
  // The estimate above only spares decoding far too long input. With a limit of 3 MiB, 9 MiB of
  // base64 is refused there at 6.75 MiB, while 6 MiB passes and fails here at about 4.5.
  if (bytes->size() > limit) return std::unexpected(too_large);
  if (!looks_like_picture(*bytes)) return std::unexpected(std::string(kImageNotPicture));

  // A linked folder is refused as a failed write: it would lead outside.
  auto folder = open_data_folder(*data_dir, "rel_images", true);
  if (!folder && folder.error().linked()) return std::unexpected(fmt::format(kImageSaveFailed, folder.error().text));
  if (!folder) return std::unexpected(fmt::format(kImageDirFailed, folder.error().text));
  // The ending is fixed, so JPEG and WebP pictures carry it too and it does not tell the format.
  std::string name = new_uuid_v4() + ".png";
  if (auto w = write_file_replacing_at(folder->get(), name, *bytes); !w)
    return std::unexpected(fmt::format(kImageSaveFailed, w.error()));
  return name;
}

std::expected<void, std::string> delete_relgraph_image(const AppDataDir& data_dir, std::string_view file) {
  if (!data_dir) return std::unexpected(data_dir.error());
  return delete_rel_image_file(*data_dir, file);
}

}  // namespace mirelo
