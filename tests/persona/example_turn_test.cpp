/*
 * Checks the two ways of reading example turns: read_example_turns takes text and
 * decode_example_turns takes parsed JSON. Both accept a turn as an object or as a two-element
 * array and must give equal results. Their error messages mostly agree, but the text route adds
 * the position.
 */
#include "example_turn.h"

#include <gtest/gtest.h>

namespace mirelo {
namespace {

using Turns = std::vector<ExampleTurn>;

TEST(ExampleTurns, BothShapesReadTheSame) {
  const Turns expected = {{"在吗", "在呀"}, {"晚安", "晚安~"}};
  // The second text has its keys swapped, an extra "at" key and loose spacing, none of which may
  // change the result.
  for (const char* text : {R"([{"user":"在吗","assistant":"在呀"},["晚安","晚安~"]])",
                           R"( [ {"assistant":"在呀","user":"在吗","at":"2024-01-01"}, ["晚安","晚安~"] ] )"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(read_example_turns(text).value(), expected);
    EXPECT_EQ(decode_example_turns(Json::parse(text)).value(), expected);
  }
  // Writing uses the object form with "user" first, even for a turn that was read from an array.
  EXPECT_EQ(example_turns_to_json(expected).dump(),
            R"([{"user":"在吗","assistant":"在呀"},{"user":"晚安","assistant":"晚安~"}])");
  EXPECT_EQ(read_example_turns("[]").value(), Turns{});
}

TEST(ExampleTurns, Faults) {
  struct Case {
    const char* text;
    const char* text_error;   // prefix of the text route's message
    const char* value_error;  // the value route's message; nullptr: the text does not parse
  };
  // With both fields absent, `user` is the one reported. The routes differ on an array of three:
  // the text reader stops after two elements and finds trailing characters, while the value route
  // knows the full length.
  const Case cases[] = {
      {R"([{"user":"a"}])", "missing field `assistant`", "missing field `assistant`"},
      {R"([{"assistant":"b"}])", "missing field `user`", "missing field `user`"},
      {R"([{}])", "missing field `user`", "missing field `user`"},
      {R"([{"user":"a","user":"c","assistant":"b"}])", "duplicate field `user`", nullptr},
      {R"([["a"]])", "invalid length 1, expected struct ExampleTurn with 2 elements",
       "invalid length 1, expected struct ExampleTurn with 2 elements"},
      {R"([["a","b","c"]])", "trailing characters", "invalid length 3, expected fewer elements in array"},
      {R"([{"user":1,"assistant":"b"}])", "invalid type: integer `1`, expected a string",
       "invalid type: integer `1`, expected a string"},
      {R"(["a"])", "invalid type: string \"a\", expected struct ExampleTurn",
       "invalid type: string \"a\", expected struct ExampleTurn"},
      {R"({"user":"a","assistant":"b"})", "invalid type: map, expected a sequence",
       "invalid type: map, expected a sequence"},
      {R"([{"user":"a","assistant":"b"}] x)", "trailing characters", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto from_text = read_example_turns(c.text);
    ASSERT_FALSE(from_text);
    // A prefix is compared because the text route ends its message with the line and column, which
    // the next check looks for.
    EXPECT_TRUE(from_text.error().starts_with(c.text_error)) << from_text.error();
    EXPECT_NE(from_text.error().find(" at line 1 column "), std::string::npos) << from_text.error();
    // Such a row has no parsed value to hand to the second route.
    if (c.value_error == nullptr) continue;
    Json parsed = Json::parse(c.text);
    auto from_value = decode_example_turns(parsed);
    ASSERT_FALSE(from_value);
    // The value route has no position to report, so its message must match in full.
    EXPECT_EQ(from_value.error(), c.value_error);
  }
}

}  // namespace
}  // namespace mirelo
