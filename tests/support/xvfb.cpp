/*
 * Runs Xvfb as a child process that writes its display number to a pipe, held there as descriptor
 * 3, and its output to a temporary log file. The constructor does not throw when a step fails: it
 * leaves pid_ or display_ unset, and running() tests both. The destructor kills and reaps the
 * child, then removes the log.
 */
#include "support/xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>

#include "support/files.h"

namespace mirelo::test {

std::optional<std::string> find_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    std::string candidate = dir + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

PrivateXServer::PrivateXServer(const std::string& screen) {
  auto xvfb = find_on_path("Xvfb");
  if (!xvfb) return;
  char name[] = "/tmp/mirelo-xvfb-XXXXXX";
  int log_fd = ::mkstemp(name);
  if (log_fd < 0) return;
  log_ = name;
  int fds[2];
  if (::pipe(fds) != 0) {
    ::close(log_fd);
    return;
  }
  pid_ = ::fork();
  if (pid_ == 0) {
    // The log first: when it is descriptor 3 itself, the pipe replaces it only
    // after output and errors point at the file.
    ::dup2(log_fd, 1);
    ::dup2(log_fd, 2);
    ::dup2(fds[1], 3);
    int null_fd = ::open("/dev/null", O_RDONLY);
    ::dup2(null_fd, 0);
    ::execl(xvfb->c_str(), "Xvfb", "-displayfd", "3", "-screen", "0", screen.c_str(), "-nolisten", "tcp",
            "-noreset", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  ::close(log_fd);
  std::string number;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Reads byte by byte up to the line break, so "99\n" becomes ":99". Each poll waits at most 100
  // ms, so the deadline is checked again. If the child exits early, the pipe closes and read()
  // returns 0, which ends the loop.
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fds[0], POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char c;
    if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
    number.push_back(c);
  }
  ::close(fds[0]);
  if (!number.empty()) display_ = ":" + number;
}

PrivateXServer::~PrivateXServer() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (!log_.empty()) std::filesystem::remove(log_);
}

std::string PrivateXServer::log() const {
  try {
    // Whatever read_file throws becomes an empty text, so a failed start can be reported without a
    // second error.
    return read_file(log_);
  } catch (...) {
    return {};
  }
}

}  // namespace mirelo::test
