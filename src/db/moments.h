// The moments feed's tables: posts in an OC's feed (`moments`, written by the OC
// or by one of its NPCs, optionally with a generated picture) and the comments
// under them (`moment_comments`).  Every function opens its own connection and
// runs its statements outside any transaction, but the forms that take the
// caller's connection (the inserts and the picture writer: work for an OC runs
// them in the transaction that looks her up); nothing here logs.  Both tables'
// timestamps are UTC texts written by SQLite.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_record.h"

namespace mirelo {

class Connection;

// One `moments` row.  `likes_json` is the stored JSON array of the NPC names
// that liked the post, kept as text.
struct MomentRow {
  int64_t id = 0;
  std::string author_type;  // "oc" or "npc"
  std::optional<std::string> author_id;
  std::string author_name;
  std::string text_content;
  std::optional<std::string> image_prompt;
  std::optional<std::string> image_path;  // relative to the data folder
  std::string image_status;               // "none", "pending", "done" or "failed"
  std::string posted_at;
  std::string likes_json;
  bool user_liked = false;
};

// One `moment_comments` row; also the object the front-end receives.
struct MomentCommentView {
  int64_t id = 0;
  int64_t moment_id = 0;
  std::string author_type;  // "user", "oc" or "npc"
  std::string author_name;
  std::string text;
  std::string created_at;
  static constexpr auto json = json_record(
      "MomentCommentView", json_field("id", &MomentCommentView::id),
      json_field("moment_id", &MomentCommentView::moment_id),
      json_field("author_type", &MomentCommentView::author_type),
      json_field("author_name", &MomentCommentView::author_name), json_field("text", &MomentCommentView::text),
      json_field("created_at", &MomentCommentView::created_at));
};

// The OC's newest moments (ties: higher id first), at most `limit`.
std::expected<std::vector<MomentRow>, std::string> list_moments(const std::filesystem::path& db,
                                                                std::string_view oc_id, int64_t limit);

// Stores a new moment and gives its id; the post time, the picture path and the
// user's like take their column defaults.  The second form runs on a connection
// (or inside a transaction) the caller holds.
std::expected<int64_t, std::string> insert_moment(const std::filesystem::path& db, std::string_view oc_id,
                                                  std::string_view author_type,
                                                  std::optional<std::string_view> author_id,
                                                  std::string_view author_name, std::string_view text,
                                                  std::optional<std::string_view> image_prompt,
                                                  std::string_view image_status, std::string_view likes_json);
std::expected<int64_t, std::string> insert_moment(Connection& conn, std::string_view oc_id,
                                                  std::string_view author_type,
                                                  std::optional<std::string_view> author_id,
                                                  std::string_view author_name, std::string_view text,
                                                  std::optional<std::string_view> image_prompt,
                                                  std::string_view image_status, std::string_view likes_json);

// The OC's moment with that id, or none.
std::expected<std::optional<MomentRow>, std::string> get_moment(const std::filesystem::path& db,
                                                                std::string_view oc_id, int64_t moment_id);

// A picture's outcome: the stored relative path with "done", or none with
// "failed"; a moment that no longer exists is no error.
std::expected<void, std::string> set_moment_image(Connection& conn, std::string_view oc_id, int64_t moment_id,
                                                  std::optional<std::string_view> image_path,
                                                  std::string_view status);

// Stores the user's like as given; false when the OC has no such moment.
std::expected<bool, std::string> set_moment_liked(const std::filesystem::path& db, std::string_view oc_id,
                                                  int64_t moment_id, bool liked);

// Stores a comment and reads it back.  Not atomic: when the read-back fails the
// comment stays stored and the error is returned.  The second form runs on a
// connection (or inside a transaction) the caller holds.
std::expected<MomentCommentView, std::string> insert_moment_comment(const std::filesystem::path& db,
                                                                    std::string_view oc_id, int64_t moment_id,
                                                                    std::string_view author_type,
                                                                    std::string_view author_name,
                                                                    std::string_view text);
std::expected<MomentCommentView, std::string> insert_moment_comment(Connection& conn, std::string_view oc_id,
                                                                    int64_t moment_id, std::string_view author_type,
                                                                    std::string_view author_name,
                                                                    std::string_view text);

// The comments of all those moments, oldest first (ties: lower id first).  No ids:
// an empty list without touching the database.  Not filtered by OC: moment ids
// are unique across OCs.
std::expected<std::vector<MomentCommentView>, std::string> list_comments_for_moments(
    const std::filesystem::path& db, std::span<const int64_t> moment_ids);

// When the OC last posted itself (NPC posts do not count), or none.
std::expected<std::optional<std::string>, std::string> last_oc_moment_at(const std::filesystem::path& db,
                                                                         std::string_view oc_id);

// Marks the OC's pictures still pending five minutes after their post as failed
// (image jobs do not outlive the process) and gives how many.
std::expected<int64_t, std::string> fail_stale_moment_images(const std::filesystem::path& db,
                                                             std::string_view oc_id);

}  // namespace mirelo
