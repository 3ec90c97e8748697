/*
 * Creates, saves and reads OC personas, whose data is spread over the registry, the persona row,
 * an optional world, the emotion state and the quip tables. Creating and saving follow one path:
 * validate the fields, open a connection, take an immediate transaction and run every statement
 * inside it, so a failure leaves no half-written OC. save_oc_persona and update_current_oc meet in
 * save_persona_of and differ in how strictly the registry entry is required. Database errors on
 * the create path are turned into user-facing messages only at the outer level.
 */
#include "commands/persona/crud.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include <fmt/core.h>

#include "base/log.h"
#include "base/random.h"
#include "base/text.h"
#include "db/meta.h"
#include "db/oc_registry.h"
#include "db/persona.h"
#include "db/query.h"
#include "db/schema.h"
#include "emotion_vat.h"

namespace mirelo {

namespace {

constexpr std::string_view kDuplicateName = "已存在同名 OC";

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  // std::tolower is undefined for negative values, and bytes of UTF-8 text can be negative as
  // plain char, hence the unsigned parameter.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// The statements of create_oc after BEGIN; any error text is the raw database
// text (create_oc maps it) except the unknown-world message.
struct CreateFailure {
  std::string text;
  bool mapped = false;  // true: already the user-facing message
};

std::expected<void, CreateFailure> create_rows(Connection& c, const std::string& oc_id, const std::string& name,
                                               const CreateOcArgs& args) {
  // Marks the text as unmapped, so create_oc passes it through map_create_db_error before the user
  // sees it.
  auto raw = [](std::string e) { return std::unexpected(CreateFailure{std::move(e), false}); };
  std::string world_id;
  // Without a chosen world the OC gets one of her own, named after her: "Luna" gives "Luna的世界". It
  // is inserted before the registry row, which stores its id.
  if (!args.world_id) {
    world_id = new_uuid_v4();
    auto r = exec_bound(c, "INSERT INTO worlds (world_id, name) VALUES (?1, ?2)", world_id,
                        fmt::format("{}的世界", name));
    if (!r) return raw(r.error());
  } else {
    world_id = *args.world_id;
    // Checked inside the transaction, so the world cannot be removed by another writer between
    // this look and the inserts below.
    auto exists = query_int(c, "SELECT EXISTS(SELECT 1 FROM worlds WHERE world_id = ?1)", world_id);
    if (!exists) return raw(exists.error());
    if (*exists == 0)
      return std::unexpected(CreateFailure{fmt::format("所属世界不存在: {}", world_id), true});
  }
  if (auto r = exec_bound(c, "INSERT INTO oc_registry (oc_id, display_name, world_id) VALUES (?1, ?2, ?3)", oc_id,
                          name, world_id);
      !r)
    return raw(r.error());

  // The columns the form does not ask for start at their defaults.
  PersonaFields fields{.oc_name = name,
                       .core_personality = args.core_personality,
                       .background_story = args.background_story,
                       .speaking_style = args.speaking_style};
  if (auto r = upsert_persona_row(c, oc_id, fields, KeptWorldColumns{}); !r)
    return raw(r.error());

  // The mood label is derived from the same baselines that are stored as scores, so the two agree
  // from the start.
  MoodClassification start = classify_mood(kBaselineV, kBaselineA, kBaselineT);
  // The third score goes into the mood_score column. A row already present under this id is reset
  // to the baselines and does not fail the creation.
  if (auto r = exec_bound(c,
                          "INSERT INTO emotion_state (user_id, current_mood, v_score, a_score, mood_score, "
                          "last_updated) VALUES (?1, ?2, ?3, ?4, ?5, CURRENT_TIMESTAMP) "
                          "ON CONFLICT(user_id) DO UPDATE SET current_mood = excluded.current_mood, "
                          "v_score = excluded.v_score, a_score = excluded.a_score, "
                          "mood_score = excluded.mood_score, last_updated = excluded.last_updated",
                          oc_id, start.mood, static_cast<double>(kBaselineV), static_cast<double>(kBaselineA),
                          static_cast<double>(kBaselineT));
      !r)
    return raw(r.error());
  if (auto r = seed_default_quips(c, oc_id); !r) return raw(r.error());
  return {};
}

// `named`: the caller named the OC, so one the registry lacks is refused here,
// in the transaction, before anything is written for her.
std::expected<void, std::string> save_rows(Connection& c, const std::string& oc_id, const SavePersonaArgs& a,
                                           bool named, bool name_changed, bool persona_changed) {
  std::optional<std::string> world_id;
  {
    // The inner block ends the read statement before the updates below begin. Three outcomes
    // matter: a row with a world, a row whose world is NULL, and no row at all. In the last case
    // an unnamed save goes on as if there were no world.
    auto stmt = prepare_bound(c, "SELECT world_id FROM oc_registry WHERE oc_id = ?1", oc_id);
    if (!stmt) return std::unexpected(stmt.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (*row) {
      world_id = read_optional_text(*stmt, 0);
    } else if (named) {
      return std::unexpected(fmt::format("OC 不存在: {}", oc_id));
    }
  }

  if (name_changed) {
    std::string trimmed(trim_ws(a.oc_name));
    // The OC's own row is excluded, so a change that only adds blanks around her name does not
    // collide with herself.
    auto taken = query_int(c, "SELECT EXISTS(SELECT 1 FROM oc_registry WHERE oc_id != ?1 AND display_name = ?2)",
                           oc_id, trimmed);
    if (!taken) return std::unexpected(taken.error());
    if (*taken != 0) return std::unexpected(std::string(kDuplicateName));
    auto r = exec_bound(c, "UPDATE oc_registry SET display_name = ?1 WHERE oc_id = ?2", trimmed, oc_id);
    if (!r) return std::unexpected(map_unique_error(r.error()));
  }

  // With a world, the world holds its type and description; without one the
  // persona row does.  Either way a field the caller left out stays as stored.
  PersonaFields fields{.oc_name = a.oc_name,
                       .core_personality = a.core_personality,
                       .background_story = a.background_story,
                       .speaking_style = a.speaking_style,
                       .daily_schedule = a.daily_schedule,
                       .oc_location = a.oc_location,
                       .communication_theme = a.communication_theme,
                       .npc_relationships = a.npc_relationships,
                       .schedule_description = a.schedule_description};
  if (a.world_type) fields.world_type = *a.world_type;
  if (a.world_description) fields.world_description = *a.world_description;
  // True means the stored column is left alone. Without a world, a sent type and an omitted
  // description give {false, true}: the type is written and the description stays. With a world
  // both are true, and the loop below writes to the world.
  KeptWorldColumns kept{.world_type = world_id.has_value() || !a.world_type,
                        .world_description = world_id.has_value() || !a.world_description};
  if (auto r = upsert_persona_row(c, oc_id, fields, kept); !r) return std::unexpected(r.error());

  if (world_id) {
    const std::pair<std::string_view, const std::optional<std::string>*> sent[] = {
        {"world_type", &a.world_type},
        {"world_description", &a.world_description},
        {"shared_setting", &a.shared_setting},
    };
    for (const auto& [column, value] : sent) {
      // Only an absent value is skipped; an empty string that was sent is written and so clears
      // the column.
      if (!*value) continue;
      // A column name cannot be a bound parameter, so it is formatted in. It comes from the fixed
      // list above, while the value itself is bound.
      auto r = exec_bound(c, fmt::format("UPDATE worlds SET {} = ?1 WHERE world_id = ?2", column), **value,
                          *world_id);
      if (!r) return std::unexpected(r.error());
    }
  }

  // The clearing belongs to the same transaction as the persona, so a failed save keeps the old
  // quips along with the old persona.
  if (persona_changed) {
    log_info("persona", "OC 变更，清空旧小诀池（oc={}）", oc_id);
    for (std::string_view sql : {"DELETE FROM quip_pool WHERE user_id = ?1", "DELETE FROM quip_history WHERE user_id = ?1"})
      if (auto r = exec_bound(c, sql, oc_id); !r) return std::unexpected(r.error());
    if (auto r = exec_bound(c, "INSERT OR REPLACE INTO app_meta (key, value) VALUES (?1, ?2)",
                            oc_meta_key(oc_id, kLastQuipRefreshAtKey), "");
        !r)
      return std::unexpected(r.error());
  }
  return {};
}

// The persona save of `oc_id`; `named` as save_rows takes it.
std::expected<Json, std::string> save_persona_of(const std::filesystem::path& db, const std::string& oc_id,
                                                 const SavePersonaArgs& args, bool named) {
  // An omitted description is checked as an empty one, which passes because that field has only an
  // upper limit.
  if (auto v = validate_persona_fields(args.oc_name, args.core_personality, args.background_story,
                                       args.speaking_style, args.world_description.value_or(""));
      !v)
    return std::unexpected(v.error());

  auto old = load_persona(db, oc_id);
  if (!old) return std::unexpected(old.error());
  // With no stored persona both flags stay false, so save_rows neither touches the display name
  // nor clears quips. Only the name and the core personality count as a persona change; an edited
  // background or speaking style keeps the quips.
  bool name_changed = false, persona_changed = false;
  if (*old) {
    name_changed = (*old)->oc_name != args.oc_name;
    persona_changed = name_changed || (*old)->core_personality != args.core_personality;
  }

  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  // The write lock is taken at the start, so the registry and duplicate-name reads in save_rows
  // still hold when its writes follow.
  auto done = in_transaction(*conn, TxMode::kImmediate, [&](Connection& c) {
    return save_rows(c, oc_id, args, named, name_changed, persona_changed);
  });
  if (!done) return std::unexpected(done.error());
  return Json(nullptr);
}

}  // namespace

std::expected<void, std::string> validate_persona_fields(std::string_view name, std::string_view core_personality,
                                                         std::string_view background_story,
                                                         std::string_view speaking_style,
                                                         std::string_view world_description) {
  auto fail = [](const char* text) { return std::unexpected(std::string(text)); };
  // Name and core personality are measured without surrounding blanks, and blanks alone count as
  // empty. The other three fields are counted as sent and may be empty.
  std::string_view n = trim_ws(name);
  if (n.empty()) return fail("角色名不能为空");
  if (char_count(n) > kMaxOcNameChars) return fail("角色名超出长度上限");
  std::string_view core = trim_ws(core_personality);
  if (core.empty()) return fail("核心性格不能为空");
  if (char_count(core) > kMaxCorePersonalityChars) return fail("核心性格超出长度上限");
  if (char_count(background_story) > kMaxBackgroundStoryChars) return fail("背景故事超出长度上限");
  if (char_count(speaking_style) > kMaxSpeakingStyleChars) return fail("说话风格超出长度上限");
  if (char_count(world_description) > kMaxWorldDescriptionChars) return fail("世界观描述超出长度上限");
  return {};
}

std::string map_unique_error(const std::string& error) {
  if (error.find("UNIQUE") != std::string::npos) return std::string(kDuplicateName);
  return error;
}

// UNIQUE is tested first and in its exact case; the words for contention are sought in a lowered
// copy, so "database is locked" and "SQLITE_BUSY" both become the retry message.
std::string map_create_db_error(const std::string& error) {
  if (error.find("UNIQUE") != std::string::npos) return std::string(kDuplicateName);
  std::string lower = ascii_lower(error);
  for (std::string_view word : {"busy", "snapshot", "locked"})
    if (lower.find(word) != std::string::npos) return "操作繁忙，请稍后重试";
  return error;
}

std::expected<Json, std::string> create_oc(const std::filesystem::path& db, const CreateOcArgs& args) {
  if (auto v = validate_persona_fields(args.oc_name, args.core_personality, args.background_story,
                                       args.speaking_style, "");
      !v)
    return std::unexpected(v.error());
  std::string name(trim_ws(args.oc_name));

  // Finds a taken name before any write begins. The list can be outdated by the time the
  // transaction starts; a UNIQUE error from the inserts is mapped to the same message.
  auto entries = list_oc_registry(db);
  if (!entries) return std::unexpected(entries.error());
  for (const auto& e : *entries)
    if (e.display_name == name) return std::unexpected(std::string(kDuplicateName));

  std::string oc_id = new_uuid_v4();
  auto conn = open_db(db);
  if (!conn) return std::unexpected(map_create_db_error(conn.error()));
  auto tx = Transaction::begin(*conn, TxMode::kImmediate);
  if (!tx) return std::unexpected(map_create_db_error(tx.error()));
  if (auto r = create_rows(*conn, oc_id, name, args); !r)
    return std::unexpected(r.error().mapped ? r.error().text : map_create_db_error(r.error().text));
  // Only this commit makes the rows last: each return above leaves the transaction uncommitted.
  if (auto c = tx->commit(); !c) return std::unexpected(map_create_db_error(c.error()));
  // The caller gets the new id; nothing here makes her the active OC.
  return Json(oc_id);
}

std::expected<Json, std::string> save_oc_persona(const std::filesystem::path& db, const SavePersonaArgs& args) {
  // Passing false lets the save go through even when the active id has no registry row.
  return save_persona_of(db, get_active_oc_id(db), args, false);
}

std::expected<Json, std::string> update_current_oc(const std::filesystem::path& db, const SavePersonaArgs& args,
                                                   const std::optional<std::string>& oc_id) {
  if (!oc_id) return save_oc_persona(db, args);
  return save_persona_of(db, *oc_id, args, true);
}

std::expected<Json, std::string> get_oc_persona(const std::filesystem::path& db) {
  auto persona = load_persona(db, get_active_oc_id(db));
  if (!persona) return std::unexpected(persona.error());
  // A missing persona is answered with null, not an error, so callers must tell the two apart.
  if (!*persona) return Json(nullptr);
  return to_json(**persona);
}

std::expected<Json, std::string> list_ocs(const std::filesystem::path& db) {
  auto entries = list_oc_registry(db);
  if (!entries) return std::unexpected(entries.error());
  return to_json(*entries);
}

std::expected<Json, std::string> load_oc_draft(const std::filesystem::path& db) {
  auto draft = get_meta(db, kOcCreateDraftKey);
  if (!draft) return std::unexpected(draft.error());
  if (!*draft) return Json(nullptr);
  // The draft is handed back as a JSON string holding the stored text; it is not parsed or checked
  // here.
  return Json(**draft);
}

}  // namespace mirelo
