// Drives the mirelo-headless test program as a separate process over HTTP, the
// way browser tests and black-box checks use it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/core.h>

#include "base/json_read.h"
#include "base/json_write.h"
#include "platform/http_client.h"
#include "support/migration_db.h"
#include "support/programs.h"
#include "support/temp_dir.h"

extern char** environ;

namespace mirelo::test {
namespace {

using namespace std::chrono_literals;

struct Reply {
  int status = 0;
  std::string body;
};

class HostProcess {
 public:
  explicit HostProcess(const std::filesystem::path& root) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string_view v(*e);
      if (!v.starts_with("XDG_DATA_HOME=") && !v.starts_with("XDG_CONFIG_HOME=")) env.emplace_back(v);
    }
    env.push_back("XDG_DATA_HOME=" + (root / "data").string());
    env.push_back("XDG_CONFIG_HOME=" + (root / "config").string());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    std::string bin = test::headless_program();
    std::string port_flag = "--port";
    std::string port_value = "0";
    std::vector<char*> argv = {bin.data(), port_flag.data(), port_value.data(), nullptr};
    std::string err_log = (root / "host.err").string();

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    int rc = posix_spawn(&pid_, bin.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    out_ = out[0];
    if (rc != 0) throw std::runtime_error("posix_spawn failed");
  }

  ~HostProcess() {
    if (pid_ > 0 && !exit_code_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }

  // The banner: "listening 127.0.0.1:<port>", then one token line per window.
  std::vector<std::string> read_banner(std::chrono::seconds limit) {
    std::vector<std::string> lines;
    std::string pending;
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (lines.size() < 4 && std::chrono::steady_clock::now() < deadline) {
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, 200) <= 0) continue;
      char buf[512];
      ssize_t n = read(out_, buf, sizeof buf);
      if (n <= 0) break;
      pending.append(buf, static_cast<size_t>(n));
      for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
        lines.push_back(pending.substr(0, nl));
        pending.erase(0, nl + 1);
      }
    }
    return lines;
  }

  std::optional<int> wait_exit(std::chrono::seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return exit_code_;
      }
      std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::optional<int> exit_code_;
};

class HeadlessHostTest : public ::testing::Test {
 protected:
  void start() {
    host_.emplace(root_.path());
    auto lines = host_->read_banner(120s);
    ASSERT_EQ(lines.size(), 4u) << "no banner; see " << (root_ / "host.err");
    ASSERT_TRUE(lines[0].starts_with("listening 127.0.0.1:")) << lines[0];
    base_ = "http://" + lines[0].substr(std::string("listening ").size());
    const char* labels[] = {"main", "pet", "toast"};
    for (int i = 0; i < 3; ++i) {
      auto parts = lines[i + 1];
      std::string prefix = fmt::format("token {} ", labels[i]);
      ASSERT_TRUE(parts.starts_with(prefix)) << parts;
      std::string token = parts.substr(prefix.size());
      EXPECT_EQ(token.size(), 64u);
      EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
      tokens_[labels[i]] = token;
    }
  }

  Reply request(HttpMethod method, const std::string& path, std::string body,
                std::optional<std::string> token, std::vector<HttpHeader> extra = {}) {
    HttpRequest req;
    req.method = method;
    req.url = base_ + path;
    if (token) req.headers.push_back({"Authorization", "Bearer " + *token});
    for (auto& h : extra) req.headers.push_back(std::move(h));
    req.body = std::move(body);
    req.timeout = 30s;
    auto client = HttpClient::create();
    if (!client) throw std::runtime_error(client.error());
    auto r = std::move(*client).send(req);
    if (!r) return {0, r.error().message};
    return {r->status, r->body.value_or("")};
  }

  Reply ipc(const std::string& command, std::string args = "{}", const std::string& label = "main") {
    return request(HttpMethod::Post, "/ipc/" + command, std::move(args), tokens_.at(label));
  }

  Reply post(const std::string& path) { return request(HttpMethod::Post, path, "", tokens_.at("main")); }
  Reply get(const std::string& path) { return request(HttpMethod::Get, path, "", tokens_.at("main")); }

  void quit_and_expect_exit_zero() {
    Reply quit = post("/__test/tray/quit");
    EXPECT_EQ(quit.status, 200);
    EXPECT_EQ(quit.body, R"({"ok":null})");
    EXPECT_EQ(host_->wait_exit(60s), 0);
  }

  std::filesystem::path db() const { return root_ / "data" / "com.mirelo.desktop" / "mirelo.db"; }

  TempDir root_;
  std::optional<HostProcess> host_;
  std::string base_;
  std::map<std::string, std::string> tokens_;
};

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

TEST_F(HeadlessHostTest, WindowsEventsAndTray) {
  ASSERT_NO_FATAL_FAILURE(start());
  Reply windows = get("/__test/windows");
  EXPECT_EQ(
      windows.body,
      R"([{"label":"main","visible":true,"position":{"x":0.0,"y":0.0},"size":{"width":480.0,"height":800.0}},)"
      R"({"label":"toast","visible":false,"position":{"x":0.0,"y":0.0},"size":{"width":480.0,"height":220.0}}])");

  // A long poll waits for the next event.
  auto polled = std::async(std::launch::async, [this] { return get("/events?after=0"); });
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(post("/__test/tray/settings").body, R"({"ok":null})");
  EXPECT_EQ(polled.get().body, R"([{"seq":1,"target":null,"event":"tray-open-settings","payload":null}])");

  EXPECT_EQ(post("/__test/close/main").body, R"({"ok":"hidden"})");
  EXPECT_EQ(post("/__test/close/toast").body, R"({"ok":"closed"})");
  EXPECT_EQ(post("/__test/close/toast").status, 404);
  EXPECT_EQ(
      get("/__test/windows").body,
      R"([{"label":"main","visible":false,"position":{"x":0.0,"y":0.0},"size":{"width":480.0,"height":800.0}}])");
  EXPECT_EQ(post("/__test/tray/show").body, R"({"ok":null})");
  EXPECT_THAT(get("/__test/windows").body, ::testing::HasSubstr(R"("label":"main","visible":true)"));
  EXPECT_EQ(post("/__test/tray/nothing").status, 404);
  EXPECT_EQ(get("/events?after=x").status, 400);

  quit_and_expect_exit_zero();
}

}  // namespace
}  // namespace mirelo::test
