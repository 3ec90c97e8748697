#include "commands/map/package_import.h"

#include <sys/stat.h>

#include <fmt/core.h>

#include "base/text.h"
#include "base/zip.h"
#include "commands/map/map_commands.h"
#include "commands/map/map_texts.h"
#include "db/map/map_texts.h"
#include "db/map/meta.h"
#include "db/map/realize.h"
#include "db/worlds.h"

namespace mirelo {

namespace {

int32_t le_int32(std::string_view b) {
  uint32_t u = 0;
  for (int i = 3; i >= 0; --i) u = (u << 8) | static_cast<unsigned char>(b[i]);
  return static_cast<int32_t>(u);
}

// One record of chunks.bin: the coordinates first, then the heights.
std::expected<MapChunk, std::string> decode_record(std::string_view record) {
  MapChunk c;
  c.cx = le_int32(record.substr(0, 4));
  c.cy = le_int32(record.substr(4, 4));
  if (!chunk_coord_in_range(c.cx, c.cy)) return std::unexpected(std::string(map_text::kChunkCoordOutOfRange));
  c.heights = heights_from_le_bytes(record.substr(8, kHeightsBlobBytes));
  for (int16_t h : c.heights)
    if (h == INT16_MIN) return std::unexpected(std::string(map_cmd_text::kHeightOutOfRange));
  auto overlay = record.substr(8 + kHeightsBlobBytes);
  c.overlay.assign(overlay.begin(), overlay.end());
  return c;
}

std::expected<void, std::string> check_manifest(const MapManifest& m) {
  if (m.format != kPackageFormat || m.version != kPackageVersion || m.chunk != kChunkSide)
    return std::unexpected(std::string(map_cmd_text::kUnsupportedPackage));
  if (!map_scales_valid({m.cell_km, m.hypso_scale, m.height_scale_3d}))
    return std::unexpected(std::string(map_text::kBadScales));
  for (const AssetBrush& b : m.palette)
    if (check_brush(b.slot, b.color, b.label) != BrushFault::none)
      return std::unexpected(std::string(map_cmd_text::kBadPackagePalette));
  for (const AssetPin& p : m.pins)
    if (trim_ws(p.name).empty()) return std::unexpected(std::string(map_cmd_text::kBlankPackagePinName));
  return {};
}

// Bounds the values of a JSON text without parsing it: the root, plus one per
// container, plus one per comma (an empty container counts twice).
uint64_t json_value_bound(std::string_view text) {
  uint64_t bound = 1;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == ',' || c == '[' || c == '{') {
      ++bound;
    }
  }
  return bound;
}

std::expected<MapManifest, std::string> read_manifest(ZipReader& reader) {
  auto text = zip_reader_read(reader, kManifestEntry, kMaxManifestBytes);
  if (!text) return std::unexpected(map_asset_io_error(text.error()));
  if (!is_valid_utf8(*text))
    return std::unexpected(map_asset_io_error(fmt::format("entry \"{}\" is not valid UTF-8", kManifestEntry)));
  if (json_value_bound(*text) > kMaxManifestValues)
    return std::unexpected(
        fmt::format(map_cmd_text::kBadManifest, fmt::format("too many JSON values (limit {})", kMaxManifestValues)));
  auto manifest = read_json<MapManifest>(*text);
  if (!manifest) return std::unexpected(fmt::format(map_cmd_text::kBadManifest, manifest.error()));
  if (auto r = check_manifest(*manifest); !r) return std::unexpected(r.error());
  return manifest;
}

// Decodes chunks.bin record by record while it inflates.  Its declared size must
// be chunk_count records before anything inflates, and inflating stops just
// past it.  A record that fails its checks ends the decoding, but the entry is
// still read to its end, so a damaged archive is reported as such first.
std::expected<std::vector<MapChunk>, std::string> read_chunks(ZipReader& reader, uint64_t chunk_count) {
  auto entry = zip_reader_find(reader, kChunksEntry);
  if (!entry) return std::unexpected(map_asset_io_error(fmt::format("no entry named \"{}\"", kChunksEntry)));
  if (chunk_count > kMaxPackageChunks) return std::unexpected(std::string(map_cmd_text::kTooManyChunks));
  const uint64_t expected = chunk_count * kChunkRecordBytes;
  if (entry->size != expected)
    return std::unexpected(fmt::format(map_cmd_text::kChunksBinLength, entry->size, expected));

  std::vector<MapChunk> chunks;
  chunks.reserve(chunk_count);
  std::string record;
  record.reserve(kChunkRecordBytes);
  std::optional<std::string> invalid;
  auto sink = [&](std::string_view piece) -> std::expected<void, std::string> {
    while (!piece.empty()) {
      size_t take = std::min<size_t>(piece.size(), kChunkRecordBytes - record.size());
      record.append(piece.substr(0, take));
      piece.remove_prefix(take);
      if (record.size() < kChunkRecordBytes) break;
      if (!invalid) {
        auto chunk = decode_record(record);
        if (chunk)
          chunks.push_back(std::move(*chunk));
        else
          invalid = std::move(chunk.error());
      }
      record.clear();
    }
    return {};
  };
  if (auto r = zip_reader_stream(reader, kChunksEntry, expected, sink); !r)
    return std::unexpected(map_asset_io_error(r.error()));
  if (invalid) return std::unexpected(std::move(*invalid));
  return chunks;
}

}  // namespace

std::expected<MapPackage, std::string> read_map_package(std::string_view path_text) {
  std::string_view trimmed = trim_ws(path_text);
  // Only a regular file itself: no link, folder, pipe or device, and no NUL
  // that would cut the path short.
  struct stat st{};
  const std::string path(trimmed);
  if (path.empty() || path.find('\0') != std::string::npos || ::lstat(path.c_str(), &st) != 0 ||
      !S_ISREG(st.st_mode))
    return std::unexpected(std::string(map_cmd_text::kNoPackageFile));

  auto reader = zip_reader_open(path, ZipReaderLimits{kMaxPackageFileBytes, kMaxPackageEntries});
  if (!reader) return std::unexpected(map_asset_io_error(reader.error()));
  auto manifest = read_manifest(*reader);
  if (!manifest) return std::unexpected(manifest.error());
  auto chunks = read_chunks(*reader, manifest->chunk_count);
  if (!chunks) return std::unexpected(chunks.error());
  return MapPackage{std::move(*manifest), std::move(*chunks)};
}

std::expected<Json, std::string> import_dorarudar(const std::filesystem::path& db, std::string_view path,
                                                  const std::optional<std::string>& world_id) {
  auto package = read_map_package(path);
  if (!package) return std::unexpected(package.error());
  const MapManifest& m = package->manifest;

  auto id = resolve_map_world_id(db, world_id);
  if (!id) return std::unexpected(id.error());
  auto world = get_world(db, *id);
  if (!world) return std::unexpected(map_asset_io_error(world.error()));
  if (!*world) return std::unexpected(std::string(map_cmd_text::kWorldNotFound));

  // The map id and whether it holds chunks decide the backup; a stored chunk
  // that could not be read fails here as it would when loading the whole map.
  auto map = get_or_create_map(db, *id);
  if (!map) return std::unexpected(map_asset_io_error(map.error()));
  auto held = count_readable_map_chunks(db, map->map_id);
  if (!held) return std::unexpected(map_asset_io_error(held.error()));
  bool backed_up = false;
  if (*held > 0) {
    auto copied = create_realize_backup(db, map->map_id);
    if (!copied) return std::unexpected(map_asset_io_error(copied.error()));
    backed_up = *copied > 0;
  }
  auto replaced = replace_map_content(db, map->map_id, package->chunks, m.palette, m.pins,
                                      {m.cell_km, m.hypso_scale, m.height_scale_3d});
  if (!replaced) return std::unexpected(map_asset_io_error(replaced.error()));
  return Json{{"chunk_count", package->chunks.size()},
              {"pin_count", m.pins.size()},
              {"palette_count", m.palette.size()},
              {"backed_up", backed_up}};
}

}  // namespace mirelo
