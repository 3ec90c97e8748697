// The group chats' store: groups, their members (the user and one to three
// OCs), their messages, and the per-group settings keys of `app_meta`.  Every
// function opens its own connection except where it takes one.
//
// Times: `created_at`, `joined_at` and the messages' `timestamp` hold the
// database's UTC time "%Y-%m-%d %H:%M:%S"; the day keys use the local date.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json_record.h"
#include "db/connection.h"
#include "db/oc_registry.h"

namespace mirelo {

struct Group {
  std::string group_id;
  std::string name;
  std::optional<std::string> world_id;
  bool canon = false;
  std::string created_at;    // "" when NULL
  int64_t member_count = 0;  // the user's row included

  static constexpr auto json = json_record(
      "Group", json_field("group_id", &Group::group_id), json_field("name", &Group::name),
      json_field("world_id", &Group::world_id), json_field("canon", &Group::canon),
      json_field("created_at", &Group::created_at), json_field("member_count", &Group::member_count));
};

struct GroupMessage {
  int64_t id = 0;
  std::string group_id;
  std::string author_type;  // "user" or "oc"
  std::string author_id;    // "user" or the OC id
  std::string content;
  std::string msg_type;
  std::string timestamp;
  bool is_backfill = false;
  bool used_fallback = false;

  static constexpr auto json = json_record(
      "GroupMessage", json_field("id", &GroupMessage::id), json_field("group_id", &GroupMessage::group_id),
      json_field("author_type", &GroupMessage::author_type), json_field("author_id", &GroupMessage::author_id),
      json_field("content", &GroupMessage::content), json_field("msg_type", &GroupMessage::msg_type),
      json_field("timestamp", &GroupMessage::timestamp), json_field("is_backfill", &GroupMessage::is_backfill),
      json_field("used_fallback", &GroupMessage::used_fallback));
};

// One simulated OC message of a start-up backfill; `timestamp` is UTC text.
struct BackfillGroupMessage {
  std::string timestamp;
  std::string oc_id;
  std::string content;
};

inline constexpr std::string_view kUserMember = "user";
inline constexpr std::string_view kOcMember = "oc";
inline constexpr int64_t kDailyGroupCap = 100;

// Today's local date "%Y-%m-%d" (the day keys' date).
std::string local_date_string();

// The settings keys of the group code; a per-group key carries the group id
// right after its prefix.
std::string group_read_key(std::string_view group_id);
std::string group_spoken_key(std::string_view date);
std::string group_oc_seen_key(std::string_view group_id, std::string_view oc_id);
std::string group_oc_awake_key(std::string_view group_id, std::string_view oc_id);
std::string group_catchup_key(std::string_view group_id, std::string_view oc_id, std::string_view date);
std::string group_extract_key(std::string_view group_id, std::string_view oc_id, std::string_view date);
std::string group_backfill_key(std::string_view group_id, std::string_view date);

// A stored counter or id: an optional sign, digits only; anything else, a
// missing key and a failed read count as 0.
int64_t read_meta_int_or_zero(const std::filesystem::path& db, std::string_view key);

// Every group, oldest first, then by id.
std::expected<std::vector<Group>, std::string> query_groups(const std::filesystem::path& db);
// None when no group has the id.
std::expected<std::optional<Group>, std::string> load_group(const std::filesystem::path& db, std::string_view group_id);

// The group row, the user's member row and one row per OC in the given order, in
// one transaction; the new group id.  No validation: the command checks first.
std::expected<std::string, std::string> insert_group(const std::filesystem::path& db, std::string_view name,
                                                     const std::optional<std::string>& world_id, bool canon,
                                                     const std::vector<std::string>& oc_ids);

// The group and everything that belongs to it (members, messages, relations,
// group memories, its settings keys), in one transaction.  An unknown id is no
// error.  The day counters of all groups stay.
std::expected<void, std::string> delete_group_cascade(const std::filesystem::path& db, std::string_view group_id);

// Trimmed (Unicode white space), "群名不能为空" when nothing is left, cut to 50
// characters; "Query returned no rows" for an unknown group.
std::expected<void, std::string> update_group_name(const std::filesystem::path& db, std::string_view group_id,
                                                   std::string_view name);

// The OC members' ids in the order they joined (the order given at creation).
std::expected<std::vector<std::string>, std::string> list_group_oc_members(const std::filesystem::path& db,
                                                                           std::string_view group_id);

// The newest `limit` messages whose id is below `before_id` (all without one),
// oldest first.  The limit is not clamped here.
std::expected<std::vector<GroupMessage>, std::string> list_group_messages_window(const std::filesystem::path& db,
                                                                                 std::string_view group_id,
                                                                                 std::optional<int64_t> before_id,
                                                                                 int64_t limit);

// 0 for a group without messages.
std::expected<int64_t, std::string> max_group_message_id(const std::filesystem::path& db, std::string_view group_id);
std::expected<std::optional<std::string>, std::string> last_group_message_time(const std::filesystem::path& db,
                                                                               std::string_view group_id);

// A live message: time now, not back-filled; the new id.  "Query returned no
// rows" when no group has the id, kOcGoneError when an OC author is no longer
// registered; nothing is written then.
std::expected<int64_t, std::string> insert_group_message(const std::filesystem::path& db, std::string_view group_id,
                                                         std::string_view author_type, std::string_view author_id,
                                                         std::string_view content, std::string_view msg_type);
// The same inside the caller's transaction, which has checked the group and,
// for an OC author, the OC.
std::expected<int64_t, std::string> insert_group_message(Connection& tx_conn, std::string_view group_id,
                                                         std::string_view author_type, std::string_view author_id,
                                                         std::string_view content, std::string_view msg_type);

// The group's OC messages above the read mark.
std::expected<int64_t, std::string> count_unread_oc_messages(const std::filesystem::path& db,
                                                             std::string_view group_id, int64_t last_read_id);

// The OC's registry name; its id when it has none or the read fails.
std::string oc_display_name_or_id(Connection& conn, std::string_view oc_id);

// Raises the OC's seen mark in the group to `message_id`; never lowers it.
// "Query returned no rows" when no group has the id, kOcGoneError when the OC
// is no longer registered.
std::expected<void, std::string> bump_group_oc_seen(const std::filesystem::path& db, std::string_view group_id,
                                                    std::string_view oc_id, int64_t message_id);
// The same inside the caller's transaction, which has checked the group and
// the OC.
std::expected<void, std::string> bump_group_oc_seen(Connection& tx_conn, std::string_view group_id,
                                                    std::string_view oc_id, int64_t message_id);

// Inside the caller's open transaction: stores the back-filled messages (sorted
// by their time, is_backfill 1) only while the group's highest message id is
// still `expected_max_id`; otherwise logs the race and stores nothing.  The
// rows stored; the first failing insert ends it with its error, and a group
// that is gone with "Query returned no rows".
std::expected<int64_t, std::string> insert_backfill_messages_guarded(Connection& tx_conn, std::string_view group_id,
                                                                     std::vector<BackfillGroupMessage> messages,
                                                                     int64_t expected_max_id);

// Inside the caller's transaction: "Query returned no rows" when no group has
// the id.
std::expected<void, std::string> require_group(Connection& tx_conn, std::string_view group_id);

// Runs `body(conn)` in an IMMEDIATE transaction after require_group.  A task
// that outlives its group (a model call in flight while the user dissolved it)
// writes through this, so nothing of the group's lands after delete_group:
// the error is then "Query returned no rows" and nothing is written.
template <typename Db, typename Body>
auto write_while_group_exists(Db&& db, std::string_view group_id, Body&& body) {
  return write_after_check(
      std::forward<Db>(db), [group_id](Connection& c) { return require_group(c, group_id); },
      std::forward<Body>(body));
}

// The same after require_oc as well: what a task writes for one OC of a group
// (her lines, her marks and counters) lands only while both are there.  The
// error tells which is gone: "Query returned no rows" for the group,
// kOcGoneError for the OC.
template <typename Body>
auto write_while_group_and_oc_exist(const std::filesystem::path& db, std::string_view group_id,
                                    std::string_view oc_id, Body&& body) {
  auto both = [group_id, oc_id](Connection& c) -> std::expected<void, std::string> {
    if (auto live = require_group(c, group_id); !live) return live;
    return require_oc(c, oc_id);
  };
  return write_after_check(db, both, std::forward<Body>(body));
}

// The one line a task logs when it stops because its group is gone.
void log_group_gone(std::string_view tag, std::string_view group_id);

// True, after that line, when a group write failed because the group is gone:
// the task then stops and writes and sends nothing more.
template <typename T>
bool ends_for_gone_group(const std::expected<T, std::string>& written, std::string_view tag,
                         std::string_view group_id) {
  if (written || written.error() != kNoRowsError) return false;
  log_group_gone(tag, group_id);
  return true;
}

// Today's count of stored OC group messages (all groups); 0 on any fault.
int64_t get_group_spoken_today(const std::filesystem::path& db);
// Adds one to today's count; a failure is dropped.
void incr_group_spoken_today(const std::filesystem::path& db);
void incr_group_spoken_today(Connection& conn);

}  // namespace mirelo
