#include "backup/export.h"

#include <dirent.h>
#include <fmt/core.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "backup/backup_fixtures.h"
#include "base/time.h"
#include "base/zip.h"
#include "support/time_env.h"

namespace mirelo {
namespace {

namespace fs = std::filesystem;
using namespace test;
using namespace std::chrono_literals;

// The archive is named by local time; its entries carry the UTC time.
const TimePoint kNow = kPinnedNow;
const std::string kArchiveName = fmt::format("mirelo_backup_{}.zip", kPinnedStamp);

struct ExportEnv : PinnedAppEnv {
  fs::path vrm() const { return app_data() / "vrm"; }
};

std::vector<std::string> entry_names(const fs::path& archive) {
  std::vector<std::string> names;
  for (const CentralEntry& e : central_entries(read_file(archive))) names.push_back(e.name);
  return names;
}

// The order the archive must have, found with the system's own directory reading:
// depth first, each folder's entries as readdir lists them, links followed.
void expected_walk(const fs::path& dir, const std::string& prefix, std::vector<std::string>& out) {
  DIR* d = opendir(dir.c_str());
  ASSERT_NE(d, nullptr);
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    struct stat st{};
    if (stat((dir / n).c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      out.push_back(prefix + n + "/");
      expected_walk(dir / n, prefix + n + "/", out);
    } else if (S_ISREG(st.st_mode)) {
      out.push_back(prefix + n);
    }
  }
  closedir(d);
}

std::string extract_db(const fs::path& archive, const fs::path& dest) {
  auto reader = zip_reader_open(archive);
  if (!reader) return reader.error();
  auto n = zip_reader_extract(*reader, "mirelo.db", dest, 1u << 30);
  return n ? std::string() : n.error();
}

TEST(ExportBackup, ArchiveTestsCleanAndHoldsTheTreeDepthFirstInListingOrder) {
  ExportEnv env;
  fs::create_directories(env.vrm() / "models" / "deep");
  fs::create_directories(env.vrm() / "empty");
  write_file(env.vrm() / "a.vrm", std::string(70000, 'a'));
  write_file(env.vrm() / "models" / "b.vrm", "bbb");
  write_file(env.vrm() / "models" / "deep" / "c.txt", "ccc");
  write_file(env.vrm() / "名字.vrm", "模型");
  write_file(env.vrm() / "z.bin", "zzz");

  auto r = export_backup(env.app_data(), std::nullopt);
  ASSERT_TRUE(r.has_value()) << r.error();
  const fs::path archive = r->get<std::string>();
  EXPECT_EQ(archive, fs::canonical(env.backups()) / kArchiveName);

  CommandResult t = run_command("unzip -t " + shell_quote(archive));
  EXPECT_EQ(t.status, 0) << t.output;

  std::vector<std::string> want{"mirelo.db", "vrm/"};
  expected_walk(env.vrm(), "vrm/", want);
  EXPECT_EQ(entry_names(archive), want);

  // One set of options for every entry: Deflate for files, mode 0644 (folders
  // too), no extra fields (so no ZIP64), and the UTC time of the export.
  std::time_t t0 = std::chrono::system_clock::to_time_t(kNow);
  std::tm utc{};
  gmtime_r(&t0, &utc);
  const std::uint32_t dos_time = (utc.tm_hour << 11) | (utc.tm_min << 5) | (utc.tm_sec / 2);
  const std::uint32_t dos_date = ((utc.tm_year + 1900 - 1980) << 9) | ((utc.tm_mon + 1) << 5) | utc.tm_mday;
  for (const CentralEntry& e : central_entries(read_file(archive))) {
    const bool dir = e.name.ends_with('/');
    EXPECT_EQ(e.external_attrs >> 16, dir ? 040644u : 0100644u) << e.name;
    if (!dir) {
      EXPECT_EQ(e.method, 8u) << e.name;
    }
    EXPECT_EQ(e.extra_len, 0u) << e.name;
    EXPECT_EQ(e.dos_time, dos_time) << e.name;
    EXPECT_EQ(e.dos_date, dos_date) << e.name;
  }

  auto reader = zip_reader_open(archive);
  ASSERT_TRUE(reader.has_value());
  auto deep = zip_reader_read(*reader, "vrm/models/deep/c.txt", 1024);
  ASSERT_TRUE(deep.has_value()) << deep.error();
  EXPECT_EQ(*deep, "ccc");
  auto big = zip_reader_read(*reader, "vrm/a.vrm", 1u << 20);
  ASSERT_TRUE(big.has_value()) << big.error();
  EXPECT_EQ(*big, std::string(70000, 'a'));
}

TEST(ExportBackup, DatabaseCopyLacksEverySecretAndKeepsEverythingElse) {
  ExportEnv env;
  const MetaRows secrets{{"api_key", "SECRET-api-4f1c"},           {"cloud_token", "SECRET-token-77ab"},
                         {"image_api_key", "SECRET-image-c03d"},   {"cloud_email", "secret-91e2@example.org"},
                         {"proxy_url", "https://secret-5b8f.example"}, {"image_api_base", "https://secret-e6a4.example"}};
  for (const auto& [k, v] : secrets) env.db.put_raw_meta(k, *v);
  env.db.put_raw_meta("oc1:api_key", "per-oc-kept");
  env.db.put_raw_meta("API_KEY", "upper-case-kept");
  env.db.put_raw_meta("cloud_base_url", "https://kept-cloud.example");
  env.db.put_raw_meta("theme", "dark");
  exec_sql(env.db_path(), "INSERT INTO chat_history(user_id, role, content) VALUES ('oc1', 'user', '你好')");
  const MetaRows live_before = meta_rows(env.db_path());

  auto r = export_backup(env.app_data(), std::nullopt);
  ASSERT_TRUE(r.has_value()) << r.error();
  const fs::path copy = env.app_data() / "extracted.db";
  ASSERT_EQ(extract_db(r->get<std::string>(), copy), "");

  MetaRows want = live_before;
  for (const auto& [k, v] : secrets) want.erase(k);
  want["release_hygiene_v12"] = "complete";
  MetaRows got = meta_rows(copy);
  EXPECT_EQ(got, want);

  auto conn = open_db_file(copy);
  ASSERT_TRUE(conn.has_value());
  auto stmt = conn->prepare("SELECT content FROM chat_history WHERE user_id = 'oc1'");
  ASSERT_TRUE(stmt.has_value());
  ASSERT_TRUE(stmt->step().value_or(false));
  EXPECT_EQ(stmt->column_text(0), "你好");

  auto freelist = conn->prepare("PRAGMA freelist_count");
  ASSERT_TRUE(freelist.has_value());
  ASSERT_TRUE(freelist->step().value_or(false));
  EXPECT_EQ(freelist->column_int64(0), 0);

  // Deleted with secure deletion and rebuilt: no old bytes of a secret in the file.
  const std::string bytes = read_file(copy);
  for (const auto& [k, v] : secrets) EXPECT_EQ(bytes.find(*v), std::string::npos) << k;

  // The live database keeps its secrets.
  EXPECT_EQ(meta_rows(env.db_path()), live_before);
}

struct VrmCase {
  const char* what;
  bool make_vrm;
  std::vector<std::string> entries;
  friend void PrintTo(const VrmCase& c, std::ostream* os) { *os << c.what; }
};

class ExportVrm : public ::testing::TestWithParam<VrmCase> {};

TEST_P(ExportVrm, EntriesFollowTheFolder) {
  ExportEnv env;
  if (GetParam().make_vrm) fs::create_directory(env.vrm());
  auto r = export_backup(env.app_data(), std::nullopt);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(entry_names(r->get<std::string>()), GetParam().entries) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(Table, ExportVrm,
                         ::testing::Values(VrmCase{"no vrm folder", false, {"mirelo.db"}},
                                           VrmCase{"an empty vrm folder", true, {"mirelo.db", "vrm/"}}));

TEST(ExportBackup, BlankTargetsWriteIntoTheBackupsFolder) {
  for (const std::optional<std::string>& target :
       {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("   "),
        std::optional<std::string>("\u3000\t")}) {
    ExportEnv env;
    auto r = export_backup(env.app_data(), target);
    ASSERT_TRUE(r.has_value()) << r.error();
    const fs::path archive = fs::canonical(env.backups()) / kArchiveName;
    EXPECT_EQ(r->get<std::string>(), archive.string());
    EXPECT_TRUE(fs::is_regular_file(archive));
    EXPECT_EQ(names_in(env.backups()), std::vector<std::string>{kArchiveName});
  }
}

TEST(ExportBackup, ChosenFolderInsideHomeGetsTheArchiveUnderItsCanonicalPath) {
  ExportEnv env;
  const fs::path home = env.app_data() / "home";
  fs::create_directories(home / "exports");
  fs::create_directory_symlink(home / "exports", home / "exports-link");
  auto r = export_backup(env.app_data(), (home / "exports-link").string());
  ASSERT_TRUE(r.has_value()) << r.error();
  const fs::path archive = fs::canonical(home / "exports") / kArchiveName;
  EXPECT_EQ(r->get<std::string>(), archive.string());
  EXPECT_EQ(names_in(home / "exports"), std::vector<std::string>{kArchiveName});
  EXPECT_FALSE(fs::exists(env.backups()));
}

TEST(ExportBackup, RefusedTargetsWriteNothing) {
  ExportEnv env;
  TempDir elsewhere;
  const fs::path home = env.app_data() / "home";
  write_file(home / "file.txt", "x");
  struct Case {
    std::string target;
    std::string error;
  };
  const std::string missing = "  " + (home / "missing").string();
  const std::vector<Case> cases{
      {missing, "目标目录不存在或不是目录: " + missing},
      {(home / "file.txt").string(), "目标目录不存在或不是目录: " + (home / "file.txt").string()},
      {elsewhere.path().string(), "目标目录不在允许的用户目录范围内"},
  };
  for (const Case& c : cases) {
    auto r = export_backup(env.app_data(), c.target);
    ASSERT_FALSE(r.has_value()) << c.target;
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_TRUE(names_in(elsewhere.path()).empty());
  EXPECT_EQ(names_in(home), std::vector<std::string>{"file.txt"});
  EXPECT_TRUE(leftovers_in(env.app_data()).empty());
  EXPECT_FALSE(fs::exists(env.backups()));
}

TEST(ExportBackup, LinksAreFollowedButACycleIsWalkedOnce) {
  ExportEnv env;
  TempDir outside;
  write_file(outside / "shared.txt", "shared");
  fs::create_directories(env.vrm() / "sub");
  write_file(env.vrm() / "sub" / "m.vrm", "m");
  fs::create_directory_symlink(env.vrm(), env.vrm() / "loop");          // to the top
  fs::create_directory_symlink("..", env.vrm() / "sub" / "up");         // to its parent
  fs::create_directory_symlink(".", env.vrm() / "sub" / "self");        // to itself
  fs::create_directory_symlink(env.vrm() / "sub", env.vrm() / "alias");  // no cycle: walked again
  fs::create_symlink(outside / "shared.txt", env.vrm() / "file-link");
  fs::create_symlink(outside / "gone", env.vrm() / "dangling");
  ASSERT_EQ(mkfifo((env.vrm() / "fifo").c_str(), 0600), 0);

  auto r = export_backup(env.app_data(), std::nullopt);
  ASSERT_TRUE(r.has_value()) << r.error();
  std::vector<std::string> names = entry_names(r->get<std::string>());
  EXPECT_EQ(std::multiset<std::string>(names.begin(), names.end()),
            (std::multiset<std::string>{"mirelo.db", "vrm/", "vrm/sub/", "vrm/sub/m.vrm", "vrm/alias/",
                                        "vrm/alias/m.vrm", "vrm/file-link"}));
  auto reader = zip_reader_open(r->get<std::string>());
  ASSERT_TRUE(reader.has_value());
  EXPECT_EQ(zip_reader_read(*reader, "vrm/file-link", 100).value_or(""), "shared");
}

TEST(ExportBackup, FailureWhileAddingAFileLeavesNoFileOfTheAttempt) {
  if (!fs::exists("/proc/self/mem")) GTEST_SKIP() << "needs /proc";
  ExportEnv env;
  fs::create_directories(env.vrm());
  // Looks like a regular file, but reading it fails.
  fs::create_symlink("/proc/self/mem", env.vrm() / "bad");
  fs::create_directories(env.backups());
  const MetaRows live_before = meta_rows(env.db_path());

  auto r = export_backup(env.app_data(), std::nullopt);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("zip 流式写入 vrm/bad 失败: ")) << r.error();
  EXPECT_TRUE(names_in(env.backups()).empty());
  EXPECT_TRUE(leftovers_in(env.app_data()).empty());
  EXPECT_EQ(meta_rows(env.db_path()), live_before);
}

TEST(BuildBackupZip, ReplacesAnExistingTargetAndNeedsTheDatabase) {
  ExportEnv env;
  const fs::path target = env.app_data() / "home" / "same-second.zip";
  write_file(target, "an earlier archive");
  ASSERT_TRUE(build_backup_zip(env.app_data(), target).has_value());
  EXPECT_EQ(entry_names(target), std::vector<std::string>{"mirelo.db"});

  fs::remove(env.db_path());
  auto r = build_backup_zip(env.app_data(), target);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "数据库文件不存在: " + env.db_path().string());
  EXPECT_EQ(entry_names(target), std::vector<std::string>{"mirelo.db"});
}

TEST(ExportBackup, NoApplicationDataFolder) {
  auto r = export_backup(std::unexpected(std::string("no home")), std::nullopt);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "无法获取应用数据目录: no home");
}

}  // namespace
}  // namespace mirelo
