// save_map_chunks and get_map_chunk_batch through the dispatcher, and the
// stored form of a chunk.
#include <gtest/gtest.h>

#include "base/encoding.h"
#include "db/map/map_texts.h"
#include "map_fixture.h"
#include "support/log_capture.h"

namespace mirelo::test {
namespace {

using MapChunks = MapTest;

// The typed parameter lets callers pass nested braces such as {{0, 0}, {5, 5}}, which Json itself
// could read in another way.
Json coords_json(const std::vector<ChunkCoord>& coords) { return to_json(coords); }

TEST_F(MapChunks, SavedHeightsAreLittleEndianAndComeBackInTheBatch) {
  std::string map = map_w1();
  // The values are chosen so that sign and byte order show: 1 is stored as 0100, -1 as FFFF, 256
  // as 0001 and -32768 as 0080. Index 1023 is the last cell, which also pins the end of both
  // BLOBs.
  MapChunk c = flat_chunk(0, 0, 0, 3);
  c.heights[0] = 1;
  c.heights[1] = -1;
  c.heights[2] = 256;
  c.heights[1023] = -32768;
  c.overlay[1023] = 255;
  ok("save_map_chunks", Json{{"mapId", map}, {"chunks", Json::array({to_json(c)})}});
  // substr counts from 1, so position 2047 starts the last two of the 2048 height bytes.
  EXPECT_EQ(text("SELECT hex(substr(heights, 1, 6)) || ':' || length(heights) || ':' || length(overlay) || ':' || "
                 "hex(substr(heights, 2047)) FROM map_chunks"),
            "0100FFFF0001:2048:1024:0080");

  // A repeated coordinate is answered twice, and an absent one gets a 0 in present but no filler
  // bytes. The data is therefore two chunks of 2048 + 1024 bytes, 6144 in all, and a reader has to
  // walk present to find which chunk comes next.
  Json batch = ok("get_map_chunk_batch", Json{{"mapId", map}, {"coords", coords_json({{0, 0}, {5, 5}, {0, 0}})}});
  EXPECT_EQ(write_json(batch["present"]), "[1,0,1]");
  std::string bytes = base64_decode(batch["data_b64"].get<std::string>()).value();
  ASSERT_EQ(bytes.size(), 6144u);
  std::string one = heights_to_le_bytes(c.heights) + std::string(as_bytes(c.overlay));
  EXPECT_EQ(bytes, one + one);
  EXPECT_EQ(ok("get_map", Json::object())["chunks"][0], to_json(c));
}

TEST_F(MapChunks, BatchSizeLimits) {
  std::string map = map_w1();
  // The limit counts entries, not distinct chunks: the same coordinate 256 times is accepted and
  // once more is refused. No chunk is stored, so the data stays empty.
  std::vector<ChunkCoord> coords(256, {1, 1});
  Json full = ok("get_map_chunk_batch", Json{{"mapId", map}, {"coords", coords_json(coords)}});
  EXPECT_EQ(full["present"].size(), 256u);
  EXPECT_EQ(full["data_b64"], "");
  coords.push_back({1, 1});
  EXPECT_EQ(error_text("get_map_chunk_batch", Json{{"mapId", map}, {"coords", coords_json(coords)}}),
            fmt::format(map_text::kBatchTooLarge, 257, 256));
  EXPECT_EQ(write_json(ok("get_map_chunk_batch", Json{{"mapId", map}, {"coords", Json::array()}})),
            R"({"present":[],"data_b64":""})");
}

TEST_F(MapChunks, AChunkStoredWithWrongLengthsIsAbsentFromTheBatchButFailsTheWholeMap) {
  std::string map = map_w1();
  ASSERT_TRUE(upsert_chunks(map, {flat_chunk(0, 0, 4)}));
  // Written with plain SQL because save_map_chunks refuses wrong lengths. One row is a byte short
  // in its heights, the next has only 1000 overlay bytes.
  sql(chunk_row_sql(map, 1, 0, 2047, 1024));
  sql(chunk_row_sql(map, 2, 0, 2048, 1000));
  LogCapture log;
  Json batch = ok("get_map_chunk_batch", Json{{"mapId", map}, {"coords", coords_json({{1, 0}, {0, 0}, {2, 0}})}});
  EXPECT_EQ(write_json(batch["present"]), "[0,1,0]");
  // Only the good chunk contributes, 2048 + 1024 = 3072 bytes; the bad rows add nothing that would
  // shift it.
  EXPECT_EQ(base64_decode(batch["data_b64"].get<std::string>())->size(), 3072u);
  ASSERT_EQ(log.lines().size(), 2u);
  EXPECT_TRUE(log.lines()[0].is_error);
  EXPECT_EQ(log.lines()[0].text, "[map] " + fmt::format(map_text::kBatchBadChunk, map, 1, 0, 2047, 1024, 2048, 1024));
  EXPECT_EQ(log.lines()[1].text, "[map] " + fmt::format(map_text::kBatchBadChunk, map, 2, 0, 2048, 1000, 2048, 1024));

  EXPECT_EQ(error_text("get_map", Json::object()), fmt::format(map_text::kBadHeightsBlob, 2047, 2048));
  // The outline does not read the BLOBs.
  EXPECT_EQ(write_json(ok("get_map_meta", Json::object())["chunk_coords"]), "[[0,0],[1,0],[2,0]]");
}

TEST_F(MapChunks, OneBadChunkSavesNone) {
  std::string map = map_w1();
  ASSERT_TRUE(upsert_chunks(map, {flat_chunk(0, 0, 1)}));
  // Taken after the map and its first chunk exist, so any difference later comes from a refused
  // save.
  const auto before = map_tables();
  MapChunk short_heights = flat_chunk(3, 3);
  short_heights.heights.pop_back();
  MapChunk no_overlay = flat_chunk(3, 3);
  no_overlay.overlay.clear();
  // Coordinates run from -67108864 to 67108863, that is from -2^26 to 2^26 - 1, so the first two
  // range cases lie just one step outside.
  const struct {
    MapChunk bad;
    std::string error;
  } cases[] = {
      {short_heights, fmt::format(map_text::kHeightsCount, 1024, 1023)},
      {no_overlay, fmt::format(map_text::kOverlayCount, 1024, 0)},
      {flat_chunk(67108864, 0), std::string(map_text::kChunkCoordOutOfRange)},
      {flat_chunk(0, -67108865), std::string(map_text::kChunkCoordOutOfRange)},
      {flat_chunk(INT32_MIN, INT32_MAX), std::string(map_text::kChunkCoordOutOfRange)},
  };
  for (const auto& c : cases) {
    // The good chunks before and after the bad one are not written either.
    Json chunks = Json::array({to_json(flat_chunk(0, 0, 9)), to_json(c.bad), to_json(flat_chunk(7, 7))});
    // The first good chunk would overwrite the stored height 1 with 9 and the last would add a
    // row, so the comparison below catches both a leftover replacement and a leftover insert.
    EXPECT_EQ(error_text("save_map_chunks", Json{{"mapId", map}, {"chunks", chunks}}), c.error);
    EXPECT_EQ(map_tables(), before);
  }
  // The corners of the accepted range.
  ASSERT_TRUE(upsert_chunks(map, {flat_chunk(-67108864, 67108863), flat_chunk(67108863, -67108864)}));
}

TEST_F(MapChunks, SavingAgainReplacesTheChunkAndALaterDuplicateWins) {
  std::string map = map_w1();
  ok("save_map_chunks", Json{{"mapId", map}, {"chunks", Json::array({to_json(flat_chunk(0, 0, 1))})}});
  // Both entries name chunk (0, 0), so the list order decides: height 3 with overlay 2 remains, in
  // a single row.
  ok("save_map_chunks",
     Json{{"mapId", map}, {"chunks", Json::array({to_json(flat_chunk(0, 0, 2, 1)), to_json(flat_chunk(0, 0, 3, 2))})}});
  EXPECT_EQ(count("SELECT COUNT(*) FROM map_chunks"), 1);
  EXPECT_EQ(ok("get_map", Json::object())["chunks"][0], to_json(flat_chunk(0, 0, 3, 2)));
  // An empty list succeeds and deletes nothing; saving only touches the chunks it is given.
  ok("save_map_chunks", Json{{"mapId", map}, {"chunks", Json::array()}});
  EXPECT_EQ(count("SELECT COUNT(*) FROM map_chunks"), 1);
}

}  // namespace
}  // namespace mirelo::test
