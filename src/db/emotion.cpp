/*
 * Keeps one emotion_state row per OC and turns its scores into JSON. The two score upserts share
 * upsert_scores and differ only in their SQL text; where a function has both overloads, the one
 * taking a path opens a connection and then does the same work. The status tags sit in the same
 * row, but their time stamp is a separate meta entry, so set_status_tags writes to two places and
 * get_fresh_status_tags has to read both. Database failures come back as the error string, while a
 * missing row is a normal result.
 */
#include "db/emotion.h"

#include <chrono>
#include <cmath>
#include <cstdlib>

#include <fmt/core.h>

#include "base/log.h"
#include "base/time.h"
#include "db/meta.h"
#include "db/query.h"

namespace mirelo {

namespace {

// Joined with the OC's id by oc_meta_key. The writer and the freshness check must build the same
// key, or stored tags would always look stale.
constexpr std::string_view kStatusTagsAtKey = "status_tags_at";

// A REAL, or an INTEGER for the old INTEGER mood_score column; anything else
// takes the baseline.
float read_score(const Statement& stmt, int col, float fallback) {
  // NULL is tested before the text is read, so a score that was never set gives the baseline and
  // not a parsed value.
  if (stmt.column_is_null(col)) return fallback;
  std::string text = stmt.column_text(col);
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  // strtod stops at the first character it can't use, so `end` must reach the end of the text:
  // "45" and "45.0" are taken, "45x" falls back. Empty text needs its own test, because there
  // `end` already equals the end and the result would be 0.
  if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(v)) return fallback;
  return static_cast<float>(v);
}

// Differs from kInsertScoresSql in writing last_return_at too, both on insert and on conflict. The
// placeholders ?1 to ?5 must keep the same meaning in both texts, since upsert_scores binds them
// blindly.
constexpr std::string_view kSaveReturnSql =
    "INSERT INTO emotion_state (user_id, current_mood, v_score, a_score, mood_score, "
    "last_return_at, last_updated)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5, CURRENT_TIMESTAMP, CURRENT_TIMESTAMP)\n"
    "ON CONFLICT(user_id) DO UPDATE SET\n"
    "current_mood = excluded.current_mood, v_score = excluded.v_score, "
    "a_score = excluded.a_score, mood_score = excluded.mood_score, "
    "last_return_at = excluded.last_return_at, last_updated = excluded.last_updated";

// Binds OC id, mood, v, a and t as ?1 to ?5, in that order; any SQL passed in has to number them
// the same way. The scores are widened to double for the bind, and the count of changed rows is
// dropped.
std::expected<void, std::string> upsert_scores(Connection& conn, std::string_view sql, std::string_view oc_id,
                                               std::string_view mood, float v, float a, float t) {
  auto changed = exec_bound(conn, sql, oc_id, mood, static_cast<double>(v), static_cast<double>(a),
                            static_cast<double>(t));
  if (!changed) return std::unexpected(changed.error());
  return {};
}

// The connection belongs to this call, so the write can't be part of a transaction the caller
// holds open elsewhere. The Connection overload is the one for that.
std::expected<void, std::string> upsert_scores(const std::filesystem::path& db, std::string_view sql,
                                               std::string_view oc_id, std::string_view mood, float v,
                                               float a, float t) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  return upsert_scores(*conn, sql, oc_id, mood, v, a, t);
}

}  // namespace

std::expected<std::optional<EmotionStateRow>, std::string> load_emotion_state(
    const std::filesystem::path& db, std::string_view oc_id) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  return load_emotion_state(*conn, oc_id);
}

std::expected<std::optional<EmotionStateRow>, std::string> load_emotion_state(Connection& conn,
                                                                             std::string_view oc_id) {
  // The reads below go by column position, so a change to this SELECT list must be matched by the
  // indexes 0 to 6.
  auto stmt = prepare_bound(conn,
                            "SELECT user_id, current_mood, v_score, a_score, mood_score,\n"
                            "COALESCE(last_return_at, ''), last_updated\n"
                            "FROM emotion_state WHERE user_id = ?1",
                            oc_id);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  // An OC without a row is a success holding an empty optional; callers must test both layers
  // before using the row.
  if (!*row) return std::optional<EmotionStateRow>{};
  EmotionStateRow r;
  // The id and the mood are required, and a failed read of either fails the whole load. The scores
  // and times after them fall back to defaults instead, so a damaged score doesn't hide the row.
  auto id = read_text(*stmt, 0, "user_id");
  if (!id) return std::unexpected(id.error());
  auto mood = read_text(*stmt, 1, "current_mood");
  if (!mood) return std::unexpected(mood.error());
  r.user_id = std::move(*id);
  r.current_mood = std::move(*mood);
  r.v = read_score(*stmt, 2, kBaselineV);
  r.a = read_score(*stmt, 3, kBaselineA);
  r.t = read_score(*stmt, 4, kBaselineT);
  r.last_return_at = read_text_or(*stmt, 5, "");
  r.last_updated = read_text_or(*stmt, 6, "");
  return std::optional<EmotionStateRow>(std::move(r));
}

// The conflict branch names only the columns it replaces. Leaving out last_return_at and the tag
// columns is what keeps their stored values.
constexpr const char* kInsertScoresSql =
    "INSERT INTO emotion_state\n"
    "(user_id, current_mood, v_score, a_score, mood_score, last_updated)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5, CURRENT_TIMESTAMP)\n"
    "ON CONFLICT(user_id) DO UPDATE SET\n"
    "current_mood = excluded.current_mood, v_score = excluded.v_score, "
    "a_score = excluded.a_score, mood_score = excluded.mood_score, "
    "last_updated = excluded.last_updated";

std::expected<void, std::string> insert_emotion_state(const std::filesystem::path& db,
                                                      std::string_view oc_id, std::string_view mood,
                                                      float v, float a, float t) {
  return upsert_scores(db, kInsertScoresSql, oc_id, mood, v, a, t);
}

std::expected<void, std::string> insert_emotion_state(Connection& conn, std::string_view oc_id,
                                                      std::string_view mood, float v, float a, float t) {
  return upsert_scores(conn, kInsertScoresSql, oc_id, mood, v, a, t);
}

std::expected<void, std::string> save_return_emotion(const std::filesystem::path& db,
                                                     std::string_view oc_id, std::string_view mood,
                                                     float v, float a, float t) {
  return upsert_scores(db, kSaveReturnSql, oc_id, mood, v, a, t);
}

std::expected<void, std::string> save_return_emotion(Connection& conn, std::string_view oc_id,
                                                     std::string_view mood, float v, float a, float t) {
  return upsert_scores(conn, kSaveReturnSql, oc_id, mood, v, a, t);
}

std::expected<StatusTags, std::string> get_status_tags(const std::filesystem::path& db,
                                                       std::string_view oc_id) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  // COALESCE makes a NULL tag and an empty one look the same, so callers need only test for empty.
  auto stmt = prepare_bound(
      *conn, "SELECT COALESCE(physical_tag,''), COALESCE(needs_tag,'') FROM emotion_state WHERE user_id = ?1",
      oc_id);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return StatusTags{};
  return StatusTags{stmt->column_text(0), stmt->column_text(1)};
}

std::expected<void, std::string> set_status_tags(const std::filesystem::path& db, std::string_view oc_id,
                                                 std::string_view physical, std::string_view needs) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  return set_status_tags(*conn, oc_id, physical, needs);
}

// Upserts the tags and then stamps the time in meta. With both tags empty an existing row keeps
// its tags and the stamp isn't renewed, but a missing row is still created.
std::expected<void, std::string> set_status_tags(Connection& conn, std::string_view oc_id, std::string_view physical,
                                                 std::string_view needs) {
  // A new row needs a mood, so it starts as 'neutral', with the scores left to the column
  // defaults. On conflict current_mood isn't in the update list, so the stored mood survives. For
  // example, stored tags "tired" and "hungry" with new tags "" and "thirsty" become "tired" and
  // "thirsty".
  auto changed = exec_bound(
      conn,
      "INSERT INTO emotion_state (user_id, current_mood, physical_tag, needs_tag) VALUES (?1,'neutral',?2,?3)\n"
      "ON CONFLICT(user_id) DO UPDATE SET\n"
      "physical_tag = CASE WHEN excluded.physical_tag = '' THEN emotion_state.physical_tag "
      "ELSE excluded.physical_tag END,\n"
      "needs_tag = CASE WHEN excluded.needs_tag = '' THEN emotion_state.needs_tag "
      "ELSE excluded.needs_tag END",
      oc_id, physical, needs);
  if (!changed) return std::unexpected(changed.error());
  // One stamp serves both tags, so a single non-empty tag is enough to renew it.
  if (!physical.empty() || !needs.empty()) {
    // The stamp only decides freshness; the tags themselves are already stored.
    (void)set_meta_on_conn(conn, oc_meta_key(oc_id, kStatusTagsAtKey), now_local_text());
  }
  return {};
}

std::expected<StatusTags, std::string> get_fresh_status_tags(const std::filesystem::path& db,
                                                             std::string_view oc_id) {
  auto tags = get_status_tags(db, oc_id);
  if (!tags) return tags;
  // Nothing to age, so the meta lookup is skipped.
  if (tags->physical.empty() && tags->needs.empty()) return tags;
  auto stamp = get_meta(db, oc_meta_key(oc_id, kStatusTagsAtKey));
  // A failed lookup counts the same as no stamp: tags whose age can't be told are withheld, and
  // the caller gets no error.
  if (!stamp || !*stamp) return StatusTags{};
  auto at = parse_wall(**stamp, kDateTimeFmt);
  if (!at) return StatusTags{};
  // The stamp was written by now_local_text, so it is compared with local wall time; using UTC
  // here would shift the age by the zone offset.
  auto age = std::chrono::duration_cast<std::chrono::seconds>(now_local_wall() - *at).count();
  // The limit is 21599 whole seconds and the test is strict: an age of 21599 still passes, and
  // 21600, exactly six hours, gives empty tags.
  if (age > kStatusTagsFreshSeconds) return StatusTags{};
  return tags;
}

Json f32_json(float x) {
  // JSON has no NaN or infinity, so those become null. For finite values the detour through text
  // matters: 0.9f widened directly would print as 0.8999999761581421, while "0.9" read back as a
  // double prints as 0.9.
  if (!std::isfinite(x)) return Json(nullptr);
  // {fmt} prints the shortest text that reads back as the same float.
  return Json(std::strtod(fmt::format("{}", x).c_str(), nullptr));
}

Json emotion_changed_payload(std::string_view mood, float v, float a, float t) {
  Json j = Json::object();
  j["mood"] = std::string(mood);
  j["v"] = f32_json(v);
  j["a"] = f32_json(a);
  j["t"] = f32_json(t);
  return j;
}

Json mood_state_json(const EmotionStateRow& row) {
  // The mood is worked out anew from the scores, so the result can differ from row.current_mood,
  // which isn't used here. The label and the mixed list come from the same classification and
  // therefore agree with it.
  MoodClassification c = classify_mood(row.v, row.a, row.t);
  Json mixed = Json::array();
  for (const auto& m : c.mixed) {
    Json item = Json::object();
    item["name"] = m.name;
    item["label"] = m.label;
    item["weight"] = f32_json(m.weight);
    mixed.push_back(std::move(item));
  }
  Json j = Json::object();
  j["current_mood"] = c.mood;
  j["mood_label"] = std::string(mood_label(c.mood));
  j["v_score"] = f32_json(row.v);
  j["a_score"] = f32_json(row.a);
  j["t_score"] = f32_json(row.t);
  j["mixed"] = std::move(mixed);
  j["last_return_at"] = row.last_return_at;
  return j;
}

}  // namespace mirelo
