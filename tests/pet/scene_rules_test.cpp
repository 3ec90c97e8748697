// Scene rules: matching a title, and loading the rules from scene_mappings.json.
#include <gtest/gtest.h>

#include "support/files.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "window_watcher/scene_rules.h"

namespace mirelo {
namespace {

using test::LogCapture;
using test::read_file;
using test::TempDir;
using test::write_file;

// The function-local static builds the table on the first call and keeps it, so the returned
// reference and the entries read from it stay valid for the rest of the run.
const std::vector<MappingRule>& builtin() {
  static const auto rules = default_scene_mappings();
  return rules;
}

TEST(SceneRules, BuiltInTitles) {
  // Chinese patterns come from the table itself: rule 2 is the game, rule 10 a site.
  const std::string genshin = builtin()[1].match;
  // The two patterns are joined with no space between them. The game has to be recognised with
  // other Chinese text straight after it, and its scene is expected rather than the site's.
  const std::string chinese_after = genshin + builtin()[9].match;
  struct Case {
    std::string title;
    std::string scene;
  } cases[] = {
      {"Document1 - Word", "working:document"},
      {"WordPad", "unknown"},
      {"Words", "unknown"},
      {"MyWord", "unknown"},
      {"Excellent Excel", "working:spreadsheet"},
      {chinese_after, "gaming:genshin"},
      {"Home / X", "browsing:social"},
      {"Home / Xbox", "unknown"},
      {"lofter", "unknown"},
      {"YouTube - Visual Studio Code", "coding"},
      {"Word2", "unknown"},
      {"(Word)", "working:document"},
      {"", "unknown"},
  };
  // A word pattern needs a boundary on both sides. "Words", "MyWord" and "Word2" fail because a
  // letter or digit touches the pattern, while the parentheses in "(Word)" count as boundaries.
  // "Home / X" against "Home / Xbox" shows the same rule for a longer pattern.
  for (const auto& c : cases) EXPECT_EQ(match_scene(c.title, builtin()), c.scene) << c.title;
}

TEST(SceneRules, KindsAndEmptyPatterns) {
  // The empty word rule stands first, so if it matched anything its scene "never" would show up in
  // the checks below.
  std::vector<MappingRule> rules = {
      {"", MatchKind::kWord, "never"},
      {"abc", MatchKind::kExact, "exact"},
      {"zz", MatchKind::kContains, "contains"},
  };
  EXPECT_EQ(match_scene("abc", rules), "exact");
  // An exact rule compares the whole title, so one extra letter is enough to miss.
  EXPECT_EQ(match_scene("abcd", rules), "unknown");
  EXPECT_EQ(match_scene("xzzx", rules), "contains");
  EXPECT_EQ(match_scene("", rules), "unknown");  // an empty word pattern never matches

  // The empty pattern behaves differently by kind: as "contains" it matches even an empty title,
  // as "exact" it matches the empty title but not "x", and as "word" it matches neither case tried
  // above.
  std::vector<MappingRule> catch_all = {{"", MatchKind::kContains, "all"}};
  EXPECT_EQ(match_scene("", catch_all), "all");
  std::vector<MappingRule> empty_exact = {{"", MatchKind::kExact, "blank"}};
  EXPECT_EQ(match_scene("", empty_exact), "blank");
  EXPECT_EQ(match_scene("x", empty_exact), "unknown");
  // A rejected occurrence resumes after itself: "aXa" in "aXaXa" overlaps and is not examined.
  std::vector<MappingRule> overlap = {{"aXa", MatchKind::kWord, "hit"}};
  EXPECT_EQ(match_scene("baXaXa", overlap), "unknown");
  // The occurrence at index 1 is rejected for the "b" before it. The search goes on and accepts
  // the one at index 5, which has a space before it and the end of the title after it.
  EXPECT_EQ(match_scene("baXa aXa", overlap), "hit");
}

TEST(SceneRules, MissingFileIsWrittenWithTheBuiltIns) {
  TempDir dir;
  // Neither "nested" nor "data" exists yet, so the load has to create both levels before it can
  // write the file.
  auto data = dir / "nested" / "data";
  auto rules = load_scene_rules(data);
  EXPECT_EQ(rules, builtin());
  std::string text = read_file(data / "scene_mappings.json");
  EXPECT_TRUE(text.starts_with(
      "[\n  {\n    \"match\": \"Genshin Impact\",\n    \"kind\": \"word\",\n    \"scene\": \"gaming:genshin\"\n  "
      "},\n  {\n    \"match\": \""))
      << text.substr(0, 200);
  EXPECT_TRUE(text.ends_with("\"scene\": \"working:document\"\n  }\n]")) << text.substr(text.size() - 80);
  EXPECT_NE(text.find(builtin()[1].match), std::string::npos) << "non-ASCII written unescaped";
  // The file must equal the output of scene_mappings_text byte for byte, which also rules out a
  // trailing newline.
  EXPECT_EQ(text, scene_mappings_text(builtin()));
  // Read back as a user file, it gives the same rules.
  EXPECT_EQ(load_scene_rules(data), builtin());
}

TEST(SceneRules, UserFileReplacesTheBuiltIns) {
  TempDir dir;
  write_file(dir / "scene_mappings.json",
             R"([{"match":"Notes","kind":"exact","scene":"working:notes","extra":1}])");
  auto rules = load_scene_rules(dir.path());
  // The unknown key "extra" does not make the file invalid.
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(match_scene("Notes", rules), "working:notes");
  EXPECT_EQ(match_scene("Document1 - Word", rules), "unknown");

  // An empty array is a valid file meaning "no rules", so it does not bring the built-ins back.
  write_file(dir / "scene_mappings.json", "[]");
  EXPECT_TRUE(load_scene_rules(dir.path()).empty());
}

TEST(SceneRules, InvalidFilesFallBackAndStayUntouched) {
  // Each entry breaks one load in its own way, such as an unknown kind, a missing or repeated key,
  // or a top level that is not an array. One bad rule rejects the whole file.
  const char* bad[] = {
      R"([{"match":"x","kind":"regex","scene":"s"}])",
      R"([{"match":"x","kind":"word"}])",
      R"([{"match":"x","kind":"word","scene":"s","scene":"t"}])",
      R"({"match":"x"})",
      "\xEF\xBB\xBF[]",  // a byte-order mark is not skipped
      "[\"\xFF\"]",
      "[1]",
  };
  for (const char* content : bad) {
    TempDir dir;
    write_file(dir / "scene_mappings.json", content);
    // The capture starts after the file is written, so the single line counted below comes from
    // the load.
    LogCapture log;
    EXPECT_EQ(load_scene_rules(dir.path()), builtin()) << content;
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u) << content;
    EXPECT_TRUE(lines[0].is_error);
    EXPECT_TRUE(lines[0].text.starts_with("[window_watcher] scene_mappings.json ")) << lines[0].text;
    // Unlike a missing file, a broken one is not overwritten with the built-ins.
    EXPECT_EQ(read_file(dir / "scene_mappings.json"), content);
  }
}

TEST(SceneRules, UnusableFolderStillGivesTheBuiltIns) {
  TempDir dir;
  // A regular file stands where a parent folder is needed, so "data" cannot be created below it,
  // whatever the user's permissions.
  write_file(dir / "file", "x");
  LogCapture log;
  EXPECT_EQ(load_scene_rules(dir / "file" / "data"), builtin());
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(log.lines()[0].is_error);

  LogCapture log2;
  // The folder argument can itself be an error. Its text then ends the one logged line, and the
  // built-ins are still returned.
  EXPECT_EQ(load_scene_rules(std::unexpected(std::string("no home"))), builtin());
  ASSERT_EQ(log2.lines().size(), 1u);
  EXPECT_TRUE(log2.lines()[0].text.ends_with(": no home"));
}

}  // namespace
}  // namespace mirelo
