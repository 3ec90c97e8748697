/*
 * Writes one world's map as a package file and returns its path. write_map_package settles the
 * world, loads the whole map and checks it, then picks folder and name and hands a manifest and
 * the chunks to write_archive. One point in time, taken once, serves the file name, the manifest
 * and the entry times. Store and archive failures are wrapped by map_asset_io_error, while
 * refusals about the world or the given folder keep their own text.
 */
#include "commands/map/package_export.h"

#include <chrono>

#include <fmt/core.h>

#include "app/file_name.h"
#include "backup/export.h"
#include "backup/export_dir.h"
#include "base/json_write.h"
#include "base/text.h"
#include "base/time.h"
#include "base/zip.h"
#include "commands/map/map_commands.h"
#include "commands/map/map_texts.h"
#include "commands/map/package.h"
#include "db/map/meta.h"
#include "db/worlds.h"

namespace mirelo {

namespace fs = std::filesystem;

namespace {

constexpr size_t kWorldPartChars = 50;

// A blank target counts as none. The default folder is made first and then passes the same
// validation as a folder given by the user, so both ways return a path in the same form.
std::expected<fs::path, std::string> export_folder(const std::optional<std::string>& target_dir,
                                                   const fs::path& app_data) {
  if (target_dir && !trim_ws(*target_dir).empty()) return validate_export_dir(*target_dir, app_data);
  auto exports = make_default_export_folder(app_data);
  if (!exports) return std::unexpected(map_asset_io_error(exports.error()));
  return validate_export_dir(exports->native(), app_data);
}

std::string package_file_name(std::string_view world_name, TimePoint at) {
  // Trimmed after the cut to 50 characters, which may end on a blank; a name with nothing usable
  // left falls back to the unnamed text.
  std::string part(trim_ws(sanitize_file_name(world_name, kWorldPartChars)));
  if (part.empty()) part = map_cmd_text::kUnnamedWorld;
  // The name carries local time, whereas the manifest's exported_at is in UTC, so the two can
  // differ by the zone's offset.
  return fmt::format(map_cmd_text::kPackageFileName, part, format_local(at, kStampFmt));
}

// Pins go out without their pin id and their owning OC, and no map or world id is written either:
// the manifest holds nothing that refers to rows of this database.
MapManifest manifest_of(const MapFull& map, std::string_view world_name, TimePoint at) {
  MapManifest m;
  m.format = kPackageFormat;
  m.version = kPackageVersion;
  m.app = kPackageApp;
  m.exported_at = rfc3339_utc(at);
  m.world_name = world_name;
  m.cell_km = map.world_map.cell_km;
  m.hypso_scale = map.world_map.hypso_scale;
  m.height_scale_3d = map.world_map.height_scale_3d;
  m.chunk = kChunkSide;
  // Taken from the same vector that write_archive turns into records, so the count matches the
  // contents of chunks.bin.
  m.chunk_count = map.chunks.size();
  for (const PaletteBrush& b : map.palette) m.palette.push_back({b.slot, b.color, b.label});
  for (const MapPin& p : map.pins) m.pins.push_back({p.cell_x, p.cell_y, p.name, p.note});
  return m;
}

// The archive under a temporary name beside `target`, then renamed onto it.
std::expected<void, std::string> write_archive(const fs::path& app_data, const fs::path& target,
                                               const MapManifest& manifest, const std::vector<MapChunk>& chunks,
                                               TimePoint at) {
  ZipEntryOptions options;
  options.mtime = std::chrono::system_clock::to_time_t(at);
  // Feeds chunks.bin to the writer one record at a time through a single reused buffer. 65536
  // chunks come to about 202 MB of records, which are thus not built as one string beside the
  // loaded map.
  auto records = [&chunks](const ZipPut& put) -> std::expected<void, ZipWriteError> {
    std::string record;
    record.reserve(kChunkRecordBytes);
    for (const MapChunk& c : chunks) {
      record.clear();
      append_chunk_record(record, c);
      // A failed write stops the loop, and its error goes back through the writer to the caller.
      if (auto r = put(record); !r) return r;
    }
    return {};
  };
  auto written = write_archive_then_rename(
      app_data, target, [&](ZipWriter& writer, const fs::path&) -> std::expected<void, std::string> {
        // The manifest goes in ahead of the chunk data.
        if (auto r = zip_writer_add_bytes(writer, kManifestEntry, write_json_pretty(to_json(manifest)), options); !r)
          return std::unexpected(r.error().text);
        if (auto r = zip_writer_add_pieces(writer, kChunksEntry, records, options); !r)
          return std::unexpected(r.error().text);
        return {};
      });
  // Whatever step failed, the text gets the same wrapping; the step itself is not told apart here.
  if (!written) return std::unexpected(map_asset_io_error(written.error().text));
  return {};
}

}  // namespace

std::expected<std::string, std::string> write_map_package(const fs::path& db,
                                                          const std::optional<std::string>& world_id,
                                                          const std::optional<std::string>& target_dir,
                                                          const fs::path& app_data) {
  auto id = resolve_map_world_id(db, world_id);
  if (!id) return std::unexpected(id.error());
  auto world = get_world(db, *id);
  if (!world) return std::unexpected(map_asset_io_error(world.error()));
  // Checked before load_map_full, which would otherwise make a map for a world that does not
  // exist.
  if (!*world) return std::unexpected(std::string(map_cmd_text::kWorldNotFound));
  auto map = load_map_full(db, *id);
  if (!map) return std::unexpected(map_asset_io_error(map.error()));
  // A record has room for exactly 1024 overlay bytes: a package that could not
  // be read back is not written.
  for (const MapChunk& c : map->chunks)
    if (c.overlay.size() != kOverlayBlobBytes)
      return std::unexpected(map_asset_io_error(fmt::format(map_cmd_text::kBadStoredOverlay, c.overlay.size())));

  // Everything that depends on the stored map has been checked by now, so a refused export has not
  // yet touched the target folder.
  const TimePoint at = now();
  auto folder = export_folder(target_dir, app_data);
  if (!folder) return std::unexpected(folder.error());
  const fs::path target = *folder / package_file_name((*world)->name, at);
  // The error is already worded by write_archive; wrapping it again would double the prefix.
  if (auto r = write_archive(app_data, target, manifest_of(*map, (*world)->name, at), map->chunks, at); !r)
    return std::unexpected(r.error());
  return path_text_lossy(target);
}

// The command's entry point: it turns a missing data folder into an error, then gives the path as
// a JSON string. write_map_package itself needs only a plain folder path.
std::expected<Json, std::string> export_dorarudar(const AppDataDir& app_data, const fs::path& db,
                                                  const std::optional<std::string>& world_id,
                                                  const std::optional<std::string>& target_dir) {
  if (!app_data) return std::unexpected(map_asset_io_error(app_data.error()));
  auto path = write_map_package(db, world_id, target_dir, *app_data);
  if (!path) return std::unexpected(path.error());
  return Json(std::move(*path));
}

}  // namespace mirelo
