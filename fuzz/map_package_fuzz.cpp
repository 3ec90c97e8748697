// Feeds map packages to the package reader of the import and checks what it
// accepts: the manifest's identity, scales, palette and pins as the import
// requires them, and exactly chunk_count chunks of 1024 heights (never
// -32768) and 1024 overlay bytes at coordinates within the cap.
//
// Input: the first byte chooses the form.  Even: the rest is the package file
// itself.  Odd: the next two bytes (little-endian) give the manifest's length,
// and manifest.json and chunks.bin are taken from the rest and written as a
// well-formed archive, so the fuzzer reaches the checks behind the ZIP layer.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/text.h"
#include "base/zip.h"
#include "commands/map/package_import.h"
#include "fuzz_check.h"

namespace {

using namespace mirelo;

void check(bool ok) {
  if (!ok) abort();
}

const std::string& package_path() {
  static const std::string path = (fuzz::temp_folder("map-package-fuzz") / "package.zip").string();
  return path;
}

bool write_raw(std::string_view bytes) {
  FILE* f = fopen(package_path().c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return fclose(f) == 0 && ok;
}

bool write_archive(std::string_view manifest, std::string_view chunks) {
  auto writer = zip_writer_create(package_path());
  if (!writer) return false;
  ZipEntryOptions options;
  options.level = 1;
  return zip_writer_add_bytes(*writer, "manifest.json", manifest, options) &&
         zip_writer_add_bytes(*writer, "chunks.bin", chunks, options) && zip_writer_finish(*writer);
}

void check_package(const MapPackage& p) {
  const MapManifest& m = p.manifest;
  check(m.format == kPackageFormat && m.version == kPackageVersion && m.chunk == kChunkSide);
  check(map_scales_valid({m.cell_km, m.hypso_scale, m.height_scale_3d}));
  for (const AssetBrush& b : m.palette) check(check_brush(b.slot, b.color, b.label) == BrushFault::none);
  for (const AssetPin& pin : m.pins) check(!trim_ws(pin.name).empty());
  check(m.chunk_count <= kMaxPackageChunks && p.chunks.size() == m.chunk_count);
  for (const MapChunk& c : p.chunks) {
    check(chunk_coord_in_range(c.cx, c.cy));
    check(c.heights.size() == kChunkCells && c.overlay.size() == kOverlayBlobBytes);
    for (int16_t h : c.heights) check(h != INT16_MIN);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  bool written;
  if (data[0] % 2 == 0) {
    written = write_raw(in);
  } else {
    if (in.size() < 2) return 0;
    size_t split = static_cast<uint8_t>(in[0]) | (static_cast<size_t>(static_cast<uint8_t>(in[1])) << 8);
    in.remove_prefix(2);
    split = std::min(split, in.size());
    written = write_archive(in.substr(0, split), in.substr(split));
  }
  if (!written) return 0;

  auto package = read_map_package(package_path());
  if (package)
    check_package(*package);
  else
    check(!package.error().empty() && is_valid_utf8(package.error()));
  return 0;
}
