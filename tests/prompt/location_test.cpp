/*
 * Checks the location block of the prompt, which tells an OC where it is, what terrain lies around
 * it, which places are near and how large the world is. The fixture writes OCs, a map, pins and
 * terrain chunks into a migrated database at a fixed local time, and the tests compare the
 * finished text with golden files or with text assembled from the product's own phrases. Pins and
 * chunks belong to map 'm', so map() has to run before them. Coordinates are whole cells with x
 * growing to the east and y to the south; cell_km turns them into distances. The last test covers
 * the compass and distance helpers without a database.
 */
#include <gtest/gtest.h>

#include <fmt/core.h>

#include <cmath>
#include <functional>

#include "base/text.h"
#include "deepseek/prompt/location.h"
#include "deepseek/prompt/location_texts.h"
#include "golden.h"
#include "support/migrated_db.h"
#include "support/time_env.h"

namespace mirelo::test {
namespace {

using namespace location_text;

// The tests rely on kPlainH being a height the block does not mention, and on the other two being
// named as sea and mountains.
constexpr int16_t kPlainH = 10, kSeaH = 0, kMountainH = 80;

class LocationBlock : public MigratedDb {
 protected:
  // 13:00 local time.
  ScopedTimeZone tz_{"Asia/Shanghai"};
  ScopedClock clock_{*parse_utc("2026-05-20 05:00:00", kDateTimeFmt)};

  // An OC needs two rows: the registry gives its name and world, the persona its schedule and
  // residence. The schedule is pasted into a quoted SQL literal, so its JSON must not contain a
  // single quote.
  void oc(const std::string& id, const std::string& name, const std::string& schedule = "{}",
          const std::string& location = "", const char* world = "'w'") {
    sql(fmt::format("INSERT INTO oc_registry (oc_id, display_name, world_id) VALUES ('{}', '{}', {})", id, name,
                    world));
    sql(fmt::format("INSERT INTO oc_personas (user_id, oc_name, core_personality, daily_schedule, oc_location) "
                    "VALUES ('{}', '{}', '', '{}', '{}')",
                    id, name, schedule, location));
  }
  void map(double cell_km = 0.1) {
    sql(fmt::format("INSERT INTO maps (map_id, world_id, cell_km) VALUES ('m', 'w', {})", cell_km));
  }
  // second sets created_at, which settles ties between equally distant pins. owner is an SQL
  // fragment: NULL or an id in its own quotes.
  void pin(const std::string& id, const std::string& name, int64_t x, int64_t y, int second,
           const std::string& note = "", const char* owner = "NULL") {
    sql(fmt::format("INSERT INTO map_pins (pin_id, map_id, cell_x, cell_y, name, note, created_at, oc_id) VALUES "
                    "('{}', 'm', {}, {}, '{}', '{}', '2026-01-01 00:00:{:02}', {})",
                    id, x, y, name, note, second, owner));
  }
  // One chunk whose cell heights come from `height(x, y)` in global cells.
  void chunk(int cx, int cy, const std::function<int16_t(int64_t, int64_t)>& height, uint8_t overlay = 0) {
    std::string hex;
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) {
        // Heights are stored row by row as 16-bit values, low byte first: 80 is 0x0050 and becomes
        // "5000". The unsigned cast gives negative heights their two's complement bits, so -32768
        // becomes "0080".
        auto h = static_cast<uint16_t>(height(int64_t{cx} * 32 + x, int64_t{cy} * 32 + y));
        hex += fmt::format("{:02x}{:02x}", h & 0xFF, h >> 8);
      }
    // One overlay byte for each of the 1024 cells makes 2048 hex digits; all cells but the first
    // stay 0, meaning no brush.
    sql(fmt::format("INSERT INTO map_chunks (map_id, cx, cy, heights, overlay) VALUES ('m', {}, {}, x'{}', x'{}')",
                    cx, cy, hex, std::string(2048, '0').replace(0, 2, fmt::format("{:02x}", overlay)) /*cell 0*/));
  }
  // Stores every chunk that touches the square of 24 cells around the point. The shift rounds down
  // for negative cells too: for x = 16 it runs from -8 >> 5 = -1 to 40 >> 5 = 1. Dividing by 32
  // would give 0 for -8 and leave out the western chunk.
  void plain_around(int64_t x, int64_t y) {
    for (int64_t cy = (y - 24) >> 5; cy <= (y + 24) >> 5; ++cy)
      for (int64_t cx = (x - 24) >> 5; cx <= (x + 24) >> 5; ++cx)
        chunk(static_cast<int>(cx), static_cast<int>(cy), [](int64_t, int64_t) { return kPlainH; });
  }
  // The first four sectors, all sea.
  static std::string sea_all_around() {
    std::string out;
    for (int i = 0; i < 4; ++i) out += (i ? std::string(kPhraseJoin) : "") + fmt::format(kSeaSide, kCompass[i]);
    return out + std::string(kSentenceEnd);
  }
  // Maps a missing block to a marker, so that it cannot be mistaken for an empty one.
  std::string block(const std::string& oc_id = "me") { return build_location_block(db(), oc_id).value_or("<none>"); }
};

TEST_F(LocationBlock, FullExample) {
  // At 13:00 the 12:00 slot is the current one, and its pin id leads to the shop.
  oc("me", "我",
     R"({"08:00":{"location":"学校","activity":"上课"},"12:00":{"location":"书店","activity":"看店","pin_id":"p-shop"}})");
  oc("lin", "阿林");
  map();
  pin("p-shop", "书店", 16, 16, 1, " 二楼靠窗 ");
  pin("p-school", "学校", 32, 0, 2);
  pin("p-hut", "小屋", 16, 136, 3, "", "'lin'");
  // Sea in a cone to the east, mountains in a cone to the north, plain elsewhere.
  auto height = [](int64_t x, int64_t y) -> int16_t {
    int64_t dx = x - 16, dy = y - 16;
    // The cone opens by one cell to each side for every three cells out: at dx = 9 the rows from
    // -3 to 3 are sea. The first two cells around the pin stay plain.
    if (dx >= 3 && 3 * std::abs(dy) <= dx) return kSeaH;
    if (dy <= -3 && 3 * std::abs(dx) <= -dy) return kMountainH;
    return kPlainH;
  };
  for (int cy = -1; cy <= 1; ++cy)
    for (int cx = -1; cx <= 1; ++cx) chunk(cx, cy, height);
  // Far from the pin, so these chunks change the size of the world but not the terrain described.
  // With the nine above they make 32 * 1024 cells, whose square root is about 181 cells of 0.1 km.
  for (int cx = 100; cx < 123; ++cx) chunk(cx, 100, height);  // 32 chunks: about 18 km
  EXPECT_TRUE(same_text(block(), golden("location_full.txt")));
}

// The OC has no scheduled place, residence or pin of its own, so there is no current place and the
// block takes its other form, first without pins and then with two.
TEST_F(LocationBlock, NoPlaceExamples) {
  oc("me", "我");
  oc("lin", "阿林");
  map();
  chunk(0, 0, [](int64_t, int64_t) { return kPlainH; });
  EXPECT_TRUE(same_text(block(), golden("location_no_pins.txt")));
  pin("a", "学校", 0, 0, 1);
  pin("b", "小屋", 5, 5, 2, "", "'lin'");
  EXPECT_TRUE(same_text(block(), golden("location_two_pins.txt")));
}

TEST_F(LocationBlock, NoWorldOrEmptyMapGivesNothing) {
  oc("loner", "独", "{}", "", "NULL");
  EXPECT_EQ(block("loner"), "<none>");
  EXPECT_EQ(block("nobody"), "<none>");
  oc("me", "我");
  // Checked before the call to show that building the block is what creates the row: the builder
  // writes to the database as well as reading it.
  EXPECT_EQ(count("SELECT COUNT(*) FROM maps WHERE world_id = 'w'"), 0);
  EXPECT_EQ(block(), "<none>");
  EXPECT_EQ(count("SELECT COUNT(*) FROM maps WHERE world_id = 'w'"), 1);  // the empty map row stays
}

// Each step removes the source that just won, so the next one in order takes over: the slot's pin
// id, the slot's place name, the OC's own pin, the residence, then no place at all. The pins share
// one cell, so distance cannot decide.
TEST_F(LocationBlock, ChoiceOfTheCurrentPlace) {
  auto here_of = [&](const std::string& text) {
    // The name between the first two parts of the heading sentence.
    size_t start = text.find(std::string(kHeading));
    return start == std::string::npos ? std::string("<none>") : text.substr(0, text.find('\n'));
  };
  auto here = [](const std::string& name) { return std::string(kHeading) + fmt::format(kHere, name); };
  oc("me", "我", R"({"00:00":{"location":" 书店 ","activity":"看店","pin_id":"p-far"}})", "家");
  oc("lin", "阿林");
  map();
  pin("p-other-shop", "书店", 0, 0, 1, "", "'lin'");  // same name, another OC's: never by name
  pin("p-shop", "书店", 0, 0, 2);
  pin("p-far", "远方", 0, 0, 3, "", "'lin'");  // the slot's pin id wins, whoever owns it
  pin("p-home", "家", 0, 0, 4);
  pin("p-mine", "我的小窝", 0, 0, 5, "", "'me'");
  EXPECT_TRUE(here_of(block()).starts_with(here("远方")));
  sql("UPDATE oc_personas SET daily_schedule = '{\"00:00\":{\"location\":\" 书店 \",\"activity\":\"看店\"}}'");
  EXPECT_TRUE(here_of(block()).starts_with(here("书店")));
  // Another OC's 书店 is still on the map. Going on to the OC's own pin proves that it is not
  // matched by name.
  sql("DELETE FROM map_pins WHERE pin_id = 'p-shop'");
  EXPECT_TRUE(here_of(block()).starts_with(here("我的小窝")));  // the OC's own pin
  sql("DELETE FROM map_pins WHERE pin_id = 'p-mine'");
  EXPECT_TRUE(here_of(block()).starts_with(here("家")));  // the residence
  sql("UPDATE oc_personas SET oc_location = ''");
  EXPECT_TRUE(block().starts_with(std::string(kNoPlaceStart)));
}

TEST_F(LocationBlock, TerrainOutsideStoredChunksIsSeaAndPlainSaysNothing) {
  oc("me", "我", "{}", "家");
  map();
  pin("p-home", "家", 16, 16, 1);
  EXPECT_EQ(block(), std::string(kHeading) + fmt::format(kHere, "家") + sea_all_around() + "\n");  // no chunks: no size either
  plain_around(16, 16);
  // Nine chunks hold 9216 cells; the square root is 96 cells, so 9.6 km at 0.1 km per cell.
  EXPECT_EQ(block(), std::string(kHeading) + fmt::format(kHere, "家") +
                         fmt::format(kWorldSize, distance_text(std::sqrt(9 * 1024.0) * 0.1), 1) + "\n");
}

TEST_F(LocationBlock, BrushesPaletteAndHeightBands) {
  oc("me", "我", "{}", "家");
  map();
  pin("p-home", "家", 16, 16, 1);
  sql("INSERT INTO map_palette (map_id, slot, color, label) VALUES ('m', 9, '#123456', '花田')");
  sql("UPDATE maps SET hypso_scale = 2");
  // West of the centre brush 3 (built in); east palette slot 9 where dy >= 0, else
  // slot 10, which has no palette entry and falls back to the height (130 / 2: hills).
  for (int cy = -1; cy <= 1; ++cy)
    for (int cx = -1; cx <= 1; ++cx) {
      std::string hex, ov;
      for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
          int64_t gx = cx * 32 + x, gy = cy * 32 + y;
          int64_t dx = gx - 16, dy = gy - 16;
          uint8_t o = dx < 0 ? 3 : (dy < 0 ? 10 : 9);
          // Low byte first: 0x0082 is 130.
          hex += "8200";  // 130
          ov += fmt::format("{:02x}", o);
        }
      sql(fmt::format("INSERT INTO map_chunks (map_id, cx, cy, heights, overlay) VALUES ('m', {}, {}, x'{}', x'{}')",
                      cx, cy, hex, ov));
    }
  std::string text = block();
  // The east sector holds more cells with dy >= 0 (the row dy = 0 is in it): the palette
  // label; the north-east only hills; the north-west only the built-in brush.
  EXPECT_NE(text.find(fmt::format(kPlainLand, kCompass[0], "花田")), std::string::npos) << text;
  EXPECT_NE(text.find(fmt::format(kHighland, kCompass[1], kHills)), std::string::npos) << text;
  // Brush numbers start at 1 because 0 means no brush, so brush 3 has label index 2.
  EXPECT_NE(text.find(fmt::format(kPlainLand, kCompass[3], kBrushLabels[2])), std::string::npos) << text;
}

TEST_F(LocationBlock, NearbyPlacesFourNearestWithOwners) {
  oc("me", "我", R"({"00:00":{"location":"","activity":"x","pin_id":"p-home"}})");
  oc("lin", "阿林");
  // One kilometre per cell, so the distances below can be read straight off the coordinates.
  map(1.0);
  pin("p-home", "家", 0, 0, 1);
  pin("twin", "同格", 0, 0, 2);
  pin("mine", "我的", 3, 0, 3, "", "'me'");
  pin("far", "远", 0, 40, 4);
  pin("tie-b", "乙", 0, -3, 6);
  pin("ghost", "鬼屋", -3, 0, 5, "", "'gone'");  // owner's registry row is gone
  pin("lins", "林家", 1, 1, 7, "", "'lin'");  // south-east: y grows to the south
  // Three pins lie 3 km away but only two places are left after 0.0 and 1.4. The older ones win by
  // created_at, not by order of insertion: the ghost pin (second 5) beats tie-b (second 6),
  // although it was inserted later. The OC's own pin carries no owner, and an owner without a
  // registry row becomes "somebody".
  std::string expected = std::string(kHeading) + fmt::format(kHere, "家") + sea_all_around() +
                         fmt::format(kNearby, kSamePlace, "0.0", "同格", "") +
                         fmt::format(kNearby, kCompass[7], "1.4", "林家", fmt::format(kOwnedBy, "阿林")) +
                         fmt::format(kNearby, kCompass[0], "3.0", "我的", "") +
                         fmt::format(kNearby, kCompass[4], "3.0", "鬼屋", fmt::format(kOwnedBy, kSomebody)) +
                         fmt::format(kTodayPlaces, "家") + "\n";
  EXPECT_EQ(block(), expected);
}

TEST_F(LocationBlock, LongBlockIsCutTo220Characters) {
  oc("me", "我", "{}", "家");
  map();
  pin("p-home", std::string(30, 'h'), 0, 0, 1, std::string(200, 'n'));
  // The residence has to equal the long pin name, or the pin would not be chosen as the current
  // place.
  sql("UPDATE oc_personas SET oc_location = '" + std::string(30, 'h') + "'");
  std::string text = block();
  // 220 characters plus the newline, which is added after the cut. The text ends inside the
  // 200-character note.
  EXPECT_EQ(char_count(text), 221u);
  EXPECT_TRUE(text.ends_with("n\n"));
}

TEST_F(LocationBlock, ExtremeCoordinatesAndScalesStayWellDefined) {
  oc("me", "我", "{}", "边");
  map(1000.0);
  // The pins are 4294967295 cells apart on both axes, more than 32 bits can hold as a signed
  // number, so the differences must be taken in 64 bits.
  pin("p-edge", "边", INT32_MAX, INT32_MIN, 1);
  pin("p-other", "角", INT32_MIN, INT32_MAX, 2);
  chunk(INT32_MAX >> 5, INT32_MIN >> 5, [](int64_t, int64_t) { return int16_t{-32768}; });
  std::string text = block();
  // 6,074,000,998,538 km to the south-west, as a whole number.
  EXPECT_NE(text.find(fmt::format(kNearby, kCompass[5], "6074000998538", "角", "")), std::string::npos) << text;
  // Here the distance overflows a double to infinity, and the block still has to be built.
  sql("UPDATE maps SET cell_km = 1e308");
  EXPECT_NE(block().find("inf"), std::string::npos);
}

TEST(LocationGeometry, CompassAndDistanceText) {
  // Eight sectors of 45 degrees, counted from east through north, where dy is negative. The edge
  // lies at 22.5 degrees: (10, -4) is at 21.8 and still east, (10, -5) at 26.6 is north-east. A
  // zero offset counts as east.
  struct Sector {
    int64_t dx, dy;
    int sector;
  } sectors[] = {{1, 0, 0},  {10, -4, 0}, {10, -5, 1}, {1, -1, 1}, {0, -1, 2}, {-1, -1, 3}, {-1, 0, 4},
                 {-1, 1, 5}, {0, 1, 6},   {1, 1, 7},   {10, 4, 0}, {10, 5, 7}, {0, 0, 0}};
  for (const auto& s : sectors) EXPECT_EQ(compass_sector(s.dx, s.dy), s.sector) << s.dx << "," << s.dy;
  EXPECT_EQ(compass_sector(INT64_MIN / 2, 0), 4);
  // One decimal below 10 km, whole kilometres from there on. The choice uses the unrounded value,
  // so 9.96 gives "10.0" and not "10". A half rounds up: 10.5 gives "11", where rounding to even
  // would give 10.
  struct Dist {
    double km;
    const char* text;
  } dists[] = {{9.96, "10.0"}, {10.5, "11"}, {9.94, "9.9"}, {0, "0.0"}, {11.49, "11"}, {2.263, "2.3"}};
  for (const auto& d : dists) EXPECT_EQ(distance_text(d.km), d.text) << d.km;
}

}  // namespace
}  // namespace mirelo::test
