/*
 * Checks how a point of V, A and T scores becomes a mood. mood_distances ranks the prototypes,
 * classify_mood takes the nearest and blends the nearest three, and classify_mood_sticky may hold
 * on to the previous mood. Labels, coarse moods and the parsing of decay multipliers are covered
 * as well, all without a database.
 */
#include "emotion_vat.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace mirelo {
namespace {

struct Blend {
  const char* name;
  float weight;
};

struct MoodCase {
  float v, a, t;
  const char* mood;
  float nearest_distance;
  // The three nearest moods, nearest first; their weights add up to 1.
  Blend blend[3];
};

TEST(MoodModel, ClassifiesWorkedPoints) {
  // The first point lies exactly on a prototype: even at distance 0 the weight stays finite and
  // just below 1, leaving a little for the two others.
  const MoodCase cases[] = {
      {50, 45, 40, "neutral", 0.0f, {{"neutral", 0.9938f}, {"shy", 0.0031f}, {"curious", 0.0031f}}},
      {60, 40, 80, "clingy", 12.0f, {{"clingy", 0.4375f}, {"shy", 0.2902f}, {"touched", 0.2723f}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mood);
    auto sorted = mood_distances(c.v, c.a, c.t);
    ASSERT_EQ(sorted.size(), 15u);
    EXPECT_NEAR(sorted[0].distance, c.nearest_distance, 1e-4);
    auto got = classify_mood(c.v, c.a, c.t);
    EXPECT_EQ(got.mood, c.mood);
    ASSERT_EQ(got.mixed.size(), 3u);
    float total = 0;
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(got.mixed[i].name, c.blend[i].name);
      EXPECT_EQ(got.mixed[i].label, mood_label(c.blend[i].name));
      EXPECT_NEAR(got.mixed[i].weight, c.blend[i].weight, 5e-5);
      total += got.mixed[i].weight;
    }
    EXPECT_NEAR(total, 1.0f, 1e-6);
  }
}

TEST(MoodModel, DistancesAreSortedNearestFirst) {
  auto sorted = mood_distances(70, 60, 70);
  EXPECT_EQ(kMoodPrototypes[sorted[0].index].id, "touched");
  EXPECT_NEAR(sorted[0].distance, 17.72f, 0.005);
  EXPECT_EQ(kMoodPrototypes[sorted[1].index].id, "spoiled");
  EXPECT_NEAR(sorted[1].distance, 18.79f, 0.005);
  EXPECT_EQ(kMoodPrototypes[sorted[2].index].id, "curious");
  EXPECT_NEAR(sorted[2].distance, 23.85f, 0.005);
  for (size_t i = 1; i < sorted.size(); ++i) EXPECT_LE(sorted[i - 1].distance, sorted[i].distance);
}

TEST(MoodModel, StickyKeepsAClosePreviousMood) {
  struct Case {
    std::optional<std::string_view> previous;
    const char* expected;
  };
  // The nearest mood is "touched" at 17.72, so a previous mood is kept up to 17.72 * 1.15 = 20.38.
  // "spoiled" at 18.79 is inside that limit, "curious" at 23.85 is not.
  const Case cases[] = {
      {"spoiled", "spoiled"},  // 18.79 <= 17.72 * 1.15
      {"curious", "touched"},  // too far
      {"touched", "touched"},
      {"Spoiled", "touched"},  // not a mood id
      {"whatever", "touched"},
      {std::nullopt, "touched"},
  };
  auto plain = classify_mood(70, 60, 70);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.previous.value_or("<none>"));
    auto got = classify_mood_sticky(70, 60, 70, c.previous);
    EXPECT_EQ(got.mood, c.expected);
    ASSERT_EQ(got.mixed.size(), plain.mixed.size());
    // Stickiness changes the chosen mood but not the blend, which still starts with the nearest
    // one.
    EXPECT_EQ(got.mixed[0].name, plain.mixed[0].name);
  }
}

TEST(MoodModel, TieGoesToTheEarlierPrototype) {
  // Halfway between "neutral" (50,45,40) and "bored" (40,12,30): neutral is listed first.
  auto got = classify_mood(45.0f, 28.5f, 35.0f);
  EXPECT_EQ(got.mood, "neutral");
  auto sorted = mood_distances(45.0f, 28.5f, 35.0f);
  // Exact equality holds because the point is 5, 16.5 and 5 away from both prototypes, all exact
  // in binary. Without a true tie the test would say nothing about list order.
  EXPECT_EQ(sorted[0].distance, sorted[1].distance);
  EXPECT_EQ(kMoodPrototypes[sorted[1].index].id, "bored");
}

TEST(MoodModel, LabelsAndCoarseMoods) {
  const std::pair<const char*, const char*> labels[] = {
      {"neutral", "平静"}, {"", "平静"}, {"Happy", "平静"}, {"nonsense", "平静"},
      {"grumpy", "小辣气"}, {"mischief", "小恶魔"}, {"clingy", "黏人"},
  };
  // Ids are case-sensitive, and an unknown or empty one gets the label of "neutral".
  for (auto [id, label] : labels) EXPECT_EQ(mood_label(id), label) << id;
  const std::pair<const char*, const char*> coarse[] = {
      {"sleepy", "neutral"}, {"bored", "neutral"}, {"shy", "clingy"},   {"tsundere", "grumpy"},
      {"touched", "happy"},  {"worried", "sad"},   {"jealous", "clingy"}, {"xyz", "neutral"},
  };
  for (auto [id, c] : coarse) EXPECT_EQ(coarse_mood(id), c) << id;
}

TEST(MoodModel, EmotionProfile) {
  struct Case {
    const char* text;
    float v, a, t;
    std::map<std::string, float> moods;
  };
  // Anything that is not a JSON object, blank text included, gives the defaults: multipliers of 1
  // and no moods. Numbers are clamped, so 10 becomes 4 and both 0 and -1 become 0.25. A number
  // written as a string is ignored, and so is a key that is not a mood id, such as "Sad".
  const Case cases[] = {
      {"", 1, 1, 1, {}},
      {" \u3000 ", 1, 1, 1, {}},
      {"not json", 1, 1, 1, {}},
      {"[1,2]", 1, 1, 1, {}},
      {R"({"decay_mult":{"v":10,"a":0,"t":"2"}})", 4.0f, 0.25f, 1.0f, {}},
      {R"({"decay_mult":{"v":1.5}})", 1.5f, 1, 1, {}},
      {R"({"decay_mult":[1,2,3]})", 1, 1, 1, {}},
      {R"({"mood_decay_mult":{"sad":0.5,"Sad":2,"nomood":3,"happy":"2","shy":-1}})", 1, 1, 1,
       {{"sad", 0.5f}, {"shy", 0.25f}}},
      {R"({"mood_decay_mult":[0.5]})", 1, 1, 1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto p = parse_emotion_profile(c.text);
    EXPECT_FLOAT_EQ(p.decay_v, c.v);
    EXPECT_FLOAT_EQ(p.decay_a, c.a);
    EXPECT_FLOAT_EQ(p.decay_t, c.t);
    EXPECT_EQ(p.mood_decay_mult, c.moods);
  }
}

}  // namespace
}  // namespace mirelo
