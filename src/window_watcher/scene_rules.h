// The rules that turn a window title into a scene tag ("coding",
// "gaming:genshin", ...).  They live in the user-editable scene_mappings.json of
// the application-data folder; the built-in list is written there when the file
// is missing and used whenever the file cannot be used.  The first matching rule
// wins; no match gives "unknown".
#pragma once

#include <filesystem>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_record.h"

namespace mirelo {

inline constexpr std::string_view kSceneMappingsFile = "scene_mappings.json";
inline constexpr std::string_view kUnknownScene = "unknown";

// How a rule's pattern is compared with the title (bytes, case-sensitive).
enum class MatchKind {
  kContains,  // anywhere in the title
  kExact,     // the whole title
  kWord,      // a whole word: no ASCII letter or digit right before or after it
};

template <>
struct JsonCodec<MatchKind> {
  static constexpr std::string_view kTypeName = "MatchKind";
  static std::expected<MatchKind, std::string> decode(const Json& v);
  static Json encode(const MatchKind& k);
};

struct MappingRule {
  std::string match;
  MatchKind kind = MatchKind::kWord;
  std::string scene;

  bool operator==(const MappingRule&) const = default;

  static constexpr auto json =
      json_record("MappingRule", json_field("match", &MappingRule::match),
                  json_field("kind", &MappingRule::kind), json_field("scene", &MappingRule::scene));
};

// The 34 built-in rules, all of kind word, in priority order.
std::vector<MappingRule> default_scene_mappings();

// The rules as the program writes them to the file: two-space pretty JSON, no
// trailing newline.
std::string scene_mappings_text(const std::vector<MappingRule>& rules);

// The rules in force for a process, from `data_dir` (an error when the folder
// could not be resolved).  Never fails: every failure is logged once and ends in
// the built-in list.  A missing file is (re)written with the built-in list; an
// invalid one is left as it is.
std::vector<MappingRule> load_scene_rules(
    const std::expected<std::filesystem::path, std::string>& data_dir);

// The scene of a title: the first matching rule's scene, else "unknown".
std::string match_scene(std::string_view title, const std::vector<MappingRule>& rules);

}  // namespace mirelo
