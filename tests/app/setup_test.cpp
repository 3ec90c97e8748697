/*
 * Runs setup_app on real data folders under a temporary root and checks what it leaves in the
 * database, the log, the registered states and the headless shell. Most tests build one Start
 * after another on the same folder: the first creates the database, the test then plants rows,
 * files or triggers, and the next Start shows how setup deals with them. Tests that must prepare
 * the shell or expect an abandoned start call setup_app directly. The network switch is shared by
 * the whole process, so the fixture turns it off after each test.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/dispatcher.h"
#include "app/network.h"
#include "app/setup.h"
#include "base/json_write.h"
#include "db/meta.h"
#include "platform/headless_shell.h"
#include "support/log_capture.h"
#include "support/migration_db.h"
#include "support/temp_dir.h"

namespace mirelo::test {
namespace {

#include "db/chat_texts.inc"
#include "commands/moments/moments_texts.inc"

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// One start of the program on a data folder: its own shell, runtime and context.
struct Start {
  // The shell and the runtime come before the context, which is built from both, and so they are
  // also destroyed after it.
  HeadlessShell shell;
  Runtime runtime;
  AppContext ctx{shell, runtime};
  // Declared last because members are initialised in declaration order: setup_app, called from the
  // constructor's initialiser, needs the finished context.
  std::expected<void, SetupFailure> result;

  Start() : result(setup_app(ctx)) {}
  // The body runs before any member is destroyed, so the runtime is shut down while the context
  // and the shell still exist.
  ~Start() { runtime.shutdown(); }

  std::string app_state() { return call("get_app_state"); }

  // A synchronous command's reply as "ok <json>" / "err <json>".
  std::string call(const std::string& name, Json args = Json::object()) {
    std::string out;
    // The callback writes to a local by reference, so only commands that reply before
    // invoke_handler returns may be called this way.
    invoke_handler(ctx, InvokeRequest{name, std::move(args), "main"}, [&out](InvokeReply r) {
      out = r ? "ok " + write_json(*r) : "err " + write_json(r.error());
    });
    return out;
  }
};

class SetupTest : public ::testing::Test {
 protected:
  // setup_app turns this process-wide switch on in normal mode. Without the reset the next test
  // would start with the network already enabled.
  ~SetupTest() override { network_enabled.store(false); }

  std::filesystem::path data_dir() const { return root_ / "data" / "com.mirelo.desktop"; }
  std::filesystem::path db() const { return data_dir() / "mirelo.db"; }

  // Picks the captured lines of one kind, errors or ordinary output, in the order they were
  // logged.
  std::vector<std::string> lines(bool errors) const {
    std::vector<std::string> out;
    for (const auto& l : logs_.lines())
      if (l.is_error == errors) out.push_back(l.text);
    return out;
  }

  // A database at `version` whose next migration step fails.
  void prepare_failing_db(int32_t version) {
    std::filesystem::create_directories(data_dir());
    make_db_at(db(), version);
    // The trigger lets the present version be written again but aborts on any other. With version
    // 19, a step that inserts 20 fails with the trigger's message, which the tests then look for
    // in the log and in the failure record.
    exec(db(), fmt::format("CREATE TRIGGER fail_next_step BEFORE INSERT ON app_meta "
                           "WHEN NEW.key = 'schema_version' AND NEW.value <> '{}' "
                           "BEGIN SELECT RAISE(ABORT, 'forced migration failure'); END;",
                           version));
  }

  // The root is declared before the two overrides because their values are paths inside it.
  TempDir root_;
  EnvOverride data_home_{"XDG_DATA_HOME", (root_ / "data").string()};
  EnvOverride config_home_{"XDG_CONFIG_HOME", (root_ / "config").string()};
  LogCapture logs_;
};

TEST_F(SetupTest, FreshStartRunsInNormalMode) {
  Start start;
  ASSERT_TRUE(start.result.has_value()) << start.result.error().error;
  // Only a start with a good schema turns the network on; the failed migration test below expects
  // it off.
  EXPECT_TRUE(network_enabled.load());
  EXPECT_EQ(start.app_state(),
            R"(ok {"version":"0.2.2","ready":true,"release_ready":true,"release_error":null})");

  auto info = lines(false);
  // The line is searched for by its prefix because other lines may come before it.
  auto migrate_line = std::find_if(info.begin(), info.end(),
                                   [](const std::string& l) { return l.starts_with("[migrate] schema"); });
  ASSERT_NE(migrate_line, info.end());
  EXPECT_THAT(*migrate_line, StartsWith("[migrate] schema 1 → 33, 应用 31 个迁移（备份: Some(\"" +
                                        (data_dir() / "mirelo.backup_").string()));
  // Only the start and the end of the line are compared, since the rest of the backup's file name
  // differs from run to run.
  EXPECT_THAT(*migrate_line, ::testing::EndsWith(".db\")）"));
  // A fresh database has no registered OC yet: the orphan sweep must leave the
  // built-in quips of the default OC alone.
  EXPECT_THAT(info, Contains("[sweep] oc_registry 为空，跳过孤儿行清扫"));
  EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM quip_pool WHERE user_id = 'default'"), 150);
  EXPECT_THAT(lines(true), IsEmpty());

  // An optional equals an empty string only if it holds a value, so this also requires that the
  // key was written.
  EXPECT_EQ(meta(db(), "migration_failed"), "");
  EXPECT_EQ(meta(db(), "win_mode"), "phone");
  auto state = start.ctx.states.db();
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->path, db());
  EXPECT_NE(start.ctx.states.watcher(), nullptr);
  EXPECT_NE(start.ctx.states.peek(), nullptr);
  EXPECT_NE(start.ctx.states.attachment(), nullptr);
  EXPECT_TRUE(start.shell.has_tray());
  EXPECT_FALSE(start.ctx.developer_mode.load());
  EXPECT_THAT(start.shell.ops(), Contains("set_maximizable main false"));
  // No phone size is stored in a new database, so the window must not be resized.
  EXPECT_THAT(start.shell.ops(), Not(Contains(StartsWith("set_size"))));
}

TEST_F(SetupTest, LaterStartPrintsNoMigrationLineAndClearsTheFailureRecord) {
  {
    // The inner scope ends the first run, with its runtime shut down, before the database is
    // changed and started again.
    Start first;
    ASSERT_TRUE(first.result.has_value());
  }
  // Both values are planted so that the checks at the end show the start replacing them, not just
  // leaving them as the first run wrote them.
  ASSERT_TRUE(set_meta(db(), "migration_failed", "v33 err: old"));
  ASSERT_TRUE(set_meta(db(), "win_mode", "desktop"));
  // The first start left the switch on, so it is cleared to show that the second start sets it
  // itself.
  network_enabled.store(false);
  // A separate capture is needed because the fixture's own one also holds the migration line of
  // the first start.
  LogCapture logs;
  Start second;
  ASSERT_TRUE(second.result.has_value());
  EXPECT_TRUE(network_enabled.load());
  for (const auto& l : logs.lines()) EXPECT_THAT(l.text, Not(StartsWith("[migrate] schema")));
  EXPECT_EQ(meta(db(), "migration_failed"), "");
  EXPECT_EQ(meta(db(), "win_mode"), "phone");
}

TEST_F(SetupTest, FailedMigrationEntersThePartialSafeMode) {
  prepare_failing_db(19);
  // An orphan row: the sweeps must not run in safe mode.
  exec(db(), "INSERT INTO oc_registry (oc_id, display_name) VALUES ('a', 'A')");
  // The user 'gone' is not in the registry. The registered 'a' matters too: with an empty registry
  // the sweep is skipped even in normal mode, and the test would prove nothing.
  exec(db(), "INSERT INTO chat_history (user_id, role, content) VALUES ('gone', 'user', 'hi')");

  Start start;
  // A failed migration is not a failed setup: the call succeeds, and the failure shows in the
  // state, the log and the database.
  ASSERT_TRUE(start.result.has_value()) << start.result.error().error;
  EXPECT_FALSE(network_enabled.load());
  EXPECT_EQ(
      start.app_state(),
      R"(ok {"version":"0.2.2","ready":true,"release_ready":false,"release_error":"发布卫生校验未完成，当前处于安全模式，网络功能已停用"})");
  // The record names version 33, the one aimed at, although the database was at 19.
  EXPECT_EQ(meta(db(), "migration_failed"), "v33 err: forced migration failure");
  auto errors = lines(true);
  EXPECT_THAT(errors,
              Contains("[migrate] 迁移失败: forced migration failure（数据库已备份，请反馈给开发者）"));
  EXPECT_THAT(
      errors,
      Contains("[migrate] 进入部分安全模式：跳过窗口监控/小诀刷新/自动备份快照/启动清扫/桌宠恢复等后台任务，"
               "仅保留命令注册与数据库连接——请通过手动导出备份功能保存数据并反馈给开发者"));
  for (const auto& l : logs_.lines()) EXPECT_THAT(l.text, Not(StartsWith("[sweep]")));
  EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM chat_history WHERE user_id = 'gone'"), 1);

  // Commands are still registered and answered; windows and tray work.
  EXPECT_NE(start.ctx.states.db(), nullptr);
  EXPECT_NE(start.ctx.states.watcher(), nullptr);
  EXPECT_NE(start.ctx.states.peek(), nullptr);
  EXPECT_NE(start.ctx.states.attachment(), nullptr);
  EXPECT_TRUE(start.shell.has_tray());
  EXPECT_TRUE(start.shell.has_window("main"));
  EXPECT_EQ(meta(db(), "win_mode"), "phone");
}

TEST_F(SetupTest, StagedImportIsPutInPlaceBeforeTheSchema) {
  { Start first; ASSERT_TRUE(first.result.has_value()); }
  // The staged copy: the current database with a marker the live one lacks.
  std::filesystem::copy_file(db(), db().string() + ".import-pending");
  // The marker goes into the staged copy only, so finding it in the live database afterwards
  // proves that the files were exchanged.
  exec(db().string() + ".import-pending", "INSERT INTO app_meta (key, value) VALUES ('restored_marker', 'yes')");
  Start second;
  ASSERT_TRUE(second.result.has_value());
  EXPECT_EQ(meta(db(), "restored_marker"), "yes");
  // The staged file must be gone, or the next start would import it again over newer data.
  EXPECT_FALSE(std::filesystem::exists(db().string() + ".import-pending"));
}

TEST_F(SetupTest, AStartRemovesTheTemporaryFilesOfKilledWorkAndNothingElse) {
  { Start first; ASSERT_TRUE(first.result.has_value()); }
  const std::string uuid = "0b6a1c2e-5d4f-4a3b-9c8d-7e6f5a4b3c2d";
  const std::filesystem::path backups = data_dir() / "backups";
  std::filesystem::create_directories(backups);
  // Names that carry both a timestamp and a UUID, including the write-ahead log beside a snapshot,
  // count as leftovers.
  const std::filesystem::path stale[] = {
      data_dir() / (".mirelo_snap_20260512_093005_" + uuid + ".db"),
      data_dir() / (".mirelo_snap_20260512_093005_" + uuid + ".db-wal"),
      backups / ("mirelo_backup_20260512_093005." + uuid + ".tmp"),
  };
  // These share the prefix and the extension but have no timestamp or UUID, so a sweep that
  // matched on those parts alone would wrongly delete them.
  const std::filesystem::path foreign[] = {data_dir() / ".mirelo_snap_notes.db", backups / "mirelo_backup_notes.tmp"};
  for (const auto& p : stale) std::ofstream(p) << "x";
  for (const auto& p : foreign) std::ofstream(p) << "x";

  Start second;
  ASSERT_TRUE(second.result.has_value());
  for (const auto& p : stale) {
    EXPECT_FALSE(std::filesystem::exists(p)) << p;
    EXPECT_THAT(lines(false), Contains("[sweep] 删除遗留临时文件 " + p.string()));
  }
  for (const auto& p : foreign) EXPECT_TRUE(std::filesystem::exists(p)) << p;
}

TEST_F(SetupTest, NormalModeStartsTheAutomaticSnapshotCheck) {
  Start start;
  ASSERT_TRUE(start.result.has_value());
  // The check runs in the background after setup_app has returned, so the test polls for its
  // timestamp for up to 60 s.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!meta(db(), "last_auto_snapshot_at") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(meta(db(), "last_auto_snapshot_at").has_value());
}

TEST_F(SetupTest, PersonaCommandsWorkOnTheStartedDatabase) {
  Start start;
  ASSERT_TRUE(start.result.has_value());
  std::string created = start.call("create_oc", Json{{"ocName", "阿岚"},
                                                     {"corePersonality", "温柔"},
                                                     {"backgroundStory", ""},
                                                     {"speakingStyle", ""}});
  ASSERT_THAT(created, StartsWith("ok \""));
  // Cuts the id out of the reply: four characters for ok, the space and the opening quote, and one
  // for the closing quote. A reply of 8 characters such as ok "abc" gives substr(4, 3), which is
  // abc.
  std::string id = created.substr(4, created.size() - 5);
  EXPECT_THAT(start.call("list_ocs"), HasSubstr(id));
  EXPECT_EQ(start.call("save_oc_draft", Json{{"json", "{}"}}), "ok null");
  // The draft comes back as a JSON string holding the saved text, not as a parsed object.
  EXPECT_EQ(start.call("load_oc_draft"), R"(ok "{}")");
  EXPECT_EQ(start.call("focus_main_chat", Json{{"ocId", id}}), "ok null");
  // Focusing a chat has two effects, one event to the windows and the change of the active OC in
  // the database; both are checked.
  EXPECT_EQ(start.shell.events().events_named("focus-chat-request").size(), 1u);
  EXPECT_EQ(get_active_oc_id(db()), id);
}

TEST_F(SetupTest, SweepRunsInNormalModeWithItsLine) {
  {
    Start first;
    ASSERT_TRUE(first.result.has_value());
  }
  // The registry needs at least one entry, because the sweep is skipped when it is empty.
  exec(db(), "INSERT INTO oc_registry (oc_id, display_name) VALUES ('default', 'D')");
  exec(db(), "INSERT INTO chat_history (user_id, role, content) VALUES ('gone', 'user', 'hi')");
  exec(db(), "INSERT INTO chat_history (user_id, role, content) VALUES ('default', 'user', 'hi')");
  LogCapture logs;
  Start second;
  ASSERT_TRUE(second.result.has_value());
  EXPECT_TRUE(logs.contains("[sweep] 清扫 1 条孤儿业务数据行（user_id 不在 oc_registry）"));
  // Of the two messages only the one of the registered 'default' is left.
  EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM chat_history"), 1);
}

// A kill leaves its claim however young it is; the start hands it back before
// the first command, attempts kept.  (With AI off the recovery leaves it
// pending, so what the start did shows.)
TEST_F(SetupTest, ClaimsLeftByTheLastRunArePendingAgainBeforeTheFirstCommand) {
  {
    Start first;
    ASSERT_TRUE(first.result.has_value());
  }
  exec(db(), "INSERT OR REPLACE INTO app_meta (key, value) VALUES ('ai_enabled', 'false')");
  exec(db(), "INSERT INTO oc_registry (oc_id, display_name) VALUES ('default', 'D')");
  exec(db(), "INSERT INTO message_queue (user_id, scheduled_at, status, attempts, settling_at) VALUES "
             "('default', datetime('now', '-1 minute'), 'settling', 2, datetime('now', '-1 minute'))");
  Start second;
  ASSERT_TRUE(second.result.has_value());
  // The columns are joined into one text to compare them at once. COALESCE is needed because
  // joining with NULL would make the whole text NULL.
  EXPECT_EQ(query_text(db(), "SELECT status || ' ' || attempts || ' ' || COALESCE(settling_at, 'null') "
                             "FROM message_queue"),
            "pending 2 null");
}

TEST_F(SetupTest, StalePendingPicturesFailPerOcBeforeTheOrphanSweep) {
  {
    Start first;
    ASSERT_TRUE(first.result.has_value());
  }
  // The timestamp is an SQL expression and goes in without quotes, so SQLite works out the age
  // when the row is inserted.
  auto picture = [&](const char* oc, const char* ts) {
    exec(db(), fmt::format("INSERT INTO chat_history (user_id, role, content, msg_type, image_status, timestamp) "
                           "VALUES ('{}', 'assistant', 'p', 'image', 'pending', {})",
                           oc, ts));
  };
  // An empty registry: the active OC is swept.
  exec(db(), "INSERT OR REPLACE INTO app_meta (key, value) VALUES ('active_oc_id', 'solo')");
  // An hour is old enough to be stale, and 'solo' is found through the active OC setting alone.
  picture("solo", "datetime('now', '-1 hour')");
  {
    LogCapture logs;
    Start second;
    ASSERT_TRUE(second.result.has_value());
    EXPECT_TRUE(logs.contains("[sweep] " + fmt::format(kChatSweepCountLine, 1, "solo")));
  }
  // 'b' is inserted first but 'a' was created earlier, so the expected order of the lines below
  // cannot come from the order of insertion.
  exec(db(), "INSERT INTO oc_registry (oc_id, display_name, created_at) VALUES ('b', 'B', '2026-01-02 00:00:00'), "
             "('a', 'A', '2026-01-01 00:00:00')");
  picture("a", "datetime('now', '-1 hour')");
  // This picture has just been asked for and must stay pending; it is the one row counted at the
  // end.
  picture("a", "datetime('now')");
  picture("b", "datetime('now', '-10 minutes')");
  LogCapture logs;
  Start third;
  ASSERT_TRUE(third.result.has_value());
  std::vector<std::string> sweep_lines;
  for (const auto& l : logs.lines())
    if (l.text.starts_with("[sweep]")) sweep_lines.push_back(l.text);
  // Stops the test before the indexing below if lines are missing. More than three are allowed, as
  // other sweeps may log too.
  ASSERT_GE(sweep_lines.size(), 3u);
  EXPECT_EQ(sweep_lines[0], "[sweep] " + fmt::format(kChatSweepCountLine, 1, "a"));
  EXPECT_EQ(sweep_lines[1], "[sweep] " + fmt::format(kChatSweepCountLine, 1, "b"));
  EXPECT_THAT(sweep_lines[2], HasSubstr("oc_registry"));  // the orphan sweep comes after
  EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM chat_history WHERE image_status = 'pending'"), 1);
}

TEST_F(SetupTest, StalePendingMomentPicturesFailPerOcBeforeTheChatPictures) {
  {
    Start first;
    ASSERT_TRUE(first.result.has_value());
  }
  exec(db(), "INSERT INTO oc_registry (oc_id, display_name, created_at) VALUES ('a', 'A', '2026-01-01 00:00:00'), "
             "('b', 'B', '2026-01-02 00:00:00')");
  auto moment = [&](int id, const char* oc, const char* status, const char* posted_at) {
    exec(db(), fmt::format("INSERT INTO moments (id, user_id, author_type, author_name, text_content, image_status, "
                           "posted_at) VALUES ({}, '{}', 'oc', 'A', 'm', '{}', {})",
                           id, oc, status, posted_at));
  };
  // The rows at 6 and 4 minutes enclose the age limit: the first must fail and the second must
  // stay pending.
  moment(1, "a", "pending", "datetime('now', '-6 minutes')");
  moment(2, "a", "pending", "datetime('now', '-4 minutes')");
  // The next two are old but not pending, so their status must not change.
  moment(3, "a", "done", "datetime('now', '-1 hour')");
  moment(4, "a", "none", "datetime('now', '-1 hour')");
  moment(5, "b", "pending", "datetime('now', '-1 day')");
  exec(db(), "INSERT INTO chat_history (user_id, role, content, msg_type, image_status, timestamp) "
             "VALUES ('a', 'assistant', 'p', 'image', 'pending', datetime('now', '-1 hour'))");
  {
    LogCapture logs;
    Start second;
    ASSERT_TRUE(second.result.has_value());
    std::vector<std::string> sweep_lines;
    for (const auto& l : logs.lines())
      if (l.text.starts_with("[sweep]") && !l.text.contains("oc_registry")) sweep_lines.push_back(l.text);
    // The sweeps go OC by OC, moments before chat pictures. 'b' has no chat picture, and a sweep
    // that changes nothing logs no line.
    EXPECT_EQ(sweep_lines, (std::vector<std::string>{"[sweep] " + fmt::format(kMomentSweepCountLine, 1, "a"),
                                                     "[sweep] " + fmt::format(kChatSweepCountLine, 1, "a"),
                                                     "[sweep] " + fmt::format(kMomentSweepCountLine, 1, "b")}));
  }
  EXPECT_EQ(query_column(db(), "SELECT image_status FROM moments ORDER BY id"),
            (std::vector<std::string>{"failed", "pending", "done", "none", "failed"}));

  // A failed sweep is told and the start goes on.
  exec(db(), "UPDATE moments SET image_status = 'pending'");
  // Created after the update above, which it would otherwise abort. From here on each change to a
  // moment fails with the text 'locked'.
  exec(db(), "CREATE TRIGGER moments_locked BEFORE UPDATE ON moments BEGIN SELECT RAISE(ABORT, 'locked'); END");
  LogCapture logs;
  Start third;
  ASSERT_TRUE(third.result.has_value());
  EXPECT_TRUE(logs.contains("[sweep] " + fmt::format(kMomentSweepErrorLine, "a", "locked")));
  EXPECT_TRUE(logs.contains("[sweep] " + fmt::format(kMomentSweepErrorLine, "b", "locked")));
  // The aborted updates changed nothing, so all five moments are still pending, and the failure
  // for 'a' did not keep 'b' from being tried.
  EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM moments WHERE image_status = 'pending'"), 5);
}

TEST_F(SetupTest, PhoneSizeAndDeveloperFlagFollowTheStoredSettings) {
  {
    Start first;
    ASSERT_TRUE(first.result.has_value());
  }
  struct Case {
    // An empty optional means that the key is absent from the database, which is a different case
    // from a stored empty string.
    std::optional<std::string> phone_size;
    std::optional<std::string> dev_unlocked;
    std::optional<std::string> resize;  // the set_size op, if any
    bool developer;
  };
  // A size of 480x800 or an unreadable one causes no resize. 300x2000 is brought into range on
  // both sides, the width up to 440 and the height down to 1000. Developer mode needs exactly "1":
  // "true", "01" and " 1" leave it off.
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, false},
      {"480x800", "1", std::nullopt, true},
      {"500x900", "true", "set_size main 500x900", false},
      {"300x2000", "01", "set_size main 440x1000", false},
      {"garbage", " 1", std::nullopt, false},
      {"600x720", "", "set_size main 600x720", false},
  };
  for (const Case& c : cases) {
    // The cases share one database, so the values of the previous case must be removed first.
    exec(db(), "DELETE FROM app_meta WHERE key IN ('win_phone_size', 'dev_unlocked')");
    if (c.phone_size) {
      ASSERT_TRUE(set_meta(db(), "win_phone_size", *c.phone_size));
    }
    if (c.dev_unlocked) {
      ASSERT_TRUE(set_meta(db(), "dev_unlocked", *c.dev_unlocked));
    }
    Start start;
    ASSERT_TRUE(start.result.has_value());
    std::vector<std::string> resizes;
    // Other window operations are logged as well, so only the resizes are compared; an empty list
    // means that none was made.
    for (const auto& op : start.shell.ops())
      if (op.starts_with("set_size")) resizes.push_back(op);
    EXPECT_EQ(resizes, c.resize ? std::vector<std::string>{*c.resize} : std::vector<std::string>{})
        << c.phone_size.value_or("<unset>");
    EXPECT_THAT(start.shell.ops(), Contains("set_maximizable main false"));
    EXPECT_EQ(start.ctx.developer_mode.load(), c.developer) << c.dev_unlocked.value_or("<unset>");
  }
}

TEST_F(SetupTest, TrayFailureFailsTheStartAfterTheStates) {
  HeadlessShell shell;
  // The failure must be set before setup_app runs, which is why this test does not use Start.
  shell.fail_operation("create_tray");
  Runtime runtime;
  AppContext ctx(shell, runtime);
  auto r = setup_app(ctx);
  ASSERT_FALSE(r.has_value());
  // This failure is reported but not marked as abandoned: the states were already registered when
  // the tray could not be created.
  EXPECT_FALSE(r.error().abandoned);
  EXPECT_EQ(r.error().error, "窗口操作失败: create_tray");
  EXPECT_NE(ctx.states.db(), nullptr);
  EXPECT_NE(ctx.states.attachment(), nullptr);
}

TEST_F(SetupTest, NoDataFolderAbandonsTheStart) {
  std::ofstream(root_ / "file") << "x";
  // Covers the fixture's own setting for this test. The path is a regular file, so no data folder
  // can be made beneath it.
  EnvOverride data_home("XDG_DATA_HOME", (root_ / "file").string());
  HeadlessShell shell;
  Runtime runtime;
  AppContext ctx(shell, runtime);
  auto r = setup_app(ctx);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().abandoned);
  auto errors = lines(true);
  // An abandoned start logs its cause once and nothing else as an error.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_THAT(errors[0], StartsWith("无法获取应用数据目录: "));
  EXPECT_FALSE(shell.has_tray());
  EXPECT_EQ(ctx.states.db(), nullptr);
}

TEST_F(SetupTest, SchemaFailureAbandonsTheStart) {
  std::filesystem::create_directories(db());  // a folder where the file should be
  HeadlessShell shell;
  Runtime runtime;
  AppContext ctx(shell, runtime);
  auto r = setup_app(ctx);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().abandoned);
  auto errors = lines(true);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_THAT(errors[0], StartsWith("数据库初始化失败: "));
  // The schema is opened before the tray is made, so a start abandoned here leaves no tray icon
  // behind.
  EXPECT_FALSE(shell.has_tray());
}

TEST(DebugOptionalPath, WritesNoneOrAQuotedEscapedPath) {
  EXPECT_EQ(debug_optional_path(std::nullopt), "None");
  EXPECT_EQ(debug_optional_path(std::filesystem::path("/data/mirelo.backup_1.db")),
            R"(Some("/data/mirelo.backup_1.db"))");
  EXPECT_EQ(debug_optional_path(std::filesystem::path("C:\\a \"b\"\n\x01")), R"(Some("C:\\a \"b\"\n\u{1}"))");
  EXPECT_EQ(debug_optional_path(std::filesystem::path("/数据/'x'")), R"(Some("/数据/'x'"))");
}

}  // namespace
}  // namespace mirelo::test
