/*
 * Classifies a (V, A, T) point by its straight-line distance to each row of a fixed prototype
 * table. mood_distances yields the sorted list from which both classifiers take the nearest mood
 * and mixed_moods takes its blend. Ids are the common key: find_prototype backs the label lookup,
 * the check on a previous mood and the filter on profile multipliers. No state is kept between
 * calls, so a caller wanting stickiness passes the previous mood itself.
 */
#include "emotion_vat.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "base/text.h"

namespace mirelo {

// The numbers run V, A, T. The neutral row equals the kBaseline point, and reordering rows changes
// which mood wins a tie.
const std::array<MoodPrototype, 15> kMoodPrototypes = {{
    {"happy", "开心", 85, 70, 45},
    {"sad", "难过", 15, 15, 55},
    {"clingy", "黏人", 60, 40, 92},
    {"grumpy", "小辣气", 30, 75, 35},
    {"neutral", "平静", 50, 45, 40},
    {"tsundere", "傲娇", 48, 78, 68},
    {"shy", "害羞", 62, 30, 65},
    {"jealous", "吃醋", 32, 80, 85},
    {"sleepy", "犯困", 48, 8, 42},
    {"worried", "担心", 35, 55, 72},
    {"spoiled", "撒娇", 72, 55, 88},
    {"curious", "好奇", 65, 72, 50},
    {"touched", "感动", 78, 45, 75},
    {"bored", "无聊", 40, 12, 30},
    {"mischief", "小恶魔", 75, 82, 55},
}};

namespace {

const MoodPrototype* find_prototype(std::string_view id) {
  for (const auto& p : kMoodPrototypes)
    if (p.id == id) return &p;
  return nullptr;
}

// Keeps a multiplier within 0.25 to 4: 0 becomes 0.25 and 10 becomes 4.
float clamp_mult(float x) { return std::min(std::max(x, 0.25f), 4.0f); }

}  // namespace

std::vector<MoodDistance> mood_distances(float v, float a, float t) {
  std::vector<MoodDistance> out;
  out.reserve(kMoodPrototypes.size());
  for (size_t i = 0; i < kMoodPrototypes.size(); ++i) {
    const auto& p = kMoodPrototypes[i];
    float dv = v - p.v, da = a - p.a, dt = t - p.t;
    float sum = dv * dv + da * da + dt * dt;
    out.push_back({i, std::sqrt(sum)});
  }
  // Insertion sort that moves an entry only past strictly greater distances, so
  // a tie keeps table order.
  for (size_t i = 1; i < out.size(); ++i) {
    MoodDistance cur = out[i];
    size_t j = i;
    while (j > 0 && out[j - 1].distance > cur.distance) {
      out[j] = out[j - 1];
      --j;
    }
    out[j] = cur;
  }
  return out;
}

std::vector<MixedMood> mixed_moods(const std::vector<MoodDistance>& sorted) {
  size_t n = std::min<size_t>(3, sorted.size());
  std::vector<float> raw(n);
  float total = 0.0f;
  for (size_t i = 0; i < n; ++i) {
    // The added 0.1 keeps an exact hit finite (distance 0 gives 10). Distances 0.9, 1.9 and 3.9
    // give 1, 0.5 and 0.25, which divided by their total of 1.75 are about 0.57, 0.29 and 0.14.
    raw[i] = 1.0f / (sorted[i].distance + 0.1f);
    total += raw[i];
  }
  std::vector<MixedMood> out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const auto& p = kMoodPrototypes[sorted[i].index];
    out.push_back({std::string(p.id), std::string(p.label), raw[i] / total});
  }
  return out;
}

MoodClassification classify_mood(float v, float a, float t) {
  auto sorted = mood_distances(v, a, t);
  return {std::string(kMoodPrototypes[sorted.front().index].id), mixed_moods(sorted)};
}

MoodClassification classify_mood_sticky(float v, float a, float t,
                                        std::optional<std::string_view> previous) {
  auto sorted = mood_distances(v, a, t);
  MoodClassification out{std::string(kMoodPrototypes[sorted.front().index].id), mixed_moods(sorted)};
  // With no previous mood, or one not in the table, the nearest mood stands.
  if (!previous || !is_mood_id(*previous)) return out;
  // With the nearest at 10 the limit is 11.5: a previous mood at 11.4 stays, one at 11.6 gives
  // way. At distance 0 the limit is 0 too, so only an equally exact match stays.
  float limit = sorted.front().distance * 1.15f;
  for (const auto& d : sorted) {
    if (kMoodPrototypes[d.index].id != *previous) continue;
    if (d.distance <= limit) out.mood = std::string(*previous);
    break;
  }
  return out;
}

bool is_mood_id(std::string_view id) { return find_prototype(id) != nullptr; }

std::string_view mood_label(std::string_view id) {
  const MoodPrototype* p = find_prototype(id);
  return p != nullptr ? p->label : std::string_view("平静");
}

std::string_view coarse_mood(std::string_view id) {
  if (id == "happy" || id == "curious" || id == "touched" || id == "mischief") return "happy";
  if (id == "sad" || id == "worried") return "sad";
  if (id == "clingy" || id == "shy" || id == "spoiled" || id == "jealous") return "clingy";
  if (id == "grumpy" || id == "tsundere") return "grumpy";
  // Takes in sleepy and bored as well as neutral itself, and any unknown id.
  return "neutral";
}

EmotionProfile parse_emotion_profile(std::string_view text) {
  EmotionProfile profile;
  std::string_view trimmed = trim_ws(text);
  if (trimmed.empty()) return profile;
  // Plain (sorted-key) JSON: the multiplier map is walked in key order.
  nlohmann::json doc = nlohmann::json::parse(trimmed, nullptr, /*allow_exceptions=*/false);
  // With exceptions off, malformed text comes back as a discarded value, which ends here with the
  // defaults.
  if (doc.is_discarded() || !doc.is_object()) return profile;

  if (auto it = doc.find("decay_mult"); it != doc.end() && it->is_object()) {
    auto read = [&](const char* key) {
      auto k = it->find(key);
      // A missing or non-numeric axis leaves its decay at 1 without affecting the other two.
      if (k == it->end() || !k->is_number()) return 1.0f;
      return clamp_mult(static_cast<float>(k->get<double>()));
    };
    profile.decay_v = read("v");
    profile.decay_a = read("a");
    profile.decay_t = read("t");
  }
  if (auto it = doc.find("mood_decay_mult"); it != doc.end() && it->is_object()) {
    for (const auto& [key, value] : it->items()) {
      // Unknown moods and non-numbers get no entry, so a reader of the map must handle absent
      // keys.
      if (!is_mood_id(key) || !value.is_number()) continue;
      profile.mood_decay_mult[key] = clamp_mult(static_cast<float>(value.get<double>()));
    }
  }
  return profile;
}

}  // namespace mirelo
