/*
 * Checks how an OC's example dialogue and emotion profile are validated and stored, against a test
 * database. The fixture makes one OC and sets her active, which matters because the calls under
 * test name no OC: the active one decides the row. Saves go through save_oc_chat_profile, and the
 * columns are then read back with plain SQL, so that a changed byte shows up.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/text.h"
#include "commands/persona/chat_profile.h"
#include "commands/persona/chat_profile_texts.h"
#include "db/persona.h"
#include "fixture.h"

namespace mirelo::test {
namespace {

using namespace chat_profile_text;

class SaveChatProfile : public PersonaDb {
 protected:
  void SetUp() override {
    oc_ = make_oc("阿离");
    set_active(oc_);
  }
  // A NULL column and a missing row both read "<null>", so an expected "" proves that the row
  // exists and holds an empty text.
  std::string stored(const char* column) const {
    return text(std::string("SELECT ") + column + " FROM oc_personas WHERE user_id = '" + oc_ + "'").value_or("<null>");
  }
  std::string oc_;
};

std::string turns(const std::string& body) { return "[" + body + "]"; }
const std::string kTurn = R"({"user":"在吗","assistant":"在呢"})";

TEST_F(SaveChatProfile, RefusesEachBadInputBeforeAnyWrite) {
  std::string long_dialogue = turns(kTurn + "," + kTurn);
  // Counted in characters, two turns with their comma and brackets make 63, so 3938 spaces follow.
  // JSON allows trailing spaces, so only the length can refuse this text.
  long_dialogue += std::string(4001 - char_count(long_dialogue), ' ');
  struct Case {
    std::string dialogue;
    std::string profile;
    std::string_view error;
  } cases[] = {
      {long_dialogue, "", kDialogueTooLong},
      {"{}", "", kDialogueNotTurns},
      {turns(R"({"user":"a"})" + std::string(",") + kTurn), "", kDialogueNotTurns},
      {"[1,2", "", kDialogueNotTurns},
      {turns(kTurn), "", kDialogueTooFewTurns},
      {"[]", "", kDialogueTooFewTurns},
      // The first failing turn decides: a blank side before a later AI phrase.
      {turns(R"({"user":"a","assistant":"  "},{"user":"我无法","assistant":"b"})"), "", kDialogueBlankSide},
      {turns(R"({"user":"作为AI的我","assistant":"b"})" + std::string(",") + kTurn), "", kDialogueAiPhrase},
      {turns(kTurn + R"(,["a","I CANNOT"])"), "", kDialogueAiPhrase},
      {"", std::string(1001, ' ') + "{}", kProfileTooLong},
      {"", "{decay_mult: 1}", kProfileNotJson},
      {"", "[1,2]", kProfileNotObject},
      // A valid dialogue is not stored when the profile is refused.
      {turns(kTurn + "," + kTurn), "\"text\"", kProfileNotObject},
  };
  for (const auto& c : cases) {
    // The cases share one database and none may store anything, so the two checks after the loop
    // cover all of them.
    auto r = save_oc_chat_profile(db(), c.dialogue, c.profile);
    ASSERT_FALSE(r) << c.dialogue << " | " << c.profile;
    EXPECT_EQ(r.error(), c.error) << c.dialogue << " | " << c.profile;
  }
  EXPECT_EQ(stored("example_dialogue"), "");
  EXPECT_EQ(stored("emotion_profile"), "");
}

TEST_F(SaveChatProfile, StoresTheBytesAsReceivedAndSkipsBlankArguments) {
  // Odd spacing, "assistant" before "user", a turn given as an array and a final newline: parsing
  // the JSON and writing it out again would change these.
  std::string dialogue = " [ {\"assistant\":\"在呢\",  \"user\":\"在吗\"},[\"吃了吗\",\"还没\"] ]\n";
  std::string exactly_4000 = turns(kTurn + "," + kTurn);
  exactly_4000 += std::string(4000 - char_count(exactly_4000), ' ');
  // U+3000, the ideographic space, counts as blank too.
  auto r = save_oc_chat_profile(db(), dialogue, " \u3000");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, Json(nullptr));
  EXPECT_EQ(stored("example_dialogue"), dialogue);
  EXPECT_EQ(stored("emotion_profile"), "");

  ASSERT_TRUE(save_oc_chat_profile(db(), "", "{}"));
  EXPECT_EQ(stored("example_dialogue"), dialogue);
  EXPECT_EQ(stored("emotion_profile"), "{}");
  ASSERT_TRUE(save_oc_chat_profile(db(), exactly_4000, R"( {"decay_mult":{"v":9}} )"));
  EXPECT_EQ(stored("example_dialogue"), exactly_4000);
  EXPECT_EQ(stored("emotion_profile"), R"( {"decay_mult":{"v":9}} )");

  ASSERT_TRUE(save_oc_chat_profile(db(), "  ", ""));
  EXPECT_EQ(stored("example_dialogue"), exactly_4000);
}

TEST_F(SaveChatProfile, AnOcWithoutAPersonaRowIsNotReportedAsSaved) {
  sql("DELETE FROM oc_personas");
  // Both texts are valid, so the error comes from storing them: there is no row to take the value.
  EXPECT_EQ(save_oc_chat_profile(db(), turns(kTurn + "," + kTurn), "").error(), "Query returned no rows");
  EXPECT_EQ(save_oc_chat_profile(db(), "", "{}").error(), "Query returned no rows");
  EXPECT_TRUE(save_oc_chat_profile(db(), "", ""));  // nothing to store
}

TEST_F(SaveChatProfile, GenerateWithoutAPersonaAsksForOne) {
  sql("DELETE FROM oc_personas");
  EXPECT_EQ(generate_oc_chat_profile(db()).error(), kNoPersona);
}

}  // namespace
}  // namespace mirelo::test
