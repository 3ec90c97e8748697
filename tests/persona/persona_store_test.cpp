/*
 * Runs the persona store against the database of the PersonaDb fixture and compares what is
 * loaded, serialised and stored. Rows come from make_oc or from raw SQL, which can set up states
 * such as NULL columns or a world that has gone; then the store function is called and its result
 * or the stored text is checked. The relationship tests follow the cycle of reading the state,
 * applying an update and writing it back, at the end from several threads at once.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "db/persona.h"
#include "fixture.h"

namespace mirelo::test {
namespace {

class PersonaStore : public PersonaDb {};

TEST_F(PersonaStore, LoadTakesTheWorldsFieldsWhileTheWorldExists) {
  std::string id = make_oc("阿离");
  std::string w = world_of(id);
  sql("UPDATE oc_personas SET world_type = '自己的', world_description = '自己的描述' WHERE user_id = '" + id + "'");
  sql("UPDATE worlds SET world_type = '奇幻', world_description = '' WHERE world_id = '" + w + "'");
  auto p = load_persona(db(), id).value();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->world_type, "奇幻");
  // The world's empty text still wins over the persona's own: the fallback depends on whether the
  // world row exists, not on whether the field has content.
  EXPECT_EQ(p->world_description, "");

  sql("DELETE FROM worlds WHERE world_id = '" + w + "'");  // the registry still names it
  p = load_persona(db(), id).value();
  EXPECT_EQ(p->world_type, "自己的");
  EXPECT_EQ(p->world_description, "自己的描述");

  sql("DELETE FROM oc_registry WHERE oc_id = '" + id + "'");
  p = load_persona(db(), id).value();
  EXPECT_EQ(p->world_type, "自己的");
}

TEST_F(PersonaStore, NullColumnsLoadAsDefaultsInJsonOrder) {
  // No registry row is added for x, so no world can be found and the persona's own columns count.
  // The NULL world_type loads as 现实, the NULL daily_schedule as {} and the NULL npc_relationships
  // as [].
  sql("INSERT INTO oc_personas (user_id, oc_name, core_personality, background_story, daily_schedule, world_type, "
      "communication_theme, npc_relationships, world_description, user_call) "
      "VALUES ('x', '名', '核', NULL, NULL, NULL, NULL, NULL, '', 'u')");
  auto p = load_persona(db(), "x").value();
  ASSERT_TRUE(p);
  EXPECT_EQ(to_json(*p).dump(),
            R"({"user_id":"x","oc_name":"名","core_personality":"核","background_story":"","speaking_style":"",)"
            R"("daily_schedule":"{}","world_type":"现实","world_description":"","oc_location":"",)"
            R"("communication_theme":"默认","npc_relationships":"[]","schedule_description":"","user_call":"u",)"
            R"("relationship_origin":"","taboo_topics":"","example_dialogue":"","emotion_profile":"",)"
            R"("relationship_state":""})");
  EXPECT_EQ(load_persona(db(), "nobody").value(), std::nullopt);
}

TEST_F(PersonaStore, SingleColumnWriters) {
  std::string id = make_oc("阿离");
  ASSERT_TRUE(set_emotion_profile(db(), id, R"({"decay_mult":{"v":2}})"));
  ASSERT_TRUE(set_example_dialogue(db(), id, R"([{"user":"a","assistant":"b"}])"));
  auto p = load_persona(db(), id).value();
  EXPECT_EQ(p->emotion_profile, R"({"decay_mult":{"v":2}})");
  EXPECT_EQ(p->example_dialogue, R"([{"user":"a","assistant":"b"}])");
  // A write that matches no row is an error, whereas loading a missing persona succeeds with
  // nullopt.
  EXPECT_EQ(set_emotion_profile(db(), "nobody", "{}").error(), "Query returned no rows");
  EXPECT_EQ(set_example_dialogue(db(), "nobody", "[]").error(), "Query returned no rows");
  EXPECT_EQ(update_relationship_state(db(), "nobody", {1}).error(), "Query returned no rows");
}

TEST_F(PersonaStore, RelationshipUpdateStartsFromAnEmptyState) {
  std::string id = make_oc("阿离");
  ASSERT_TRUE(update_relationship_state(db(), id, {2, std::string("轻松"), std::string("猫"), {}}));
  EXPECT_EQ(text("SELECT relationship_state FROM oc_personas WHERE user_id = '" + id + "'"),
            R"({"familiarity":2,"tone":"轻松","shared_jokes":["猫"],"address_style":""})");
  sql("UPDATE oc_personas SET relationship_state = '{\"familiarity\":12.5}' WHERE user_id = '" + id + "'");
  // 12.5 is no integer, so the stored text reads as the default state and the sum starts at 0: the
  // result is 1, not 13.5.
  ASSERT_TRUE(update_relationship_state(db(), id, {1}));
  EXPECT_EQ(text("SELECT relationship_state FROM oc_personas WHERE user_id = '" + id + "'"),
            R"({"familiarity":1,"tone":"","shared_jokes":[],"address_style":""})");
}

TEST_F(PersonaStore, ConcurrentRelationshipUpdatesAreAllKept) {
  std::string id = make_oc("阿离");
  constexpr int kThreads = 4, kEach = 5;
  std::vector<std::thread> threads;
  // One slot per thread, so the threads share no element and need no lock; the slots are read
  // after the joins.
  std::vector<std::string> errors(kThreads);
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Each joke is unique, because an equal one would not be added.
        std::string joke = "j" + std::to_string(t) + "_" + std::to_string(i);
        auto r = update_relationship_state(db(), id, {1, {}, joke, {}});
        if (!r) errors[t] = r.error();
      }
    });
  for (auto& th : threads) th.join();
  for (const auto& e : errors) EXPECT_EQ(e, "");
  auto state = parse_relationship_state(
      text("SELECT relationship_state FROM oc_personas WHERE user_id = '" + id + "'").value());
  // Every one of the 20 increments landed; a lost update would show as less.
  EXPECT_EQ(state.familiarity, kThreads * kEach);
  // 20 different jokes go in but the list is capped. Which ones stay depends on how the threads
  // interleave, so the size alone is checked.
  EXPECT_EQ(state.shared_jokes.size(), kMaxSharedJokes);
}

}  // namespace
}  // namespace mirelo::test
