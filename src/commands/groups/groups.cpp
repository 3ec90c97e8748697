/*
 * Checks group requests and passes them to the database layer, adding the rules that span several
 * rows. Creating a group derives its world from its members, and that world later decides which
 * affinity resolve_suggestion moves. Read state is one message id per group in the settings:
 * mark_group_read writes it and list_group_unread counts from it. A user message is stored first,
 * and the OCs' turn then runs as a background task.
 */
#include "commands/groups/groups.h"

#include <algorithm>

#include <fmt/core.h>

#include "base/number.h"
#include "base/text.h"
#include "db/meta.h"
#include "db/oc_registry.h"
#include "db/relgraph.h"
#include "groups/turn.h"

namespace mirelo {

namespace {

#include "commands/groups/groups_texts.inc"

constexpr size_t kGroupNameChars = 50;
// Upper bound for one page of messages, whatever the caller asks for.
constexpr int64_t kMaxPage = 200;

}  // namespace

std::expected<std::vector<Group>, std::string> list_groups(const std::filesystem::path& db) {
  return query_groups(db);
}

std::expected<std::string, std::string> create_group(const std::filesystem::path& db, std::string_view name,
                                                     const std::vector<std::string>& oc_ids, bool canon) {
  if (oc_ids.empty()) return std::unexpected(std::string(kNoOcText));
  // Checked before the loops below, which bounds the pairwise duplicate search and the registry
  // reads.
  if (oc_ids.size() > kMaxGroupOcs) return std::unexpected(fmt::format(kTooManyOcsTemplate, kMaxGroupOcs));
  for (size_t i = 0; i < oc_ids.size(); ++i) {
    // Searches only the ids before position i: for {a, b, a} the third finds the first and is
    // refused.
    if (std::find(oc_ids.begin(), oc_ids.begin() + static_cast<ptrdiff_t>(i), oc_ids[i]) !=
        oc_ids.begin() + static_cast<ptrdiff_t>(i))
      return std::unexpected(fmt::format(kDuplicateOcText, oc_ids[i]));
  }
  std::vector<std::optional<std::string>> worlds;
  for (const std::string& oc : oc_ids) {
    auto entry = get_oc_registry_entry(db, oc);
    if (!entry) return std::unexpected(entry.error());
    // An id without a registry entry stops the creation before anything is written.
    if (!*entry) return std::unexpected(fmt::format(kUnknownOcText, oc));
    worlds.push_back((*entry)->world_id);
  }
  std::optional<std::string> world = worlds.front();
  // The group has a world only if all members share it: {w1, w1} gives w1, while {w1, w2} or a
  // member without a world gives none.
  if (std::ranges::any_of(worlds, [&](const auto& w) { return !w || w != world; })) world.reset();
  // A canon group needs one world, because accepted suggestions move that world's edge.
  if (canon && !world) return std::unexpected(std::string(kCrossWorldCanonText));

  const std::string_view trimmed = trim_ws(name);
  // A name of white space alone gets the default text; a longer one keeps its first 50 characters,
  // counted after trimming.
  const std::string_view group_name = trimmed.empty() ? kUnnamedGroupText : cut_chars(trimmed, kGroupNameChars);
  return insert_group(db, group_name, world, canon, oc_ids);
}

std::expected<void, std::string> delete_group(const std::filesystem::path& db, std::string_view group_id) {
  return delete_group_cascade(db, group_id);
}

std::expected<void, std::string> rename_group(const std::filesystem::path& db, std::string_view group_id,
                                              std::string_view name) {
  return update_group_name(db, group_id, name);
}

std::expected<std::vector<std::string>, std::string> list_group_members(const std::filesystem::path& db,
                                                                        std::string_view group_id) {
  return list_group_oc_members(db, group_id);
}

std::expected<std::vector<GroupMessage>, std::string> get_group_messages(const std::filesystem::path& db,
                                                                         std::string_view group_id,
                                                                         std::optional<int64_t> before_id,
                                                                         int64_t limit) {
  // A limit of 0 or less becomes 1, and 1000 becomes 200.
  return list_group_messages_window(db, group_id, before_id, std::clamp<int64_t>(limit, 1, kMaxPage));
}

std::expected<void, std::string> mark_group_read(const std::filesystem::path& db, std::string_view group_id) {
  auto newest = max_group_message_id(db, group_id);
  if (!newest) return std::unexpected(newest.error());
  // The mark is the newest id as decimal text, which list_group_unread parses back.
  return set_meta(db, group_read_key(group_id), std::to_string(*newest));
}

std::expected<std::vector<GroupUnread>, std::string> list_group_unread(const std::filesystem::path& db) {
  auto groups = query_groups(db);
  if (!groups) return std::unexpected(groups.error());
  std::vector<GroupUnread> out;
  out.reserve(groups->size());
  for (const Group& g : *groups) {
    auto mark = get_meta(db, group_read_key(g.group_id));
    // One failed read fails the whole list, so callers do not get partial counts.
    if (!mark) return std::unexpected(mark.error());
    int64_t unread = 0;
    // A group without a mark reports 0 unread; a mark that does not parse is taken as id 0.
    if (*mark) {
      auto count = count_unread_oc_messages(db, g.group_id, parse_decimal<int64_t>(**mark).value_or(0));
      if (!count) return std::unexpected(count.error());
      unread = *count;
    }
    out.push_back({g.group_id, unread});
  }
  return out;
}

std::expected<int64_t, std::string> insert_user_group_message(const std::filesystem::path& db,
                                                              std::string_view group_id, std::string_view content) {
  // The limit counts characters, not bytes, and a message of exactly that length is accepted.
  if (char_count(content) > kMaxGroupMessageChars) return std::unexpected(std::string(kMessageTooLongText));
  return insert_group_message(db, group_id, kUserMember, kUserMember, content, "text");
}

std::expected<int64_t, std::string> send_group_message(Runtime& runtime, const std::filesystem::path& db,
                                                       std::string_view group_id, std::string_view content) {
  // The message has to be stored first: its id goes into the trigger, and a refused message starts
  // no turn.
  auto id = insert_user_group_message(db, group_id, content);
  if (!id) return id;
  GroupTrigger trigger{std::string(kUserMember), std::string(kUserMember), std::string(content), *id, 0};
  // The id and the content are copied because the caller's views may be gone when the task runs.
  // `runtime` is held by reference and must outlive the task; `mutable` allows the trigger to be
  // moved on.
  runtime.spawn([&runtime, db, group = std::string(group_id), trigger = std::move(trigger)]() mutable {
    run_group_turn(runtime, db, group, std::move(trigger));
  });
  // Returned without waiting for the turn, so the id says nothing about the OCs' answers.
  return id;
}

std::expected<std::vector<PendingSuggestionView>, std::string> list_pending_suggestions(
    const std::filesystem::path& db) {
  return list_pending_suggestion_rows(db);
}

std::expected<void, std::string> resolve_suggestion(const std::filesystem::path& db, std::string_view group_id,
                                                    std::string_view oc_a, std::string_view oc_b, bool accept,
                                                    const std::optional<std::string>& edited_summary) {
  auto group = load_group(db, group_id);
  if (!group) return std::unexpected(group.error());
  // The group is loaded first because its canon flag and world choose the target of an accepted
  // change.
  if (!*group) return std::unexpected(std::string(kNoGroupText));
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  auto row = get_group_relation_full(*conn, group_id, oc_a, oc_b);
  if (!row) return std::unexpected(row.error());
  // A missing relation and a relation with nothing pending give the same answer; so does resolving
  // a suggestion again after it was cleared.
  if (!*row || !(*row)->pending_suggestion) return std::unexpected(std::string(kNoPendingText));
  auto pending = read_json<PendingSuggestion>(*(*row)->pending_suggestion);
  if (!pending) return std::unexpected(fmt::format(kPendingUnreadableText, pending.error()));

  // Accepting moves the affinity by a fixed step: +10 for "closer", -10 for any other direction.
  const double delta = pending->direction == "closer" ? 10.0 : -10.0;
  const RejectedSuggestion rejection{std::string(oc_a), std::string(oc_b), pending->direction, local_date_string()};
  const Group& g = **group;
  // Only defined here; it runs inside the transaction below, on that transaction's connection.
  auto change = [&](Connection& c) -> std::expected<void, std::string> {
    if (!accept) return append_rejected_suggestion(c, group_id, oc_a, oc_b, rejection);
    // A canon group moves the world's edge instead of its own row.
    if (g.canon && g.world_id) {
      // The view points into `edited_summary`, which outlives the call. Without an edit it stays
      // empty.
      std::optional<std::string_view> summary;
      if (edited_summary) summary = *edited_summary;
      return apply_oc_affinity_delta(c, *g.world_id, oc_a, oc_b, delta, summary);
    }
    return adjust_group_affinity(c, group_id, oc_a, oc_b, delta, edited_summary);
  };
  // The change and the clear together, so a retry after a failure cannot
  // move the affinity (or log the rejection) twice.
  return in_transaction(*conn, TxMode::kImmediate, [&](Connection& c) -> std::expected<void, std::string> {
    // An error returns before the clear, so the suggestion stays pending.
    if (auto r = change(c); !r) return r;
    return clear_pending_suggestion(c, group_id, oc_a, oc_b);
  });
}

}  // namespace mirelo
