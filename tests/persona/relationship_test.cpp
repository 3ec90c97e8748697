/*
 * Tests the relationship state without a database: reading it from stored text, writing it as
 * JSON, applying an update and turning it into prompt text. Unreadable text gives the default
 * state instead of an error. Range, trimming and length limits belong to
 * apply_relationship_update, not to the parser, which lets 150 or -5 through. The update returns a
 * new state and drops old jokes when there are too many or the JSON grows too long.
 */
#include "relationship.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mirelo {
namespace {

using Jokes = std::vector<std::string>;

TEST(RelationshipState, ParsesStoredText) {
  const RelationshipState def{};
  struct Case {
    const char* text;
    RelationshipState expected;
  };
  // Values follow the struct order: familiarity, tone, jokes, address. An array is read by
  // position and may stop early, while an object may omit keys, reorder them or carry unknown
  // ones. One bad value rejects the whole text, not just its field: 1e2 equals 100 but is not
  // written as an integer, and a repeated key or trailing text counts as bad too.
  const Case cases[] = {
      {"", def},
      {" \u3000\n", def},
      {R"({"familiarity":42,"tone":"轻松","shared_jokes":["猫"],"address_style":"小笨蛋"})",
       {42, "轻松", {"猫"}, "小笨蛋"}},
      {R"({"address_style":"你","familiarity":3})", {3, "", {}, "你"}},
      {R"({"familiarity":5,"future_field":{"x":[1,2]}})", {5, "", {}, ""}},
      {R"({"familiarity":150})", {150, "", {}, ""}},
      {R"({"familiarity":-5})", {-5, "", {}, ""}},
      {R"([12,"暖"])", {12, "暖", {}, ""}},
      {R"([1,"a",["j"],"b"])", {1, "a", {"j"}, "b"}},
      {"  {\"familiarity\":7}  ", {7, "", {}, ""}},
      // Everything below reads as the default state.
      {R"({"familiarity":12.5})", def},
      {R"({"familiarity":1e2})", def},
      {R"({"tone":null})", def},
      {R"({"familiarity":null})", def},
      {R"({"familiarity":1,"familiarity":2})", def},
      {R"({"familiarity":1} x)", def},
      {R"({"familiarity":1}{})", def},
      {R"([1,"a",[],"b","extra"])", def},
      {R"({"shared_jokes":[1]})", def},
      {R"({"familiarity":99999999999999999999})", def},
      {R"("text")", def},
      {"{", def},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_relationship_state(c.text), c.expected);
  }
}

TEST(RelationshipState, WritesCompactJsonWithEscapes) {
  RelationshipState s{-3, "a\"b\\c\td\x01", {"梗\n1", "x"}, "你"};
  EXPECT_EQ(write_relationship_state_json(s),
            "{\"familiarity\":-3,\"tone\":\"a\\\"b\\\\c\\td\\u0001\",\"shared_jokes\":[\"梗\\n1\",\"x\"],"
            "\"address_style\":\"你\"}");
  EXPECT_EQ(write_relationship_state_json({}), R"({"familiarity":0,"tone":"","shared_jokes":[],"address_style":""})");
  // What is written reads back the same.
  EXPECT_EQ(parse_relationship_state(write_relationship_state_json(s)), s);
}

TEST(RelationshipState, AppliesUpdates) {
  struct Case {
    const char* name;
    RelationshipState before;
    RelationshipUpdate update;
    RelationshipState after;
  };
  Jokes eight = {"1", "2", "3", "4", "5", "6", "7", "8"};
  Jokes eight_shifted = {"2", "3", "4", "5", "6", "7", "8", "新"};
  // The delta is limited to 0..3 first and the sum to 0..100 afterwards: 99 with 5 gives 102 and
  // then 100, and -5 with 3 gives -2 and then 0. With INT64_MAX stored, a plain addition would
  // overflow, which is undefined for signed integers.
  const Case cases[] = {
      {"delta capped at 3 and 100", {99, "", {}, ""}, {5}, {100, "", {}, ""}},
      {"negative delta counts as 0", {40, "", {}, ""}, {-2}, {40, "", {}, ""}},
      {"plain delta", {10, "", {}, ""}, {2}, {12, "", {}, ""}},
      {"stored above 100 comes back", {150, "", {}, ""}, {0}, {100, "", {}, ""}},
      {"stored negative rises to 0", {-5, "", {}, ""}, {3}, {0, "", {}, ""}},
      {"extreme stored value", {INT64_MAX, "", {}, ""}, {3}, {100, "", {}, ""}},
      {"tone trimmed and cut to 30",
       {0, "旧", {}, ""},
       {0, " " + std::string(40, 'y') + " "},
       {0, std::string(30, 'y'), {}, ""}},
      {"blank tone keeps the old one", {0, "旧", {}, ""}, {0, std::string("  \u3000 ")}, {0, "旧", {}, ""}},
      {"joke trimmed and added", {0, "", {"a"}, ""}, {0, {}, std::string(" b ")}, {0, "", {"a", "b"}, ""}},
      {"equal joke after trim changes nothing", {0, "", {"a", "b"}, ""}, {0, {}, std::string(" a")},
       {0, "", {"a", "b"}, ""}},
      {"jokes compare case-sensitively", {0, "", {"a"}, ""}, {0, {}, std::string("A")}, {0, "", {"a", "A"}, ""}},
      {"blank joke ignored", {0, "", {"a"}, ""}, {0, {}, std::string(" ")}, {0, "", {"a"}, ""}},
      {"ninth joke drops the oldest", {0, "", eight, ""}, {0, {}, std::string("新")}, {0, "", eight_shifted, ""}},
      {"address cut to 10", {0, "", {}, "旧"}, {0, {}, {}, std::string("一二三四五六七八九十十一")},
       {0, "", {}, "一二三四五六七八九十"}},
      {"blank address keeps the old one", {0, "", {}, "旧"}, {0, {}, {}, std::string("")}, {0, "", {}, "旧"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RelationshipState before = c.before;
    EXPECT_EQ(apply_relationship_update(before, c.update), c.after);
    EXPECT_EQ(before, c.before);  // input untouched
  }
}

TEST(RelationshipState, SizeCapDropsOldestJokesFirst) {
  // Each joke is 100 characters: the JSON of 8 of them is far above 600.
  Jokes jokes;
  // Seven old jokes and the new one make eight, which the count limit allows, so what is dropped
  // here is due to size. The JSON takes 67 characters without jokes: five jokes give 581, six give
  // 684.
  for (char c = 'a'; c < 'a' + 7; ++c) jokes.push_back(std::string(100, c));
  RelationshipState s{10, "t", jokes, "x"};
  auto next = apply_relationship_update(s, {0, {}, std::string(100, 'z')});
  size_t chars = write_relationship_state_json(next).size();  // ASCII: bytes == characters
  EXPECT_LE(chars, kMaxRelationshipJsonChars);
  ASSERT_FALSE(next.shared_jokes.empty());
  EXPECT_EQ(next.shared_jokes.back(), std::string(100, 'z'));
  // Dropping one more old joke would not have been needed.
  Jokes one_more = next.shared_jokes;
  // Of the n jokes kept, n - 1 are old, so the last one dropped sits at index 7 - n. With five
  // kept that is jokes[2].
  one_more.insert(one_more.begin(), jokes[7 - next.shared_jokes.size()]);
  EXPECT_GT(write_relationship_state_json({10, "t", one_more, "x"}).size(), kMaxRelationshipJsonChars);

  // Characters, not bytes: two jokes of about 250 CJK characters (1500 bytes) fit
  // in 600 characters, three do not.
  std::string cjk;
  for (int i = 0; i < 250; ++i) cjk += "梗";
  // The digit at the end keeps the jokes different, since an equal one is ignored. Two of them
  // make 570 characters of JSON, three would make 824, so the oldest goes.
  auto two = apply_relationship_update({0, "", {cjk}, ""}, {0, {}, cjk + "2"});
  EXPECT_EQ(two.shared_jokes.size(), 2u);
  auto three = apply_relationship_update(two, {0, {}, cjk + "3"});
  EXPECT_EQ(three.shared_jokes, (Jokes{cjk + "2", cjk + "3"}));

  // A single joke that alone is too long is dropped too, leaving no joke.
  std::string huge(700, 'h');
  auto none = apply_relationship_update({0, "", {}, ""}, {0, {}, huge});
  EXPECT_TRUE(none.shared_jokes.empty());
}

TEST(RelationshipState, PromptBlock) {
  struct Case {
    RelationshipState state;
    std::optional<std::string> block;
  };
  const std::string s1 = "【你们的关系】你们刚认识不久，还在互相摸索。";
  const std::string s2 = "【你们的关系】你们渐渐熟起来了，说话比刚认识时随意。";
  const std::string s3 = "【你们的关系】你们已经很熟了，说话不用客气，能开彼此的玩笑。";
  const std::string s4 = "【你们的关系】你们非常亲近，很多话不用说完对方就懂。";
  // The bands end at 20, 50 and 80. The default state gives no block, but -1 differs from it and
  // gets the lowest band, as does 0 once another field is set. The blank tone is printed as it is,
  // since trimming belongs to the update.
  const Case cases[] = {
      {{}, std::nullopt},
      {{-1, "", {}, ""}, s1},
      {{20, "", {}, ""}, s1},
      {{21, "", {}, ""}, s2},
      {{50, "", {}, ""}, s2},
      {{51, "", {}, ""}, s3},
      {{80, "", {}, ""}, s3},
      {{81, "", {}, ""}, s4},
      {{0, "", {}, "小笨蛋"}, s1 + "你现在叫他小笨蛋。"},
      {{0, " ", {}, ""}, s1 + "最近的氛围： 。"},
      {{60, "轻松", {"猫", "雨伞"}, ""}, s3 + "最近的氛围：轻松。你们之间的梗：猫、雨伞。"},
      {{90, "暖", {"a"}, "你"}, s4 + "最近的氛围：暖。你们之间的梗：a。你现在叫他你。"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state.familiarity);
    EXPECT_EQ(relationship_prompt_block(c.state), c.block);
  }
}

}  // namespace
}  // namespace mirelo
