// export_dorarudar: the package layout, its name and folder, and what a failure
// leaves behind.
#include <gtest/gtest.h>

#include "backup/export_dir.h"
#include "base/zip.h"
#include "commands/map/map_texts.h"
#include "commands/map/package_export.h"
#include "db/map/map_texts.h"
#include "package_fixture.h"
#include "support/files.h"
#include "support/time_env.h"

namespace mirelo::test {
namespace {

namespace fs = std::filesystem;

// Exports worlds with export_dorarudar and opens the resulting archive to check its name, folder
// and contents. The fixture fixes the clock and the time zone, so the stamps in the file name, the
// manifest and the zip entries are known in advance; a test that needs a new file name advances
// the clock by a second. Some tests feed a package back through import_dorarudar, and others store
// malformed chunk rows and compare the folder listing before and after the failed export.
class PackageExport : public PackageTest {
 protected:
  // 2026-12-12 06:30:05.25 UTC, 14:30:05 in Shanghai.
  static TimePoint moment() {
    // The quarter second appears only in the manifest's exported_at; the file name stops at whole
    // seconds.
    return std::chrono::sys_days{std::chrono::year{2026} / 12 / 12} + std::chrono::hours(6) +
           std::chrono::minutes(30) + std::chrono::milliseconds(5250);
  }

  // The answer of a successful export.
  fs::path exported(Json args) {
    Json path = ok("export_dorarudar", std::move(args));
    // A reply that is not a string becomes an empty path, so the caller's own comparison fails
    // instead of the conversion.
    return path.is_string() ? fs::path(path.get<std::string>()) : fs::path();
  }

  // Eight hours from UTC, so a mix-up shows: the file name has 14:30, the manifest and the zip
  // entries 06:30.
  ScopedTimeZone tz_{"Asia/Shanghai"};
  ScopedClock clock_{moment()};
};

// Errors come back in angle brackets, so a failed comparison prints the reason and a missing entry
// is never taken for an empty one.
std::string entry(const fs::path& archive, std::string_view name) {
  auto r = zip_reader_open(archive);
  if (!r) return "<" + r.error() + ">";
  auto data = zip_reader_read(*r, name, 1u << 30);
  return data ? *data : "<" + data.error() + ">";
}

TEST_F(PackageExport, LayoutOfThePackage) {
  std::string map = map_w1();
  MapChunk a = flat_chunk(0, 1, 1, 0), b = flat_chunk(1, 0, -2, 9), c = flat_chunk(-1, 0, 300, 255);
  // The lowest int16 value checks that signed heights keep their bytes.
  a.heights[5] = -32768;
  ASSERT_TRUE(upsert_chunks(map, {a, b, c}));
  ok("save_map_palette", Json{{"mapId", map}, {"brushes", parse(R"([[12,"#AbCdEf","b \"q\""],[9,"#000000","a"]])")}});
  ok("add_map_pin", Json{{"mapId", map}, {"cellX", -7}, {"cellY", 8}, {"name", "home"}, {"note", ""}, {"ocId", "oc1"}});
  // Given as an integer, but the manifest must write it as 2.0.
  ok("set_map_cell_km", Json{{"mapId", map}, {"cellKm", 2}});

  const fs::path path = exported(Json::object());
  EXPECT_EQ(path, app_data() / "exports" / fmt::format(map_cmd_text::kPackageFileName, "One", "20261212_143005"));
  const std::string bytes = read_file(path);
  CentralDirectory cd = parse_archive(bytes);
  ASSERT_EQ(cd.entries.size(), 2u);
  // Zip times count seconds in steps of two, so 5 is stored as 2, and years from 1980, so 2026 is
  // stored as 46.
  const unsigned dos_time = (6 << 11) | (30 << 5) | (5 / 2), dos_date = ((2026 - 1980) << 9) | (12 << 5) | 12;
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(cd.entries[i].name, i == 0 ? "manifest.json" : "chunks.bin");
    // Method 8 is Deflate in the zip format.
    EXPECT_EQ(cd.entries[i].method, 8u);
    EXPECT_EQ(cd.entries[i].dos_time, dos_time);
    EXPECT_EQ(cd.entries[i].dos_date, dos_date);
  }
  // The palette comes out in slot order although slot 12 was saved first, and the pin carries
  // neither its pin_id nor the oc_id it was saved with.
  EXPECT_EQ(entry(path, "manifest.json"), R"({
  "format": "dorarudar",
  "version": 1,
  "app": "mirelo",
  "exported_at": "2026-12-12T06:30:05.250+00:00",
  "world_name": "One",
  "cell_km": 2.0,
  "hypso_scale": 1.0,
  "height_scale_3d": 0.35,
  "chunk": 32,
  "chunk_count": 3,
  "palette": [
    {
      "slot": 9,
      "color": "#000000",
      "label": "a"
    },
    {
      "slot": 12,
      "color": "#AbCdEf",
      "label": "b \"q\""
    }
  ],
  "pins": [
    {
      "cell_x": -7,
      "cell_y": 8,
      "name": "home",
      "note": ""
    }
  ]
})");
  // Records follow one another with nothing between them, sorted by cy and then cx: (-1,0), (1,0),
  // (0,1).
  EXPECT_EQ(entry(path, "chunks.bin"), record_of(c) + record_of(b) + record_of(a));
}

TEST_F(PackageExport, ImportedElsewhereAndExportedAgainGivesTheSameChunks) {
  std::string map = map_w1();
  ASSERT_TRUE(upsert_chunks(map, {flat_chunk(0, 1, 1), flat_chunk(1, 0, 2, 3), flat_chunk(-1, 0, 3, 9)}));
  const fs::path first = exported(Json::object());

  EXPECT_EQ(write_json(ok("import_dorarudar", Json{{"path", first.string()}, {"worldId", "w2"}})),
            R"({"chunk_count":3,"pin_count":0,"palette_count":0,"backed_up":false})");
  // A later stamp keeps the two paths apart whatever the worlds are called.
  clock_.advance(std::chrono::seconds(1));
  const fs::path second = exported(Json{{"worldId", "w2"}});
  EXPECT_NE(first, second);
  // Only the chunks are compared, since the manifests differ at least in exported_at.
  EXPECT_EQ(entry(second, "chunks.bin"), entry(first, "chunks.bin"));

  // Edited after the first import, then imported over: the backup brings the edit back.
  std::string other = ok("get_map_meta", Json{{"worldId", "w2"}})["map_id"].get<std::string>();
  // A fourth chunk beside the three imported ones. The second import replaces all four, and the
  // restore must report and bring back 4.
  ASSERT_TRUE(upsert_chunks(other, {flat_chunk(7, 7, 7)}));
  const Json edited = ok("get_map", Json{{"worldId", "w2"}})["chunks"];
  EXPECT_EQ(ok("import_dorarudar", Json{{"path", second.string()}, {"worldId", "w2"}})["backed_up"], true);
  EXPECT_EQ(ok("get_map", Json{{"worldId", "w2"}})["chunks"].size(), 3u);
  EXPECT_EQ(ok("realize_backup_restore", Json{{"mapId", other}}), 4);
  EXPECT_EQ(ok("get_map", Json{{"worldId", "w2"}})["chunks"], edited);
}

TEST_F(PackageExport, AWorldWithoutAMapGetsOneAndAnEmptyPackage) {
  const fs::path path = exported(Json{{"worldId", "w2"}});
  EXPECT_EQ(count("SELECT COUNT(*) FROM maps WHERE world_id = 'w2'"), 1);
  EXPECT_EQ(entry(path, "chunks.bin"), "");
  EXPECT_NE(entry(path, "manifest.json").find("\"chunk_count\": 0,\n  \"palette\": [],\n  \"pins\": []\n}"),
            std::string::npos);
}

TEST_F(PackageExport, FileNamesAndFolders) {
  // The characters / : * < > | ? and the backslash are dropped from the name, while the double
  // quote stays. Names that are blank, or have nothing left after the removal, get the unnamed
  // title, and 60 letters are cut to 50.
  sql("INSERT INTO worlds (world_id, name) VALUES ('w3', 'a/b:c*<>|?\\\"d'), ('w4', ' \t '), ('w5', '::'), "
      "('w6', '" + std::string(60, 'x') + "')");
  const fs::path exports = app_data() / "exports";
  const std::string stamp = "20261212_143005";
  EXPECT_EQ(exported(Json{{"worldId", "w3"}}), exports / fmt::format(map_cmd_text::kPackageFileName, "abc\"d", stamp));
  // Both worlds give the same name and stamp, so the second export meets the first one's file and
  // must still succeed.
  for (const char* w : {"w4", "w5"})
    EXPECT_EQ(exported(Json{{"worldId", w}}),
              exports / fmt::format(map_cmd_text::kPackageFileName, map_cmd_text::kUnnamedWorld, stamp));
  EXPECT_EQ(exported(Json{{"worldId", "w6"}}),
            exports / fmt::format(map_cmd_text::kPackageFileName, std::string(50, 'x'), stamp));

  // A chosen folder inside the data folder; a blank one is the default.
  fs::create_directories(app_data() / "mine");
  EXPECT_EQ(exported(Json{{"targetDir", (app_data() / "mine").string()}}).parent_path(),
            fs::canonical(app_data() / "mine"));
  EXPECT_EQ(exported(Json{{"targetDir", " \u3000"}}).parent_path(), exports);
  // The expected message is taken from the validator itself, so this checks that the command
  // passes it on unchanged.
  const std::string refused = validate_export_dir("/nonexistent/dir", app_data()).error();
  EXPECT_EQ(error_text("export_dorarudar", Json{{"targetDir", "/nonexistent/dir"}}), refused);
}

TEST_F(PackageExport, WorldFailures) {
  // This command's message does not include the id, unlike the one from get_map.
  EXPECT_EQ(error_text("export_dorarudar", Json{{"worldId", ""}}), map_cmd_text::kWorldNotFound);
  EXPECT_EQ(error_text("export_dorarudar", Json{{"worldId", "nosuch"}}), map_cmd_text::kWorldNotFound);
  sql("UPDATE app_meta SET value = 'loner' WHERE key = 'active_oc_id'");
  EXPECT_EQ(error_text("export_dorarudar", Json::object()), map_cmd_text::kNoWorldForOc);
  EXPECT_EQ(count("SELECT COUNT(*) FROM maps"), 0);
}

TEST_F(PackageExport, AFailureLeavesNoFileAndTheEarlierPackageIntact) {
  std::string map = map_w1();
  ASSERT_TRUE(upsert_chunks(map, {flat_chunk(0, 0, 5)}));
  const fs::path path = exported(Json::object());
  const std::string earlier = read_file(path);
  const auto before = files();

  // The clock has not moved, so this export aims at the earlier package's own path. The bad row
  // also sorts after a good one.
  sql(chunk_row_sql(map, 1, 0, 2048, 1000));
  EXPECT_EQ(error_text("export_dorarudar", Json::object()),
            fmt::format(map_cmd_text::kAssetIo, fmt::format(map_cmd_text::kBadStoredOverlay, 1000)));
  // The short overlay at cx 1 is still stored, yet the error is now about the heights at cx 2: a
  // bad height blob is reported ahead of an overlay fault in an earlier row.
  sql(chunk_row_sql(map, 2, 0, 100, 1024));
  EXPECT_EQ(error_text("export_dorarudar", Json::object()),
            fmt::format(map_cmd_text::kAssetIo, fmt::format(map_text::kBadHeightsBlob, 100, 2048)));
  EXPECT_EQ(files(), before);
  EXPECT_EQ(read_file(path), earlier);

  // The last step fails: a folder stands where the package would go.
  sql(fmt::format("DELETE FROM map_chunks WHERE map_id = '{}' AND cx > 0", map));
  // The bad rows are gone, so only the final step can fail. The new second gives a path not yet
  // taken by the earlier package, where the folder can be created.
  clock_.advance(std::chrono::seconds(1));
  const fs::path blocked = app_data() / "exports" / fmt::format(map_cmd_text::kPackageFileName, "One", "20261212_143006");
  fs::create_directory(blocked);
  const auto with_folder = files();
  std::string failed = error_text("export_dorarudar", Json::object());
  // Only the fixed start of the message is compared, because the detail after it can depend on the
  // system.
  EXPECT_TRUE(failed.starts_with(fmt::format(map_cmd_text::kAssetIo, ""))) << failed;
  // The listing includes the blocking folder, so this shows both that it was left alone and that
  // no partial file remains.
  EXPECT_EQ(files(), with_folder);
}

}  // namespace
}  // namespace mirelo::test
