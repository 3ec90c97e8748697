/*
 * Lets one process per lock file act as the running copy and has later ones report to it.
 * claim_single_instance either takes the lock, binds the socket and returns a guard, or sends one
 * JSON line through hand_over and waits for "ok". The guard's listen starts a thread in which
 * serve accepts connections and answer reads the line, runs the callback and acknowledges. The
 * lock must be held whenever the socket file is replaced, and release undoes everything in the
 * order thread, socket, lock.
 */
#include "platform/single_instance.h"

#include <fcntl.h>
#include <fmt/core.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "base/fd.h"
#include "base/files.h"
#include "base/json_read.h"
#include "base/json_write.h"
#include "base/log.h"

namespace mirelo {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Makes guards for claim_single_instance (the constructor is private).
struct InstanceGuardMaker {
  static std::unique_ptr<InstanceGuard> make(int lock_fd, int listen_fd, std::filesystem::path socket_path,
                                             unsigned long socket_inode) {
    // std::make_unique cannot reach the private constructor, so this friend calls new itself. The
    // guard now owns both descriptors and closes them in release().
    std::unique_ptr<InstanceGuard> guard(new InstanceGuard);
    guard->lock_fd_ = lock_fd;
    guard->listen_fd_ = listen_fd;
    guard->socket_path_ = std::move(socket_path);
    guard->socket_inode_ = socket_inode;
    return guard;
  }
};

namespace {

constexpr size_t kMaxMessage = 64 * 1024;
constexpr int kReadTimeoutMs = 2000;
constexpr std::string_view kAck = "ok\n";


// Never negative, because poll() takes a negative timeout as "wait forever". A deadline that has
// passed gives 0, which makes poll() check once and return.
int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// The kernel fills in these credentials, so the other side cannot choose them in its message.
// nullopt means they could not be read, and both callers treat that as a refusal.
std::optional<uid_t> peer_uid(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return std::nullopt;
  return cred.uid;
}

std::expected<sockaddr_un, std::string> socket_address(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& p = path.native();
  // The path must leave room for its closing NUL. With Linux's 108-byte sun_path, 107 bytes fit
  // and 108 are refused.
  if (p.size() >= sizeof addr.sun_path)
    return std::unexpected(fmt::format("单实例套接字路径过长: {}", p));
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  return addr;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE
    // could end the process. send() may take only part of the data, so the loop goes on with the
    // rest.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Reads until a newline, end of stream, the size cap or the deadline.  The text
// without its newline; nullopt when no complete line arrived.
std::optional<std::string> read_line(int fd, Clock::time_point deadline) {
  std::string got;
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, remaining_ms(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    // A line may arrive in several pieces, so they are collected until a newline shows up. Bytes
    // after the newline are dropped, since a connection carries one line each way.
    got.append(buf, static_cast<size_t>(n));
    if (auto nl = got.find('\n'); nl != std::string::npos) {
      got.resize(nl);
      return got;
    }
    // Checked after the search for a newline, so the buffer can pass the cap by up to one
    // 4096-byte read before an unfinished line is given up.
    if (got.size() > kMaxMessage) return std::nullopt;
  }
}

enum class HandOver { kDone, kNotListening };

// Tells the running copy about this start.  kNotListening when nobody accepts
// on the socket yet (a copy that is starting or stopping): the caller retries.
std::expected<HandOver, std::string> hand_over(const fs::path& socket_path, const SecondStart& self,
                                               Clock::time_point deadline) {
  auto addr = socket_address(socket_path);
  if (!addr) return std::unexpected(addr.error());
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return std::unexpected(fmt::format("无法创建套接字: {}", errno_text(errno)));
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
    // Saved at once, because later calls may overwrite errno. ENOENT means there is no socket file
    // yet, and ECONNREFUSED that the file exists but nobody listens on it.
    int err = errno;
    if (err == ENOENT || err == ECONNREFUSED || err == EAGAIN) return HandOver::kNotListening;
    return std::unexpected(fmt::format("无法连接正在运行的实例 ({}): {}", socket_path.string(), errno_text(err)));
  }
  // Someone else's process on our socket path must learn nothing from us.
  auto uid = peer_uid(fd.get());
  if (!uid || *uid != ::getuid())
    return std::unexpected(fmt::format("单实例套接字 {} 属于其他用户，已拒绝", socket_path.string()));
  if (!write_all(fd.get(), encode_second_start(self)))
    return std::unexpected("无法把启动参数交给正在运行的实例");
  auto reply = read_line(fd.get(), deadline);
  // read_line strips the newline, so it is put back before comparing with kAck. A connection
  // closed without an answer also ends here as an error, not as a retry.
  if (!reply || *reply + "\n" != kAck) return std::unexpected("正在运行的实例没有应答");
  return HandOver::kDone;
}

// Binds and listens on the socket path, replacing a file left by a dead copy
// (the caller holds the lock, so no live copy uses it).
std::expected<int, std::string> bind_socket(const fs::path& path, unsigned long& inode) {
  // The address is built before the unlink, so a path that is too long fails without deleting
  // anything.
  auto addr = socket_address(path);
  if (!addr) return std::unexpected(addr.error());
  // bind() fails with EADDRINUSE if the path exists, even when no process uses the file any more.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    return std::unexpected(fmt::format("无法删除旧的单实例套接字 {}: {}", path.string(), errno_text(errno)));
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return std::unexpected(fmt::format("无法创建套接字: {}", errno_text(errno)));
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0)
    return std::unexpected(fmt::format("无法绑定单实例套接字 {}: {}", path.string(), errno_text(errno)));
  struct stat st {};
  // The mode is set before listen(), while connections are still refused, so nobody can connect
  // under the wider mode. The inode number lets release() recognise this very file later.
  if (::chmod(path.c_str(), 0600) != 0 || ::lstat(path.c_str(), &st) != 0)
    return std::unexpected(fmt::format("无法设置单实例套接字权限 {}: {}", path.string(), errno_text(errno)));
  inode = st.st_ino;
  if (::listen(fd.get(), 16) != 0)
    return std::unexpected(fmt::format("无法监听单实例套接字: {}", errno_text(errno)));
  return fd.release();
}

std::expected<fs::path, std::string> private_dir_at(const fs::path& dir, bool create) {
  // An existing entry is accepted here, whoever made it, because check_private_dir then decides
  // whether it may be used.
  if (create && ::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected(fmt::format("无法创建目录 {}: {}", dir.string(), errno_text(errno)));
  if (auto ok = check_private_dir(dir); !ok) return std::unexpected(ok.error());
  return dir;
}

}  // namespace

// Both members are required, and one argument that is not a string refuses the whole message. An
// empty `args` array is accepted, and other members are ignored.
std::optional<SecondStart> decode_second_start(std::string_view text) {
  auto json = parse_json(text);
  if (!json || !json->is_object()) return std::nullopt;
  auto args = json->find("args");
  auto cwd = json->find("cwd");
  if (args == json->end() || !args->is_array() || cwd == json->end() || !cwd->is_string())
    return std::nullopt;
  SecondStart start;
  for (const auto& a : *args) {
    if (!a.is_string()) return std::nullopt;
    start.args.push_back(a.get<std::string>());
  }
  start.cwd = cwd->get<std::string>();
  return start;
}

std::string encode_second_start(const SecondStart& self) {
  Json args = Json::array();
  for (const auto& a : self.args) args.push_back(a);
  Json msg = Json::object();
  msg["args"] = std::move(args);
  msg["cwd"] = self.cwd;
  // The message must stay on one line, since read_line stops at the first newline. JSON writes a
  // newline inside an argument as an escape, so the one added here marks the end.
  return write_json(msg) + "\n";
}

std::expected<void, std::string> check_private_dir(const fs::path& dir) {
  struct stat st {};
  // lstat() does not follow a symbolic link, so a link to a directory fails the S_ISDIR test
  // below.
  if (::lstat(dir.c_str(), &st) != 0)
    return std::unexpected(fmt::format("无法访问目录 {}: {}", dir.string(), errno_text(errno)));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(fmt::format("{} 不是目录", dir.string()));
  if (st.st_uid != ::getuid()) return std::unexpected(fmt::format("目录 {} 属于其他用户", dir.string()));
  // Mode 0755 leaves 055 after the mask and is refused; 0700 leaves 0 and passes.
  if ((st.st_mode & 077) != 0)
    return std::unexpected(fmt::format("目录 {} 对其他用户开放（权限 {:o}）", dir.string(), st.st_mode & 0777));
  return {};
}

std::expected<fs::path, std::string> instance_runtime_dir() {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (xdg != nullptr && xdg[0] == '/') {
    // An unsuitable folder is not an error here: its message is dropped and the /tmp folder is
    // tried. This one is never created, only checked.
    if (auto dir = private_dir_at(fs::path(xdg), false)) return dir;
  }
  return private_dir_at(fs::path(fmt::format("/tmp/mirelo-{}", ::getuid())), true);
}

std::expected<InstanceClaim, std::string> claim_single_instance(const fs::path& dir, std::string_view name,
                                                                const SecondStart& self,
                                                                std::chrono::milliseconds timeout) {
  const fs::path lock_path = dir / fmt::format("{}.lock", name);
  const fs::path socket_path = dir / fmt::format("{}.sock", name);
  const auto deadline = Clock::now() + timeout;

  // The lock belongs to the open file, so O_CLOEXEC keeps a program started by this one from
  // inheriting it and holding it on. O_NOFOLLOW makes the open fail if the path is a symbolic
  // link. The lock file is left on disk.
  UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.get() < 0)
    return std::unexpected(fmt::format("无法打开单实例锁文件 {}: {}", lock_path.string(), errno_text(errno)));

  for (;;) {
    // The lock is tried again in each round, so if the running copy ends while this one waits,
    // this one takes its place.
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
      unsigned long inode = 0;
      auto fd = bind_socket(socket_path, inode);
      if (!fd) return std::unexpected(fd.error());
      return InstanceClaim{InstanceGuardMaker::make(lock.release(), *fd, socket_path, inode)};
    }
    if (errno != EWOULDBLOCK && errno != EINTR)
      return std::unexpected(fmt::format("无法锁定 {}: {}", lock_path.string(), errno_text(errno)));

    auto handed = hand_over(socket_path, self, deadline);
    if (!handed) return std::unexpected(handed.error());
    if (*handed == HandOver::kDone) return InstanceClaim{};
    if (Clock::now() >= deadline) return std::unexpected("正在运行的实例没有应答");
    // With the default timeout of 5 seconds, a pause of 25 ms allows about 200 rounds at most.
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

InstanceGuard::~InstanceGuard() { release(); }

void InstanceGuard::listen(std::function<void(SecondStart)> on_second_start) {
  // Does nothing after release() or when the thread already runs; in that case the new callback is
  // dropped and the first stays.
  if (listen_fd_ < 0 || thread_.joinable()) return;
  if (::pipe2(wake_, O_CLOEXEC) != 0) {
    log_error("single_instance", "无法创建管道: {}", errno_text(errno));
    return;
  }
  // Stored before the thread starts, so the thread can read it without a lock.
  on_second_start_ = std::move(on_second_start);
  thread_ = std::thread([this] { serve(); });
}

void InstanceGuard::serve() {
  for (;;) {
    pollfd p[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    int ready = ::poll(p, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    // The wake pipe is looked at before the socket, so a stop request wins over a waiting
    // connection.
    if (ready < 0 || (p[1].revents != 0)) return;
    if (p[0].revents & (POLLERR | POLLNVAL)) return;
    if ((p[0].revents & POLLIN) == 0) continue;
    int conn = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) continue;
    // Connections are answered one at a time: a silent client holds up the others until its read
    // times out, and a slow callback does so until it returns.
    answer(conn);
    ::close(conn);
  }
}

void InstanceGuard::answer(int conn) {
  auto uid = peer_uid(conn);
  if (!uid || *uid != ::getuid()) {
    log_error("single_instance", "拒绝了其他用户的连接");
    return;
  }
  auto line = read_line(conn, Clock::now() + std::chrono::milliseconds(kReadTimeoutMs));
  if (!line) return;
  auto start = decode_second_start(*line);
  if (!start) return;
  // The acknowledgement waits for the callback, so the callback's time counts against the sender's
  // deadline.
  if (on_second_start_) on_second_start_(std::move(*start));
  (void)write_all(conn, kAck);
}

void InstanceGuard::release() {
  // One byte wakes poll() in serve(), and join() then waits for a running callback to finish. So
  // release() must not be called from that callback, where the thread would join itself. The pipe
  // is closed only after the join, as serve() still polls it.
  if (thread_.joinable()) {
    char b = 1;
    (void)!::write(wake_[1], &b, 1);
    thread_.join();
  }
  for (int& w : wake_) {
    if (w >= 0) ::close(w);
    w = -1;
  }
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    listen_fd_ = -1;
    // Only our own socket file: a fresh copy may already have replaced it.
    struct stat st {};
    if (::lstat(socket_path_.c_str(), &st) == 0 && st.st_ino == socket_inode_) ::unlink(socket_path_.c_str());
  }
  // Closed last: a new copy binds the socket path only once it has the lock, and by then the
  // removal above is over. The fields are reset to -1, so the destructor may call release() again.
  if (lock_fd_ >= 0) {
    ::close(lock_fd_);
    lock_fd_ = -1;
  }
}

}  // namespace mirelo
