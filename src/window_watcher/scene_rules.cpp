/*
 * Loads an ordered list of title patterns and finds the scene for a title by walking that list.
 * Loading happens once per call of load_scene_rules, and matching works only on the vector it
 * returned, so an edited file has no effect on rules already loaded. Reading and writing share the
 * MatchKind codec, which keeps the written defaults readable by the same program.
 */
#include "window_watcher/scene_rules.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include "base/json_read.h"
#include "base/json_write.h"
#include "base/log.h"
#include "base/text.h"

namespace mirelo {

namespace {

#include "window_watcher/watcher_texts.inc"

// Has no match kind because default_scene_mappings gives each entry kWord.
struct DefaultRule {
  const char* match;
  const char* scene;
};

constexpr DefaultRule kDefaultRules[] = {
#include "window_watcher/scene_defaults.inc"
};

// Bytes of non-ASCII UTF-8 characters give false, so a Chinese character next to a word counts as
// a word boundary.
bool is_ascii_alnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Tries each occurrence in turn. For "code" in "vscode code", the hit at 2 fails because of the
// "s" before it, the search resumes at 6, and the hit at 7 ends with the title and matches.
bool matches_word(std::string_view title, std::string_view pattern) {
  // An empty pattern would be found at 0 again and again without moving forward when the title
  // starts with a letter.
  if (pattern.empty()) return false;
  size_t from = 0;
  while (true) {
    size_t at = title.find(pattern, from);
    if (at == std::string_view::npos) return false;
    size_t end = at + pattern.size();
    bool before_ok = at == 0 || !is_ascii_alnum(static_cast<unsigned char>(title[at - 1]));
    bool after_ok = end == title.size() || !is_ascii_alnum(static_cast<unsigned char>(title[end]));
    if (before_ok && after_ok) return true;
    // Overlapping occurrences are not examined.
    from = end;
  }
}

// An empty match of kind contains fits every title and hides the rules after it; of kind exact it
// fits only an empty title.
bool rule_matches(std::string_view title, const MappingRule& rule) {
  switch (rule.kind) {
    case MatchKind::kContains:
      return title.find(rule.match) != std::string_view::npos;
    case MatchKind::kExact:
      return title == rule.match;
    case MatchKind::kWord:
      return matches_word(title, rule.match);
  }
  return false;
}

// Writes the built-in list to a file that could not be found; the rules in force
// are the built-in ones whatever happens here.
void write_default_file(const std::filesystem::path& path, const std::vector<MappingRule>& rules) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) {
    log_error("window_watcher", kMkdirFailedLine, ec.message());
    return;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::string text = scene_mappings_text(rules);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Closing flushes the buffer, so the test below also catches a write that fails only then.
  out.close();
  if (!out) log_error("window_watcher", kWriteFailedLine, "写入失败: " + path.string());
}

std::expected<std::vector<MappingRule>, std::string> read_rules_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("无法读取文件: " + path.string());
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::unexpected("无法读取文件: " + path.string());
  // Checked before parsing, so a file saved in another encoding is refused as a whole.
  if (!is_valid_utf8(text)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return read_json<std::vector<MappingRule>>(text);
}

}  // namespace

// The names are compared exactly: "Word" is an error, not a fallback to the default kind.
std::expected<MatchKind, std::string> JsonCodec<MatchKind>::decode(const Json& v) {
  if (!v.is_string()) return std::unexpected(json_invalid_type(v, "enum MatchKind"));
  const std::string& s = v.get_ref<const std::string&>();
  if (s == "contains") return MatchKind::kContains;
  if (s == "exact") return MatchKind::kExact;
  if (s == "word") return MatchKind::kWord;
  return std::unexpected(json_unknown_variant(s, {"contains", "exact", "word"}));
}

Json JsonCodec<MatchKind>::encode(const MatchKind& k) {
  switch (k) {
    case MatchKind::kContains:
      return "contains";
    case MatchKind::kExact:
      return "exact";
    case MatchKind::kWord:
      return "word";
  }
  return nullptr;
}

std::vector<MappingRule> default_scene_mappings() {
  std::vector<MappingRule> rules;
  rules.reserve(std::size(kDefaultRules));
  // The braces fill match, kind and scene in the order MappingRule declares them, so reordering
  // those fields affects this line.
  for (const auto& r : kDefaultRules) rules.push_back({r.match, MatchKind::kWord, r.scene});
  return rules;
}

std::string scene_mappings_text(const std::vector<MappingRule>& rules) {
  return write_json_pretty(to_json(rules));
}

std::vector<MappingRule> load_scene_rules(
    const std::expected<std::filesystem::path, std::string>& data_dir) {
  if (!data_dir) {
    log_error("window_watcher", kNoDataDirLine, data_dir.error());
    return default_scene_mappings();
  }
  std::filesystem::path path = *data_dir / kSceneMappingsFile;
  std::error_code ec;
  (void)std::filesystem::status(path, ec);
  // Any status error leads here, not just a missing file; the caller gets the built-in rules even
  // if writing them fails.
  if (ec || !std::filesystem::exists(path, ec)) {
    auto rules = default_scene_mappings();
    write_default_file(path, rules);
    return rules;
  }
  auto parsed = read_rules_file(path);
  if (!parsed) {
    log_error("window_watcher", kInvalidFileLine, parsed.error());
    return default_scene_mappings();
  }
  // The move is explicit because a value inside an expected is not moved by return on its own.
  return std::move(*parsed);
}

std::string match_scene(std::string_view title, const std::vector<MappingRule>& rules) {
  for (const auto& rule : rules) {
    if (rule_matches(title, rule)) return rule.scene;
  }
  return std::string(kUnknownScene);
}

}  // namespace mirelo
