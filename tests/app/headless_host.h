// Drives the mirelo-headless test program as a separate process over HTTP, the
// way browser tests and black-box checks use it: start it on a data folder, read
// its banner, call IPC commands with a window's token, quit it.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/core.h>

#include "migrations/runner.h"
#include "platform/http_client.h"
#include "support/cloud_env.h"
#include "support/fake_http_server.h"
#include "support/migration_db.h"
#include "support/programs.h"
#include "support/temp_dir.h"

extern char** environ;

namespace mirelo::test {

using namespace std::chrono_literals;

struct Reply {
  int status = 0;
  std::string body;
};

class HostProcess {
 public:
  // `extra_env` ("NAME=value") replaces or adds variables of the test's environment.
  // `extra_args` follow the port flag.
  explicit HostProcess(const std::filesystem::path& root, const std::vector<std::string>& extra_env = {},
                       std::vector<std::string> extra_args = {}) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> env = extra_env;
    env.push_back("XDG_DATA_HOME=" + (root / "data").string());
    env.push_back("XDG_CONFIG_HOME=" + (root / "config").string());
    auto overridden = [&](std::string_view v) {
      for (const auto& e : env)
        if (v.substr(0, v.find('=') + 1) == e.substr(0, e.find('=') + 1)) return true;
      return false;
    };
    for (char** e = environ; *e != nullptr; ++e)
      if (!overridden(*e)) env.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    std::string bin = headless_program();
    std::string port_flag = "--port";
    std::string port_value = "0";
    std::vector<char*> argv = {bin.data(), port_flag.data(), port_value.data()};
    for (auto& a : extra_args) argv.push_back(a.data());
    argv.push_back(nullptr);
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
  // Starts the host and reads its banner; then, unless `wait_for_startup_` is
  // off, waits until the start-up's background tasks (the queue recovery, the
  // group catch-up, the refreshes, the snapshot) have read what they read, so
  // that nothing the test writes afterwards races them.
  void start() {
    host_.emplace(root_.path(), env_, args_);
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
    if (wait_for_startup_) {
      Reply read = request(HttpMethod::Get, "/__test/startup", "", std::nullopt);
      ASSERT_EQ(read.body, R"({"ok":null})") << "the start-up's tasks did not finish reading; see "
                                              << (root_ / "host.err");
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

  // A first start on a new database that talks to `cloud`, logged in there.
  void start_logged_in(FakeHttpServer& cloud) {
    std::filesystem::create_directories(db().parent_path());
    make_db_at(db(), kTargetVersion);
    exec(db(), "INSERT INTO app_meta (key, value) VALUES ('cloud_base_url', '" + cloud.base_url() + "')");
    ASSERT_NO_FATAL_FAILURE(start());
    cloud.set_reply("/account/login", answer(200, R"({"token":"tok-1","account":{"email":"me@example.com",)"
                                                  R"("usage_today":{"requests":0,"tokens_in":0,"tokens_out":0}}})"));
    ASSERT_EQ(ipc("cloud_login", R"({"email":"me@example.com","password":"password1"})").body.substr(0, 6),
              R"({"ok":)");
  }

  void quit_and_expect_exit_zero() {
    Reply quit = post("/__test/tray/quit");
    EXPECT_EQ(quit.status, 200);
    EXPECT_EQ(quit.body, R"({"ok":null})");
    EXPECT_EQ(host_->wait_exit(60s), 0);
  }

  std::filesystem::path db() const { return root_ / "data" / "com.mirelo.desktop" / "mirelo.db"; }

  std::vector<std::string> env_;   // for the host, set before start()
  std::vector<std::string> args_;  // further arguments of the host
  // Off only where a test races the start-up's tasks on purpose (kill trials,
  // a start-up task held at the model): start() then returns at the banner.
  bool wait_for_startup_ = true;
  TempDir root_;
  std::optional<HostProcess> host_;
  std::string base_;
  std::map<std::string, std::string> tokens_;
};

}  // namespace mirelo::test
