// The group chat commands: groups and their members, the message window, read
// marks and unread counts, the user's message (whose replies come from a turn
// in the background), and the relation suggestions the user decides on.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/async.h"
#include "base/json_record.h"
#include "db/group_relations.h"
#include "db/groups.h"

namespace mirelo {

struct GroupUnread {
  std::string group_id;
  int64_t unread = 0;

  static constexpr auto json = json_record("GroupUnread", json_field("group_id", &GroupUnread::group_id),
                                           json_field("unread", &GroupUnread::unread));
};

inline constexpr size_t kMaxGroupOcs = 3;
inline constexpr size_t kMaxGroupMessageChars = 3000;

std::expected<std::vector<Group>, std::string> list_groups(const std::filesystem::path& db);

// One to three different registered OCs; canon only when they all share one
// world.  A blank name becomes "未命名群".  Checks everything before writing.
std::expected<std::string, std::string> create_group(const std::filesystem::path& db, std::string_view name,
                                                     const std::vector<std::string>& oc_ids, bool canon);
std::expected<void, std::string> delete_group(const std::filesystem::path& db, std::string_view group_id);
std::expected<void, std::string> rename_group(const std::filesystem::path& db, std::string_view group_id,
                                              std::string_view name);
std::expected<std::vector<std::string>, std::string> list_group_members(const std::filesystem::path& db,
                                                                        std::string_view group_id);
// The limit is kept within 1..200.
std::expected<std::vector<GroupMessage>, std::string> get_group_messages(const std::filesystem::path& db,
                                                                         std::string_view group_id,
                                                                         std::optional<int64_t> before_id,
                                                                         int64_t limit);
// Marks the group read up to its newest message (0 without one).
std::expected<void, std::string> mark_group_read(const std::filesystem::path& db, std::string_view group_id);
// Per group, the OC messages above its read mark; 0 before the first mark.
std::expected<std::vector<GroupUnread>, std::string> list_group_unread(const std::filesystem::path& db);

// Stores the user's message (at most 3000 characters); its id.  "Query
// returned no rows", with nothing stored, when no group has the id.
std::expected<int64_t, std::string> insert_user_group_message(const std::filesystem::path& db,
                                                              std::string_view group_id, std::string_view content);

// Stores the user's message and starts the members' turn as a task; answers the
// message's id at once.
std::expected<int64_t, std::string> send_group_message(Runtime& runtime, const std::filesystem::path& db,
                                                       std::string_view group_id, std::string_view content);

std::expected<std::vector<PendingSuggestionView>, std::string> list_pending_suggestions(
    const std::filesystem::path& db);

// Accepting moves the pair's affinity by ±10 (the world's relation edge in a
// canon group), rejecting records it for a week; either clears the suggestion.
std::expected<void, std::string> resolve_suggestion(const std::filesystem::path& db, std::string_view group_id,
                                                    std::string_view oc_a, std::string_view oc_b, bool accept,
                                                    const std::optional<std::string>& edited_summary);

}  // namespace mirelo
