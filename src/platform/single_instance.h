// One running copy per user.  The first copy holds a lock file and listens on a
// Unix socket beside it; a later copy finds the lock taken, tells the running
// copy over the socket that it was started (its arguments and working folder),
// waits for the acknowledgement and ends.  The lock, not the socket file, says
// whether a copy runs: the kernel drops the lock when a process dies, so a socket
// file left behind by a crash is simply replaced.
//
// Both sides check the other end's user id (SO_PEERCRED): a copy never hands over
// to, nor acts for, a process of another user.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace mirelo {

// What a later copy reports about itself.
struct SecondStart {
  std::vector<std::string> args;
  std::string cwd;
};

// The one line a later copy sends: {"args":[…],"cwd":"…"} and "\n".  Reading
// takes the line without its "\n" and refuses any other shape.
std::string encode_second_start(const SecondStart& self);
std::optional<SecondStart> decode_second_start(std::string_view line);

// The folder for the lock and the socket: $XDG_RUNTIME_DIR when it is an absolute
// path to a private folder of this user, otherwise /tmp/mirelo-<uid>, created with
// mode 0700.  A folder that is a symbolic link, belongs to someone else or is open
// to others is refused.
std::expected<std::filesystem::path, std::string> instance_runtime_dir();

// Succeeds when `dir` is a real folder (not a link) owned by this user with no
// access for group or others.
std::expected<void, std::string> check_private_dir(const std::filesystem::path& dir);

// Held by the running copy.  Destroying it (or release()) stops listening,
// removes the socket file and drops the lock.
class InstanceGuard {
 public:
  ~InstanceGuard();
  InstanceGuard(const InstanceGuard&) = delete;
  InstanceGuard& operator=(const InstanceGuard&) = delete;

  // Starts answering later copies on a thread of its own; `on_second_start` runs
  // on that thread, once per later copy, before the copy is acknowledged.
  // Copies that connected before this call wait in the socket's queue.
  void listen(std::function<void(SecondStart)> on_second_start);

  // Gives up the running copy's place (before starting a fresh copy of itself).
  void release();

  const std::filesystem::path& socket_path() const { return socket_path_; }

 private:
  friend struct InstanceGuardMaker;
  InstanceGuard() = default;
  void serve();
  void answer(int conn);

  int lock_fd_ = -1;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};  // a pipe that stops the listening thread
  std::filesystem::path socket_path_;
  unsigned long socket_inode_ = 0;
  std::function<void(SecondStart)> on_second_start_;
  std::thread thread_;
};

struct InstanceClaim {
  // Set when this process is the running copy; null when it handed over.
  std::unique_ptr<InstanceGuard> guard;
};

// Claims the running copy's place in `dir` under `name` ("<name>.lock",
// "<name>.sock"), or hands `self` over to the copy that holds it.  A copy that is
// still starting (lock held, socket not yet bound) is retried until `timeout`.
// Fails when the running copy does not acknowledge in time, belongs to another
// user, or the files cannot be made.
std::expected<InstanceClaim, std::string> claim_single_instance(
    const std::filesystem::path& dir, std::string_view name, const SecondStart& self,
    std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace mirelo
