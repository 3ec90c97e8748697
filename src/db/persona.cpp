/*
 * Reads and writes the rows of oc_personas. The functions that take a path open a connection for
 * the one call, while upsert_persona_row works on the caller's connection and so can be part of a
 * larger transaction. load_persona reads columns by position, so its query and its two pointer
 * arrays must change together. The relationship update reads, computes and writes back inside one
 * transaction. Errors travel back as text, and an UPDATE that matches no row counts as an error.
 */
#include "db/persona.h"

#include <fmt/core.h>

#include "db/query.h"

namespace mirelo {

namespace {

// COALESCE takes the world's value first and falls back to the persona's own when the OC has no
// registry entry, no world row or a NULL there. The left joins keep the persona row in all these
// cases. If both values are NULL, the field's default stays.
constexpr std::string_view kLoadSql =
    "SELECT p.user_id, p.oc_name, p.core_personality, p.background_story, p.speaking_style, "
    "p.daily_schedule, COALESCE(w.world_type, p.world_type) AS world_type, "
    "COALESCE(w.world_description, p.world_description) AS world_description, "
    "p.oc_location, p.communication_theme, p.npc_relationships, p.schedule_description, "
    "p.user_call, p.relationship_origin, p.taboo_topics, p.example_dialogue, "
    "p.emotion_profile, p.relationship_state "
    "FROM oc_personas p "
    "LEFT JOIN oc_registry r ON r.oc_id = p.user_id "
    "LEFT JOIN worlds w ON w.world_id = r.world_id "
    "WHERE p.user_id = ?1";

// The statement must number the text as ?1 and the OC as ?2. SQLite counts a matched row even when
// the text stays the same, so zero means that no row has this user_id.
std::expected<void, std::string> set_column(const std::filesystem::path& db, std::string_view sql,
                                            std::string_view oc_id, std::string_view text) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  auto changed = exec_bound(*conn, sql, text, oc_id);
  if (!changed) return std::unexpected(changed.error());
  if (*changed == 0) return std::unexpected(std::string(kNoRowsError));
  return {};
}

}  // namespace

// daily_schedule and npc_relationships go in as their stored text, so an untouched schedule comes
// out as the string "{}", not as an object.
Json to_json(const OcPersona& p) {
  Json j = Json::object();
  j["user_id"] = p.user_id;
  j["oc_name"] = p.oc_name;
  j["core_personality"] = p.core_personality;
  j["background_story"] = p.background_story;
  j["speaking_style"] = p.speaking_style;
  j["daily_schedule"] = p.daily_schedule;
  j["world_type"] = p.world_type;
  j["world_description"] = p.world_description;
  j["oc_location"] = p.oc_location;
  j["communication_theme"] = p.communication_theme;
  j["npc_relationships"] = p.npc_relationships;
  j["schedule_description"] = p.schedule_description;
  j["user_call"] = p.user_call;
  j["relationship_origin"] = p.relationship_origin;
  j["taboo_topics"] = p.taboo_topics;
  j["example_dialogue"] = p.example_dialogue;
  j["emotion_profile"] = p.emotion_profile;
  j["relationship_state"] = p.relationship_state;
  return j;
}

std::expected<std::optional<OcPersona>, std::string> load_persona(const std::filesystem::path& db,
                                                                  std::string_view oc_id) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  auto stmt = prepare_bound(*conn, kLoadSql, oc_id);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  // A missing persona is a success with an empty optional, which callers can tell from a database
  // error.
  if (!*row) return std::optional<OcPersona>{};

  OcPersona p;
  std::string* required[] = {&p.user_id, &p.oc_name, &p.core_personality};
  static constexpr const char* kRequiredNames[] = {"user_id", "oc_name", "core_personality"};
  // These three have no fallback: a NULL or a value of another type fails the load, with the
  // column's name in the message.
  for (int i = 0; i < 3; ++i) {
    auto v = read_text(*stmt, i, kRequiredNames[i]);
    if (!v) return std::unexpected(v.error());
    *required[i] = std::move(*v);
  }
  // Columns 3.. in field order; a NULL keeps the field's default.
  std::string* optional[] = {&p.background_story,  &p.speaking_style,      &p.daily_schedule,
                             &p.world_type,        &p.world_description,   &p.oc_location,
                             &p.communication_theme, &p.npc_relationships, &p.schedule_description,
                             &p.user_call,         &p.relationship_origin, &p.taboo_topics,
                             &p.example_dialogue,  &p.emotion_profile,     &p.relationship_state};
  // i + 3 skips the required columns: i = 0 fills background_story from column 3, and i = 14 fills
  // relationship_state from column 17.
  for (int i = 0; i < 15; ++i)
    if (auto v = read_optional_text(*stmt, i + 3)) *optional[i] = std::move(*v);
  return std::optional<OcPersona>(std::move(p));
}

std::expected<void, std::string> set_emotion_profile(const std::filesystem::path& db,
                                                     std::string_view oc_id, std::string_view text) {
  return set_column(db, "UPDATE oc_personas SET emotion_profile = ?1 WHERE user_id = ?2", oc_id, text);
}

std::expected<void, std::string> set_example_dialogue(const std::filesystem::path& db,
                                                      std::string_view oc_id, std::string_view text) {
  return set_column(db, "UPDATE oc_personas SET example_dialogue = ?1 WHERE user_id = ?2", oc_id, text);
}

std::expected<void, std::string> update_relationship_state(const std::filesystem::path& db,
                                                           std::string_view oc_id,
                                                           const RelationshipUpdate& update) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  // Read and write share one transaction because the new state is computed from the stored one; a
  // write by someone else in between would be lost.
  return in_transaction(*conn, TxMode::kImmediate, [&](Connection& c) -> std::expected<void, std::string> {
    auto stmt = prepare_bound(c, "SELECT relationship_state FROM oc_personas WHERE user_id = ?1", oc_id);
    if (!stmt) return std::unexpected(stmt.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(std::string(kNoRowsError));
    // A NULL state fails here with the type error, whereas load_persona reads it as empty.
    auto stored = read_text(*stmt, 0, "relationship_state");
    if (!stored) return std::unexpected(stored.error());
    stmt = Statement();  // done reading before the write

    RelationshipState next = apply_relationship_update(parse_relationship_state(*stored), update);
    auto changed = exec_bound(c, "UPDATE oc_personas SET relationship_state = ?1 WHERE user_id = ?2",
                              write_relationship_state_json(next), oc_id);
    if (!changed) return std::unexpected(changed.error());
    if (*changed == 0) return std::unexpected(std::string(kNoRowsError));
    return {};
  });
}

// On a conflict the columns not listed, such as emotion_profile and relationship_state, keep their
// values. Each world fragment brings its own trailing comma, so every mix joins up: with only
// world_type kept, the list goes from daily_schedule to world_description to oc_location; with
// both kept, straight to oc_location.
std::expected<void, std::string> upsert_persona_row(Connection& conn, std::string_view oc_id,
                                                    const PersonaFields& f, KeptWorldColumns kept) {
  // The statements differ only in which world columns an overwrite sets.
  std::string sql = fmt::format(
      "INSERT INTO oc_personas (user_id, oc_name, core_personality, background_story, speaking_style, "
      "daily_schedule, world_type, world_description, oc_location, communication_theme, "
      "npc_relationships, schedule_description) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12) "
      "ON CONFLICT(user_id) DO UPDATE SET oc_name = excluded.oc_name, "
      "core_personality = excluded.core_personality, background_story = excluded.background_story, "
      "speaking_style = excluded.speaking_style, daily_schedule = excluded.daily_schedule, {}"
      "oc_location = excluded.oc_location, communication_theme = excluded.communication_theme, "
      "npc_relationships = excluded.npc_relationships, "
      "schedule_description = excluded.schedule_description",
      std::string(kept.world_type ? "" : "world_type = excluded.world_type, ") +
          (kept.world_description ? "" : "world_description = excluded.world_description, "));
  // The order has to follow ?1 to ?12. A kept world column is still bound, because VALUES needs it
  // for a new row.
  auto changed = exec_bound(conn, sql, oc_id, f.oc_name, f.core_personality, f.background_story,
                            f.speaking_style, f.daily_schedule, f.world_type, f.world_description,
                            f.oc_location, f.communication_theme, f.npc_relationships,
                            f.schedule_description);
  if (!changed) return std::unexpected(changed.error());
  return {};
}

}  // namespace mirelo
