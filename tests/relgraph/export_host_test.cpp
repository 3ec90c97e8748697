// The relation-graph file export through the headless host.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>

#include "relgraph_host.h"
#include "support/files.h"
#include "support/programs.h"

namespace mirelo::test {
namespace {

class ExportHost : public RelGraphHost {
 protected:
  // Returns the raw text of the expected file, so a comparison with it covers whitespace and key
  // order too.
  std::string golden(const std::string& name) {
    return read_file(std::string(test_source_dir()) + "/relgraph/golden/" + name);
  }
};

TEST_F(ExportHost, FileOfASmallWorldMatchesTheGoldenFile) {
  seed_small_world();
  Json path = ok("export_relgraph", {{"worldId", "w-lan"}});
  ASSERT_TRUE(path.is_string());
  const std::filesystem::path file = path.get<std::string>();
  // Paths compare by their text, so the expected folder is made canonical to match the resolved
  // path the command returns.
  EXPECT_EQ(file.parent_path(), std::filesystem::canonical(data_dir() / "exports"));
  // Date and time depend on when the test runs, so only their digit counts are checked, 8 and 6.
  EXPECT_TRUE(std::regex_match(file.filename().string(), std::regex("关系链_青岚_\\d{8}_\\d{6}\\.mirelorel\\.json")))
      << file;
  // An exact match means the content may hold nothing that changes between runs, such as the
  // export time.
  EXPECT_EQ(read_file(file), golden("lan.mirelorel.json"));
}

TEST_F(ExportHost, EmptyWorldUnsafeNameAndTheActiveOcsWorld) {
  // Prepares three cases: a world name made only of spaces and characters unfit for a file name, a
  // world left without nodes, and an active OC that does not exist.
  exec(db(),
       "UPDATE worlds SET name = ' :/\\|? ' WHERE world_id = 'w-hai';"
       "UPDATE oc_registry SET world_id = NULL WHERE oc_id = 'oc-c';"
       "UPDATE app_meta SET value = 'no-such-oc' WHERE key = 'active_oc_id'");
  EXPECT_EQ(err("export_relgraph"), "当前 OC 未挂靠任何世界");
  EXPECT_EQ(err("export_relgraph", {{"worldId", "nowhere"}}), "世界不存在: nowhere");
  // The stored layout is valid JSON but an array; the export must write an empty object in its
  // place.
  exec(db(), "INSERT INTO app_meta (key, value) VALUES ('relgraph_layout:w-hai', '[1,2]')");
  // A targetDir of blanks alone is accepted and does not count as a missing folder.
  const std::filesystem::path file =
      ok("export_relgraph", {{"worldId", "w-hai"}, {"targetDir", "   "}}).get<std::string>();
  EXPECT_TRUE(file.filename().string().starts_with("关系链_未命名世界_")) << file;
  // The fallback name is used only for the file; world_name keeps the stored text. Its single
  // backslash is doubled by JSON and doubled again by the C++ literal.
  EXPECT_EQ(read_file(file),
            "{\n  \"format\": \"mirelorel\",\n  \"version\": 1,\n  \"world_name\": \" :/\\\\|? \",\n  \"nodes\": [],\n"
            "  \"edges\": [],\n  \"layout\": {}\n}");

  // Without a world id the active OC's world is exported.
  exec(db(), "UPDATE app_meta SET value = 'oc-a' WHERE key = 'active_oc_id'");
  const std::string active = ok("export_relgraph").get<std::string>();
  EXPECT_TRUE(std::filesystem::path(active).filename().string().starts_with("关系链_青岚_")) << active;
}

TEST_F(ExportHost, TargetFolderIsCheckedAndFilesAppearWhole) {
  std::filesystem::create_directories(data_dir() / "chosen");
  const std::string chosen = (data_dir() / "chosen").string();
  // The folder is given with a ".." step, and the returned path must come back resolved.
  const std::filesystem::path file =
      ok("export_relgraph", {{"worldId", "w-lan"}, {"targetDir", chosen + "/../chosen"}}).get<std::string>();
  EXPECT_EQ(file.parent_path(), std::filesystem::canonical(chosen));
  EXPECT_TRUE(std::filesystem::is_regular_file(file));

  EXPECT_EQ(err("export_relgraph", {{"worldId", "w-lan"}, {"targetDir", chosen + "/missing"}}),
            "目标目录不存在或不是目录: " + chosen + "/missing");
  // A leading space is not trimmed, so this names a different folder that does not exist. The
  // message therefore has two spaces, one of its own and one from the path.
  EXPECT_EQ(err("export_relgraph", {{"worldId", "w-lan"}, {"targetDir", " " + chosen}}),
            "目标目录不存在或不是目录:  " + chosen);
  // The rule can only be tried when the test root lies outside HOME; with the root inside it, the
  // check is skipped.
  const char* home = std::getenv("HOME");
  const std::string outside = root_.path().string();
  if (home == nullptr || !outside.starts_with(home)) {
    EXPECT_EQ(err("export_relgraph", {{"worldId", "w-lan"}, {"targetDir", outside}}),
              "目标目录不在允许的用户目录范围内");
  }

  // An export that cannot be written leaves no file behind.
  std::filesystem::create_directories(data_dir() / "blocked");
  // Without the write bit no file can be created, while read and exec still let is_empty look
  // inside afterwards.
  std::filesystem::permissions(data_dir() / "blocked",
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  if (::access((data_dir() / "blocked").c_str(), W_OK) != 0) {  // root writes anywhere
    EXPECT_FALSE(err("export_relgraph", {{"worldId", "w-lan"}, {"targetDir", (data_dir() / "blocked").string()}})
                     .starts_with("<"));
    EXPECT_TRUE(std::filesystem::is_empty(data_dir() / "blocked"));
  }
  // Only the one successful export into this folder may remain, with no partial file beside it.
  std::size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(chosen)) files += e.is_regular_file();
  EXPECT_EQ(files, 1u);
}

}  // namespace
}  // namespace mirelo::test
