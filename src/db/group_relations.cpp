/*
 * Stores how pairs of OCs in a group relate, what change of relation is suggested for them, and
 * the memories each OC has of the group. A pair has one row, found by its sorted ids, so callers
 * may pass the two OCs in either order. A suggestion passes the checks in
 * store_relation_suggestion, waits as JSON in pending_suggestion, and is listed by
 * list_pending_suggestion_rows; rejections are kept in rejected_log and hold back the same
 * suggestion for a while. Functions taking a Connection work in the caller's transaction, if there
 * is one.
 */
#include "db/group_relations.h"

#include <algorithm>
#include <chrono>

#include <fmt/core.h>

#include "base/json_write.h"
#include "base/log.h"
#include "base/number.h"
#include "base/text.h"
#include "base/time.h"
#include "db/groups.h"
#include "db/meta.h"
#include "db/query.h"

namespace mirelo {

namespace {

#include "db/group_relations_texts.inc"

constexpr size_t kSummaryChars = 200;
// Used with an inclusive comparison: a rejection dated exactly seven days ago still blocks, one
// dated eight days ago doesn't.
constexpr int kRejectionDays = 7;

// "%Y-%m-%d" of the local date `days_back` days before today.
std::string local_date_days_back(int days_back) {
  // The local calendar date is treated as if it were a UTC midnight, and format_utc prints it back
  // without a zone shift. On the 10th, 7 days back gives the 3rd, and sys_days carries the step
  // over month ends.
  const std::chrono::sys_days day = std::chrono::sys_days(local_date(now())) - std::chrono::days(days_back);
  return format_utc(TimePoint(day), kDateFmt);
}

// Runs a statement whose ?1 is the group and whose ?2 and ?3 are the sorted pair; extra arguments
// start at ?4. The row count is dropped, so an UPDATE that matches no row still succeeds. That is
// why writers that need the row call ensure_group_relation first.
template <typename... Args>
std::expected<void, std::string> run_on_pair(Connection& conn, std::string_view sql, std::string_view group_id,
                                             std::string_view oc_1, std::string_view oc_2, const Args&... more) {
  auto [a, b] = sorted_pair(oc_1, oc_2);
  auto n = exec_bound(conn, sql, group_id, a, b, more...);
  if (!n) return std::unexpected(n.error());
  return {};
}

std::expected<double, std::string> read_affinity(Connection& conn, std::string_view group_id, std::string_view oc_1,
                                                 std::string_view oc_2) {
  auto full = get_group_relation_full(conn, group_id, oc_1, oc_2);
  if (!full) return std::unexpected(full.error());
  // A missing row becomes an error here, unlike in get_group_relation_full, because a new affinity
  // can't be computed without the old one.
  if (!*full) return std::unexpected(std::string(kNoRowsError));
  return (*full)->affinity;
}

// Reads by the column order of list_group_memories. The ids, the content and the importance must
// be readable; tags and speaker are optional, and a NULL created_at becomes "".
std::expected<GroupMemory, std::string> read_memory(const Statement& s) {
  GroupMemory m;
  auto id = read_int64(s, 0, "id");
  if (!id) return std::unexpected(id.error());
  auto group = read_text(s, 1, "group_id");
  if (!group) return std::unexpected(group.error());
  auto oc = read_text(s, 2, "oc_id");
  if (!oc) return std::unexpected(oc.error());
  auto content = read_text(s, 3, "memory_content");
  if (!content) return std::unexpected(content.error());
  auto importance = read_int32(s, 5, "importance_score");
  if (!importance) return std::unexpected(importance.error());
  m.id = *id;
  m.group_id = std::move(*group);
  m.oc_id = std::move(*oc);
  m.memory_content = std::move(*content);
  m.tags = read_optional_text(s, 4);
  m.importance_score = *importance;
  m.speaker = read_optional_text(s, 6);
  m.created_at = read_text_or(s, 7, "");
  return m;
}

}  // namespace

// Puts the smaller id first by plain string comparison, so ("b", "a") and ("a", "b") both give
// ("a", "b"). The result only views the arguments, so the strings behind them must outlive it.
std::pair<std::string_view, std::string_view> sorted_pair(std::string_view oc_1, std::string_view oc_2) {
  if (oc_2 < oc_1) return {oc_2, oc_1};
  return {oc_1, oc_2};
}

// OR IGNORE leaves an existing row as it is, so this can be called before each write without
// resetting the affinity or the summary.
std::expected<void, std::string> ensure_group_relation(Connection& conn, std::string_view group_id,
                                                       std::string_view oc_1, std::string_view oc_2) {
  return run_on_pair(conn, "INSERT OR IGNORE INTO group_relations (group_id, oc_a, oc_b) VALUES (?1, ?2, ?3)",
                     group_id, oc_1, oc_2);
}

std::expected<std::optional<GroupRelation>, std::string> get_group_relation(const std::filesystem::path& db,
                                                                            std::string_view group_id,
                                                                            std::string_view oc_1,
                                                                            std::string_view oc_2) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  auto full = get_group_relation_full(*conn, group_id, oc_1, oc_2);
  if (!full) return std::unexpected(full.error());
  if (!*full) return std::optional<GroupRelation>{};
  return std::optional<GroupRelation>(GroupRelation{(*full)->affinity, std::move((*full)->summary)});
}

// No row gives an empty optional. A NULL rejected_log is read as "[]", so that its users always
// have a JSON list to parse.
std::expected<std::optional<GroupRelationFull>, std::string> get_group_relation_full(Connection& conn,
                                                                                     std::string_view group_id,
                                                                                     std::string_view oc_1,
                                                                                     std::string_view oc_2) {
  auto [a, b] = sorted_pair(oc_1, oc_2);
  auto stmt = prepare_bound(conn,
                            "SELECT affinity, summary, pending_suggestion, rejected_log FROM group_relations "
                            "WHERE group_id = ?1 AND oc_a = ?2 AND oc_b = ?3",
                            group_id, a, b);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<GroupRelationFull>{};
  auto affinity = read_double(*stmt, 0, "affinity");
  if (!affinity) return std::unexpected(affinity.error());
  auto summary = read_text(*stmt, 1, "summary");
  if (!summary) return std::unexpected(summary.error());
  GroupRelationFull r;
  r.affinity = *affinity;
  r.summary = std::move(*summary);
  r.pending_suggestion = read_optional_text(*stmt, 2);
  r.rejected_log = read_text_or(*stmt, 3, "[]");
  return std::optional<GroupRelationFull>(std::move(r));
}

// Replaces a suggestion that is already waiting; a pair holds at most one.
std::expected<void, std::string> set_pending_suggestion(Connection& conn, std::string_view group_id,
                                                        std::string_view oc_1, std::string_view oc_2,
                                                        std::string_view json_text) {
  if (auto e = ensure_group_relation(conn, group_id, oc_1, oc_2); !e) return e;
  return run_on_pair(conn,
                     "UPDATE group_relations SET pending_suggestion = ?4, updated_at = CURRENT_TIMESTAMP "
                     "WHERE group_id = ?1 AND oc_a = ?2 AND oc_b = ?3",
                     group_id, oc_1, oc_2, json_text);
}

// Needs no ensure step: without a row there is nothing to clear, and the UPDATE succeeds all the
// same.
std::expected<void, std::string> clear_pending_suggestion(Connection& conn, std::string_view group_id,
                                                          std::string_view oc_1, std::string_view oc_2) {
  return run_on_pair(conn,
                     "UPDATE group_relations SET pending_suggestion = NULL, updated_at = CURRENT_TIMESTAMP "
                     "WHERE group_id = ?1 AND oc_a = ?2 AND oc_b = ?3",
                     group_id, oc_1, oc_2);
}

std::expected<void, std::string> adjust_group_affinity(Connection& conn, std::string_view group_id,
                                                       std::string_view oc_1, std::string_view oc_2, double delta,
                                                       const std::optional<std::string>& summary) {
  // The row is created first so that the read below finds the column's default affinity for a new
  // pair. Read and write are separate statements, and only a transaction held by the caller makes
  // them one step.
  if (auto e = ensure_group_relation(conn, group_id, oc_1, oc_2); !e) return e;
  auto old = read_affinity(conn, group_id, oc_1, oc_2);
  if (!old) return std::unexpected(old.error());
  // Keeps the affinity within 0 to 100: 95 with a delta of 10 becomes 100, and 3 with a delta of
  // -5 becomes 0.
  const double affinity = std::clamp(*old + delta, 0.0, 100.0);
  // No summary keeps the stored one, while a present but empty one overwrites it.
  if (summary) {
    return run_on_pair(conn,
                       "UPDATE group_relations SET affinity = ?4, summary = ?5, updated_at = CURRENT_TIMESTAMP "
                       "WHERE group_id = ?1 AND oc_a = ?2 AND oc_b = ?3",
                       group_id, oc_1, oc_2, affinity, cut_chars(*summary, kSummaryChars));
  }
  return run_on_pair(conn,
                     "UPDATE group_relations SET affinity = ?4, updated_at = CURRENT_TIMESTAMP "
                     "WHERE group_id = ?1 AND oc_a = ?2 AND oc_b = ?3",
                     group_id, oc_1, oc_2, affinity);
}

std::expected<void, std::string> append_rejected_suggestion(Connection& conn, std::string_view group_id,
                                                            std::string_view oc_1, std::string_view oc_2,
                                                            const RejectedSuggestion& entry) {
  if (auto e = ensure_group_relation(conn, group_id, oc_1, oc_2); !e) return e;
  auto full = get_group_relation_full(conn, group_id, oc_1, oc_2);
  if (!full) return std::unexpected(full.error());
  std::vector<RejectedSuggestion> log;
  // A log that can't be parsed counts as empty, so the write below replaces it with a list holding
  // just the new entry.
  if (*full) log = read_json<std::vector<RejectedSuggestion>>((*full)->rejected_log).value_or(log);
  log.push_back(entry);
  return run_on_pair(conn,
                     "UPDATE group_relations SET rejected_log = ?4, updated_at = CURRENT_TIMESTAMP "
                     "WHERE group_id = ?1 AND oc_a = ?2 AND oc_b = ?3",
                     group_id, oc_1, oc_2, write_json(to_json(log)));
}

// `cutoff` and the entry dates are compared as text, which follows the calendar only when both are
// zero-padded year-month-day. An unreadable log blocks nothing.
bool was_recently_rejected(std::string_view log, std::string_view oc_1, std::string_view oc_2,
                           std::string_view direction, std::string_view cutoff) {
  auto entries = read_json<std::vector<RejectedSuggestion>>(log);
  if (!entries) return false;
  const auto pair = sorted_pair(oc_1, oc_2);
  // The pair matches in either order, but the direction must be equal: rejecting one direction
  // leaves the other free to be suggested.
  return std::ranges::any_of(*entries, [&](const RejectedSuggestion& e) {
    return sorted_pair(e.oc_a, e.oc_b) == pair && e.direction == direction && e.date >= cutoff;
  });
}

std::expected<void, std::string> store_relation_suggestion(Connection& tx_conn, std::string_view group_id,
                                                           std::string_view oc_1, std::string_view oc_2,
                                                           std::string_view direction, std::string_view reason) {
  // The pair's row names both: an OC deleted meanwhile gets none.
  for (std::string_view oc : {oc_1, oc_2}) {
    auto live = require_oc(tx_conn, oc);
    // An OC that is gone ends the call quietly as a success, while other errors are passed on.
    if (!live && live.error() == kOcGoneError) return {};
    if (!live) return live;
  }
  auto [a, b] = sorted_pair(oc_1, oc_2);
  // The sorted pair and the local date make the key, so both orders of the two ids share one
  // counter and it starts anew on the next local day.
  const std::string day_key = fmt::format("group_suggest:{}:{}:{}:{}", group_id, a, b, local_date_string());
  auto stored_today = find_meta_on_conn(tx_conn, day_key);
  // A missing, unreadable or non-numeric counter counts as 0. The first suggestion of the day
  // stores "1"; a second one for the same pair reads 1 and stops below.
  const int64_t count = stored_today && *stored_today ? parse_decimal<int64_t>(**stored_today).value_or(0) : 0;
  if (count > 0) return {};

  (void)ensure_group_relation(tx_conn, group_id, oc_1, oc_2);
  // If the row can't be read, the log stays an empty list and the suggestion isn't held back.
  std::string log = "[]";
  if (auto full = get_group_relation_full(tx_conn, group_id, oc_1, oc_2); full && *full) log = (*full)->rejected_log;
  // This comes before the counter is raised, so a suggestion stopped by an earlier rejection
  // doesn't use up the pair's turn for the day.
  if (was_recently_rejected(log, oc_1, oc_2, direction, local_date_days_back(kRejectionDays))) return {};
  // The JSON keeps the ids in the caller's order, though the row itself is keyed by the sorted
  // pair.
  const PendingSuggestion s{std::string(oc_1), std::string(oc_2), std::string(direction), std::string(reason)};
  // This ensures the row again and reports its error, which is why the result of the earlier
  // ensure could be dropped. The counter is written only after the suggestion is stored, and a
  // failure to write it doesn't undo the suggestion.
  if (auto w = set_pending_suggestion(tx_conn, group_id, oc_1, oc_2, write_json(to_json(s))); !w) return w;
  (void)set_meta_on_conn(tx_conn, day_key, std::to_string(count + 1));
  return {};
}

std::expected<void, std::string> store_relation_suggestion(const std::filesystem::path& db, std::string_view group_id,
                                                           std::string_view oc_1, std::string_view oc_2,
                                                           std::string_view direction, std::string_view reason) {
  auto stored = write_while_group_exists(db, group_id, [&](Connection& c) {
    return store_relation_suggestion(c, group_id, oc_1, oc_2, direction, reason);
  });
  // kNoRowsError is handed to the caller. Other failures are logged and turned into success, so a
  // suggestion that can't be stored doesn't stop the caller's work.
  if (!stored && stored.error() != kNoRowsError) {
    log_error("group_memory", kSuggestionStoreFailedLine, stored.error());
    return {};
  }
  return stored;
}

std::expected<std::vector<PendingSuggestionView>, std::string> list_pending_suggestion_rows(
    const std::filesystem::path& db) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  // The join leaves out relations whose group has no groups row. The UPDATEs above all set
  // updated_at, so an affinity change also moves a waiting pair towards the end of the list; rowid
  // settles equal times.
  auto stmt = conn->prepare(
      "SELECT r.group_id, g.name, r.oc_a, r.oc_b, r.pending_suggestion FROM group_relations r "
      "JOIN groups g ON g.group_id = r.group_id WHERE r.pending_suggestion IS NOT NULL "
      "ORDER BY r.updated_at ASC, r.rowid ASC");
  if (!stmt) return std::unexpected(stmt.error());
  struct Row {
    std::string group_id, group_name, oc_a, oc_b, pending;
  };
  auto rows = collect_rows<Row>(*stmt, [](const Statement& s) -> std::expected<Row, std::string> {
    Row r;
    // `out`, `names` and the SELECT list run in parallel, and the loop's 5 is their length; a new
    // column has to be added to all of them.
    std::string* out[] = {&r.group_id, &r.group_name, &r.oc_a, &r.oc_b, &r.pending};
    constexpr std::string_view names[] = {"group_id", "name", "oc_a", "oc_b", "pending_suggestion"};
    for (int i = 0; i < 5; ++i) {
      auto t = read_text(s, i, names[i]);
      if (!t) return std::unexpected(t.error());
      *out[i] = std::move(*t);
    }
    return r;
  });
  if (!rows) return std::unexpected(rows.error());
  std::vector<PendingSuggestionView> views;
  for (Row& r : *rows) {
    auto s = read_json<PendingSuggestion>(r.pending);
    // A suggestion that can't be parsed is left out, so one bad row doesn't cost the caller the
    // whole list.
    if (!s) continue;
    PendingSuggestionView v;
    // The names are looked up before the ids are moved out of `r` below; the other way round the
    // lookups would get moved-from strings.
    v.oc_a_name = oc_display_name_or_id(*conn, r.oc_a);
    v.oc_b_name = oc_display_name_or_id(*conn, r.oc_b);
    v.group_id = std::move(r.group_id);
    v.group_name = std::move(r.group_name);
    v.oc_a = std::move(r.oc_a);
    v.oc_b = std::move(r.oc_b);
    v.direction = std::move(s->direction);
    v.reason = std::move(s->reason);
    views.push_back(std::move(v));
  }
  return views;
}

std::expected<int64_t, std::string> insert_group_memory(const std::filesystem::path& db, std::string_view group_id,
                                                        std::string_view oc_id, std::string_view memory_content,
                                                        std::string_view tags, int32_t importance,
                                                        std::string_view speaker) {
  // Insert and row id use the same connection, one right after the other, so the id is that of
  // this memory. The importance is forced into 1 to 10: 0 is stored as 1, and 15 as 10.
  auto insert = [&](Connection& c) -> std::expected<int64_t, std::string> {
    auto n = exec_bound(c,
                        "INSERT INTO group_memories (group_id, oc_id, memory_content, tags, importance_score, speaker) "
                        "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                        group_id, oc_id, memory_content, tags, int64_t{std::clamp(importance, 1, 10)}, speaker);
    if (!n) return std::unexpected(n.error());
    return c.last_insert_rowid();
  };
  return write_while_group_and_oc_exist(db, group_id, oc_id, insert);
}

std::expected<std::vector<GroupMemory>, std::string> list_group_memories(const std::filesystem::path& db,
                                                                         std::string_view group_id,
                                                                         std::string_view oc_id, int64_t limit) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  // The most important memories come first, then the newest, with the id settling equal times.
  // With a small limit, an old memory of importance 9 is therefore kept ahead of a new one of
  // importance 3.
  auto stmt = prepare_bound(*conn,
                            "SELECT id, group_id, oc_id, memory_content, tags, importance_score, speaker, created_at "
                            "FROM group_memories WHERE group_id = ?1 AND oc_id = ?2 "
                            "ORDER BY importance_score DESC, created_at DESC, id DESC LIMIT ?3",
                            group_id, oc_id, limit);
  if (!stmt) return std::unexpected(stmt.error());
  return collect_rows<GroupMemory>(*stmt, read_memory);
}

}  // namespace mirelo
