// The moments feed as the screens see it: the moments of every OC or of the
// active one with their comments, the comments of one moment, the user's like and
// the user's comment (which starts the replies of the moment's world).  Only the
// active OC's moments can be liked, commented on or have their comments listed.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_record.h"
#include "commands/queue/settle.h"
#include "db/moments.h"

namespace mirelo {

inline constexpr int64_t kMomentsPerOc = 50;
inline constexpr size_t kAllMomentsShown = 100;
inline constexpr size_t kCommentMaxChars = 200;

// One moment for the screens.  The picture's path is given only for a finished
// picture whose file lies inside the data folder's picture folders.
struct MomentView {
  int64_t id = 0;
  std::string author_type;
  std::string author_name;
  std::string text_content;
  std::optional<std::string> image_abs_path;
  std::string image_status;
  std::string posted_at;
  std::string likes_json;  // the stored JSON text, not parsed
  bool user_liked = false;
  std::vector<MomentCommentView> comments;  // oldest first
  std::string oc_id;
  std::string oc_display_name;

  static constexpr auto json = json_record(
      "MomentView", json_field("id", &MomentView::id), json_field("author_type", &MomentView::author_type),
      json_field("author_name", &MomentView::author_name), json_field("text_content", &MomentView::text_content),
      json_field("image_abs_path", &MomentView::image_abs_path), json_field("image_status", &MomentView::image_status),
      json_field("posted_at", &MomentView::posted_at), json_field("likes_json", &MomentView::likes_json),
      json_field("user_liked", &MomentView::user_liked), json_field("comments", &MomentView::comments),
      json_field("oc_id", &MomentView::oc_id), json_field("oc_display_name", &MomentView::oc_display_name));
};

// The view of a stored moment; the data folder is the one holding the database.
MomentView build_moment_view(const std::filesystem::path& data_dir, MomentRow row, std::string oc_id,
                             std::string oc_display_name);

// Each OC's 50 newest (registry order), merged newest first (then higher id),
// the first 100 kept.
std::expected<std::vector<MomentView>, std::string> get_all_moments(const std::filesystem::path& db);

// The active OC's 50 newest; its display name is "" when it is not registered.
std::expected<std::vector<MomentView>, std::string> get_moments_cmd(const std::filesystem::path& db);

std::expected<std::vector<MomentCommentView>, std::string> list_moment_comments(const std::filesystem::path& db,
                                                                                int64_t moment_id);

// Stores the given state (it does not flip the stored one).
std::expected<void, std::string> toggle_moment_like(const std::filesystem::path& db, int64_t moment_id, bool liked);

// Stores the trimmed text (1 to 200 characters) as the user's comment, starts
// the replies as a task and returns the stored comment at once.
std::expected<MomentCommentView, std::string> add_moment_comment(AppHandle app, const std::filesystem::path& db,
                                                                 int64_t moment_id, std::string_view text);

// The start-up's sweep of one OC: pictures still pending five minutes after
// their moment was posted can no longer finish and become "failed".  Logs the
// count, or the failure; never stops the start-up.
void sweep_stale_moment_images(const std::filesystem::path& db, std::string_view oc_id);

}  // namespace mirelo
