/*
 * Checks the backup archive from the outside: its entries and their order, the removal of secrets,
 * where it may be written, and what is left behind on failure. Each test fills a data folder,
 * exports it and opens the result again: parse_archive lists the entries, the zip reader extracts
 * contents, and the unzip program gives an independent verdict. export_backup chooses the folder
 * and a name from the pinned clock, while build_backup_zip takes the exact target. Snapshots of
 * the live database's rows are taken before an export, to show that it changes none of them.
 */
#include "backup/export.h"

#include <dirent.h>
#include <fmt/core.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "backup/backup_fixtures.h"
#include "base/time.h"
#include "base/zip.h"
#include "support/log_capture.h"
#include "support/time_env.h"

namespace mirelo {
namespace {

namespace fs = std::filesystem;
using namespace test;
using namespace std::chrono_literals;

// The archive is named by local time; its entries carry the UTC time.
const TimePoint kNow = kPinnedNow;
// Has a resolution of one second, so under the pinned clock every export into one folder gets the
// same name.
const std::string kArchiveName = fmt::format("mirelo_backup_{}.zip", kPinnedStamp);

// Adds the path of the model folder. vrm() only names it; a test that needs the folder has to
// create it.
struct ExportEnv : PinnedAppEnv {
  fs::path vrm() const { return app_data() / "vrm"; }
};

// Takes the names from the central directory in their stored order; folders end in "/".
std::vector<std::string> entry_names(const fs::path& archive) {
  std::vector<std::string> names;
  for (const CentralEntry& e : parse_archive(read_file(archive)).entries) names.push_back(e.name);
  return names;
}

// The order the archive must have, found with the system's own directory reading:
// depth first, each folder's entries as readdir lists them.
void expected_walk(const fs::path& dir, const std::string& prefix, std::vector<std::string>& out) {
  // The result goes out through a parameter because ASSERT macros need a function returning void.
  // The listing is not sorted, so it matches the archive only while the folder stays unchanged
  // between the export and this walk.
  DIR* d = opendir(dir.c_str());
  ASSERT_NE(d, nullptr);
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    struct stat st{};
    // lstat does not follow links, so a link is neither a folder nor a regular file here and is
    // left out, as in the archive.
    if (lstat((dir / n).c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      // A folder is listed before its contents, and the recursive call carries its name on as the
      // prefix: "vrm/models/", then "vrm/models/b.vrm".
      out.push_back(prefix + n + "/");
      expected_walk(dir / n, prefix + n + "/", out);
    } else if (S_ISREG(st.st_mode)) {
      out.push_back(prefix + n);
    }
  }
  closedir(d);
}

// Returns an empty string on success and the error text otherwise, so that a failing comparison
// prints the reason. The last argument of the extraction caps the size at 1 GiB.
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

  // The database comes first, then the folder's own entry, then its tree. The comparison below is
  // of vectors, so order counts.
  std::vector<std::string> want{"mirelo.db", "vrm/"};
  expected_walk(env.vrm(), "vrm/", want);
  EXPECT_EQ(entry_names(archive), want);

  // One set of options for every entry: Deflate for files, mode 0644 (folders
  // too), no extra fields (so no ZIP64), and the UTC time of the export.
  std::time_t t0 = std::chrono::system_clock::to_time_t(kNow);
  std::tm utc{};
  gmtime_r(&t0, &utc);
  // DOS time packs hour, minute and half the seconds into 16 bits. For 01:30:05 that is 2048 + 960
  // + 2 = 3010; the odd second is lost.
  const std::uint32_t dos_time = (utc.tm_hour << 11) | (utc.tm_min << 5) | (utc.tm_sec / 2);
  // Years count from 1980 and months from 1, whereas tm counts from 1900 and 0. For 2026-05-12
  // this gives 46 * 512 + 5 * 32 + 12 = 23724.
  const std::uint32_t dos_date = ((utc.tm_year + 1900 - 1980) << 9) | ((utc.tm_mon + 1) << 5) | utc.tm_mday;
  for (const CentralEntry& e : parse_archive(read_file(archive)).entries) {
    const bool dir = e.name.ends_with('/');
    // The upper 16 bits hold the Unix mode: file type 040000 for a folder and 0100000 for a
    // regular file, plus the permissions.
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

// Compares the rows of the extracted copy with those of the live database less the secrets, then
// searches the raw bytes of the copy, because a deleted row can survive in a database file without
// any query showing it.
TEST(ExportBackup, DatabaseCopyLacksEverySecretAndKeepsEverythingElse) {
  ExportEnv env;
  const MetaRows secrets{{"api_key", "SECRET-api-4f1c"},           {"cloud_token", "SECRET-token-77ab"},
                         {"image_api_key", "SECRET-image-c03d"},   {"cloud_email", "secret-91e2@example.org"},
                         {"proxy_url", "https://secret-5b8f.example"}, {"image_api_base", "https://secret-e6a4.example"}};
  // Stored raw, so the exact text is known and can be searched for in the file later.
  for (const auto& [k, v] : secrets) env.db.put_raw_meta(k, *v);
  // These keys resemble the secret ones but must survive: removal goes by the exact key, with its
  // case and without a prefix.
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
  // The export adds this row to the copy only; the last check of the test shows that the live
  // database does not get it.
  want["release_hygiene_v12"] = "complete";
  MetaRows got = meta_rows(copy);
  EXPECT_EQ(got, want);

  auto conn = open_db_file(copy);
  ASSERT_TRUE(conn.has_value());
  auto stmt = conn->prepare("SELECT content FROM chat_history WHERE user_id = 'oc1'");
  ASSERT_TRUE(stmt.has_value());
  ASSERT_TRUE(stmt->step().value_or(false));
  EXPECT_EQ(stmt->column_text(0), "你好");

  // Pages on the free list can still hold deleted content, so a rebuilt file must have none.
  auto freelist = conn->prepare("PRAGMA freelist_count");
  ASSERT_TRUE(freelist.has_value());
  ASSERT_TRUE(freelist->step().value_or(false));
  EXPECT_EQ(freelist->column_int64(0), 0);

  // Deleted with secure deletion and rebuilt: no old bytes of a secret in the file.
  const std::string bytes = read_file(copy);
  // Searches the whole file, including unused space inside pages, which the free list does not
  // cover.
  for (const auto& [k, v] : secrets) EXPECT_EQ(bytes.find(*v), std::string::npos) << k;

  // The live database keeps its secrets.
  EXPECT_EQ(meta_rows(env.db_path()), live_before);
}

// Whether the model folder exists, and the exact entries the archive must then hold.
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

// An empty folder still gets its own entry, so its existence is recorded; an absent one leaves the
// database alone in the archive.
INSTANTIATE_TEST_SUITE_P(Table, ExportVrm,
                         ::testing::Values(VrmCase{"no vrm folder", false, {"mirelo.db"}},
                                           VrmCase{"an empty vrm folder", true, {"mirelo.db", "vrm/"}}));

// Absent, empty and blank targets all mean the default folder. U+3000, the ideographic space,
// counts as blank too.
TEST(ExportBackup, BlankTargetsWriteIntoTheBackupsFolder) {
  for (const std::optional<std::string>& target :
       {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("   "),
        std::optional<std::string>("\u3000\t")}) {
    // A fresh environment for each target: with the clock pinned, the archives would otherwise
    // share one name, and the listing could not tell a new one from an old one.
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
  // The target is given through this link, but the path returned must be that of the real folder.
  fs::create_directory_symlink(home / "exports", home / "exports-link");
  auto r = export_backup(env.app_data(), (home / "exports-link").string());
  ASSERT_TRUE(r.has_value()) << r.error();
  const fs::path archive = fs::canonical(home / "exports") / kArchiveName;
  EXPECT_EQ(r->get<std::string>(), archive.string());
  EXPECT_EQ(names_in(home / "exports"), std::vector<std::string>{kArchiveName});
  // With a folder chosen, the default one must not be created.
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
  // The leading spaces are not trimmed from a target that is not blank: they are part of the path,
  // and the error repeats them.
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
  // A refused target must not fall back to the default folder: nothing may appear in either place,
  // nor any temporary copy of the database.
  EXPECT_TRUE(names_in(elsewhere.path()).empty());
  EXPECT_EQ(names_in(home), std::vector<std::string>{"file.txt"});
  EXPECT_TRUE(leftovers_in(env.app_data()).empty());
  EXPECT_FALSE(fs::exists(env.backups()));
}

// Lines of one kind that an export logged, with the data folder's path cut off.
std::multiset<std::string> logged(const LogCapture& log, const std::string& kind, const fs::path& app_data) {
  // A multiset, because the order of a folder's listing is not fixed while a line logged twice
  // must still show. Lines about paths outside the data folder are left out.
  std::multiset<std::string> out;
  const std::string start = "[backup] " + kind + ": " + app_data.string() + "/";
  for (const auto& line : log.lines())
    if (line.text.starts_with(start)) out.insert(line.text.substr(start.size()));
  return out;
}

TEST(ExportBackup, OnlyRealFoldersAndRegularFilesGoInAndEachSkippedLinkIsLogged) {
  ExportEnv env;
  TempDir outside;
  write_file(outside / "shared.txt", "shared");
  fs::create_directories(outside / "folder");
  write_file(outside / "folder" / "secret.txt", "secret");
  fs::create_directories(env.vrm() / "sub");
  write_file(env.vrm() / "sub" / "m.vrm", "m");
  env.db.put_raw_meta("api_key", "SECRET-api-4f1c");
  // Following these would pull in outside files, copy the live database with its secrets, or never
  // end: "sub/up", "sub/self" and "loop" lead back into the tree. "dangling" has no target at all.
  const std::pair<const char*, fs::path> links[] = {
      {"file-link", outside / "shared.txt"},  {"folder-link", outside / "folder"},
      {"passwd", "/etc/passwd"},              {"share", "/usr/share"},
      {"live.db", env.db_path()},             {"sub/up", ".."},
      {"sub/self", "."},                      {"loop", env.vrm()},
      {"dangling", outside / "gone"},
  };
  for (const auto& [name, target] : links) fs::create_symlink(target, env.vrm() / name);
  // Opening a FIFO for reading blocks until there is a writer, so it has to be recognised by its
  // type without being opened.
  ASSERT_EQ(mkfifo((env.vrm() / "fifo").c_str(), 0600), 0);
  // A hard link is a regular file with an ordinary name; only its identity with the database file
  // gives it away.
  fs::create_hard_link(env.db_path(), env.vrm() / "hard.db");  // the live database under another name

  LogCapture log;
  auto r = export_backup(env.app_data(), std::nullopt);
  ASSERT_TRUE(r.has_value()) << r.error();
  std::vector<std::string> names = entry_names(r->get<std::string>());
  // Compared without regard to order, since the position of "sub" in the listing depends on the
  // file system.
  EXPECT_EQ(std::multiset<std::string>(names.begin(), names.end()),
            (std::multiset<std::string>{"mirelo.db", "vrm/", "vrm/sub/", "vrm/sub/m.vrm"}));

  std::multiset<std::string> want_links;
  for (const auto& [name, target] : links) want_links.insert(std::string("vrm/") + name);
  EXPECT_EQ(logged(log, "跳过符号链接", env.app_data()), want_links);
  EXPECT_EQ(logged(log, "跳过数据库文件或正在写入的备份", env.app_data()),
            std::multiset<std::string>{"vrm/hard.db"});

  // The secret reaches no entry of the archive.
  EXPECT_EQ(read_file(r->get<std::string>()).find("SECRET-api-4f1c"), std::string::npos);
}

TEST(ExportBackup, AVrmFolderThatIsALinkIsSkipped) {
  ExportEnv env;
  TempDir outside;
  write_file(outside / "x.vrm", "x");
  fs::create_directory_symlink(outside.path(), env.vrm());
  LogCapture log;
  auto r = export_backup(env.app_data(), std::nullopt);
  ASSERT_TRUE(r.has_value()) << r.error();
  // Not even a "vrm/" entry is written for a linked folder.
  EXPECT_EQ(entry_names(r->get<std::string>()), std::vector<std::string>{"mirelo.db"});
  // Checked by the full line, because logged() expects a "/" after the data folder and would cut
  // this path to "vrm".
  EXPECT_TRUE(log.contains("[backup] 跳过符号链接: " + env.vrm().string()));
}

TEST(ExportBackup, IntoTheVrmFolderTheArchiveAndOurTemporaryFilesStayOut) {
  ExportEnv env;
  fs::create_directories(env.vrm());
  write_file(env.vrm() / "model.vrm", std::string(100000, 'm'));
  // An unfinished archive of an earlier, killed export into the same folder, and
  // names that only look like ours.
  const std::string stale = "mirelo_backup_20260101_000000.0b6a1c2e-5d4f-4a3b-9c8d-7e6f5a4b3c2d.tmp";
  write_file(env.vrm() / stale, "stale");
  // Has the prefix and extension of a temporary archive but not the time stamp and identifier
  // between them, so it counts as the user's file and goes in. The next name is a similar case for
  // database copies.
  write_file(env.vrm() / "mirelo_backup_notes.tmp", "user file");
  write_file(env.vrm() / ".mirelo_snap_mine.db", "user file");

  LogCapture log;
  auto r = export_backup(env.app_data(), env.vrm().string());
  ASSERT_TRUE(r.has_value()) << r.error();
  const fs::path archive = r->get<std::string>();
  EXPECT_EQ(archive, fs::canonical(env.vrm()) / kArchiveName);
  std::vector<std::string> names = entry_names(archive);
  EXPECT_EQ(std::multiset<std::string>(names.begin(), names.end()),
            (std::multiset<std::string>{"mirelo.db", "vrm/", "vrm/model.vrm", "vrm/mirelo_backup_notes.tmp",
                                        "vrm/.mirelo_snap_mine.db"}));
  // The archive being written carries one of our temporary names too.
  std::multiset<std::string> skipped = logged(log, "跳过临时文件", env.app_data());
  // The two are the stale file and the archive being written, which lies in the folder it is
  // reading. The identifier of the second is not known, so only its start and end are checked
  // below.
  ASSERT_EQ(skipped.size(), 2u);
  EXPECT_EQ(skipped.count("vrm/" + stale), 1u);
  EXPECT_TRUE(std::any_of(skipped.begin(), skipped.end(), [](const std::string& n) {
    return n.starts_with(fmt::format("vrm/mirelo_backup_{}.", kPinnedStamp)) && n.ends_with(".tmp");
  }));
  // 100000 equal bytes deflate to very little, so the limit holds only if the model was really
  // compressed.
  EXPECT_LT(fs::file_size(archive), 10000u);

  // Under any other name it is known by what it is.
  ASSERT_TRUE(build_backup_zip(env.app_data(), env.vrm() / "copy.zip").has_value());
  // With a target called copy.zip the unfinished archive has no recognisable name and must be kept
  // out by its identity, or it would be reading itself while it grows.
  names = entry_names(env.vrm() / "copy.zip");
  EXPECT_TRUE(
      std::none_of(names.begin(), names.end(), [](const std::string& n) { return n.starts_with("vrm/copy."); }));
  // The capture covers both exports. The first skipped its archive by name under the other kind of
  // line, so the single line here belongs to the second.
  EXPECT_EQ(logged(log, "跳过数据库文件或正在写入的备份", env.app_data()).size(), 1u);
}

// A model being imported is not archived; a model that is a hard link (as a
// snapshot program leaves every file) is an ordinary file and is.
TEST(ExportBackup, AModelBeingCopiedStaysOutAndAHardLinkedModelGoesIn) {
  ExportEnv env;
  TempDir outside;
  fs::create_directories(env.vrm());
  write_file(outside / "shared.vrm", "shared model");
  // Gives the model a link count of two, which alone must not be a reason to skip it; only a link
  // to the database itself is.
  fs::create_hard_link(outside / "shared.vrm", env.vrm() / "shared.vrm");
  const std::string part = fmt::format("MyModel_{}_123_abcd.vrm.part", kPinnedStamp);
  write_file(env.vrm() / part, "half a model");

  LogCapture log;
  auto r = export_backup(env.app_data(), std::nullopt);
  ASSERT_TRUE(r.has_value()) << r.error();
  const fs::path archive = r->get<std::string>();
  EXPECT_EQ(entry_names(archive), (std::vector<std::string>{"mirelo.db", "vrm/", "vrm/shared.vrm"}));
  auto reader = zip_reader_open(archive);
  ASSERT_TRUE(reader) << reader.error();
  EXPECT_EQ(zip_reader_read(*reader, "vrm/shared.vrm", 100).value(), "shared model");
  EXPECT_EQ(logged(log, "跳过临时文件", env.app_data()), std::multiset<std::string>{"vrm/" + part});
}

TEST(ExportBackup, FailureWhileAddingAFileLeavesNoFileOfTheAttempt) {
  ExportEnv env;
  fs::create_directories(env.vrm());
  // A sparse file too big for an archive without ZIP64 fields.
  write_file(env.vrm() / "big", "");
  fs::resize_file(env.vrm() / "big", std::uint64_t{1} << 32);
  // Created in advance so that the check for emptiness below has a folder to list.
  fs::create_directories(env.backups());
  const MetaRows live_before = meta_rows(env.db_path());

  auto r = export_backup(env.app_data(), std::nullopt);
  ASSERT_FALSE(r.has_value());
  // Only the start is compared: it names the entry, and the cause follows it.
  EXPECT_TRUE(r.error().starts_with("zip 写入条目 vrm/big 失败: ")) << r.error();
  EXPECT_TRUE(names_in(env.backups()).empty());
  EXPECT_TRUE(leftovers_in(env.app_data()).empty());
  EXPECT_EQ(meta_rows(env.db_path()), live_before);
}

TEST(BuildBackupZip, ReplacesAnExistingTargetAndNeedsTheDatabase) {
  ExportEnv env;
  const fs::path target = env.app_data() / "home" / "same-second.zip";
  // Stands for an earlier archive whose name falls in the same second; the build has to replace it
  // whole.
  write_file(target, "an earlier archive");
  ASSERT_TRUE(build_backup_zip(env.app_data(), target).has_value());
  EXPECT_EQ(entry_names(target), std::vector<std::string>{"mirelo.db"});

  fs::remove(env.db_path());
  auto r = build_backup_zip(env.app_data(), target);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "数据库文件不存在: " + env.db_path().string());
  // The failed build must leave the archive of the successful one in place and readable.
  EXPECT_EQ(entry_names(target), std::vector<std::string>{"mirelo.db"});
}

// The cause from the folder lookup is passed on behind a fixed text, before any target is
// considered.
TEST(ExportBackup, NoApplicationDataFolder) {
  auto r = export_backup(std::unexpected(std::string("no home")), std::nullopt);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "无法获取应用数据目录: no home");
}

}  // namespace
}  // namespace mirelo
