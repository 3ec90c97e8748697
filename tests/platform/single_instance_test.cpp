/*
 * Exercises claim_single_instance, which lets one copy of the program run per folder and name. The
 * first claim gets a guard. A later one sends its arguments and working folder over a Unix socket
 * and, once acknowledged, succeeds without a guard. If nobody acceptable answers in time, the
 * claim is an error. The guard's listen starts answering later copies and release gives the place
 * up. Most tests play both copies in one process, and those about other users fork a child.
 */
#include "platform/single_instance.h"

#include <fcntl.h>
#include <fmt/core.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace mirelo {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The socket and lock files take their names from this: it is followed by ".sock" or ".lock".
constexpr std::string_view kName = "com.mirelo.test";

// Collects the later starts the running copy saw.
struct Seen {
  // Guards starts: the callback runs on another thread while the test thread is still waiting
  // inside its own claim.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<SecondStart> starts;

  // The callback captures this, so the Seen object has to exist whenever a start is reported.
  std::function<void(SecondStart)> callback() {
    return [this](SecondStart s) {
      std::lock_guard lock(mutex);
      starts.push_back(std::move(s));
      changed.notify_all();
    };
  }
  size_t count() {
    std::lock_guard lock(mutex);
    return starts.size();
  }
};

class SingleInstanceTest : public ::testing::Test {
 protected:
  // Sets the mode outright, since the folder-check tests below need a folder that nobody else can
  // enter.
  void SetUp() override { ::chmod(dir_.path().c_str(), 0700); }
  fs::path socket_path() const { return dir_.path() / fmt::format("{}.sock", kName); }

  test::TempDir dir_;
};

TEST_F(SingleInstanceTest, FirstClaimRunsAndASecondHandsOver) {
  // The third argument describes this start: its argument list, then its working folder.
  auto first = claim_single_instance(dir_.path(), kName, {{"mirelo"}, "/"});
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(first->guard);
  Seen seen;
  first->guard->listen(seen.callback());

  // lstat does not follow links, so this examines the entry itself and proves that it is a socket.
  struct stat st {};
  ASSERT_EQ(::lstat(socket_path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // The mask drops the file-type bits and leaves the permissions: only the owner may connect.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Includes an option and a non-ASCII argument, which must both arrive unchanged and in order.
  SecondStart self{{"mirelo", "--extra", "参数"}, "/home/someone"};
  auto second = claim_single_instance(dir_.path(), kName, self);
  ASSERT_TRUE(second) << second.error();
  EXPECT_FALSE(second->guard);  // handed over: this copy must end

  ASSERT_EQ(seen.count(), 1u);  // acknowledged only after the callback ran
  EXPECT_EQ(seen.starts[0].args, self.args);
  EXPECT_EQ(seen.starts[0].cwd, self.cwd);

  // Every later start is reported, one by one.
  ASSERT_TRUE(claim_single_instance(dir_.path(), kName, {{}, "/"}));
  EXPECT_EQ(seen.count(), 2u);
}

TEST_F(SingleInstanceTest, ReleasedPlaceIsTakenByTheNextCopy) {
  auto first = claim_single_instance(dir_.path(), kName, {{}, "/"});
  ASSERT_TRUE(first && first->guard);
  first->guard->listen([](SecondStart) {});
  // The first guard object is still alive in the next claim, so release itself must give up the
  // place and remove the socket file.
  first->guard->release();
  EXPECT_FALSE(fs::exists(socket_path()));

  auto next = claim_single_instance(dir_.path(), kName, {{}, "/"});
  ASSERT_TRUE(next) << next.error();
  EXPECT_TRUE(next->guard);
}

TEST_F(SingleInstanceTest, SocketLeftByACrashedCopyIsReplaced) {
  // A crashed copy leaves its socket file but no lock (the kernel dropped it).
  {
    // bind creates the socket file and closing the descriptor does not remove it, which leaves the
    // same remains as a crash.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, socket_path().c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  ASSERT_TRUE(fs::exists(socket_path()));

  auto first = claim_single_instance(dir_.path(), kName, {{}, "/"}, 500ms);
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(first->guard);
  Seen seen;
  first->guard->listen(seen.callback());

  // A completed handover shows that the new copy answers on the replaced socket, not merely that
  // its claim succeeded.
  auto second = claim_single_instance(dir_.path(), kName, {{"again"}, "/"});
  ASSERT_TRUE(second) << second.error();
  EXPECT_FALSE(second->guard);
  EXPECT_EQ(seen.count(), 1u);
}

TEST_F(SingleInstanceTest, CopyStillStartingIsWaitedFor) {
  auto first = claim_single_instance(dir_.path(), kName, {{}, "/"});
  ASSERT_TRUE(first && first->guard);
  Seen seen;
  // The running copy starts answering only a little later (it is still
  // building its windows); the later copy waits in the socket's queue.
  std::thread late([&] {
    std::this_thread::sleep_for(200ms);
    first->guard->listen(seen.callback());
  });
  // The 3 s limit is far above the 200 ms delay, so a failure here means that the claim did not
  // wait.
  auto second = claim_single_instance(dir_.path(), kName, {{}, "/"}, 3s);
  // Joined before the assertions: a failing ASSERT returns from the test, and destroying a thread
  // that is still joinable ends the whole process.
  late.join();
  ASSERT_TRUE(second) << second.error();
  EXPECT_FALSE(second->guard);
  EXPECT_EQ(seen.count(), 1u);
}

TEST_F(SingleInstanceTest, SilentRunningCopyIsAnErrorNotAHandOver) {
  auto first = claim_single_instance(dir_.path(), kName, {{}, "/"});
  ASSERT_TRUE(first && first->guard);
  // Never listens: the later copy must not report success.
  auto start = std::chrono::steady_clock::now();
  // The place is held but nobody answers, so after about 300 ms the claim has to give up with an
  // error. Success without a guard would make this copy end although the other never learned of
  // it.
  auto second = claim_single_instance(dir_.path(), kName, {{}, "/"}, 300ms);
  EXPECT_FALSE(second);
  // A generous bound for slow machines that still shows the wait is limited.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

TEST_F(SingleInstanceTest, GarbageOnTheSocketIsIgnored) {
  auto first = claim_single_instance(dir_.path(), kName, {{}, "/"});
  ASSERT_TRUE(first && first->guard);
  Seen seen;
  first->guard->listen(seen.callback());

  // Talks to the socket directly, because claim_single_instance would only send well-formed
  // messages.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, socket_path().c_str());
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Valid JSON with the wrong type: "args" is a number instead of a list. The newline completes
  // the message, so the running copy does not wait for more.
  std::string junk = "{\"args\": 5}\n";
  ASSERT_EQ(::write(fd, junk.data(), junk.size()), static_cast<ssize_t>(junk.size()));
  char buf[8];
  // A result of 0 means that the other end closed. The read blocks until then, so the count below
  // is taken after the message was dealt with.
  EXPECT_EQ(::read(fd, buf, sizeof buf), 0);  // closed without an acknowledgement
  ::close(fd);
  EXPECT_EQ(seen.count(), 0u);

  // The running copy still answers proper starts afterwards.
  ASSERT_TRUE(claim_single_instance(dir_.path(), kName, {{}, "/"}));
  EXPECT_EQ(seen.count(), 1u);
}

// Runs `body` in a child process as the unprivileged user 65534 and returns its
// exit status.
int as_other_user(const std::function<int()>& body) {
  pid_t pid = ::fork();
  // The child leaves through _exit, so the destructors and test framework state it copied from the
  // parent do not run a second time.
  if (pid == 0) {
    // The group has to change first, because after setuid the process no longer has the right to
    // do it. Status 90 marks a failed switch.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(90);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // 99 stands for a child that did not exit normally, for example one killed by a signal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

TEST_F(SingleInstanceTest, AnotherUsersStartIsRefused) {
  // Only root may switch to another user id.
  if (::getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  auto first = claim_single_instance(dir_.path(), kName, {{}, "/"});
  ASSERT_TRUE(first && first->guard);
  Seen seen;
  first->guard->listen(seen.callback());
  // Open the files up so that only the user-id check stands in the way.
  ::chmod(dir_.path().c_str(), 0755);
  ::chmod(socket_path().c_str(), 0666);

  std::string path = socket_path();
  // Starts before the connection is made, so that the refusal message is caught.
  test::LogCapture log;
  int rc = as_other_user([&] {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    // Status 3 keeps a failed connect apart from a refusal, so file permissions that are still too
    // strict cannot pass for the user-id check.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 3;
    // The running copy may hang up before the message is even sent.
    std::string msg = "{\"args\":[],\"cwd\":\"/\"}\n";
    // MSG_NOSIGNAL makes a send to a closed socket return an error. Without it, SIGPIPE would kill
    // the child and the result would be 99 instead of 0.
    if (::send(fd, msg.data(), msg.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(msg.size())) return 0;
    char buf[8];
    return ::read(fd, buf, sizeof buf) > 0 ? 1 : 0;  // 1: it was acknowledged
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(seen.count(), 0u);
  EXPECT_TRUE(log.contains("[single_instance] 拒绝了其他用户的连接"));
}

TEST_F(SingleInstanceTest, NeverHandsOverToAnotherUsersSocket) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  // Another user holds the lock and listens on the socket path.
  ::chmod(dir_.path().c_str(), 0777);
  std::string lock = dir_.path() / fmt::format("{}.lock", kName);
  std::string path = socket_path();
  // The child writes one byte here once its lock and socket are ready, so the claim cannot run too
  // early and win the place.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(90);
    int lfd = ::open(lock.c_str(), O_RDWR | O_CREAT, 0666);
    // Holding the lock makes the parent's claim see a running copy, which sends it to the socket.
    if (lfd < 0 || ::flock(lfd, LOCK_EX) != 0) ::_exit(91);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(92);
    ::chmod(path.c_str(), 0666);
    ::listen(fd, 4);
    (void)!::write(ready[1], "r", 1);
    // The child never ends by itself. The parent kills it after the claim.
    for (;;) {
      int c = ::accept(fd, nullptr, nullptr);
      if (c >= 0) (void)!::write(c, "ok\n", 3);  // would acknowledge anything
    }
  }
  char r;
  ASSERT_EQ(::read(ready[0], &r, 1), 1);
  // The child acknowledges at once, so only a check of who owns the other end can turn this into
  // an error.
  auto claim = claim_single_instance(dir_.path(), kName, {{"secret"}, "/"}, 1s);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  // Checked only after the child is killed and reaped, so a failing assertion cannot leave it
  // running.
  ASSERT_FALSE(claim);
  EXPECT_NE(claim.error().find("其他用户"), std::string::npos) << claim.error();
}

TEST_F(SingleInstanceTest, PrivateDirChecks) {
  // The plain case: a real folder, owned by this user, with mode 0700.
  EXPECT_TRUE(check_private_dir(dir_.path()));

  fs::path open_dir = dir_.path() / "open";
  fs::create_directory(open_dir);
  ::chmod(open_dir.c_str(), 0755);
  EXPECT_FALSE(check_private_dir(open_dir));

  // The target on its own meets the conditions, so it is the link that has to be refused.
  fs::path link = dir_.path() / "link";
  fs::path target = dir_.path() / "target";
  fs::create_directory(target);
  ::chmod(target.c_str(), 0700);
  fs::create_directory_symlink(target, link);
  EXPECT_FALSE(check_private_dir(link));

  fs::path file = dir_.path() / "file";
  { std::FILE* f = std::fopen(file.c_str(), "w"); std::fclose(f); }
  EXPECT_FALSE(check_private_dir(file));
  EXPECT_FALSE(check_private_dir(dir_.path() / "missing"));
}

TEST_F(SingleInstanceTest, RuntimeDirPrefersAPrivateXdgRuntimeDir) {
  {
    test::EnvOverride env("XDG_RUNTIME_DIR", dir_.path().string());
    auto dir = instance_runtime_dir();
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_EQ(*dir, dir_.path());
  }
  // An open folder, or a relative path, is not used.
  fs::path open_dir = dir_.path() / "open";
  fs::create_directory(open_dir);
  ::chmod(open_dir.c_str(), 0755);
  // Both values are passed over in favour of a folder in /tmp named after the user id, for example
  // /tmp/mirelo-1000 for user 1000.
  for (std::string value : {open_dir.string(), std::string("relative/dir")}) {
    test::EnvOverride env("XDG_RUNTIME_DIR", value);
    auto dir = instance_runtime_dir();
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_EQ(*dir, fs::path(fmt::format("/tmp/mirelo-{}", ::getuid()))) << value;
    // The fallback has to meet the same conditions as a folder taken from the variable.
    EXPECT_TRUE(check_private_dir(*dir));
  }
}

}  // namespace
}  // namespace mirelo
