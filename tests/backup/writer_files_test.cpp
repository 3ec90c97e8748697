// The files every writer puts into the application-data folder: a writer killed
// just before its publishing rename leaves only names the next start's sweep
// removes, and an archive export into the user's folder only the file that its
// note in the data folder names; a subfolder linked out of the data folder is
// refused by every writer, deleter and the sweep, so nothing outside changes; a
// hard link is an ordinary file and no writer writes through an existing name.
#include <fmt/core.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/dispatch_fixture.h"
#include "backup/backup_fixtures.h"
#include "backup/export.h"
#include "backup/temp_files.h"
#include "base/encoding.h"
#include "base/files.h"
#include "commands/history/export.h"
#include "commands/map/package_export.h"
#include "commands/pet/vrm_import.h"
#include "commands/relgraph/file.h"
#include "commands/relgraph/images.h"
#include "db/meta.h"
#include "db/pool.h"
#include "diagnostic/export.h"
#include "imagegen/jobs.h"
#include "platform/secret_store.h"
#include "release_hygiene/hygiene.h"
#include "support/cloud_env.h"
#include "support/log_capture.h"
#include "support/migration_db.h"

namespace mirelo {
namespace {

namespace fs = std::filesystem;
using namespace test;

const std::string kLinkText = "Too many levels of symbolic links";
const std::string kPicture = "\x89PNG\r\n\x1a\n picture bytes";
const std::string kPictureName = "0b6a1c2e-5d4f-4a3b-9c8d-7e6f5a4b3c2d.png";
const std::string kChatPicture = "ai-1b6a1c2e-5d4f-4a3b-9c8d-7e6f5a4b3c2d.jpg";
const char* const kSubfolders[] = {"backups", "exports",     "rel_images", "vrm",
                                   "diagnostics", "chat_images", "moments"};

// An application-data folder where the platform's resolver finds it, with the
// current schema, a world, an OC with a chat picture, a model file to import, a
// home folder, a pinned clock and a picture service that answers at once.
// Every subfolder exists.
struct DataEnv {
  TempDir root;
  EnvOverride data_home{"XDG_DATA_HOME", (root / "xdg").string()};
  EnvOverride config_home{"XDG_CONFIG_HOME", (root / "config").string()};
  EnvOverride home{"HOME", (root / "home").string()};
  EnvOverride profile{"USERPROFILE", std::nullopt};
  ScopedTimeZone tz{"Asia/Shanghai"};
  ScopedClock clock{kPinnedNow};
  FakeHttpServer pictures;
  ScopedNetworkFlag network{true};
  const fs::path data = root / "xdg" / "com.mirelo.desktop";
  const fs::path db = data / "mirelo.db";
  const fs::path model = root / "My Model.vrm";

  DataEnv() {
    fs::create_directories(root / "home");
    for (const char* sub : kSubfolders) fs::create_directories(data / sub);
    write_file(root / "machine-id", "0123456789abcdef0123456789abcdef\n");
    set_machine_id_files_for_test(std::vector<fs::path>{root / "machine-id"});
    fs::copy_file(migrated_template(), db);
    exec(db, R"sql(
INSERT INTO worlds (world_id, name, created_at) VALUES ('w-1', '翡冷翠', '2024-01-01 00:00:00');
INSERT INTO oc_registry (oc_id, display_name, created_at, world_id) VALUES ('oc-1', '阿岚', '2024-01-01 00:00:00', 'w-1');
INSERT OR REPLACE INTO app_meta (key, value) VALUES ('active_oc_id', 'oc-1');
INSERT INTO oc_histories (user_id, title, body) VALUES ('oc-1', '往事', '很久以前');
INSERT INTO chat_history (user_id, role, content, image_path, image_status)
  VALUES ('oc-1', 'assistant', '看', 'chat_images/)sql" + kChatPicture + R"sql(', 'done');
)sql");
    pictures.set_reply("/v1/images/generations",
                       answer(200, R"({"data":[{"b64_json":")" + base64_encode("\xFF\xD8\xFF jpeg") + R"("}]})"));
    for (const auto& [key, value] : {std::pair<const char*, std::string>{"image_gen_provider", "openai"},
                                     {"image_api_key", "key-1"},
                                     {"image_api_base", pictures.base_url()}})
      EXPECT_TRUE(set_meta(db, key, value));
    close_idle_connections(db);
    write_file(model, "model bytes");
  }
  ~DataEnv() { set_machine_id_files_for_test(std::nullopt); }

  void pictures_for(const std::string& folder, const std::string& tag) const {
    ImageJobRun run;
    run.db = db;
    run.oc_id = "oc-1";
    run.jobs = {{7, "窗外的雨"}};
    run.folder = folder;
    run.tag = tag;
    run.request_timeout = std::chrono::seconds(20);
    run.write_status = [](Connection&, std::string_view, std::int64_t, std::optional<std::string_view>,
                          std::string_view) -> std::expected<void, std::string> { return {}; };
    run_image_jobs(run);
  }
  void import_model() const {
    Runtime runtime;
    HeadlessShell shell;
    AppContext ctx{shell, runtime};
    (void)import_vrm_model(ctx, db, model.string());
  }
};

// Every regular file below `dir` by its relative path, the main database's own
// files left out (connections come and go with them).
std::set<std::string> files_below(const fs::path& dir) {
  std::set<std::string> out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), dir).string();
    if (it->is_regular_file() && !rel.starts_with("mirelo.db")) out.insert(rel);
  }
  return out;
}

// Names, kinds and contents of everything below `dir`, links not followed.
std::map<std::string, std::string> tree(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), dir).string();
    out[rel] = it->is_symlink() ? "link" : it->is_directory() ? "folder" : read_file(it->path());
  }
  return out;
}

// Runs `work` in a child process that ends, as a kill would, the moment a
// writer reaches its publishing rename.  True when it got there.
bool killed_before_publish(const DataEnv& env, const std::function<void()>& work) {
  constexpr int kStopped = 42;
  close_idle_connections(env.db);  // no connection of ours may cross the fork
  const pid_t pid = ::fork();
  if (pid == 0) {
    set_publish_hook([](const fs::path&) { ::_exit(kStopped); });
    try {
      work();
    } catch (...) {
    }
    ::_exit(0);
  }
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == kStopped;
}

struct Writer {
  const char* what;
  std::function<void(const DataEnv&)> run;
};

std::vector<Writer> writers() {
  return {
      {"backup export into the data folder",
       [](const DataEnv& e) { (void)export_backup(AppDataDir(e.data), e.data.string()); }},
      {"relation-graph picture",
       [](const DataEnv& e) { (void)save_relgraph_image(AppDataDir(e.data), "avatar", base64_encode(kPicture)); }},
      {"relation-graph export",
       [](const DataEnv& e) { (void)export_relgraph(AppDataDir(e.data), e.db, "w-1", std::nullopt); }},
      {"map export", [](const DataEnv& e) { (void)write_map_package(e.db, "w-1", std::nullopt, e.data); }},
      {"pet model import", [](const DataEnv& e) { e.import_model(); }},
      {"diagnostic export", [](const DataEnv& e) { (void)export_diagnostic_in(e.data); }},
      {"release hygiene of the database",
       [](const DataEnv& e) {
         // Not yet done: the unshared database is rebuilt beside itself.
         exec(e.db, "DELETE FROM app_meta WHERE key = 'release_hygiene_v12'");
         (void)run_release_hygiene(e.db, HygieneFile::kUnsharedRedoable);
       }},
      {"chat picture", [](const DataEnv& e) { e.pictures_for("chat_images", "chat"); }},
  };
}

// Files of others in every folder that only look like ours.
void plant_look_alikes(const DataEnv& env) {
  const std::pair<const char*, const char*> files[] = {
      {"", ".rebuild-notes.db"},
      {"", "mirelo_backup_20260512_093005.tmp"},
      {"backups", "auto_mirelo_backup_20260512_093005.zip"},
      {"exports", "地图_翡冷翠_20260512_093005.dorarudar.tmp"},
      {"exports", ".0B6A1C2E-5D4F-4A3B-9C8D-7E6F5A4B3C2D.tmp"},
      {"rel_images", ".notes.tmp"},
      {"vrm", "model.vrm.part"},
      {"diagnostics", "diagnostic_20260512.zip.part"},
      {"chat_images", "ai-photo.jpg.tmp"},
  };
  for (const auto& [folder, name] : files) write_file(env.data / folder / name, "not ours");
}

// Each writer stopped three times before it publishes: what it leaves carries
// one of our names for that folder, and the next start's sweep removes exactly
// that.
TEST(KilledWriters, LeaveOnlyFilesTheNextStartRemoves) {
  const TempFileNames names("mirelo");
  for (const Writer& w : writers()) {
    SCOPED_TRACE(w.what);
    DataEnv env;
    plant_look_alikes(env);
    for (int trial = 0; trial < 3; ++trial) {
      SCOPED_TRACE(trial);
      const std::set<std::string> before = files_below(env.data);
      ASSERT_TRUE(killed_before_publish(env, [&] { w.run(env); }));
      std::vector<std::string> left;
      for (const std::string& f : files_below(env.data))
        if (!before.contains(f)) left.push_back(f);
      ASSERT_FALSE(left.empty());
      for (const std::string& f : left) {
        const fs::path rel(f);
        const std::string folder = rel.parent_path().string();
        bool known = false;
        for (int i = 0; i < static_cast<int>(kTempFolderCount); ++i)
          if (temp_folder_name(static_cast<TempFolder>(i)) == folder)
            known = names.in(static_cast<TempFolder>(i), rel.filename().string());
        EXPECT_TRUE(known) << f;
      }

      sweep_stale_temp_files(env.db);
      EXPECT_EQ(files_below(env.data), before);
    }
  }
}

// The archive exports into a folder the user chose, stopped before they publish:
// the next start removes the one temporary file each left there, by the note it
// left in the data folder, and nothing else of that folder, though a file of
// someone else's carries a name just like ours.
TEST(KilledExports, LeaveNothingInTheUsersFolderAfterTheNextStart) {
  struct Export {
    const char* what;
    std::function<void(const DataEnv&, const std::string&)> run;
  };
  const Export exports[] = {
      {"backup", [](const DataEnv& e, const std::string& out) { (void)export_backup(AppDataDir(e.data), out); }},
      {"map", [](const DataEnv& e, const std::string& out) { (void)write_map_package(e.db, "w-1", out, e.data); }},
      {"history",
       [](const DataEnv& e, const std::string& out) {
         (void)export_histories_markdown(AppDataDir(e.data), e.db, out);
       }},
  };
  for (const Export& x : exports) {
    SCOPED_TRACE(x.what);
    DataEnv env;
    const fs::path out = env.root / "home" / "out";
    fs::create_directories(out);
    for (const char* name : {"mirelo_backup_20260512_093005.1b6a1c2e-5d4f-4a3b-9c8d-7e6f5a4b3c2d.tmp",
                             "地图_翡冷翠_20260512_093005.1b6a1c2e-5d4f-4a3b-9c8d-7e6f5a4b3c2d.tmp",
                             "历史_阿岚_20260512_093005.1b6a1c2e-5d4f-4a3b-9c8d-7e6f5a4b3c2d.tmp", "notes.txt"})
      write_file(out / name, "theirs");
    const std::vector<std::string> names = names_in(out);
    const auto before = tree(out);
    const std::set<std::string> data_before = files_below(env.data);

    ASSERT_TRUE(killed_before_publish(env, [&] { x.run(env, out.string()); }));
    ASSERT_EQ(names_in(out).size(), names.size() + 1);  // its temporary file
    sweep_stale_temp_files(env.db);
    ASSERT_EQ(names_in(out), names);
    EXPECT_EQ(tree(out), before);
    EXPECT_EQ(files_below(env.data), data_before);
  }
}

// --- Linked subfolders ---------------------------------------------------------

struct Rig : DataEnv, Dispatching {
  Rig() : Dispatching(db) {}
  using Dispatching::error_text;
  using Dispatching::outcome;
};

std::string logged_line(const LogCapture& log, std::string_view start) {
  for (const auto& l : log.lines())
    if (l.text.starts_with(start)) return l.text;
  return "<no line starting " + std::string(start) + ">";
}

struct LinkCase {
  const char* folder;  // linked out of the data folder
  const char* what;
  std::function<std::string(Rig&)> run;            // what the user, or the log, is told
  std::function<std::string(const Rig&)> expected;
};

std::vector<LinkCase> link_cases() {
  auto text = [](std::string t) { return [t](const Rig&) { return t; }; };
  auto sweep_line = [](const char* folder) {
    return [folder](const Rig& r) { return fmt::format("[sweep] 跳过目录 {}: {}", (r.data / folder).string(), kLinkText); };
  };
  auto swept = [](Rig& r) {
    LogCapture log;
    sweep_stale_temp_files(r.db);
    std::string lines;
    for (const auto& l : log.lines()) lines += l.text;
    return lines;
  };
  return {
      {"rel_images", "save_relgraph_image",
       [](Rig& r) { return r.error_text("save_relgraph_image", {{"kind", "avatar"}, {"dataB64", base64_encode(kPicture)}}); },
       text("保存关系链图片失败: " + kLinkText)},
      {"rel_images", "delete_relgraph_image",
       [](Rig& r) { return r.error_text("delete_relgraph_image", {{"file", kPictureName}}); },
       text("删除关系链图片失败: " + kLinkText)},
      {"rel_images", "sweep", swept, sweep_line("rel_images")},
      {"vrm", "import_vrm_model",
       [](Rig& r) { return r.error_text("import_vrm_model", {{"sourcePath", r.model.string()}}); },
       text("复制文件失败: " + kLinkText)},
      {"vrm", "sweep", swept, sweep_line("vrm")},
      {"chat_images", "chat picture",
       [](Rig& r) {
         LogCapture log;
         r.pictures_for("chat_images", "chat");
         return logged_line(log, "[chat] 图片落盘失败");
       },
       text("[chat] 图片落盘失败: " + kLinkText)},
      {"chat_images", "delete_oc",
       [](Rig& r) {
         LogCapture log;
         EXPECT_EQ(r.outcome("delete_oc", {{"ocId", "oc-1"}}).substr(0, 2), "ok");
         return logged_line(log, "[delete_oc] ");
       },
       // The stored path is refused before any removal: its folder is a link.
       text("[delete_oc] 跳过图片路径 路径指向图片目录之外: chat_images/" + kChatPicture)},
      {"chat_images", "sweep", swept, sweep_line("chat_images")},
      {"moments", "moment picture",
       [](Rig& r) {
         LogCapture log;
         r.pictures_for("moments", "moments");
         return logged_line(log, "[moments] 图片落盘失败");
       },
       text("[moments] 图片落盘失败: " + kLinkText)},
      {"moments", "sweep", swept, sweep_line("moments")},
      {"diagnostics", "export_diagnostic", [](Rig& r) { return r.error_text("export_diagnostic"); },
       [](const Rig& r) {
         return fmt::format("创建 zip 文件 {} 失败: {}",
                            (r.data / "diagnostics" / fmt::format("diagnostic_{}.zip", kPinnedStamp)).string(),
                            kLinkText);
       }},
      {"diagnostics", "sweep", swept, sweep_line("diagnostics")},
      {"backups", "export_backup", [](Rig& r) { return r.error_text("export_backup"); },
       [](const Rig& r) { return fmt::format("创建备份目录 {} 失败: {}", (r.data / "backups").string(), kLinkText); }},
      {"backups", "import_backup",
       [](Rig& r) { return r.error_text("import_backup", {{"zipPath", (r.root / "home" / "b.zip").string()}}); },
       [](const Rig& r) { return fmt::format("创建备份目录 {} 失败: {}", (r.data / "backups").string(), kLinkText); }},
      {"backups", "auto_snapshot_check",
       [](Rig& r) {
         LogCapture log;
         EXPECT_EQ(r.outcome("auto_snapshot_check"), "ok false");
         return logged_line(log, "[backup] 准备备份目录失败");
       },
       [](const Rig& r) {
         return fmt::format("[backup] 准备备份目录失败: 创建备份目录 {} 失败: {}", (r.data / "backups").string(),
                            kLinkText);
       }},
      {"backups", "sweep", swept, sweep_line("backups")},
      {"exports", "export_relgraph", [](Rig& r) { return r.error_text("export_relgraph", {{"worldId", "w-1"}}); },
       text(kLinkText)},
      {"exports", "export_dorarudar", [](Rig& r) { return r.error_text("export_dorarudar", {{"worldId", "w-1"}}); },
       text("地图资产读写失败: " + kLinkText)},
      {"exports", "export_histories_markdown", [](Rig& r) { return r.error_text("export_histories_markdown"); },
       text(kLinkText)},
      {"exports", "sweep", swept, sweep_line("exports")},
  };
}

TEST(LinkedSubfolders, AreRefusedByEveryWriterDeleterAndTheSweep) {
  for (const LinkCase& c : link_cases()) {
    SCOPED_TRACE(fmt::format("{} linked out, {}", c.folder, c.what));
    Rig rig;
    ASSERT_TRUE(build_backup_zip(rig.data, rig.root / "home" / "b.zip"));
    // Outside: files with the names a deleter or the sweep would remove.
    const fs::path outside = rig.root / "outside";
    fs::create_directories(outside);
    write_file(outside / kPictureName, "theirs");
    write_file(outside / kChatPicture, "theirs");
    write_file(outside / ".0b6a1c2e-5d4f-4a3b-9c8d-7e6f5a4b3c2d.tmp", "theirs");
    write_file(outside / "model_20260512_093005_123_abcd.vrm.part", "theirs");
    write_file(outside / "diagnostic_20260512_093005.zip.part", "theirs");
    write_file(outside / "mirelo_backup_20260512_093005.0b6a1c2e-5d4f-4a3b-9c8d-7e6f5a4b3c2d.tmp", "theirs");
    fs::remove(rig.data / c.folder);
    fs::create_directory_symlink(outside, rig.data / c.folder);
    const auto before = tree(outside);

    EXPECT_EQ(c.run(rig), c.expected(rig));
    EXPECT_EQ(tree(outside), before);
  }
}

// --- Hard links ----------------------------------------------------------------

// A name that is a hard link of another file is replaced, never written
// through: the other name keeps its content.
TEST(HardLinkedNames, WritersReplaceTheNameAndLeaveTheOtherLinkAlone) {
  struct Case {
    const char* what;
    fs::path (*target)(const DataEnv&);
    std::function<bool(const DataEnv&, const fs::path&)> write;
  };
  const Case cases[] = {
      {"write_file_replacing", [](const DataEnv& e) { return e.data / "exports" / "graph.json"; },
       [](const DataEnv&, const fs::path& t) { return write_file_replacing(t, "new").has_value(); }},
      {"backup archive", [](const DataEnv& e) { return e.data / "backups" / "b.zip"; },
       [](const DataEnv& e, const fs::path& t) { return build_backup_zip(e.data, t).has_value(); }},
      {"diagnostic archive",
       [](const DataEnv& e) { return e.data / "diagnostics" / fmt::format("diagnostic_{}.zip", kPinnedStamp); },
       [](const DataEnv& e, const fs::path&) { return export_diagnostic_in(e.data).has_value(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DataEnv env;
    const fs::path other = env.root / "home" / "other";
    write_file(other, "theirs");
    const fs::path target = c.target(env);
    fs::create_hard_link(other, target);
    ASSERT_TRUE(c.write(env, target));
    EXPECT_EQ(read_file(other), "theirs");
    EXPECT_NE(read_file(target), "theirs");
    EXPECT_EQ(fs::hard_link_count(other), 1u);
  }
}

}  // namespace
}  // namespace mirelo
