// What a group chat knows about pairs of its OCs (affinity, summary, a pending
// relation suggestion and the rejections) and the memories it leaves with each
// OC of a group that is not canon.
//
// Pair rule: every operation takes two OC ids in either order and sorts them by
// bytes; the smaller is `oc_a`.  A pair of one id with itself never gets a row.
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

namespace mirelo {

// The suggestion waiting for the user; the OCs in the order it named them.
struct PendingSuggestion {
  std::string oc_a;
  std::string oc_b;
  std::string direction;  // "closer" or "further", not checked here
  std::string reason;

  static constexpr auto json = json_record(
      "PendingSuggestion", json_field("oc_a", &PendingSuggestion::oc_a), json_field("oc_b", &PendingSuggestion::oc_b),
      json_field("direction", &PendingSuggestion::direction), json_field("reason", &PendingSuggestion::reason));
};

// One entry of a pair's rejection log; `date` is the local "%Y-%m-%d".
struct RejectedSuggestion {
  std::string oc_a;
  std::string oc_b;
  std::string direction;
  std::string date;

  static constexpr auto json = json_record(
      "RejectedSuggestion", json_field("oc_a", &RejectedSuggestion::oc_a),
      json_field("oc_b", &RejectedSuggestion::oc_b), json_field("direction", &RejectedSuggestion::direction),
      json_field("date", &RejectedSuggestion::date));
};

// One pending suggestion as the user's list shows it; the pair sorted.
struct PendingSuggestionView {
  std::string group_id;
  std::string group_name;
  std::string oc_a;
  std::string oc_a_name;
  std::string oc_b;
  std::string oc_b_name;
  std::string direction;
  std::string reason;

  static constexpr auto json = json_record(
      "PendingSuggestionView", json_field("group_id", &PendingSuggestionView::group_id),
      json_field("group_name", &PendingSuggestionView::group_name), json_field("oc_a", &PendingSuggestionView::oc_a),
      json_field("oc_a_name", &PendingSuggestionView::oc_a_name), json_field("oc_b", &PendingSuggestionView::oc_b),
      json_field("oc_b_name", &PendingSuggestionView::oc_b_name),
      json_field("direction", &PendingSuggestionView::direction), json_field("reason", &PendingSuggestionView::reason));
};

struct GroupRelation {
  double affinity = 50;
  std::string summary;
};

struct GroupRelationFull {
  double affinity = 50;
  std::string summary;
  std::optional<std::string> pending_suggestion;
  std::string rejected_log = "[]";
};

struct GroupMemory {
  int64_t id = 0;
  std::string group_id;
  std::string oc_id;
  std::string memory_content;
  std::optional<std::string> tags;
  int32_t importance_score = 5;
  std::optional<std::string> speaker;
  std::string created_at;  // "" when NULL
};

// The pair in byte order.
std::pair<std::string_view, std::string_view> sorted_pair(std::string_view oc_1, std::string_view oc_2);

std::expected<void, std::string> ensure_group_relation(Connection& conn, std::string_view group_id,
                                                       std::string_view oc_1, std::string_view oc_2);
std::expected<std::optional<GroupRelation>, std::string> get_group_relation(const std::filesystem::path& db,
                                                                            std::string_view group_id,
                                                                            std::string_view oc_1,
                                                                            std::string_view oc_2);
std::expected<std::optional<GroupRelationFull>, std::string> get_group_relation_full(Connection& conn,
                                                                                     std::string_view group_id,
                                                                                     std::string_view oc_1,
                                                                                     std::string_view oc_2);
std::expected<void, std::string> set_pending_suggestion(Connection& conn, std::string_view group_id,
                                                        std::string_view oc_1, std::string_view oc_2,
                                                        std::string_view json_text);
// Without a row nothing changes.
std::expected<void, std::string> clear_pending_suggestion(Connection& conn, std::string_view group_id,
                                                          std::string_view oc_1, std::string_view oc_2);
// Affinity + delta within 0..100; with a summary, also the summary (first 200
// characters, not trimmed).
std::expected<void, std::string> adjust_group_affinity(Connection& conn, std::string_view group_id,
                                                       std::string_view oc_1, std::string_view oc_2, double delta,
                                                       const std::optional<std::string>& summary);
// Appends to the log; an unreadable log is replaced by the one entry.
std::expected<void, std::string> append_rejected_suggestion(Connection& conn, std::string_view group_id,
                                                            std::string_view oc_1, std::string_view oc_2,
                                                            const RejectedSuggestion& entry);

// Whether the log holds a rejection of this direction for the pair (either
// order) dated on or after `cutoff` ("%Y-%m-%d" texts compare as dates).
bool was_recently_rejected(std::string_view log, std::string_view oc_1, std::string_view oc_2,
                           std::string_view direction, std::string_view cutoff);

// Stores the suggestion as the pair's pending one unless the pair already had
// one stored today, the user rejected this direction within the last seven
// days, or one of the two OCs is no longer registered.  A failed write is
// logged here and not passed on; only a group that is gone comes back, as
// "Query returned no rows", with nothing written.
std::expected<void, std::string> store_relation_suggestion(const std::filesystem::path& db, std::string_view group_id,
                                                           std::string_view oc_1, std::string_view oc_2,
                                                           std::string_view direction, std::string_view reason);
// The same inside the caller's write transaction, which has checked the group;
// a failed write comes back as it is, not logged.
std::expected<void, std::string> store_relation_suggestion(Connection& tx_conn, std::string_view group_id,
                                                           std::string_view oc_1, std::string_view oc_2,
                                                           std::string_view direction, std::string_view reason);

// Every pending suggestion of an existing group, oldest first; rows whose text
// does not read as a suggestion are left out.
std::expected<std::vector<PendingSuggestionView>, std::string> list_pending_suggestion_rows(
    const std::filesystem::path& db);

// The importance kept within 1..10; the new row's id.  "Query returned no
// rows" when no group has the id, kOcGoneError when the OC is no longer
// registered; nothing is written then.
std::expected<int64_t, std::string> insert_group_memory(const std::filesystem::path& db, std::string_view group_id,
                                                        std::string_view oc_id, std::string_view memory_content,
                                                        std::string_view tags, int32_t importance,
                                                        std::string_view speaker);
// The OC's memories of the group, most important first, then newest.
std::expected<std::vector<GroupMemory>, std::string> list_group_memories(const std::filesystem::path& db,
                                                                         std::string_view group_id,
                                                                         std::string_view oc_id, int64_t limit);

}  // namespace mirelo
