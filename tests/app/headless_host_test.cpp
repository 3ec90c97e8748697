// The headless host's start-up, IPC door, windows, events and tray.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>

#include "base/json_read.h"
#include "base/json_write.h"
#include "headless_host.h"
#include "support/files.h"
#include "support/migration_db.h"

namespace mirelo::test {
namespace {

TEST_F(HeadlessHostTest, FreshDataFolderStartsInNormalModeAndQuitsWithZero) {
  ASSERT_NO_FATAL_FAILURE(start());
  Reply state = ipc("get_app_state");
  EXPECT_EQ(state.status, 200);
  EXPECT_EQ(state.body,
            R"({"ok":{"version":"0.2.2","ready":true,"release_ready":true,"release_error":null}})");

  // Who calls is decided by the token alone.
  EXPECT_EQ(ipc("set_app_meta_cmd", R"({"key":"ai_enabled","value":"0"})", "pet").body,
            R"({"err":"该操作仅限主窗口发起（来源窗口: pet）"})");
  EXPECT_EQ(ipc("set_app_meta_cmd", R"({"key":"ai_enabled","value":"0"})", "main").body, R"({"ok":null})");
  EXPECT_EQ(ipc("get_app_meta_cmd", R"({"key":"ai_enabled"})", "toast").body, R"({"ok":"0"})");
  EXPECT_EQ(
      ipc("get_app_meta_cmd", "{}").body,
      R"({"err":"invalid args `key` for command `get_app_meta_cmd`: command get_app_meta_cmd missing required key key"})");
  EXPECT_EQ(ipc("get_app_meta_cmd", "not json").status, 400);
  EXPECT_EQ(ipc("Get_app_state").body, R"({"err":"command Get_app_state not found"})");
  // Async commands answer through the same request (logged out: nothing to tell the service).
  EXPECT_EQ(ipc("cloud_logout").body, R"({"ok":null})");

  EXPECT_EQ(request(HttpMethod::Post, "/ipc/get_app_state", "{}", std::nullopt).status, 401);
  EXPECT_EQ(request(HttpMethod::Post, "/ipc/get_app_state", "{}", std::string(64, '0')).status, 401);
  EXPECT_EQ(request(HttpMethod::Get, "/events?after=0", "", std::nullopt).status, 401);
  EXPECT_EQ(request(HttpMethod::Get, "/__test/windows", "", std::nullopt).status, 200);
  EXPECT_EQ(request(HttpMethod::Get, "/__test/windows", "", std::nullopt, {{"Origin", "http://example.com"}}).status,
            403);
  EXPECT_EQ(request(HttpMethod::Post, "/ipc/get_app_state", "{}", tokens_.at("main"),
                    {{"Origin", "http://example.com"}})
                .status,
            403);
  EXPECT_EQ(
      request(HttpMethod::Post, "/ipc/get_app_state", "{}", tokens_.at("main"), {{"Origin", base_}}).status,
      200);

  quit_and_expect_exit_zero();
  // The quit stored the moment the user left, for the active OC.
  auto stamp = meta(db(), "default:last_close_time");
  ASSERT_TRUE(stamp.has_value());
  EXPECT_EQ(stamp->size(), 19u);
}

// The pages send {"command", "args"} to /ipc, as through the desktop's channel; the
// shell's own commands answer there with the grants of the token's window.
TEST_F(HeadlessHostTest, PagesDoorRunsAppAndShellCommandsForTheTokensWindow) {
  ASSERT_NO_FATAL_FAILURE(start());
  auto page = [&](const std::string& body, const std::string& label = "main") {
    return request(HttpMethod::Post, "/ipc", body, tokens_.at(label));
  };
  const std::string set_ai = R"({"command":"set_app_meta_cmd","args":{"key":"ai_enabled","value":"0"}})";
  const std::string get_ai = R"({"command":"get_app_meta_cmd","args":{"key":"ai_enabled"}})";
  EXPECT_EQ(page(set_ai, "pet").body, R"({"err":"该操作仅限主窗口发起（来源窗口: pet）"})");
  EXPECT_EQ(page(get_ai, "toast").body, R"({"ok":null})");
  EXPECT_EQ(page(set_ai, "main").body, R"({"ok":null})");
  EXPECT_EQ(page(get_ai, "toast").body, R"({"ok":"0"})");
  EXPECT_EQ(page(R"({"command":"shell.path_app_data_dir"})").body,
            write_json(Json{{"ok", (root_ / "data" / "com.mirelo.desktop").string()}}));
  EXPECT_EQ(page(R"({"command":"shell.path_app_data_dir"})", "pet").body,
            R"({"err":"shell.path_app_data_dir not allowed on window \"pet\""})");
  // The window commands act on the caller's own window.
  EXPECT_EQ(page(R"({"command":"shell.window_is_visible"})", "toast").body, R"({"ok":false})");
  EXPECT_EQ(page(R"({"command":"shell.window_is_visible"})", "main").body, R"({"ok":true})");
  // The main window cannot be maximized: the button does nothing.
  EXPECT_EQ(page(R"({"command":"shell.window_toggle_maximize"})").body, R"({"ok":null})");
  EXPECT_EQ(page(R"({"command":"shell.window_is_maximized"})").body, R"({"ok":false})");
  EXPECT_EQ(page(R"({"command":"shell.no_such_thing"})").body.substr(0, 8), R"({"err":")");
  EXPECT_EQ(page(R"({"command":"nope"})").body, R"({"err":"command nope not found"})");

  for (const char* bad : {"", "[]", R"({"args":{}})", R"({"command":""})", "not json"})
    EXPECT_EQ(page(bad).status, 400) << bad;
  EXPECT_EQ(request(HttpMethod::Post, "/ipc", R"({"command":"get_app_state"})", std::nullopt).status, 401);
  quit_and_expect_exit_zero();
}

TEST_F(HeadlessHostTest, ForcedMigrationFailureGivesSafeMode) {
  std::filesystem::create_directories(db().parent_path());
  make_db_at(db(), 19);
  exec(db(),
       "CREATE TRIGGER fail_next_step BEFORE INSERT ON app_meta "
       "WHEN NEW.key = 'schema_version' AND NEW.value <> '19' "
       "BEGIN SELECT RAISE(ABORT, 'forced migration failure'); END;");
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_EQ(
      ipc("get_app_state").body,
      R"({"ok":{"version":"0.2.2","ready":true,"release_ready":false,"release_error":"发布卫生校验未完成，当前处于安全模式，网络功能已停用"}})");
  EXPECT_EQ(meta(db(), "migration_failed"), "v33 err: forced migration failure");
  quit_and_expect_exit_zero();
}

// The start-up's tasks held back before their first read, as on a slow machine:
// start() still returns only once they have read.  The queue recovery has then
// claimed the batch the last run left due (its OC is gone: it waits for its
// lease), and the first start's snapshot is written.
TEST_F(HeadlessHostTest, StartWaitsForTheStartUpTasksHeldBack) {
  std::filesystem::create_directories(db().parent_path());
  make_db_at(db(), kTargetVersion);
  exec(db(), "INSERT INTO message_queue (user_id, scheduled_at, status) VALUES ('gone', '2026-01-01 00:00:00', "
             "'pending')");
  env_ = {"MIRELO_STARTUP_HOLD_MS=300"};
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_EQ(query_column(db(), "SELECT status FROM message_queue"), std::vector<std::string>{"settling"});
  EXPECT_TRUE(meta(db(), "last_auto_snapshot_at").has_value());
  EXPECT_NE(read_file(root_ / "host.err").find("[headless] start-up tasks held back 300 ms before their first read\n"),
            std::string::npos);
  quit_and_expect_exit_zero();
}

TEST_F(HeadlessHostTest, WindowsEventsAndTray) {
  ASSERT_NO_FATAL_FAILURE(start());
  Reply windows = get("/__test/windows");
  EXPECT_EQ(
      windows.body,
      R"([{"label":"main","visible":true,"always_on_top":false,"position":{"x":0.0,"y":0.0},)"
      R"("size":{"width":480.0,"height":800.0}},)"
      R"({"label":"toast","visible":false,"always_on_top":true,"position":{"x":0.0,"y":0.0},)"
      R"("size":{"width":480.0,"height":220.0}}])");

  // A long poll waits for the next event.
  auto polled = std::async(std::launch::async, [this] { return get("/events?after=0"); });
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(post("/__test/tray/settings").body, R"({"ok":null})");
  EXPECT_EQ(polled.get().body, R"([{"seq":1,"target":null,"event":"tray-open-settings","payload":null}])");

  // Files dragged onto a window reach that window's page, as the desktop shell sends them.
  auto drag = [this](const std::string& label, std::string body) {
    return request(HttpMethod::Post, "/__test/dragdrop/" + label, std::move(body), std::nullopt);
  };
  EXPECT_EQ(drag("main", R"({"type":"drop","paths":["/home/u/BACKUP.ZIP","/home/u/dir"],"x":1})").body, R"({"ok":null})");
  EXPECT_EQ(drag("main", R"({"type":"leave","paths":["/ignored"]})").body, R"({"ok":null})");
  EXPECT_EQ(get("/events?after=1").body,
            R"([{"seq":2,"target":"main","event":"shell:drag-drop","payload":{"type":"drop","paths":["/home/u/BACKUP.ZIP","/home/u/dir"]}},)"
            R"({"seq":3,"target":"main","event":"shell:drag-drop","payload":{"type":"leave"}}])");
  EXPECT_EQ(drag("main", R"({"type":"drop","paths":["relative.zip"]})").status, 400);
  EXPECT_EQ(drag("main", R"({"type":"hover"})").status, 400);
  EXPECT_EQ(drag("pet", R"({"type":"over"})").status, 404);
  // Pages cannot fake one.
  EXPECT_THAT(ipc("shell.event_emit", R"({"event":"shell:drag-drop","payload":{"type":"drop","paths":["/etc/passwd"]}})", "toast").body,
              ::testing::HasSubstr("err"));

  EXPECT_EQ(post("/__test/close/main").body, R"({"ok":"hidden"})");
  EXPECT_EQ(post("/__test/close/toast").body, R"({"ok":"closed"})");
  EXPECT_EQ(post("/__test/close/toast").status, 404);
  EXPECT_EQ(
      get("/__test/windows").body,
      R"([{"label":"main","visible":false,"always_on_top":false,"position":{"x":0.0,"y":0.0},"size":{"width":480.0,"height":800.0}}])");
  EXPECT_EQ(post("/__test/tray/show").body, R"({"ok":null})");
  EXPECT_THAT(get("/__test/windows").body, ::testing::HasSubstr(R"("label":"main","visible":true)"));
  EXPECT_EQ(post("/__test/tray/nothing").status, 404);
  EXPECT_EQ(get("/events?after=x").status, 400);

  quit_and_expect_exit_zero();
}

}  // namespace
}  // namespace mirelo::test
