// The realize backup commands.
#include <gtest/gtest.h>

#include "map_fixture.h"

namespace mirelo::test {
namespace {

using RealizeBackup = MapTest;

// A restore copies the backup and does not use it up, so it can be repeated until a discard.
// Without a backup it answers 0 and leaves the chunks as they are.
TEST_F(RealizeBackup, RestoreUndoesLaterChangesUntilDiscarded) {
  std::string map = map_w1();
  const Json id{{"mapId", map}};
  ASSERT_TRUE(upsert_chunks(map, {flat_chunk(0, 0, 1), flat_chunk(1, 0, 2), flat_chunk(2, 0, 3)}));
  EXPECT_EQ(ok("realize_backup_restore", id), 0);  // no backup: nothing changes
  EXPECT_EQ(count("SELECT COUNT(*) FROM map_chunks"), 3);

  EXPECT_EQ(ok("realize_backup_create", id), 3);
  const Json before = ok("get_map", Json::object())["chunks"];
  // One chunk is new and one overwrites (1,0). Getting back to `before` therefore needs (9,9)
  // removed as well as (1,0) put back.
  ASSERT_TRUE(upsert_chunks(map, {flat_chunk(9, 9), flat_chunk(1, 0, 77, 5)}));
  EXPECT_EQ(ok("realize_backup_restore", id), 3);
  EXPECT_EQ(ok("get_map", Json::object())["chunks"], before);
  EXPECT_EQ(ok("realize_backup_restore", id), 3);  // the backup stays
  EXPECT_EQ(ok("get_map", Json::object())["chunks"], before);

  EXPECT_EQ(ok("realize_backup_discard", id), nullptr);
  EXPECT_EQ(ok("realize_backup_restore", id), 0);
  // A second discard finds nothing to delete and still succeeds.
  EXPECT_EQ(ok("realize_backup_discard", id), nullptr);
  EXPECT_EQ(ok("get_map", Json::object())["chunks"], before);
}

// Two maps have a backup at the same time, so a statement that lacks its map_id condition would
// show in the counts of the other map.
TEST_F(RealizeBackup, ANewBackupReplacesTheOldOneAndOtherMapsAreLeftAlone) {
  std::string map = map_w1();
  std::string other = ok("get_map_meta", Json{{"worldId", "w2"}})["map_id"].get<std::string>();
  ASSERT_TRUE(upsert_chunks(other, {flat_chunk(5, 5)}));
  EXPECT_EQ(ok("realize_backup_create", Json{{"mapId", other}}), 1);

  ASSERT_TRUE(upsert_chunks(map, {flat_chunk(0, 0), flat_chunk(0, 1), flat_chunk(0, 2)}));
  EXPECT_EQ(ok("realize_backup_create", Json{{"mapId", map}}), 3);
  ASSERT_TRUE(upsert_chunks(map, {flat_chunk(0, 3)}));
  // The map has four chunks now. The table must hold 4 rows for it, not the 7 that adding to the
  // first backup of 3 would give.
  EXPECT_EQ(ok("realize_backup_create", Json{{"mapId", map}}), 4);
  EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM map_chunks_backup WHERE map_id = '{}'", map)), 4);

  // A map without chunks: 0, and the older backup is gone.
  sql(fmt::format("DELETE FROM map_chunks WHERE map_id = '{}'", map));
  // Backing up an empty map still clears the older backup, so the restore that follows has nothing
  // to bring back. An import into an empty map, in contrast, keeps the older backup.
  EXPECT_EQ(ok("realize_backup_create", Json{{"mapId", map}}), 0);
  EXPECT_EQ(ok("realize_backup_restore", Json{{"mapId", map}}), 0);
  ok("realize_backup_discard", Json{{"mapId", map}});
  EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM map_chunks_backup WHERE map_id = '{}'", other)), 1);
  EXPECT_EQ(ok("realize_backup_restore", Json{{"mapId", other}}), 1);
}

}  // namespace
}  // namespace mirelo::test
