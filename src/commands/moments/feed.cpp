/*
 * Serves the moments feed, likes and comments. Both feed commands build views from stored rows and
 * then attach the comments with one query for the whole list. Commands on a single moment first
 * load it for the active OC, and this check is what keeps them off other OCs' moments. Adding a
 * comment stores it, answers at once and leaves the replies to a background task. The sweep marks
 * stale images as failed and only logs its outcome.
 */
#include "commands/moments/feed.h"

#include <algorithm>
#include <map>
#include <span>
#include <utility>

#include "backup/export_dir.h"
#include "base/log.h"
#include "base/text.h"
#include "commands/moments/comment_reply.h"
#include "db/image_files.h"
#include "db/meta.h"
#include "db/oc_registry.h"

namespace mirelo {

namespace {

#include "commands/moments/moments_texts.inc"

constexpr std::string_view kMomentsTag = "moments";

struct OwnedMoment {
  // Kept beside the row so that a later write uses the OC that was checked, even if the active OC
  // changes in between.
  std::string oc_id;
  MomentRow row;
};

// The moment, when it belongs to the active OC.
std::expected<OwnedMoment, std::string> load_owned_moment(const std::filesystem::path& db, int64_t moment_id) {
  std::string oc_id = get_active_oc_id(db);
  auto row = get_moment(db, oc_id, moment_id);
  if (!row) return std::unexpected(std::move(row.error()));
  // An unknown id and another OC's moment give the same answer.
  if (!*row) return std::unexpected(std::string(kMomentNotOwnedText));
  return OwnedMoment{std::move(oc_id), std::move(**row)};
}

struct FeedEntry {
  MomentRow row;
  // Points into the registry list held by get_all_moments, which must stay alive and unchanged
  // while entries exist.
  const OcRegistryEntry* oc;
};

// posted_at is "YYYY-MM-DD HH:MM:SS", so byte order is time order.
bool newer(const FeedEntry& a, const FeedEntry& b) {
  if (int c = a.row.posted_at.compare(b.row.posted_at); c != 0) return c > 0;
  // Moments posted in the same second are ordered by id, larger first, so the order does not
  // depend on which OC was read first.
  return a.row.id > b.row.id;
}

// Gives each view its moment's comments, oldest first: one query for all.
std::expected<void, std::string> attach_moment_comments(const std::filesystem::path& db,
                                                        std::vector<MomentView>& views) {
  std::vector<int64_t> ids;
  ids.reserve(views.size());
  for (const MomentView& v : views) ids.push_back(v.id);
  auto comments = list_comments_for_moments(db, ids);
  if (!comments) return std::unexpected(std::move(comments.error()));
  std::map<int64_t, std::vector<MomentCommentView>> by_moment;
  // Appending keeps the order of the query within each moment, which is where the oldest-first
  // order comes from.
  for (MomentCommentView& c : *comments) by_moment[c.moment_id].push_back(std::move(c));
  // The list is moved out, so each moment id may appear only once among the views. A moment
  // without comments keeps its empty list.
  for (MomentView& v : views)
    if (auto it = by_moment.find(v.id); it != by_moment.end()) v.comments = std::move(it->second);
  return {};
}

}  // namespace

MomentView build_moment_view(const std::filesystem::path& data_dir, MomentRow row, std::string oc_id,
                             std::string oc_display_name) {
  MomentView v;
  // Must come before the moves below, since it reads image_status, which is moved into the view
  // further down.
  if (auto path = shown_image_path(data_dir, row.image_status, row.image_path, kMomentsTag))
    v.image_abs_path = path_text_lossy(*path);
  v.id = row.id;
  v.author_type = std::move(row.author_type);
  v.author_name = std::move(row.author_name);
  v.text_content = std::move(row.text_content);
  v.image_status = std::move(row.image_status);
  v.posted_at = std::move(row.posted_at);
  v.likes_json = std::move(row.likes_json);
  v.user_liked = row.user_liked;
  v.oc_id = std::move(oc_id);
  v.oc_display_name = std::move(oc_display_name);
  return v;
}

std::expected<std::vector<MomentView>, std::string> get_all_moments(const std::filesystem::path& db) {
  auto ocs = list_oc_registry(db);
  if (!ocs) return std::unexpected(std::move(ocs.error()));
  // Each OC's list (newest first) is merged into the kept ones as it comes and
  // the rest dropped at once: the result is the same as merging everything,
  // without holding every OC's rows.
  std::vector<FeedEntry> entries;
  // Room for the kept entries plus one OC's list, the most held at any time.
  entries.reserve(kAllMomentsShown + kMomentsPerOc);
  for (const OcRegistryEntry& oc : *ocs) {
    auto rows = list_moments(db, oc.oc_id, kMomentsPerOc);
    if (!rows) return std::unexpected(std::move(rows.error()));
    // Marks where the kept entries end and the new rows begin. inplace_merge needs both halves
    // already sorted by newer, so list_moments must go on returning newest first.
    const auto kept = static_cast<std::ptrdiff_t>(entries.size());
    for (MomentRow& r : *rows) entries.push_back({std::move(r), &oc});
    std::inplace_merge(entries.begin(), entries.begin() + kept, entries.end(), newer);
    // An entry pushed past the cap has enough newer ones before it and can never return. With a
    // cap of 3, kept times 9, 7, 5 and new ones 8, 6 merge to 9, 8, 7, 6, 5, and 9, 8, 7 stay.
    if (entries.size() > kAllMomentsShown) entries.resize(kAllMomentsShown);
  }

  // Image paths are resolved against the folder that holds the database file.
  const std::filesystem::path data_dir = db.parent_path();
  std::vector<MomentView> views;
  views.reserve(entries.size());
  for (FeedEntry& e : entries)
    views.push_back(build_moment_view(data_dir, std::move(e.row), e.oc->oc_id, e.oc->display_name));
  if (auto attached = attach_moment_comments(db, views); !attached) return std::unexpected(attached.error());
  return views;
}

std::expected<std::vector<MomentView>, std::string> get_moments_cmd(const std::filesystem::path& db) {
  const std::string oc_id = get_active_oc_id(db);
  auto entry = get_oc_registry_entry(db, oc_id);
  if (!entry) return std::unexpected(std::move(entry.error()));
  // An OC missing from the registry gets an empty display name, not an error.
  const std::string name = *entry ? (*entry)->display_name : std::string();
  auto rows = list_moments(db, oc_id, kMomentsPerOc);
  if (!rows) return std::unexpected(std::move(rows.error()));
  const std::filesystem::path data_dir = db.parent_path();
  std::vector<MomentView> views;
  views.reserve(rows->size());
  for (MomentRow& r : *rows) views.push_back(build_moment_view(data_dir, std::move(r), oc_id, name));
  if (auto attached = attach_moment_comments(db, views); !attached) return std::unexpected(attached.error());
  return views;
}

std::expected<std::vector<MomentCommentView>, std::string> list_moment_comments(const std::filesystem::path& db,
                                                                                int64_t moment_id) {
  // The comment query takes moment ids alone and no OC, so ownership has to be settled here first.
  auto owned = load_owned_moment(db, moment_id);
  if (!owned) return std::unexpected(std::move(owned.error()));
  return list_comments_for_moments(db, std::span<const int64_t>(&moment_id, 1));
}

std::expected<void, std::string> toggle_moment_like(const std::filesystem::path& db, int64_t moment_id, bool liked) {
  auto owned = load_owned_moment(db, moment_id);
  if (!owned) return std::unexpected(std::move(owned.error()));
  auto changed = set_moment_liked(db, owned->oc_id, moment_id, liked);
  if (!changed) return std::unexpected(std::move(changed.error()));
  // Ownership was checked just before, but the moment can vanish between the two steps; a write
  // that changed nothing is therefore reported as an error.
  if (!*changed) return std::unexpected(std::string(kLikeNotUpdatedText));
  return {};
}

std::expected<MomentCommentView, std::string> add_moment_comment(AppHandle app, const std::filesystem::path& db,
                                                                 int64_t moment_id, std::string_view text) {
  const std::string_view trimmed = trim_ws(text);
  // Counts characters, not bytes, after trimming, so a blank comment counts 0 and is refused
  // before the database is touched.
  const size_t n = char_count(trimmed);
  if (n < 1 || n > kCommentMaxChars) return std::unexpected(std::string(kCommentLengthText));
  auto owned = load_owned_moment(db, moment_id);
  if (!owned) return std::unexpected(std::move(owned.error()));
  // Stored before the task starts, because the reply draws are seeded with the new comment's id.
  auto stored = insert_moment_comment(db, owned->oc_id, moment_id, "user", kUserCommenterName, trimmed);
  if (!stored) return std::unexpected(std::move(stored.error()));
  // The job owns all its data, as the task may run after this call has returned and text is only a
  // view. owned is moved from here and must not be used afterwards.
  app.runtime.spawn([app, job = CommentReplyJob{db, std::move(owned->oc_id), std::move(owned->row),
                                                std::string(trimmed), stored->id}] {
    reply_to_moment_comment(app, job);
  });
  return std::move(*stored);
}

void sweep_stale_moment_images(const std::filesystem::path& db, std::string_view oc_id) {
  auto n = fail_stale_moment_images(db, oc_id);
  if (!n) {
    // The error goes no further than the log, so the caller carries on without the sweep. A count
    // of zero logs nothing.
    log_error("sweep", kMomentSweepErrorLine, oc_id, n.error());
  } else if (*n > 0) {
    log_info("sweep", kMomentSweepCountLine, *n, oc_id);
  }
}

}  // namespace mirelo
