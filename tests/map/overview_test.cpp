// The overview raster: sizes, colours of cells, missing chunks, limits.
#include <gtest/gtest.h>

#include "base/encoding.h"
#include "db/map/map_texts.h"
#include "db/map/overview.h"
#include "map_fixture.h"
#include "support/log_capture.h"

namespace mirelo::test {
namespace {

using Overview = MapTest;

// Checks the raster that compute_overview draws from stored chunks, partly through the
// get_map_overview command and mostly on the MapOverview itself. A chunk becomes a square of
// 2^level pixels a side, and the raster spans the bounding box of the map's chunks, with its
// origin at the lowest cx and cy. Tests store chunks with upsert_chunks, or as raw rows when the
// blobs must have a wrong length, and then compare single pixels. This helper finds them in rows
// of three bytes per pixel and needs x and y inside the raster.
Rgb pixel(const MapOverview& o, size_t x, size_t y) {
  size_t at = (y * o.w + x) * 3;
  return {static_cast<uint8_t>(o.rgb[at]), static_cast<uint8_t>(o.rgb[at + 1]), static_cast<uint8_t>(o.rgb[at + 2])};
}

TEST_F(Overview, TwoChunksWithAGapThroughTheCommand) {
  std::string map = map_w1();
  ASSERT_TRUE(upsert_chunks(map, {flat_chunk(0, 0), flat_chunk(2, 0)}));
  // Three bytes make four base64 characters, so the text splits into one group per pixel: the same
  // group for the two flat chunks and a different one for the gap at cx 1.
  EXPECT_EQ(write_json(ok("get_map_overview", Json{{"mapId", map}, {"level", 0}})),
            R"({"level":0,"origin_cx":0,"origin_cy":0,"w":3,"h":1,"rgb_b64":"2MmjOnio2Mmj"})");
  Json level2 = ok("get_map_overview", Json{{"mapId", map}, {"level", 2}});
  // Level 2 gives 4 pixels a side per chunk, so 3 chunks by 1 make 12 by 4.
  EXPECT_EQ(level2["w"], 12);
  EXPECT_EQ(level2["h"], 4);
  EXPECT_EQ(base64_decode(level2["rgb_b64"].get<std::string>())->size(), 12u * 4 * 3);
}

TEST_F(Overview, EmptyMapsAndLevelsOutOfRange) {
  std::string map = map_w1();
  for (int level = 0; level <= 3; ++level)
    EXPECT_EQ(write_json(ok("get_map_overview", Json{{"mapId", map}, {"level", level}})),
              fmt::format(R"({{"level":{},"origin_cx":0,"origin_cy":0,"w":0,"h":0,"rgb_b64":""}})", level));
  // An id without a map row gives the same empty raster as a map without chunks, not an error.
  EXPECT_EQ(write_json(ok("get_map_overview", Json{{"mapId", "no-such-map"}, {"level", 1}})),
            R"({"level":1,"origin_cx":0,"origin_cy":0,"w":0,"h":0,"rgb_b64":""})");
  // Values just outside 0..3 on both sides, and the lowest int, which could not serve as a shift
  // count.
  for (int level : {4, -1, INT32_MIN})
    EXPECT_EQ(error_text("get_map_overview", Json{{"mapId", map}, {"level", level}}),
              fmt::format(map_text::kOverviewLevel, level));
}

TEST_F(Overview, OneChunkAtEveryLevel) {
  std::string map = map_w1();
  ASSERT_TRUE(upsert_chunks(map, {flat_chunk(5, -2)}));
  for (int level = 0; level <= 3; ++level) {
    auto o = compute_overview(db(), map, level);
    ASSERT_TRUE(o) << o.error();
    EXPECT_EQ(o->origin_cx, 5);
    EXPECT_EQ(o->origin_cy, -2);
    EXPECT_EQ(o->w, 1u << level);
    EXPECT_EQ(o->h, 1u << level);
    // The far corner is read, so a raster filled only in part would fail.
    EXPECT_EQ(pixel(*o, o->w - 1, o->h - 1), (Rgb{216, 201, 163}));
  }
}

// One flat chunk of height h under overlay o, drawn at level 0.
struct CellCase {
  int16_t height;
  uint8_t overlay;
  Rgb expected;
};

TEST_F(Overview, CellColours) {
  std::string map = map_w1();
  // Written with SQL because save_map_palette refuses several of these rows. The short and the
  // non-hex colour count as no brush, while each "+f" pair reads as 15. Slot 3 does not replace
  // the built-in colour, and slot 300 must not wrap to 300 - 256 = 44, which is why overlay 44 is
  // among the cases.
  sql(fmt::format("INSERT INTO map_palette (map_id, slot, color, label) VALUES ('{0}', 10, '#abc', 'short'), "
                  "('{0}', 11, '#FFFFFF', 'upper'), ('{0}', 12, '#+f+f+f', 'plus'), ('{0}', 13, '#0000zz', 'bad'), "
                  "('{0}', 3, '#000000', 'shadows a built-in'), ('{0}', 300, '#000000', 'past a byte')",
                  map));
  // Heights sit on both sides of the band edges, -41 and -40, 111 and 112. Overlay 1 shows its
  // full colour at 60 and fades into the band colour up to 100, where nothing of it is left: at 99
  // red is 74 * 1/40 + 154 * 39/40 = 152. Overlay 6 keeps its colour even at -500.
  const CellCase cases[] = {
      {0, 0, {216, 201, 163}},    {-41, 0, {22, 50, 79}},      {-40, 0, {31, 78, 121}},
      {111, 0, {154, 147, 140}},  {112, 0, {232, 236, 239}},   {32767, 0, {232, 236, 239}},
      {-32768, 0, {22, 50, 79}},  {80, 1, {98, 114, 72}},      {60, 1, {74, 122, 58}},
      {-500, 6, {176, 84, 58}},   {61, 1, {76, 122, 59}},      {99, 1, {152, 146, 138}},
      {100, 1, {154, 147, 140}},  {5000, 8, {232, 236, 239}},  {0, 9, {216, 201, 163}},
      {0, 10, {216, 201, 163}},   {0, 11, {255, 255, 255}},    {0, 12, {15, 15, 15}},
      {0, 13, {216, 201, 163}},   {0, 3, {122, 138, 90}},      {0, 44, {216, 201, 163}},
  };
  for (const CellCase& c : cases) {
    SCOPED_TRACE(fmt::format("height {} overlay {}", c.height, c.overlay));
    // Each case overwrites the same chunk, so the map stays one chunk and the raster one pixel.
    ASSERT_TRUE(upsert_chunks(map, {flat_chunk(0, 0, c.height, c.overlay)}));
    auto o = compute_overview(db(), map, 0);
    ASSERT_TRUE(o) << o.error();
    EXPECT_EQ(pixel(*o, 0, 0), c.expected);
  }
}

// Height 80 everywhere; the left half of the chunk (columns 0..15) under one
// overlay value, the right half under another.  A value without a brush draws
// the band colour like 0 does.
TEST_F(Overview, PaintedAndPlainCellsInOneChunk) {
  std::string map = map_w1();
  // Height 80 is halfway through the fade from 60 to 100, so the brush and band colours mix
  // evenly: (74 + 122) / 2 = 98, (122 + 106) / 2 = 114, and (58 + 85) / 2 = 71.5, rounded to 72.
  const Rgb brushed{98, 114, 72}, plain{122, 106, 85};
  const struct {
    uint8_t left, right;
    Rgb left_pixel, right_pixel, mean;
  } cases[] = {
      {1, 0, brushed, plain, {110, 110, 79}},  // 110.5 -> 110, 110, 78.5 -> 79
      {0, 1, plain, brushed, {110, 110, 79}},
      {1, 44, brushed, plain, {110, 110, 79}},
      {44, 0, plain, plain, plain},
      {1, 1, brushed, brushed, brushed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("overlay {} | {}", c.left, c.right));
    MapChunk chunk = flat_chunk(0, 0, 80);
    // Cells are stored row by row, 32 to a row, so i % 32 is the column.
    for (size_t i = 0; i < kChunkCells; ++i) chunk.overlay[i] = i % 32 < 16 ? c.left : c.right;
    ASSERT_TRUE(upsert_chunks(map, {chunk}));
    for (int level = 0; level <= 3; ++level) {
      auto o = compute_overview(db(), map, level);
      ASSERT_TRUE(o) << o.error();
      // At level 0 one pixel covers both halves and shows their mean. From level 1 on, the line
      // between columns 15 and 16 falls on a pixel border, so no pixel mixes the two.
      if (level == 0) {
        EXPECT_EQ(pixel(*o, 0, 0), c.mean);
        continue;
      }
      for (size_t y = 0; y < o->h; ++y)
        for (size_t x = 0; x < o->w; ++x)
          EXPECT_EQ(pixel(*o, x, y), x < o->w / 2 ? c.left_pixel : c.right_pixel) << level << " " << x << "," << y;
    }
  }
}

TEST_F(Overview, HeightsAreScaledByHypsoScale) {
  std::string map = map_w1();
  ASSERT_TRUE(upsert_chunks(map, {flat_chunk(0, 0, 80), flat_chunk(2, 0, 80)}));
  // Stored heights are divided by hypso_scale before a colour is chosen, so a larger scale draws
  // lower land. A gap is drawn as height -8 under the same division. Zero and negative scales
  // leave heights as they are. With 1e-300 the quotient is far beyond any integer type, and
  // converting it without a clamp would be undefined.
  const struct {
    // Kept as text and pasted into the SQL, so the database reads the literal as written here.
    const char* hypso;
    Rgb cell;
    Rgb missing;
  } cases[] = {
      {"1.0", {122, 106, 85}, {58, 120, 168}},   // 80; missing -8
      {"2.0", {111, 148, 80}, {58, 120, 168}},   // 40; missing floor(-4 + 0.5) = -4
      {"0.1", {232, 236, 239}, {22, 50, 79}},    // 800; missing -80
      {"0", {122, 106, 85}, {58, 120, 168}},     // not scaled; missing -8
      {"-3", {122, 106, 85}, {58, 120, 168}},
      {"1e-300", {232, 236, 239}, {22, 50, 79}}, // saturated
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hypso);
    sql(fmt::format("UPDATE maps SET hypso_scale = {} WHERE map_id = '{}'", c.hypso, map));
    auto o = compute_overview(db(), map, 0);
    ASSERT_TRUE(o) << o.error();
    EXPECT_EQ(pixel(*o, 0, 0), c.cell);
    EXPECT_EQ(pixel(*o, 1, 0), c.missing);
  }
}

TEST_F(Overview, PixelsAreRoundedMeansOfTheirCells) {
  std::string map = map_w1();
  MapChunk c = flat_chunk(0, 0);
  // Rows are 32 cells long, an even number, so this makes vertical stripes. Even the 4 by 4 cells
  // of a level 3 pixel then hold eight of each colour, and the mean is the same at every level.
  for (size_t i = 0; i < kChunkCells; i += 2) c.heights[i] = 10;  // every other cell (143, 174, 106)
  ASSERT_TRUE(upsert_chunks(map, {c}));
  for (int level = 0; level <= 3; ++level) {
    auto o = compute_overview(db(), map, level);
    ASSERT_TRUE(o) << o.error();
    // (216 + 143) / 2 = 179.5 -> 180, (201 + 174) / 2 = 187.5 -> 188, (163 + 106) / 2 = 134.5 -> 135
    EXPECT_EQ(pixel(*o, 0, 0), (Rgb{180, 188, 135})) << level;
  }

  // One height but in the last cell, which only the last pixel of level 3 shows
  // apart from the mean: (15 * 216 + 143) / 16 = 211.4 -> 211, 199.3 -> 199, 159.4 -> 159.
  MapChunk last = flat_chunk(0, 0);
  // The last cell is row 31, column 31, inside pixel (7, 7) at level 3. Its neighbour (6, 7) must
  // stay unmixed.
  last.heights.back() = 10;
  ASSERT_TRUE(upsert_chunks(map, {last}));
  auto o = compute_overview(db(), map, 3);
  ASSERT_TRUE(o) << o.error();
  EXPECT_EQ(pixel(*o, 7, 7), (Rgb{211, 199, 159}));
  EXPECT_EQ(pixel(*o, 6, 7), (Rgb{216, 201, 163}));
}

TEST_F(Overview, ChunksThatCannotBeDrawnAreMissingAfterALogLine) {
  std::string map = map_w1();
  // A full chunk has 32 * 32 = 1024 cells: 2048 bytes of heights and 1024 of overlay. This row is
  // one height byte short, and the next has 24 overlay bytes too few.
  sql(chunk_row_sql(map, 0, 0, 2047, 1024));
  sql(chunk_row_sql(map, 1, 0, 2048, 1000));
  ASSERT_TRUE(upsert_chunks(map, {flat_chunk(3, 0, 30)}));
  LogCapture log;
  auto o = compute_overview(db(), map, 1);
  ASSERT_TRUE(o) << o.error();
  // The two bad rows still count for the bounding box: cx 0 to 3 at 2 pixels each. Pixels 0 to 3
  // are the bad chunks, 4 and 5 the plain gap at cx 2.
  EXPECT_EQ(o->w, 8u);
  for (size_t x : {0, 1, 2, 3, 4, 5}) EXPECT_EQ(pixel(*o, x, 1), (Rgb{58, 120, 168})) << x;
  EXPECT_EQ(pixel(*o, 7, 1), (Rgb{111, 148, 80}));
  std::vector<std::string> lines;
  for (const auto& l : log.lines()) lines.push_back(l.text);
  // Comparing the whole list also shows that the gap at cx 2, which has no row at all, logs
  // nothing.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "[map] " + fmt::format(map_text::kOverviewBadHeights, map, 0, 0,
                                              fmt::format(map_text::kBadHeightsBlob, 2047, 2048)),
                       "[map] " + fmt::format(map_text::kOverviewBadOverlay, map, 1, 0, 1000)}));
}

// The rows of one map lie among those of others when maps are saved in turns:
// "a" and "b" alternate (each fills half the rowids between its first and
// last row), and "c" has one row before all of them and one after.  Each
// overview shows its own map's rows, all of them, and nothing else.
TEST_F(Overview, RowsOfOtherMapsAmongAMapsOwnAreLeftOut) {
  sql("INSERT INTO maps (map_id, world_id) VALUES ('a', 'wa'), ('b', 'wb'), ('c', 'wc')");
  ASSERT_TRUE(upsert_chunks("c", {flat_chunk(0, 0, 0)}));
  const int16_t a_heights[] = {0, -41, 111, 112};
  const int16_t b_heights[] = {80, 10, -40, 0};
  for (int cx = 0; cx < 4; ++cx) {
    ASSERT_TRUE(upsert_chunks("a", {flat_chunk(cx, 0, a_heights[cx])}));
    ASSERT_TRUE(upsert_chunks("b", {flat_chunk(cx, 1, b_heights[cx])}));
  }
  // Map "c" has nothing at cx 1 while "a" has a chunk at (1, 0), so a row taken from the wrong map
  // would fill the gap expected there.
  ASSERT_TRUE(upsert_chunks("c", {flat_chunk(2, 0, 80)}));

  const Rgb sand{216, 201, 163}, deep{22, 50, 79}, rock{154, 147, 140}, snow{232, 236, 239},
      hill{122, 106, 85}, grass{143, 174, 106}, sea{31, 78, 121}, missing{58, 120, 168};
  const struct {
    const char* map;
    int32_t origin_cy;
    std::vector<Rgb> row;
  } cases[] = {
      {"a", 0, {sand, deep, rock, snow}},
      {"b", 1, {hill, grass, sea, sand}},
      {"c", 0, {sand, missing, hill}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.map);
    auto o = compute_overview(db(), c.map, 0);
    ASSERT_TRUE(o) << o.error();
    EXPECT_EQ(o->origin_cx, 0);
    EXPECT_EQ(o->origin_cy, c.origin_cy);
    ASSERT_EQ(o->w, c.row.size());
    // Each map keeps to one cy, 1 for "b" and 0 for the others, so a stray row could also stretch
    // the height to 2.
    ASSERT_EQ(o->h, 1u);
    for (size_t x = 0; x < o->w; ++x) EXPECT_EQ(pixel(*o, x, 0), c.row[x]) << x;
  }
}

TEST_F(Overview, RastersOverTheLimitAreRefusedBeforeDrawing) {
  std::string map = map_w1();
  // The two ends of the int32 range give a width of 2^32 chunks, a span that itself no longer fits
  // in 32 bits.
  sql(chunk_row_sql(map, INT32_MIN, 0, 2048, 1024));
  sql(chunk_row_sql(map, INT32_MAX, 0, 2048, 1024));
  EXPECT_EQ(compute_overview(db(), map, 0).error(), fmt::format(map_text::kOverviewTooLarge, 4294967296));
  // At level 3 both sides grow by 8: 2^35 * 8 = 2^38 pixels.
  EXPECT_EQ(compute_overview(db(), map, 3).error(), fmt::format(map_text::kOverviewTooLarge, 274877906944));
  // Now both axes span 2^32 chunks, or 2^35 pixels at level 3. The product, 2^70, is too big for
  // 64 bits, so the expected number is given as text.
  sql(chunk_row_sql(map, 0, INT32_MIN, 2048, 1024));
  sql(chunk_row_sql(map, 0, INT32_MAX, 2048, 1024));
  EXPECT_EQ(error_text("get_map_overview", Json{{"mapId", map}, {"level", 3}}),
            fmt::format(map_text::kOverviewTooLarge, "1180591620717411303424"));  // 2^70

  // Exactly at the limit is drawn.
  std::string other = ok("get_map_meta", Json{{"worldId", "w2"}})["map_id"].get<std::string>();
  // The limit applies to the pixels of the bounding box, not to stored chunks: two chunks make a
  // row of 4194304 pixels, and one more column is refused below.
  ASSERT_TRUE(upsert_chunks(other, {flat_chunk(0, 0), flat_chunk(4194303, 0)}));
  auto wide = compute_overview(db(), other, 0);
  ASSERT_TRUE(wide) << wide.error();
  EXPECT_EQ(wide->rgb.size(), 4194304u * 3);
  ASSERT_TRUE(upsert_chunks(other, {flat_chunk(4194304, 0)}));
  EXPECT_EQ(compute_overview(db(), other, 0).error(), fmt::format(map_text::kOverviewTooLarge, 4194305));
}

}  // namespace
}  // namespace mirelo::test
