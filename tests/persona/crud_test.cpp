/*
 * Exercises creating, saving, listing and loading OCs and compares the rows the calls leave
 * behind. A create writes registry, persona, emotion and quip rows, plus a world unless the OC
 * joins an existing one. A save goes to the active OC unless an id is given; its world fields land
 * in the OC's world when she has one, otherwise in her persona row. Changing the stored name or
 * core personality also empties her quip pool. Refused calls are checked for their error text and
 * for leaving the rows as they were.
 */
#include <gtest/gtest.h>

#include "base/json_record.h"
#include "base/random.h"
#include "commands/persona/crud.h"
#include "db/meta.h"
#include "fixture.h"
#include "support/log_capture.h"

namespace mirelo::test {
namespace {

// The limits count characters, not bytes: repeat("名", 50) is 150 bytes of UTF-8 and still an
// accepted name.
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Adds nothing to PersonaDb; it gives the creation tests a suite name of their own.
class CreateOc : public PersonaDb {};

TEST_F(CreateOc, InAnExistingWorldWaitsForAnotherWriter) {
  sql("INSERT INTO worlds (world_id, name) VALUES ('w1', '城')");
  // Naming a world means that its row has to be looked up before anything is written. In SQLite's
  // WAL mode a transaction that has already read can't start writing once another connection has
  // committed: it fails at once instead of waiting. A create that takes the write lock first gets
  // through.
  auto id = while_another_writer_commits(db(), [&] { return create_oc(db(), {"小雨", "温柔", "", "", "w1"}); });
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(world_of(id->get<std::string>()), "w1");
}

TEST_F(CreateOc, WritesEveryRowOfTheNewOc) {
  // The name is padded with plain and ideographic spaces and is stored trimmed, while the core
  // personality keeps its spaces. The missing world id asks for a new world.
  auto id = create_oc(db(), {" \u3000小雨\u3000 ", "  温柔  ", "背景", "说话", std::nullopt});
  ASSERT_TRUE(id) << id.error();
  std::string oc = id->get<std::string>();
  // The id must parse and come back unchanged, so it is already in the form parse_uuid gives.
  EXPECT_TRUE(parse_uuid(oc) == oc);
  const std::string where = " WHERE user_id = '" + oc + "'";
  EXPECT_EQ(text("SELECT display_name FROM oc_registry WHERE oc_id = '" + oc + "'"), "小雨");
  // No activation time yet: creating an OC doesn't count as using her.
  EXPECT_EQ(text("SELECT last_active_at FROM oc_registry WHERE oc_id = '" + oc + "'"), std::nullopt);
  std::string w = world_of(oc);
  EXPECT_TRUE(parse_uuid(w) == w);
  // In SQL, || gives NULL as soon as one operand is NULL, so a match also proves that none of
  // these columns is NULL. The two closing bars stand before an empty description and an empty
  // shared setting.
  EXPECT_EQ(text("SELECT name || '|' || world_type || '|' || world_description || '|' || shared_setting "
                 "FROM worlds WHERE world_id = '" + w + "'"),
            "小雨的世界|现实||");
  // The last six columns are joined without bars. Nothing follows the final bar in the expected
  // text, so all six are empty, and none is NULL.
  EXPECT_EQ(text("SELECT oc_name || '|' || core_personality || '|' || background_story || '|' || speaking_style || "
                 "'|' || daily_schedule || '|' || world_type || '|' || world_description || '|' || oc_location || "
                 "'|' || communication_theme || '|' || npc_relationships || '|' || schedule_description || '|' || "
                 "user_call || relationship_origin || taboo_topics || example_dialogue || emotion_profile || "
                 "relationship_state FROM oc_personas" + where),
            "小雨|  温柔  |背景|说话|{}|现实|||默认|[]||");
  // The two scores with a decimal point are stored as REAL, which SQLite prints as 50.0;
  // mood_score is an integer and prints as 40.
  EXPECT_EQ(text("SELECT current_mood || '|' || v_score || '|' || a_score || '|' || mood_score FROM emotion_state" +
                 where),
            "neutral|50.0|45.0|40");
  EXPECT_EQ(count("SELECT COUNT(*) FROM quip_pool" + where), 150);
  EXPECT_EQ(text("SELECT scene_tag || '/' || mood FROM quip_pool" + where + " ORDER BY id LIMIT 1"), "coding/happy");
  // Not made active.
  EXPECT_EQ(get_active_oc_id(db()), "default");
}

TEST_F(CreateOc, RefusesBrokenFieldsAndWritesNothing) {
  struct Case {
    std::string name, core, background, style;
    const char* error;  // nullptr: accepted
  };
  // Each limit is tried on both sides where a success is expected: 50 characters pass for a name
  // and 51 don't. The core of case "d" is 2002 characters long with its spaces and passes, so the
  // limit of 2000 applies to the trimmed text. Accepted cases need different names, because they
  // stay in the database.
  const Case cases[] = {
      {"", "核", "", "", "角色名不能为空"},
      {" \u3000 ", "核", "", "", "角色名不能为空"},
      {repeat("名", 51), "核", "", "", "角色名超出长度上限"},
      {repeat("名", 50), "核", "", "", nullptr},
      {"b", "  ", "", "", "核心性格不能为空"},
      {"c", repeat("核", 2001), "", "", "核心性格超出长度上限"},
      {"d", " " + repeat("核", 2000) + " ", "", "", nullptr},
      {"e", "核", repeat("背", 4001), "", "背景故事超出长度上限"},
      {"f", "核", repeat("背", 4000), "", nullptr},
      {"g", "核", "", repeat("说", 2001), "说话风格超出长度上限"},
      {"", "", repeat("背", 4001), "", "角色名不能为空"},  // first broken rule wins
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error ? c.error : c.name);
    // Counted anew for each case, since the accepted ones before it have added rows.
    int64_t before = count("SELECT COUNT(*) FROM oc_registry");
    auto r = create_oc(db(), {c.name, c.core, c.background, c.style, std::nullopt});
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
      EXPECT_EQ(count("SELECT COUNT(*) FROM oc_registry"), before);
    } else {
      EXPECT_TRUE(r) << r.error();
    }
  }
}

TEST_F(CreateOc, NamesAreUniqueAfterTrimmingButCaseSensitive) {
  make_oc("Alice");
  // Trimming comes before the uniqueness check, so the padded name meets the stored "Alice";
  // "alice" differs in case and is a name of its own.
  EXPECT_EQ(create_oc(db(), {"  Alice ", "核", "", "", std::nullopt}).error(), "已存在同名 OC");
  EXPECT_TRUE(create_oc(db(), {"alice", "核", "", "", std::nullopt}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM oc_registry"), 2);
  // Two creates succeeded, so there are two worlds and 2 × 150 = 300 quips. A refused create that
  // left its world or quips behind would raise these numbers.
  EXPECT_EQ(count("SELECT COUNT(*) FROM worlds"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM quip_pool WHERE user_id != 'default'"), 300);
}

TEST_F(CreateOc, JoinsAnExistingWorldOrRefusesAnUnknownOne) {
  std::string a = make_oc("A");
  std::string w = world_of(a);
  std::string b = make_oc("B", w);
  EXPECT_EQ(world_of(b), w);
  EXPECT_EQ(count("SELECT COUNT(*) FROM worlds"), 1);
  // An empty id is still an id and is looked up like any other; only std::nullopt makes a new
  // world.
  for (std::string bad : {"", "no-such-world"}) {
    auto r = create_oc(db(), {"C", "核", "", "", bad});
    EXPECT_EQ(r.error(), "所属世界不存在: " + bad);
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM oc_registry"), 2);
  // The refused creates may leave no trace of "C" in any of these tables, nor add to the counts of
  // the two OCs made above.
  EXPECT_EQ(count("SELECT COUNT(*) FROM oc_personas WHERE oc_name = 'C'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM emotion_state"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM quip_pool WHERE user_id != 'default'"), 300);
}

TEST_F(CreateOc, ErrorMapping) {
  // map_unique_error rewrites the uniqueness failure and passes a lock error through unchanged.
  EXPECT_EQ(map_unique_error("UNIQUE constraint failed: oc_registry.display_name"), "已存在同名 OC");
  EXPECT_EQ(map_unique_error("database is locked"), "database is locked");
  // map_create_db_error also turns lock errors into the busy text. It recognises "locked", "busy"
  // and "snapshot" in either case, and hands on what it doesn't know, such as a missing table.
  EXPECT_EQ(map_create_db_error("UNIQUE constraint failed: x"), "已存在同名 OC");
  EXPECT_EQ(map_create_db_error("database is locked"), "操作繁忙，请稍后重试");
  EXPECT_EQ(map_create_db_error("Database BUSY"), "操作繁忙，请稍后重试");
  EXPECT_EQ(map_create_db_error("cannot start a transaction within a SNAPSHOT"), "操作繁忙，请稍后重试");
  EXPECT_EQ(map_create_db_error("no such table: worlds"), "no such table: worlds");
}

TEST_F(CreateOc, BusyDatabaseAnswersTheBusyText) {
  auto holder = open_db(db()).value();
  // BEGIN IMMEDIATE takes SQLite's write lock at once, although nothing is written. It is held for
  // the whole call, so waiting can't help create_oc, unlike in the test where the other writer
  // commits.
  ASSERT_TRUE(holder.exec("BEGIN IMMEDIATE"));
  auto r = create_oc(db(), {"忙", "核", "", "", std::nullopt});
  ASSERT_TRUE(holder.exec("ROLLBACK"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "操作繁忙，请稍后重试");
  EXPECT_EQ(count("SELECT COUNT(*) FROM oc_registry"), 0);
}

class SavePersona : public PersonaDb {
 protected:
  // The values are positional and follow the member order of SavePersonaArgs: name, core,
  // background, style, schedule, world type, world description, location, theme, NPC
  // relationships, schedule description, shared setting. Swapping two of them still compiles, as
  // they are all text.
  SavePersonaArgs args(std::string name, std::string core) const {
    return {name, core, "背景", "风格", R"({"08:00":{"location":"家","activity":"起床"}})",
            "奇幻", "描述", "城里", "日常", "[]", "早起", "共享"};
  }
  // Gives pool size, history size and refresh time in one text. "150/1/1700000000" is an untouched
  // OC; "0/0/" is a cleared one, whose refresh key is still there with an empty value. A key that
  // doesn't exist would read "<unset>".
  std::string quips(const std::string& id) const {
    return std::to_string(count("SELECT COUNT(*) FROM quip_pool WHERE user_id = '" + id + "'")) + "/" +
           std::to_string(count("SELECT COUNT(*) FROM quip_history WHERE user_id = '" + id + "'")) + "/" +
           text("SELECT value FROM app_meta WHERE key = '" + id + ":last_quip_refresh_at'").value_or("<unset>");
  }
  // Leaves one history row and a refresh time behind, so that clearing shows in all three parts of
  // quips(). She must be active because save_oc_persona takes no id.
  std::string active_with_history(const std::string& name) {
    std::string id = make_oc(name);
    set_active(id);
    sql("INSERT INTO quip_history (user_id, quip_id, scene_tag) VALUES ('" + id + "', 1, 'coding')");
    sql("INSERT INTO app_meta (key, value) VALUES ('" + id + ":last_quip_refresh_at', '1700000000')");
    return id;
  }
};

TEST_F(SavePersona, WaitsForAnotherWriterInsteadOfFailing) {
  set_active(make_oc("小雨"));
  // The save has to outlast the other writer's transaction; a busy error here would lose what the
  // user typed.
  auto r = while_another_writer_commits(db(),
                                        [&] { return update_current_oc(db(), args("小雨", "新核心"), std::nullopt); });
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(text("SELECT core_personality FROM oc_personas"), "新核心");
}

TEST_F(SavePersona, KeepsQuipsUnlessNameOrCoreChanges) {
  struct Case {
    const char* what;
    std::string name, core;
    bool cleared;
    std::string display;
  };
  // The last case shows that the raw texts are compared: "小雨  " differs from the stored "小雨", so
  // the pool is cleared, yet the registry name is trimmed and stays the same.
  const Case cases[] = {
      {"schedule only", "小雨", "温柔", false, "小雨"},
      {"core changed", "小雨", "冷淡", true, "小雨"},
      {"name changed", "阿雨", "温柔", true, "阿雨"},
      {"trailing spaces count as a change", "小雨  ", "温柔", true, "小雨"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every round creates "小雨" again, which the unique name would refuse if the earlier one were
    // still registered. Old worlds may stay, as nothing here counts them.
    sql("DELETE FROM oc_registry; DELETE FROM oc_personas; DELETE FROM quip_pool; DELETE FROM quip_history; "
        "DELETE FROM app_meta WHERE key LIKE '%:last_quip_refresh_at'");
    std::string id = active_with_history("小雨");
    // Starts after the OC is set up, so only what the save logs is looked at.
    LogCapture logs;
    ASSERT_EQ(save_oc_persona(db(), args(c.name, c.core)).value(), Json(nullptr));
    EXPECT_EQ(quips(id), c.cleared ? "0/0/" : "150/1/1700000000");
    EXPECT_EQ(logs.contains("[persona] OC 变更，清空旧小诀池（oc=" + id + "）"), c.cleared);
    EXPECT_EQ(text("SELECT display_name FROM oc_registry WHERE oc_id = '" + id + "'"), c.display);
    EXPECT_EQ(text("SELECT oc_name FROM oc_personas WHERE user_id = '" + id + "'"), c.name);  // untrimmed
  }
}

TEST_F(SavePersona, WritesTheWorldWhenTheOcHasOne) {
  std::string id = active_with_history("小雨");
  std::string w = world_of(id);
  ASSERT_TRUE(save_oc_persona(db(), args("小雨", "温柔")));
  // The world's name is not among the save's fields and must come through unchanged.
  EXPECT_EQ(text("SELECT world_type || '|' || world_description || '|' || shared_setting || '|' || name FROM worlds "
                 "WHERE world_id = '" + w + "'"),
            "奇幻|描述|共享|小雨的世界");
  // The persona row's own world columns stay; the load shows the world's.
  EXPECT_EQ(text("SELECT world_type || '|' || world_description FROM oc_personas WHERE user_id = '" + id + "'"),
            "现实|");
  EXPECT_EQ(text("SELECT daily_schedule || '|' || oc_location || '|' || communication_theme || '|' || "
                 "schedule_description FROM oc_personas WHERE user_id = '" + id + "'"),
            R"({"08:00":{"location":"家","activity":"起床"}}|城里|日常|早起)");
  // Loading overlays the world's values on the persona row, whose own columns still say "现实" and
  // "".
  auto p = get_oc_persona(db()).value();
  EXPECT_EQ(p["world_type"], "奇幻");
  EXPECT_EQ(p["world_description"], "描述");
}

TEST_F(SavePersona, WithoutAWorldThePersonaHoldsTheWorldFields) {
  std::string id = active_with_history("小雨");
  // Cuts the OC loose from her world, so the persona row is the only place left for the type and
  // the description.
  sql("UPDATE oc_registry SET world_id = NULL");
  ASSERT_TRUE(save_oc_persona(db(), args("小雨", "温柔")));
  EXPECT_EQ(text("SELECT world_type || '|' || world_description FROM oc_personas WHERE user_id = '" + id + "'"),
            "奇幻|描述");
  EXPECT_EQ(count("SELECT COUNT(*) FROM worlds WHERE shared_setting = '共享'"), 0);
}

TEST_F(SavePersona, AWorldThatIsGoneStoresTheWorldFieldsNowhere) {
  std::string id = active_with_history("小雨");
  // An id that points to no world still counts as having one: the fields are not put into the
  // persona row instead, and the save succeeds all the same.
  sql("UPDATE oc_registry SET world_id = 'gone'");
  ASSERT_TRUE(update_current_oc(db(), args("小雨", "温柔"), std::nullopt));
  EXPECT_EQ(text("SELECT world_type || '|' || world_description FROM oc_personas WHERE user_id = '" + id + "'"),
            "现实|");
  EXPECT_EQ(count("SELECT COUNT(*) FROM worlds WHERE world_type = '奇幻'"), 0);
}

TEST_F(SavePersona, AWorldFieldLeftOutKeepsWhatIsStored) {
  // A second OC of a world the first one described joins it and saves its persona.
  std::string first = make_oc("小雨");
  std::string w = world_of(first);
  std::string id = make_oc("阿离", w);
  set_active(id);
  // Holds the nine required fields and none of the world's three. The test goes through JSON
  // because a key left out and a null key can only be told apart there.
  const Json persona = {{"oc_name", "阿离"},         {"core_personality", "温柔"}, {"background_story", ""},
                        {"speaking_style", ""},       {"daily_schedule", "{}"},    {"oc_location", "站台"},
                        {"communication_theme", "默认"}, {"npc_relationships", "[]"}, {"schedule_description", ""}};
  struct Case {
    const char* what;
    Json sent;
    std::string world;
  };
  // The expected text is type, description and shared setting. Left out and null both keep the
  // stored value, while an empty string is a value and replaces it: "规矩" becomes "" in the last
  // case.
  const Case cases[] = {
      {"none sent", Json::object(), "现实|便利店|规矩"},
      {"null is none", {{"world_type", nullptr}, {"world_description", nullptr}, {"shared_setting", nullptr}},
       "现实|便利店|规矩"},
      {"the description only", {{"world_description", "云上小城"}}, "现实|云上小城|规矩"},
      {"the type, and an empty shared setting", {{"world_type", "奇幻"}, {"shared_setting", ""}}, "奇幻|便利店|"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Puts the world back before each case; otherwise "云上小城" from the third would show up in the
    // fourth.
    sql("UPDATE worlds SET world_type = '现实', world_description = '便利店', shared_setting = '规矩' "
        "WHERE world_id = '" + w + "'");
    Json j = persona;
    for (const auto& [k, v] : c.sent.items()) j[k] = v;
    auto a = decode_json<SavePersonaArgs>(j);
    ASSERT_TRUE(a) << a.error();
    ASSERT_EQ(update_current_oc(db(), *a, std::nullopt).value(), Json(nullptr));
    EXPECT_EQ(text("SELECT world_type || '|' || world_description || '|' || shared_setting FROM worlds "
                   "WHERE world_id = '" + w + "'"),
              c.world);
    // The OC's own fields are saved even when no world field was sent.
    EXPECT_EQ(get_oc_persona(db()).value()["oc_location"], "站台");
  }
}

TEST_F(SavePersona, WithoutAWorldAFieldLeftOutKeepsThePersonasOwn) {
  std::string id = active_with_history("小雨");
  sql("UPDATE oc_registry SET world_id = NULL");
  // Stores "奇幻|描述" first, so the next save has a description to keep while it changes the type.
  ASSERT_TRUE(save_oc_persona(db(), args("小雨", "温柔")));
  auto only_type = args("小雨", "温柔");
  only_type.world_type = "现代";
  only_type.world_description = std::nullopt;
  ASSERT_TRUE(save_oc_persona(db(), only_type));
  EXPECT_EQ(text("SELECT world_type || '|' || world_description FROM oc_personas WHERE user_id = '" + id + "'"),
            "现代|描述");
  // A first save without them gives the columns' defaults.
  sql("DELETE FROM oc_personas");
  auto neither = args("小雨", "温柔");
  // The assignment runs from right to left, so both fields end up without a value.
  neither.world_type = neither.world_description = std::nullopt;
  ASSERT_TRUE(save_oc_persona(db(), neither));
  EXPECT_EQ(text("SELECT world_type || '|' || world_description FROM oc_personas WHERE user_id = '" + id + "'"),
            "现实|");
}

TEST_F(SavePersona, RefusesAnotherOcsNameAndChangesNothing) {
  make_oc("阿离");
  std::string id = active_with_history("小雨");
  // The second spelling differs only by spaces, so it must meet the same trimmed registry name.
  for (std::string name : {"阿离", " 阿离 "}) {
    EXPECT_EQ(save_oc_persona(db(), args(name, "新核心")).error(), "已存在同名 OC");
    EXPECT_EQ(text("SELECT oc_name || core_personality FROM oc_personas WHERE user_id = '" + id + "'"), "小雨温柔");
    // The new core would have emptied the pool; a refused save must not get that far.
    EXPECT_EQ(quips(id), "150/1/1700000000");
  }
  auto big = args("小雨", "温柔");
  // One character over the limit of 4000.
  big.world_description = repeat("世", 4001);
  EXPECT_EQ(save_oc_persona(db(), big).error(), "世界观描述超出长度上限");
  EXPECT_EQ(save_oc_persona(db(), args(" ", "x")).error(), "角色名不能为空");
}

// The creation form saves a new OC by her id before it makes her active.
TEST_F(SavePersona, NamingAnOcSavesHersWhetherOrNotSheIsActive) {
  const std::string active = active_with_history("小雨");
  const std::string other = make_oc("阿离");
  struct Case {
    const char* what;
    std::optional<std::string> oc;
    std::string name;
    std::string saved;  // whose persona and world the save writes; "" when refused
    std::string refusal;
  };
  // An empty id is not the same as none: it is looked up and refused, and does not fall back to
  // the active OC. The last case shows that naming an OC doesn't skip the field checks.
  const Case cases[] = {
      {"another OC", other, "阿离", other, ""},
      {"the active OC by her id", active, "小雨", active, ""},
      {"none: the active OC", std::nullopt, "小雨", active, ""},
      {"an unknown id", "ghost", "阿离", "", "OC 不存在: ghost"},
      {"an empty id", "", "阿离", "", "OC 不存在: "},
      {"another OC, with a field the checks refuse", other, " ", "", "角色名不能为空"},
  };
  // An OC's schedule and location, and her world's type, description and shared setting.
  auto stored = [&](const std::string& id) {
    return text("SELECT p.daily_schedule || '|' || p.oc_location || '|' || w.world_type || '|' || "
                "w.world_description || '|' || w.shared_setting FROM oc_personas p "
                "JOIN oc_registry r ON r.oc_id = p.user_id JOIN worlds w ON w.world_id = r.world_id "
                "WHERE p.user_id = '" + id + "'")
        .value_or("<none>");
  };
  const std::string untouched = "{}||现实||";
  const std::string saved = R"({"08:00":{"location":"家","activity":"起床"}}|城里|奇幻|描述|共享)";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Resets both OCs and every world, so a save from an earlier case can't pass for this one's.
    sql("UPDATE oc_personas SET daily_schedule = '{}', oc_location = ''; "
        "UPDATE worlds SET world_type = '现实', world_description = '', shared_setting = ''");
    auto r = update_current_oc(db(), args(c.name, "温柔"), c.oc);
    if (c.saved.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.refusal);
    } else {
      ASSERT_TRUE(r) << r.error();
    }
    // Both OCs are checked every time, which catches a save that reaches the wrong one. After a
    // refusal c.saved is "" and equals neither id, so both must be untouched.
    EXPECT_EQ(stored(active), c.saved == active ? saved : untouched);
    EXPECT_EQ(stored(other), c.saved == other ? saved : untouched);
    // No persona row for an id the registry lacks; neither OC renamed nor made active.
    EXPECT_EQ(count("SELECT COUNT(*) FROM oc_personas"), 2);
    // The subquery fixes the order for group_concat; compared by bytes, 小 sorts before 阿.
    EXPECT_EQ(text("SELECT group_concat(display_name, ',') FROM (SELECT display_name FROM oc_registry ORDER BY "
                   "display_name)"),
              "小雨,阿离");
    EXPECT_EQ(get_active_oc_id(db()), active);
    EXPECT_EQ(quips(active), "150/1/1700000000");
  }
}

TEST_F(SavePersona, FirstSaveOfAnOcWithoutPersonaCreatesTheRow) {
  // The active OC "default" has a registry row but no persona yet.
  sql("INSERT INTO oc_registry (oc_id, display_name) VALUES ('default', '旧名')");
  // A missing persona is an answer, null, and not an error.
  EXPECT_EQ(get_oc_persona(db()).value(), Json(nullptr));
  ASSERT_TRUE(save_oc_persona(db(), args("新名", "温柔")));
  EXPECT_EQ(text("SELECT display_name FROM oc_registry WHERE oc_id = 'default'"), "旧名");  // not renamed
  auto p = get_oc_persona(db()).value();
  EXPECT_EQ(p["oc_name"], "新名");
  EXPECT_EQ(p["world_type"], "奇幻");  // no world: the row holds it
  // There was no earlier name or core to differ from, so no clearing took place; it would have
  // left the key with an empty value.
  EXPECT_EQ(text("SELECT value FROM app_meta WHERE key = 'default:last_quip_refresh_at'"), std::nullopt);
}

TEST_F(SavePersona, ArgumentRecordDecoding) {
  // The unknown key "extra" must be ignored and not refused.
  Json full = {{"oc_name", "n"},          {"core_personality", "c"}, {"background_story", "b"},
               {"speaking_style", "s"},   {"daily_schedule", "{}"},  {"world_type", "t"},
               {"world_description", "d"}, {"oc_location", "l"},      {"communication_theme", "m"},
               {"npc_relationships", "[]"}, {"schedule_description", "x"}, {"shared_setting", "z"},
               {"extra", 5}};
  auto ok = decode_json<SavePersonaArgs>(full);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->shared_setting, "z");

  // The world's fields may be left out or null: none, which keeps what is stored.
  const std::pair<const char*, std::optional<std::string> SavePersonaArgs::*> world_fields[] = {
      {"world_type", &SavePersonaArgs::world_type},
      {"world_description", &SavePersonaArgs::world_description},
      {"shared_setting", &SavePersonaArgs::shared_setting},
  };
  for (const auto& [key, member] : world_fields) {
    SCOPED_TRACE(key);
    EXPECT_EQ((*ok).*member, full[key].get<std::string>());
    Json left_out = full;
    left_out.erase(key);
    Json null = full;
    null[key] = nullptr;
    for (const Json& j : {left_out, null}) {
      auto a = decode_json<SavePersonaArgs>(j);
      ASSERT_TRUE(a) << a.error();
      EXPECT_EQ((*a).*member, std::nullopt);
    }
  }

  Json no_schedule = full;
  no_schedule.erase("daily_schedule");
  EXPECT_EQ(decode_json<SavePersonaArgs>(no_schedule).error(), "missing field `daily_schedule`");

  // A required field takes neither null nor a number; for the world's fields null would be fine.
  for (Json bad : {Json(nullptr), Json(3)}) {
    Json j = full;
    j["oc_name"] = bad;
    auto r = decode_json<SavePersonaArgs>(j);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("invalid type: ")) << r.error();
  }
  // The record may also come as an array, in member order. With 11 elements only the last,
  // shared_setting, is missing, and it is optional; with 10 the required schedule_description is
  // missing too. In a full array index 11 holds "v11".
  auto array_of = [](int n) {
    Json a = Json::array();
    for (int i = 0; i < n; ++i) a.push_back("v" + std::to_string(i));
    return a;
  };
  EXPECT_TRUE(decode_json<SavePersonaArgs>(array_of(11)));
  EXPECT_EQ(decode_json<SavePersonaArgs>(array_of(12)).value().shared_setting, "v11");
  EXPECT_EQ(decode_json<SavePersonaArgs>(array_of(10)).error(),
            "invalid length 10, expected struct SavePersonaArgs with 12 elements");
  EXPECT_EQ(decode_json<SavePersonaArgs>(array_of(13)).error(),
            "invalid length 13, expected fewer elements in array");
  EXPECT_EQ(decode_json<SavePersonaArgs>(Json("x")).error(),
            "invalid type: string \"x\", expected struct SavePersonaArgs");
}

TEST_F(SavePersona, ListAndDraft) {
  std::string a = make_oc("A");
  auto list = list_ocs(db()).value();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["oc_id"], a);
  EXPECT_EQ(list[0]["world_id"], world_of(a));

  EXPECT_EQ(load_oc_draft(db()).value(), Json(nullptr));
  sql(R"(INSERT INTO app_meta (key, value) VALUES ('oc_create_draft', '{"ocName":"半成品"}'))");
  // The draft comes back as a JSON string holding the stored text, not as a parsed object.
  EXPECT_EQ(load_oc_draft(db()).value(), Json(R"({"ocName":"半成品"})"));
}

}  // namespace
}  // namespace mirelo::test
