/*
 * Seeds map, palette, chunk and pin rows with raw SQL and checks what the map readers decode from
 * them. The chunk tests build their blobs through one fixture helper whose defaults are the valid
 * sizes, so a test spoils just the size it is about. The pin test opens its own connection and
 * passes that in, while the other readers here take the database path.
 */
#include <gtest/gtest.h>

#include <fmt/core.h>

#include "base/random.h"
#include "db/connection.h"
#include "db/map/chunks.h"
#include "db/map/meta.h"
#include "db/map/pins.h"
#include "support/migrated_db.h"

namespace mirelo::test {
namespace {

class MapReaders : public MigratedDb {
 protected:
  // A chunk whose heights are all `h` (as little-endian bytes) with `heights_bytes` bytes.
  void chunk(const std::string& map, int cx, int cy, int16_t h, size_t heights_bytes = 2048, size_t overlay = 1024) {
    // The blob is built as hex digits for an SQL x'' literal. Casting to uint16_t first keeps a
    // negative height from sign-extending: -32768 becomes 0x8000 and is written as 0080. Each pass
    // adds two bytes, so 2048 bytes make 1024 heights.
    std::string blob;
    for (size_t i = 0; i + 1 < heights_bytes; i += 2) {
      blob += fmt::format("{:02x}{:02x}", static_cast<uint16_t>(h) & 0xFF, static_cast<uint16_t>(h) >> 8);
    }
    // Two hex digits make one byte, hence overlay * 2 zeros.
    sql(fmt::format("INSERT INTO map_chunks (map_id, cx, cy, heights, overlay) VALUES ('{}', {}, {}, x'{}', x'{}')",
                    map, cx, cy, blob, std::string(overlay * 2, '0')));
  }
};

TEST_F(MapReaders, GetOrCreateMapMakesOneRowPerWorld) {
  auto first = get_or_create_map(db(), "w1");
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(parse_uuid(first->map_id));
  EXPECT_EQ(first->world_id, "w1");
  EXPECT_DOUBLE_EQ(first->cell_km, 0.1);
  EXPECT_DOUBLE_EQ(first->hypso_scale, 1.0);
  EXPECT_DOUBLE_EQ(first->height_scale_3d, 0.35);
  // A repeated call must find the first row. An unknown world is not refused but gets a row of its
  // own, which makes the total two.
  EXPECT_EQ(get_or_create_map(db(), "w1")->map_id, first->map_id);
  EXPECT_NE(get_or_create_map(db(), "no-such-world")->map_id, first->map_id);
  EXPECT_EQ(count("SELECT COUNT(*) FROM maps"), 2);
}

TEST_F(MapReaders, ScalesWithPaletteOrNoneForAnUnknownMap) {
  sql("INSERT INTO maps (map_id, world_id, cell_km, hypso_scale) VALUES ('m', 'w', 2, 1.5)");
  // Slot 12 is inserted before slot 9, so the expected palette order cannot come from insertion
  // order.
  sql("INSERT INTO map_palette (map_id, slot, color, label) VALUES ('m', 12, '#000000', 'b'), ('m', 9, '#ffffff', 'a'), "
      "('other', 9, '#111111', 'x')");
  auto scales = get_map_scales(db(), "m");
  ASSERT_TRUE(scales) << scales.error();
  ASSERT_TRUE(*scales);
  EXPECT_DOUBLE_EQ((*scales)->cell_km, 2.0);  // stored as an integer
  EXPECT_DOUBLE_EQ((*scales)->hypso_scale, 1.5);
  EXPECT_EQ((*scales)->palette, (std::vector<PaletteBrush>{{9, "#ffffff", "a"}, {12, "#000000", "b"}}));
  // An unknown map is a successful result holding an empty optional, so callers must test both
  // levels.
  auto none = get_map_scales(db(), "nope");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST_F(MapReaders, ChunksInBoxOrderedByRowThenColumn) {
  // Of these seven, (2,0) and (0,2) lie outside the box from -1 to 1. Starting with (1,1) keeps
  // insertion order from passing as the order by cy, then cx.
  for (auto [cx, cy] : {std::pair{1, 1}, {-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {2, 0}, {0, 2}}) chunk("m", cx, cy, -32768);
  chunk("other", 0, 0, 1);
  auto list = list_chunks_in_box(db(), "m", -1, 1, -1, 1);
  ASSERT_TRUE(list) << list.error();
  std::vector<std::pair<int, int>> coords;
  for (const auto& c : *list) coords.emplace_back(c.cx, c.cy);
  EXPECT_EQ(coords, (std::vector<std::pair<int, int>>{{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 1}}));
  ASSERT_EQ(list->front().heights.size(), 1024u);
  EXPECT_EQ(list->front().heights[0], -32768);
  EXPECT_EQ(list->front().overlay.size(), 1024u);
  // A box with its minimum above its maximum gives an empty list, not an error. The count covers
  // the whole map, including the two chunks outside the box.
  EXPECT_TRUE(list_chunks_in_box(db(), "m", 2, 1, -1, 1)->empty());
  EXPECT_EQ(count_map_chunks(db(), "m"), 7);
  EXPECT_EQ(count_map_chunks(db(), "nothing"), 0);
}

TEST_F(MapReaders, BrokenHeightsBlobFailsTheListOverlayIsTakenAsStored) {
  // The overlay is 24 bytes short of the usual 1024 and still loads at its stored size.
  chunk("m", 0, 0, 5, 2048, 1000);
  auto ok = list_chunks_in_box(db(), "m", 0, 0, 0, 0);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->front().overlay.size(), 1000u);
  EXPECT_EQ(ok->front().heights[1023], 5);

  // Half the needed height bytes. Widening the box to cx 1 brings this chunk in, and the good
  // chunk at (0,0) is then lost with it.
  chunk("m", 1, 0, 5, 1024);
  auto bad = list_chunks_in_box(db(), "m", 0, 1, 0, 0);
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("1024"), std::string::npos);
  EXPECT_NE(bad.error().find("2048"), std::string::npos);
}

TEST(HeightsFromLeBytes, PairsLowByteFirstOddByteIgnored) {
  // The explicit length 7 is needed because the literal contains zero bytes. 00 80 gives 0x8000,
  // or -32768; ff 7f gives 32767; 01 00 gives 1; the final 07 has no partner.
  EXPECT_EQ(heights_from_le_bytes(std::string("\x00\x80\xff\x7f\x01\x00\x07", 7)),
            (std::vector<int16_t>{-32768, 32767, 1}));
  EXPECT_TRUE(heights_from_le_bytes("").empty());
}

TEST_F(MapReaders, PinsOldestFirstWithOwner) {
  // Pin b is inserted first but created a minute after a, so created_at must decide. Pin a sits on
  // both limits of a 32-bit int.
  sql("INSERT INTO map_pins (pin_id, map_id, cell_x, cell_y, name, note, created_at, oc_id) VALUES "
      "('b', 'm', -5, 7, '书店', '二楼', '2026-01-01 00:01:00', 'oc-1'), "
      "('a', 'm', 2147483647, -2147483648, '学校', '', '2026-01-01 00:00:00', NULL), "
      "('c', 'other', 0, 0, 'x', '', '2026-01-01 00:00:00', NULL)");
  auto conn = open_db(db());
  ASSERT_TRUE(conn);
  auto pins = list_map_pins(*conn, "m");
  ASSERT_TRUE(pins) << pins.error();
  EXPECT_EQ(*pins, (std::vector<MapPin>{{"a", "m", 2147483647, -2147483648, "学校", "", std::nullopt},
                                        {"b", "m", -5, 7, "书店", "二楼", "oc-1"}}));
  // One past the 32-bit maximum: SQLite stores it, but the reader must report it rather than wrap.
  // The index counts from zero, so cell_x is the third column.
  sql("UPDATE map_pins SET cell_x = 2147483648 WHERE pin_id = 'a'");
  EXPECT_EQ(list_map_pins(*conn, "m").error(), "Integer 2147483648 out of range at index 2");
}

}  // namespace
}  // namespace mirelo::test
