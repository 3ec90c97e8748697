// The mood model: a point (V, A, T) of valence, arousal and attachment becomes
// one of 15 named moods, a blend of the three nearest, and one of the 5 coarse
// moods under which quips are filed.  Pure functions over one constant table.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirelo {

struct MoodPrototype {
  std::string_view id;
  std::string_view label;
  float v, a, t;
};

// Table order breaks distance ties.
extern const std::array<MoodPrototype, 15> kMoodPrototypes;

inline constexpr float kBaselineV = 50.0f;
inline constexpr float kBaselineA = 45.0f;
inline constexpr float kBaselineT = 40.0f;

struct MoodDistance {
  size_t index;  // into kMoodPrototypes
  float distance;
};

struct MixedMood {
  std::string name;
  std::string label;
  float weight;
};

struct MoodClassification {
  std::string mood;
  std::vector<MixedMood> mixed;  // nearest first, weights add up to 1
};

// The 15 distances, nearest first; equal distances keep table order.
std::vector<MoodDistance> mood_distances(float v, float a, float t);

// The blend of the first three entries of a sorted distance list.
std::vector<MixedMood> mixed_moods(const std::vector<MoodDistance>& sorted);

MoodClassification classify_mood(float v, float a, float t);

// Keeps `previous` while its distance is within 1.15 times the nearest one, so
// the mood does not flicker between two close prototypes.  The blend is the
// plain classification's.
MoodClassification classify_mood_sticky(float v, float a, float t,
                                        std::optional<std::string_view> previous);

bool is_mood_id(std::string_view id);

// "平静" for any text that is not a mood id.
std::string_view mood_label(std::string_view id);

// "happy", "sad", "clingy", "grumpy" or "neutral".
std::string_view coarse_mood(std::string_view id);

struct EmotionProfile {
  float decay_v = 1.0f;
  float decay_a = 1.0f;
  float decay_t = 1.0f;
  std::map<std::string, float> mood_decay_mult;  // mood id -> multiplier
};

// Reads a persona's emotion_profile text; anything unreadable gives the default.
EmotionProfile parse_emotion_profile(std::string_view text);

}  // namespace mirelo
