/*
 * Inserts rows straight into oc_histories and reads them back through list_oc_histories, comparing
 * the JSON form and the error text. One test settles ordering, the owner filter and how body_len
 * is counted. The other shows that one undecodable row turns the whole result into an error
 * instead of a shorter list.
 */
#include <gtest/gtest.h>

#include "base/json_write.h"
#include "db/history.h"
#include "support/migrated_db.h"

namespace mirelo::test {
namespace {

class HistoryList : public MigratedDb {};

TEST_F(HistoryList, OrderedBySortOrderThenIdWithBodyLengthInCharacters) {
  // Row 2 leads with sort_order 0 despite its larger id; rows 1 and 3 tie at 1, so id decides. The
  // body of row 1 is six UTF-8 bytes but must report body_len 2.
  sql("INSERT INTO oc_histories (id, user_id, title, body, summary, summary_source, sort_order, updated_at) VALUES "
      "(1, 'oc', '二', '身体', '摘要', 'ai', 1, '2026-01-01 00:00:00'),"
      "(2, 'oc', '一', '', '', 'manual', 0, '2026-01-02 00:00:00'),"
      "(3, 'oc', '三', 'abc', 's', 'manual', 1, '2026-01-03 00:00:00'),"
      "(4, 'other', '他', '', '', 'manual', 0, '2026-01-04 00:00:00')");
  auto list = list_oc_histories(db(), "oc");
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ(write_json(to_json(*list)),
            R"([{"id":2,"title":"一","summary":"","summary_source":"manual","body_len":0,"updated_at":"2026-01-02 00:00:00"},)"
            R"({"id":1,"title":"二","summary":"摘要","summary_source":"ai","body_len":2,"updated_at":"2026-01-01 00:00:00"},)"
            R"({"id":3,"title":"三","summary":"s","summary_source":"manual","body_len":3,"updated_at":"2026-01-03 00:00:00"}])");
  EXPECT_TRUE(list_oc_histories(db(), "nobody")->empty());
}

TEST_F(HistoryList, AnUnreadableRowFailsTheList) {
  sql("INSERT INTO oc_histories (user_id, title, updated_at) VALUES ('oc', 't', '2026-01-01 00:00:00')");
  // The table accepts the NULL, so the refusal comes from the reader.
  sql("INSERT INTO oc_histories (user_id, title, updated_at) VALUES ('oc', 't', NULL)");
  auto list = list_oc_histories(db(), "oc");
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error(), "Invalid column type Null at index: 5, name: updated_at");
}

}  // namespace
}  // namespace mirelo::test
