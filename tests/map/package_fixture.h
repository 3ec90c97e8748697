// Map packages for the tests: the data folder the export writes into, chunk
// records, manifests and crafted archives.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/json_write.h"
#include "commands/map/package.h"
#include "map_fixture.h"
#include "support/temp_dir.h"
#include "support/zip_fixtures.h"

namespace mirelo::test {

class PackageTest : public MapTest {
 protected:
  PackageTest() : data_home_("XDG_DATA_HOME", dir_.path().string()) {}

  std::filesystem::path app_data() const { return dir_.path() / "com.mirelo.desktop"; }
  std::filesystem::path file(const char* name) const { return dir_.path() / name; }

  // Every file under the test's folder, for "nothing was written".
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir_.path()))
      out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  TempDir dir_;
  EnvOverride data_home_;
};

// A chunk record as the package stores it.
inline std::string record_of(const MapChunk& c) {
  std::string out;
  put32(out, static_cast<uint32_t>(c.cx));
  put32(out, static_cast<uint32_t>(c.cy));
  return out + heights_to_le_bytes(c.heights) + std::string(as_bytes(c.overlay));
}

// A valid manifest for `chunk_count` records, as a JSON object to edit.
inline Json manifest_json(uint64_t chunk_count) {
  return Json{{"format", "dorarudar"},
              {"version", 1},
              {"app", "mirelo"},
              {"exported_at", "2026-12-12T06:30:05+00:00"},
              {"world_name", "elsewhere"},
              {"cell_km", 2.5},
              {"hypso_scale", 1.0},
              {"height_scale_3d", 0.5},
              {"chunk", 32},
              {"chunk_count", chunk_count},
              {"palette", Json::array({Json{{"slot", 9}, {"color", "#00FF00"}, {"label", "grass"}}})},
              {"pins", Json::array({Json{{"cell_x", 1}, {"cell_y", 2}, {"name", "p"}, {"note", "n"}}})}};
}

// A package of two Deflate entries.
inline std::string package_bytes(std::string_view manifest, std::string_view chunks_bin) {
  return build_zip({deflate_entry("manifest.json", manifest), deflate_entry("chunks.bin", chunks_bin)});
}

inline std::string package_of(const Json& manifest, const std::vector<MapChunk>& chunks) {
  std::string bin;
  for (const MapChunk& c : chunks) bin += record_of(c);
  return package_bytes(write_json(manifest), bin);
}

}  // namespace mirelo::test
