// import_dorarudar: what a package brings, and every way a package is refused
// without a change to the map tables or a file written.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "commands/map/map_texts.h"
#include "commands/map/package_import.h"
#include "db/map/map_texts.h"
#include "package_fixture.h"
#include "support/files.h"

namespace mirelo::test {
namespace {

namespace fs = std::filesystem;

using PackageImport = PackageTest;

// With worldId left null the command finds the world through the active OC.
// TheTargetWorldIsCheckedAfterThePackage relies on this when it makes an OC without a world
// active.
Json args_for(const fs::path& path, Json world = Json(nullptr)) {
  return Json{{"path", path.string()}, {"worldId", std::move(world)}};
}

// The map starts with two chunks, a palette entry and an owned pin, so a leftover of each kind
// would show. The import has to replace these, and the backup has to cover the chunks only.
TEST_F(PackageImport, ReplacesTheWholeMapAndBacksUpItsChunks) {
  std::string map = map_w1();
  ASSERT_TRUE(upsert_chunks(map, {flat_chunk(0, 0, 1), flat_chunk(1, 0, 2)}));
  ok("save_map_palette", Json{{"mapId", map}, {"brushes", parse(R"([[9,"#000000","old"]])")}});
  ok("add_map_pin", Json{{"mapId", map}, {"cellX", 0}, {"cellY", 0}, {"name", "old"}, {"note", ""}, {"ocId", "oc1"}});
  const Json old_chunks = ok("get_map", Json::object())["chunks"];

  Json m = manifest_json(2);
  // Keys the manifest does not define are skipped, and a foreign app name is accepted. Only
  // leaving `app` out is an error, as the "no app" refusal shows.
  m["extra"] = Json::array({1, "anything"});
  m["app"] = "other app";
  // Entries may be objects or arrays, mixed in one list and in any slot order. The first label has
  // 24 characters between its spaces and is trimmed before the cut to 20; cutting first would
  // spend two of the 20 on spaces and end at "h" instead of "j".
  m["palette"] = parse(R"([{"slot":300,"color":"#aBcDeF","label":"  0123456789abcdefghijklmn  "},[10,"#000000","x"]])");
  // The array form is cell_x, cell_y, name, note, while the object form may name its keys in any
  // order. Both names trim to "same", so this also shows that two pins may share a name.
  m["pins"] = parse(R"([[-5000,99999,"   same   ",""],{"note":"  n  ","name":"same","cell_y":0,"cell_x":0}])");
  // 32767 and -32767 are the largest signed 16-bit value and its negative. The next value down,
  // -32768, is refused as a height below.
  const MapChunk a = flat_chunk(-3, 4, 32767, 200), b = flat_chunk(2, -1, -32767, 0);
  write_file(file("p.dorarudar"), package_of(m, {a, b}));

  // The path is wrapped in an ideographic space, a tab and plain spaces, so the command has to
  // trim Unicode whitespace before it looks for the file. Comparing the written JSON also fixes
  // the order of the result's keys.
  EXPECT_EQ(write_json(ok("import_dorarudar", args_for(" \u3000" + file("p.dorarudar").string() + "\t "))),
            R"({"chunk_count":2,"pin_count":2,"palette_count":2,"backed_up":true})");
  Json view = ok("get_map", Json::object());
  EXPECT_EQ(view["map_id"], map);
  EXPECT_EQ(write_json(view["cell_km"]) + write_json(view["hypso_scale"]) + write_json(view["height_scale_3d"]),
            "2.51.00.5");
  // The package lists a before b, but the view answers b first: cy leads the order, and -1 comes
  // before 4. Ordering by cx would put a, at -3, first.
  EXPECT_EQ(view["chunks"], Json::array({to_json(b), to_json(a)}));
  EXPECT_EQ(write_json(view["palette"]),
            R"([{"slot":10,"color":"#000000","label":"x"},{"slot":300,"color":"#aBcDeF","label":"0123456789abcdefghij"}])");
  ASSERT_EQ(view["pins"].size(), 2u);
  EXPECT_NE(view["pins"][0]["pin_id"], view["pins"][1]["pin_id"]);
  // Imported pins have no owner, although the pin they replace was given one. The next count shows
  // that a note keeps its outer spaces while a name loses them.
  EXPECT_EQ(count("SELECT COUNT(*) FROM map_pins WHERE name = 'same' AND oc_id IS NULL"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM map_pins WHERE note = '  n  '"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM map_pins WHERE cell_x = -5000 AND cell_y = 99999"), 1);

  // The backup holds the chunks from before; palette, pins and scales stay imported.
  EXPECT_EQ(ok("realize_backup_restore", Json{{"mapId", map}}), 2);
  view = ok("get_map", Json::object());
  // Equality with the chunks read before the import shows that the restore also removed the
  // imported ones. The two palette entries checked next are those of the package, not the single
  // old one.
  EXPECT_EQ(view["chunks"], old_chunks);
  EXPECT_EQ(view["palette"].size(), 2u);
}

TEST_F(PackageImport, EmptyPackagesAndMapsWithoutChunks) {
  std::string map = map_w1();
  ASSERT_TRUE(upsert_chunks(map, {flat_chunk(0, 0, 1)}));
  // The count is 0, and the palette and pins are emptied by hand because the default manifest
  // brings entries of its own.
  Json m = manifest_json(0);
  m["palette"] = Json::array();
  m["pins"] = Json::array();
  write_file(file("empty.dorarudar"), package_of(m, {}));
  // backed_up tells whether the map had chunks before the import, not whether the package brings
  // some. The one old chunk is saved even though nothing replaces it.
  EXPECT_EQ(write_json(ok("import_dorarudar", args_for(file("empty.dorarudar")))),
            R"({"chunk_count":0,"pin_count":0,"palette_count":0,"backed_up":true})");
  EXPECT_EQ(count("SELECT COUNT(*) FROM map_chunks"), 0);
  EXPECT_EQ(ok("get_map_meta", Json::object())["cell_km"], 2.5);

  // The map is empty now: no backup is taken, and the older one stays.
  write_file(file("one.dorarudar"), package_of(manifest_json(1), {flat_chunk(5, 5)}));
  EXPECT_EQ(ok("import_dorarudar", args_for(file("one.dorarudar")))["backed_up"], false);
  // The restore answers 1 and brings back (0,0), the chunk saved by the first import. Had the
  // second import written an empty backup over it, the answer would be 0 and (5,5) would stay.
  EXPECT_EQ(ok("realize_backup_restore", Json{{"mapId", map}}), 1);
  EXPECT_EQ(write_json(ok("get_map_meta", Json::object())["chunk_coords"]), "[[0,0]]");

  // A world without a map gets one.
  EXPECT_EQ(ok("import_dorarudar", args_for(file("one.dorarudar"), "w2"))["backed_up"], false);
  EXPECT_EQ(write_json(ok("get_map_meta", Json{{"worldId", "w2"}})["chunk_coords"]), "[[5,5]]");
}

TEST_F(PackageImport, ArrayFormsAndBoundaryValues) {
  std::string map = map_w1();
  // These are the outermost accepted coordinates, -2^26 and 2^26 - 1. One step further, 67108864,
  // is among the refusals.
  MapChunk edge = flat_chunk(-67108864, 67108863, -32767);
  Json m = manifest_json(1);
  // 0.01 is the smallest cell_km accepted, since 0.0099 is refused; 1000 further down is the
  // largest, since 1000.5 is refused. The other two scales have to be above zero, which even
  // 1e-300 meets.
  m["cell_km"] = 0.01;
  m["hypso_scale"] = 1e-300;
  m["height_scale_3d"] = 0.000001;
  // A manifest may also be a plain array of its values. Without names the position alone tells the
  // fields apart, so this depends on manifest_json listing its keys in the order the reader
  // expects.
  Json as_array = Json::array();
  for (auto& [k, v] : m.items()) as_array.push_back(v);
  write_file(file("a.dorarudar"), package_of(as_array, {edge}));
  ASSERT_EQ(ok("import_dorarudar", args_for(file("a.dorarudar")))["chunk_count"], 1);
  EXPECT_EQ(ok("get_map", Json::object())["chunks"][0], to_json(edge));
  m["cell_km"] = 1000;  // an integer is a number too
  write_file(file("b.dorarudar"), package_of(m, {edge}));
  EXPECT_EQ(ok("import_dorarudar", args_for(file("b.dorarudar")))["chunk_count"], 1);
}

// ------------------------------------------------------------ refusals

// Writes a package into the folder and answers the path to import.
using Make = std::function<std::string(const fs::path& folder)>;

// One refused package and the error it must give. RefusedPackagesChangeNothing imports each of
// them through the command, and AreRefusedInBoundedMemory reads those marked `bomb` again in child
// processes, so a new row joins the first test by itself.
struct Refusal {
  const char* name;
  Make make;
  std::string error;
  bool prefix = false;  // the error only starts with `error`
  bool bomb = false;    // would take much memory or time if trusted
};

// The expected text is built from the same format the command uses, so a case spells out only the
// detail that goes into it.
std::string io(std::string_view text) { return fmt::format(map_cmd_text::kAssetIo, text); }
std::string manifest_fault(std::string_view text) { return fmt::format(map_cmd_text::kBadManifest, text); }

// Bytes from a fixed seed.
std::string noise(size_t n) {
  // The C++ standard fixes the output of mt19937, so seed 11 gives the same bytes on every
  // platform. Each draw has 32 bits, of which the lowest 8 are kept.
  std::mt19937 gen(11);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen() & 0xff);
  return s;
}

// One record takes 3080 bytes, the length the chunks.bin cases expect for chunk_count 1.
std::string one_record() { return record_of(flat_chunk(0, 0)); }
std::string manifest_text(uint64_t records = 1) { return write_json(manifest_json(records)); }

// A package whose manifest is `m` edited by `edit`, with `records` records.
Make raw(std::function<std::string()> bytes) {
  // `bytes` is captured by value because the Make lives on in the static list after raw has
  // returned. It runs only when the case does, and each such case overwrites the same x.dorarudar.
  return [bytes](const fs::path& folder) {
    write_file(folder / "x.dorarudar", bytes());
    return (folder / "x.dorarudar").string();
  };
}

// The edit runs after chunk_count was set from `records`, so it can make the two disagree. The
// records lie at (0,0), (1,0) and so on without a duplicate, which leaves the edit as the only
// fault in the package.
Make edited(std::function<void(Json&)> edit, int records = 1) {
  return raw([edit, records] {
    Json m = manifest_json(static_cast<uint64_t>(records));
    edit(m);
    std::string bin;
    for (int i = 0; i < records; ++i) bin += record_of(flat_chunk(i, 0));
    return package_bytes(write_json(m), bin);
  });
}

// Gives a case control over the entries themselves, such as their names, flags, CRC and declared
// size.
Make entries(std::function<std::vector<RawEntry>()> list) {
  return raw([list] { return build_zip(list()); });
}


// A GiB of zeros, deflated once for the whole program.
const std::string& gib_of_zeros() {
  static const std::string z = raw_deflate_zeros(uint64_t{1} << 30);
  return z;
}

// 8 is the ZIP method number of deflate. The declared size and the CRC come from the caller, so
// the headers can be honest or claim far less than the data inflates to.
RawEntry zeros_entry(std::string name, uint64_t declared, uint32_t crc) {
  return {std::move(name), 8, 0, gib_of_zeros(), crc, declared};
}

// Built once and shared by both tests that walk it. The order of the rows does not matter, since
// each one writes what it needs when its `make` runs.
const std::vector<Refusal>& refusals() {
  static const std::vector<Refusal> list = [] {
    const std::string no_file(map_cmd_text::kNoPackageFile);
    const std::string unsupported(map_cmd_text::kUnsupportedPackage);
    const std::string scales(map_text::kBadScales);
    const std::string palette(map_cmd_text::kBadPackagePalette);
    const std::string too_many(map_cmd_text::kTooManyChunks);
    // Answers an edit that overwrites one top-level key. It captures by value because the edit
    // runs long after this lambda is gone; `key` may stay a pointer since the callers pass string
    // literals.
    auto set = [](const char* key, Json value) { return [key, value](Json& m) { m[key] = value; }; };
    std::vector<Refusal> r = {
        {"missing", [](const fs::path& f) { return (f / "none.dorarudar").string(); }, no_file},
        {"empty path", [](const fs::path&) { return std::string(" "); }, no_file},
        {"folder",
         [](const fs::path& f) {
           fs::create_directories(f / "d");
           return (f / "d").string();
         },
         no_file},
        {"fifo",
         [](const fs::path& f) {
           // Opening a FIFO for reading normally blocks until a writer appears. The refusal
           // therefore has to come from the file's type, and a test that hangs here points to an
           // open that came first.
           mkfifo((f / "fifo").c_str(), 0600);
           return (f / "fifo").string();
         },
         no_file},
        {"link",
         [](const fs::path& f) {
           // The target is a valid package, so the link itself is the only reason to refuse. An
           // existing link is removed first because create_symlink throws when the name is taken.
           write_file(f / "real.dorarudar", package_bytes(manifest_text(1), one_record()));
           fs::remove(f / "link.dorarudar");
           fs::create_symlink(f / "real.dorarudar", f / "link.dorarudar");
           return (f / "link.dorarudar").string();
         },
         no_file},
        {"nul in the path",
         [](const fs::path& f) {
           // C file functions stop at the NUL and would open real.dorarudar, which exists and is
           // valid. Only a check of the whole string can give the refusal.
           write_file(f / "real.dorarudar", package_bytes(manifest_text(1), one_record()));
           return (f / "real.dorarudar").string() + std::string(1, '\0') + "tail";
         },
         no_file},
        {"random bytes", raw([] { return noise(5000); }), io("not a readable ZIP archive"), true},
        {"over 256 MiB",
         [](const fs::path& f) {
           write_file(f / "big.dorarudar", package_bytes(manifest_text(1), one_record()));
           // 256 MiB is 268435456 bytes, and one more gives the 268435457 of the message. Growing
           // the file leaves a hole, so the case needs hardly any disk space.
           fs::resize_file(f / "big.dorarudar", (uint64_t{256} << 20) + 1);  // sparse
           return (f / "big.dorarudar").string();
         },
         io("the archive is 268435457 bytes, over the limit of 268435456 bytes")},
        {"65 entries",
         entries([] {
           std::vector<RawEntry> list = {deflate_entry("manifest.json", manifest_text(1)),
                                         deflate_entry("chunks.bin", one_record())};
           // 63 empty entries on top of the two real ones make 65, one over the limit. Their names
           // differ, so the duplicate-name refusal cannot come into play.
           for (int i = 0; i < 63; ++i) list.push_back(stored_entry(fmt::format("f{}", i), ""));
           return list;
         }),
         io("the archive declares 65 entries, over the limit of 64")},
        {"two entries of one name",
         entries([] {
           return std::vector<RawEntry>{deflate_entry("manifest.json", manifest_text(1)),
                                        deflate_entry("chunks.bin", one_record()),
                                        stored_entry("chunks.bin", "")};
         }),
         io("not a readable ZIP archive"), true},
        {"encrypted manifest",
         entries([] {
           RawEntry m = deflate_entry("manifest.json", manifest_text(1));
           // Bit 0 of a ZIP entry's flags marks it as encrypted. The data stays plain, so the
           // refusal rests on the header alone.
           m.flags = 1;
           return std::vector<RawEntry>{m, deflate_entry("chunks.bin", one_record())};
         }),
         io("entry \"manifest.json\" is encrypted")},
        {"../manifest.json",
         entries([] {
           // Entry names are compared as they stand, so "../manifest.json" is not reduced to
           // "manifest.json" and the manifest counts as absent.
           return std::vector<RawEntry>{deflate_entry("../manifest.json", manifest_text(1)),
                                        deflate_entry("chunks.bin", one_record())};
         }),
         io("no entry named \"manifest.json\"")},
        {"no chunks.bin",
         entries([] { return std::vector<RawEntry>{deflate_entry("manifest.json", manifest_text(0))}; }),
         io("no entry named \"chunks.bin\"")},
        {"a faulty manifest wins over no chunks.bin",
         entries([] { return std::vector<RawEntry>{deflate_entry("manifest.json", "{")}; }),
         manifest_fault("EOF while parsing an object at line 1 column 1")},
        {"CRC fault",
         entries([] {
           RawEntry c = deflate_entry("chunks.bin", one_record());
           // One flipped bit makes the stored CRC wrong while the data stays intact. Without the
           // CRC check this package would import.
           c.crc ^= 1;
           return std::vector<RawEntry>{deflate_entry("manifest.json", manifest_text(1)), c};
         }),
         io("reading entry \"chunks.bin\" failed: CRC error")},
        {"manifest not UTF-8",
         entries([] {
           // The byte 0xff occurs nowhere in valid UTF-8. The text is checked before it is parsed,
           // so the error names the encoding and not a JSON fault.
           return std::vector<RawEntry>{deflate_entry("manifest.json", "{\"a\":\"\xff\"}"),
                                        deflate_entry("chunks.bin", "")};
         }),
         io("entry \"manifest.json\" is not valid UTF-8")},
        {"no app", edited([](Json& m) { m.erase("app"); }), manifest_fault("missing field `app`"), true},
        {"version 1.0", edited(set("version", 1.0)),
         manifest_fault("invalid type: floating point `1.0`, expected u32"), true},
        {"negative chunk_count", edited(set("chunk_count", -1)),
         manifest_fault("invalid value: integer `-1`, expected u64"), true},
        {"a field twice",
         raw([] {
           std::string m = manifest_text(1);
           // Position 1 is just behind the opening brace. The second `version` is spliced into the
           // text because a Json object cannot hold one key twice.
           m.insert(1, R"("version":1,)");
           return package_bytes(m, one_record());
         }),
         manifest_fault("duplicate field `version`"), true},
        {"a million values",
         raw([] {
           std::string m = manifest_text(1);
           std::string filler = R"("filler":[)";
           // 2^20 zeros reach the limit of 1048576 values by themselves, and the array and the
           // other fields go past it. An unknown key is otherwise skipped, so this shows that
           // skipped values count too. The last comma then becomes the closing bracket.
           for (int i = 0; i < (1 << 20); ++i) filler += "0,";
           filler.back() = ']';
           m.insert(1, filler + ",");
           return package_bytes(m, one_record());
         }),
         manifest_fault("too many JSON values (limit 1048576)"), false, true},
        {"Format", edited(set("format", "Dorarudar")), unsupported},
        {"version 2", edited(set("version", 2)), unsupported},
        {"chunk 16", edited(set("chunk", 16)), unsupported},
        {"cell_km 0.0099", edited(set("cell_km", 0.0099)), scales},
        {"cell_km 1000.5", edited(set("cell_km", 1000.5)), scales},
        {"hypso_scale 0", edited(set("hypso_scale", 0)), scales},
        {"height_scale_3d -1", edited(set("height_scale_3d", -1)), scales},
        {"slot 8", edited([](Json& m) { m["palette"][0]["slot"] = 8; }), palette},
        {"colour #abc", edited([](Json& m) { m["palette"][0]["color"] = "#abc"; }), palette},
        {"colour with g", edited([](Json& m) { m["palette"][0]["color"] = "#12345g"; }), palette},
        {"blank label", edited([](Json& m) { m["palette"][0]["label"] = " \u3000"; }), palette},
        {"blank pin name", edited([](Json& m) { m["pins"][0]["name"] = "   "; }),
         std::string(map_cmd_text::kBlankPackagePinName)},
        {"chunk_count overflows", edited(set("chunk_count", UINT64_MAX), 0), too_many},
        {"65 537 chunks", edited(set("chunk_count", 65537), 0), too_many},
        {"chunks.bin one byte long",
         entries([] {
           // One record and one extra byte give 3081 bytes where chunk_count 1 calls for 3080. The
           // message names the actual length first.
           return std::vector<RawEntry>{deflate_entry("manifest.json", manifest_text(1)),
                                        deflate_entry("chunks.bin", one_record() + "x")};
         }),
         fmt::format(map_cmd_text::kChunksBinLength, 3081, 3080)},
        {"height -32768",
         entries([] {
           MapChunk c = flat_chunk(0, 0);
           // The bad height sits in the middle of the second record, behind a valid first one. A
           // check of only the first record or the first height would let it pass.
           c.heights[700] = -32768;
           return std::vector<RawEntry>{deflate_entry("manifest.json", manifest_text(2)),
                                        deflate_entry("chunks.bin", one_record() + record_of(c))};
         }),
         std::string(map_cmd_text::kHeightOutOfRange)},
        {"coordinate past the cap",
         entries([] {
           return std::vector<RawEntry>{deflate_entry("manifest.json", manifest_text(1)),
                                        deflate_entry("chunks.bin", record_of(flat_chunk(0, 67108864)))};
         }),
         std::string(map_text::kChunkCoordOutOfRange)},
        {"a GiB of zeros behind chunk_count 1",
         entries([] {
           // The headers are honest here, so the declared size can be held against the 3080 bytes
           // that chunk_count 1 allows before anything is inflated.
           return std::vector<RawEntry>{deflate_entry("manifest.json", manifest_text(1)),
                                        zeros_entry("chunks.bin", uint64_t{1} << 30, crc_of_zeros(uint64_t{1} << 30))};
         }),
         fmt::format(map_cmd_text::kChunksBinLength, uint64_t{1} << 30, 3080), false, true},
        {"the same with lying headers",
         entries([] {
           // Size and CRC both claim 3080 zeros, which agrees with chunk_count 1. Only inflating
           // shows the lie, so the reader has to stop once the output passes the declared size.
           return std::vector<RawEntry>{deflate_entry("manifest.json", manifest_text(1)),
                                        zeros_entry("chunks.bin", 3080, crc_of_zeros(3080))};
         }),
         io("entry \"chunks.bin\" holds more data than its declared 3080 bytes"), false, true},
        {"a GiB manifest",
         entries([] {
           // The manifest has a limit of its own, 16 MiB or 16777216 bytes, since no chunk_count
           // is known yet that could bound it.
           return std::vector<RawEntry>{zeros_entry("manifest.json", uint64_t{1} << 30, crc_of_zeros(uint64_t{1} << 30)),
                                        deflate_entry("chunks.bin", "")};
         }),
         io("entry \"manifest.json\" is 1073741824 bytes, over the limit of 16777216 bytes"), false, true},
    };
    return r;
  }();
  return list;
}

bool matches(const Refusal& r, const std::string& error) {
  return r.prefix ? error.starts_with(r.error) : error == r.error;
}

// The backup is taken between the two upserts, so it differs from the live chunks. An import that
// refreshed the backup before refusing would change the tables and be noticed.
TEST_F(PackageImport, RefusedPackagesChangeNothing) {
  std::string map = map_w1();
  ASSERT_TRUE(upsert_chunks(map, {flat_chunk(0, 0, 1)}));
  ok("realize_backup_create", Json{{"mapId", map}});
  ASSERT_TRUE(upsert_chunks(map, {flat_chunk(1, 1, 2)}));
  const auto tables = map_tables();
  for (const Refusal& r : refusals()) {
    SCOPED_TRACE(r.name);
    const std::string path = r.make(dir_.path());
    // Taken after `make`, which writes files itself. What differs later was left by the import,
    // such as a temporary file.
    const auto before = files();
    std::string error = error_text("import_dorarudar", Json{{"path", path}});
    EXPECT_TRUE(matches(r, error)) << error;
    EXPECT_EQ(map_tables(), tables);
    EXPECT_EQ(files(), before);
  }
}

TEST_F(PackageImport, TheTargetWorldIsCheckedAfterThePackage) {
  write_file(file("p.dorarudar"), package_of(manifest_json(1), {flat_chunk(0, 0)}));
  // 'loner' is an OC without a world, and no world is passed, so the lookup of the target has to
  // fail. With the same OC active a bad path still reports the file, which shows that the package
  // is checked first.
  sql("UPDATE app_meta SET value = 'loner' WHERE key = 'active_oc_id'");
  EXPECT_EQ(error_text("import_dorarudar", args_for(file("p.dorarudar"))), map_cmd_text::kNoWorldForOc);
  EXPECT_EQ(error_text("import_dorarudar", args_for(file("none"))), map_cmd_text::kNoPackageFile);
  // An empty worldId is looked up like any other id and not found; only null falls back to the
  // active OC.
  for (const char* world : {"nosuch", ""})
    EXPECT_EQ(error_text("import_dorarudar", args_for(file("p.dorarudar"), world)), map_cmd_text::kWorldNotFound);
  // A failed lookup must not leave a new map behind. No map was created in this test before, so
  // the count has to be 0.
  EXPECT_EQ(count("SELECT COUNT(*) FROM maps"), 0);
}

// The UNIQUE constraint finds the duplicate only while rows are inserted, after the backup was
// taken. The backup therefore stays, while the replacement of the map is rolled back.
TEST_F(PackageImport, ADuplicateRecordRefreshesTheBackupAndChangesNothingElse) {
  std::string map = map_w1();
  ASSERT_TRUE(upsert_chunks(map, {flat_chunk(0, 0, 1), flat_chunk(1, 1, 2)}));
  ok("add_map_pin", Json{{"mapId", map}, {"cellX", 0}, {"cellY", 0}, {"name", "kept"}, {"note", ""}});
  ok("realize_backup_create", Json{{"mapId", map}});
  const auto tables = map_tables();  // what the import's own backup leaves
  // With the backup gone, the tables match the snapshot again only if the import writes the same
  // backup itself and the rest of its work is undone.
  sql("DELETE FROM map_chunks_backup");
  // The two records differ in content but share (3,3). The coordinates alone form the key, so
  // equal data is not needed for a clash.
  write_file(file("dup.dorarudar"), package_of(manifest_json(2), {flat_chunk(3, 3), flat_chunk(3, 3, 1)}));
  EXPECT_EQ(error_text("import_dorarudar", args_for(file("dup.dorarudar"))),
            io("UNIQUE constraint failed: map_chunks.map_id, map_chunks.cx, map_chunks.cy"));
  EXPECT_EQ(map_tables(), tables);

  Json m = manifest_json(0);
  // The same clash through the palette, where the slot is the key. The package has no chunks, so
  // the error has to come from the palette rows.
  m["palette"].push_back(m["palette"][0]);
  write_file(file("dup-slot.dorarudar"), package_of(m, {}));
  EXPECT_EQ(error_text("import_dorarudar", args_for(file("dup-slot.dorarudar"))),
            io("UNIQUE constraint failed: map_palette.map_id, map_palette.slot"));
  EXPECT_EQ(map_tables(), tables);
}

TEST_F(PackageImport, AStoredChunkThatCannotBeReadFailsBeforeTheBackup) {
  std::string map = map_w1();
  ASSERT_TRUE(upsert_chunks(map, {flat_chunk(0, 0, 1)}));
  // The row gets a heights blob of 2040 bytes where 2048 are needed. It is inserted with SQL so
  // that the broken length reaches the table.
  sql(chunk_row_sql(map, 1, 0, 2040, 1024));
  const auto tables = map_tables();
  write_file(file("p.dorarudar"), package_of(manifest_json(1), {flat_chunk(5, 5)}));
  EXPECT_EQ(error_text("import_dorarudar", args_for(file("p.dorarudar"))),
            io(fmt::format(map_text::kBadHeightsBlob, 2040, 2048)));
  // No backup existed when the snapshot was taken, so equal tables also mean that none was begun
  // for the readable chunk.
  EXPECT_EQ(map_tables(), tables);
}

// Peak resident size, in MiB, of a child process that runs `f`; -1 when the
// child did not exit with status 0.
long child_peak_mib(const std::function<void()>& f) {
  pid_t pid = fork();
  if (pid == 0) {
    f();
    // _exit skips the exit handlers and does not flush the stdio buffers copied from the parent,
    // which would otherwise print pending test output twice.
    _exit(0);
  }
  int status = 0;
  rusage usage{};
  // wait4 reports the usage of this one child, so an earlier, larger child cannot distort the
  // figure. A child ended by a signal, for instance when memory runs out, also gives -1.
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  // Linux counts ru_maxrss in KiB, so dividing by 1024 gives MiB.
  return usage.ru_maxrss / 1024;
}

// The packages that would take much memory if the reader trusted what they
// declare are refused in a child process whose peak stays small.
TEST(PackageBombs, AreRefusedInBoundedMemory) {
  TempDir dir;
  int seen = 0;
  for (const Refusal& r : refusals()) {
    if (!r.bomb) continue;
    ++seen;
    SCOPED_TRACE(r.name);
    // Built in the parent before the fork, so the child has only the reading to do.
    const std::string path = r.make(dir.path());
    long peak = child_peak_mib([&] {
      auto read = read_map_package(path);
      // The exit status carries the verdict: 0 for a refusal with the expected error, 1 for a
      // success or another error. child_peak_mib turns the 1 into -1, which fails the first check
      // below.
      _exit(!read && matches(r, read.error()) ? 0 : 1);
    });
    EXPECT_GT(peak, 0) << "the child did not get the refusal";
    // The zeros alone would need 1024 MiB if inflated in full, so 300 leaves room for the process
    // and still catches that.
    EXPECT_LT(peak, 300);
  }
  // Guards against a loop that tests nothing because the flags were lost. A new row marked `bomb`
  // has to raise this number.
  EXPECT_EQ(seen, 4);
}

}  // namespace
}  // namespace mirelo::test
