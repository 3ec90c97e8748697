// The desktop program end to end under a private X server (Xvfb): start-up,
// pages talking to the back-end, the single running copy, the tray's quit.
// Skipped where Xvfb is not installed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/assets.h"
#include "base/json_read.h"
#include "base/time.h"
#include "cloud/account.h"
#include "commands/groups/groups.h"
#include "commands/persona/crud.h"
#include "db/map/chunks.h"
#include "db/map/meta.h"
#include "db/map/pins.h"
#include "db/groups.h"
#include "db/meta.h"
#include "db/moments.h"
#include "db/schema.h"
#include "pet_attachment/candidates.h"
#include "platform/paths.h"
#include "platform/x11/x11_window_system.h"
#include "support/files.h"
#include "support/migration_db.h"
#include "support/programs.h"
#include "support/temp_dir.h"
#include "support/time_env.h"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

extern char** environ;

namespace mirelo {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::read_file;
using Clock = std::chrono::steady_clock;

// --- Processes --------------------------------------------------------------

std::optional<std::string> find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    std::string candidate = dir + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

using Env = std::map<std::string, std::string>;

// Spawns `argv` with exactly `env`; stdout and stderr go to `log`.  `pass_fd`
// (if >= 0) becomes descriptor 3 of the child.
pid_t spawn(const std::vector<std::string>& argv, const Env& env, const fs::path& log, int pass_fd = -1) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  if (pass_fd >= 0) posix_spawn_file_actions_adddup2(&actions, pass_fd, 3);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> env_text;
  for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// The exit code, or nullopt when the process did not end in time (it is then
// still running) or ended by a signal (-signal is returned then).
std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    if (r < 0 || Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(20ms);
  }
}

void stop(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  pid = -1;
}

// Reads one line that a child writes to the pipe, within the time.
std::optional<std::string> read_line(int fd, std::chrono::milliseconds timeout) {
  std::string line;
  auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char c;
    if (::read(fd, &c, 1) != 1) return std::nullopt;
    if (c == '\n') return line;
    line.push_back(c);
  }
  return std::nullopt;
}

bool wait_until(const std::function<bool()>& ok, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    if (ok()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return ok();
}

// Runs a command and returns its standard output.
std::string capture(const std::vector<std::string>& argv, const Env& env, const fs::path& scratch) {
  fs::path out = scratch / "capture.txt";
  fs::remove(out);
  pid_t pid = spawn(argv, env, out);
  if (pid < 0 || wait_exit(pid, 20s) != 0) return "";
  return read_file(out);
}

// --- X windows ----------------------------------------------------------------

struct XWin {
  bool viewable = false;
  int x = 0, y = 0, width = 0, height = 0;
  Window id = 0;
};

std::optional<std::string> window_role(Display* d, Window w) {
  Atom role = XInternAtom(d, "WM_WINDOW_ROLE", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, role, 0, 64, False, XA_STRING, &type, &format, &count, &after, &data) != Success ||
      data == nullptr)
    return std::nullopt;
  std::string text(reinterpret_cast<char*>(data), count);
  XFree(data);
  return text;
}

std::optional<XWin> find_role(Display* d, Window w, const std::string& role) {
  if (window_role(d, w) == role) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d, w, &a)) return std::nullopt;
    XWin found;
    found.id = w;
    found.viewable = a.map_state == IsViewable;
    found.width = a.width;
    found.height = a.height;
    Window child;
    XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &found.x, &found.y, &child);
    return found;
  }
  Window root, parent, *children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &n)) return std::nullopt;
  std::optional<XWin> result;
  for (unsigned int i = 0; i < n && !result; ++i) result = find_role(d, children[i], role);
  if (children) XFree(children);
  return result;
}

// The process that owns the window (_NET_WM_PID).
std::optional<pid_t> window_pid(Display* d, Window w) {
  Atom atom = XInternAtom(d, "_NET_WM_PID", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) != Success ||
      data == nullptr || count != 1) {
    if (data) XFree(data);
    return std::nullopt;
  }
  pid_t pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
  XFree(data);
  return pid;
}

// A process that is not our child: gone once it no longer runs (a zombie
// waiting for a reaper counts as gone).
bool process_gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return true;
  auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

// With MIRELO_SCREENSHOT_DIR set, saves what the window shows there as NAME.pam
// (a plain RGBA file that image tools read; alpha is opaque unless the window
// has a 32-bit visual).
void save_screenshot(Display* d, const XWin& w, const std::string& name) {
  const char* shots = std::getenv("MIRELO_SCREENSHOT_DIR");
  if (shots == nullptr || !w.viewable) return;
  XWindowAttributes a{};
  XGetWindowAttributes(d, w.id, &a);
  XImage* image = XGetImage(d, w.id, 0, 0, w.width, w.height, AllPlanes, ZPixmap);
  ASSERT_NE(image, nullptr);
  std::ofstream out(fs::path(shots) / (name + ".pam"), std::ios::binary);
  out << "P7\nWIDTH " << w.width << "\nHEIGHT " << w.height << "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  for (int y = 0; y < w.height; ++y)
    for (int x = 0; x < w.width; ++x) {
      unsigned long p = XGetPixel(image, x, y);
      char alpha = a.depth == 32 ? char((p >> 24) & 255) : char(255);
      char px[4] = {char((p >> 16) & 255), char((p >> 8) & 255), char(p & 255), alpha};
      out.write(px, 4);
    }
  XDestroyImage(image);
}

// A user's click with the left button at (x, y) of the window.
void click(Display* d, const XWin& w, int x, int y) {
  XTestFakeMotionEvent(d, -1, w.x + x, w.y + y, CurrentTime);
  XTestFakeButtonEvent(d, 1, True, CurrentTime);
  XTestFakeButtonEvent(d, 1, False, 80);
  XFlush(d);
}

// A user's press of a key (a keysym such as XK_Escape or 'm').
void press_key(Display* d, KeySym key) {
  KeyCode code = XKeysymToKeycode(d, key);
  XTestFakeKeyEvent(d, code, True, CurrentTime);
  XTestFakeKeyEvent(d, code, False, 30);
  XFlush(d);
}

// A user's key held down for `duration`.
void hold_key(Display* d, KeySym key, std::chrono::milliseconds duration) {
  KeyCode code = XKeysymToKeycode(d, key);
  XTestFakeKeyEvent(d, code, True, CurrentTime);
  XFlush(d);
  std::this_thread::sleep_for(duration);
  XTestFakeKeyEvent(d, code, False, CurrentTime);
  XFlush(d);
}

// Whether some program holds the pointer (a grab of ours is then refused).
bool pointer_held(Display* d) {
  int result = XGrabPointer(d, DefaultRootWindow(d), False, 0, GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
  if (result == GrabSuccess) XUngrabPointer(d, CurrentTime);
  XSync(d, False);
  return result == AlreadyGrabbed;
}

// Pixels of the rectangle for which `pick(0xRRGGBB)` holds.
template <class Pick>
int count_pixels(Display* d, const XWin& w, int x0, int y0, int width, int height, Pick pick) {
  if (!w.viewable) return 0;
  XImage* image = XGetImage(d, w.id, x0, y0, width, height, AllPlanes, ZPixmap);
  if (image == nullptr) return 0;
  int n = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) n += pick(XGetPixel(image, x, y) & 0xffffff);
  XDestroyImage(image);
  return n;
}

// Pixels of the rectangle whose colour is exactly `rgb` (0xRRGGBB).
int pixels_of_color(Display* d, const XWin& w, int x0, int y0, int width, int height, unsigned long rgb) {
  return count_pixels(d, w, x0, y0, width, height, [rgb](unsigned long p) { return p == rgb; });
}

// Pixels of the rectangle that are clearly blue (the pages' buttons and links).
int blue_pixels(Display* d, const XWin& w, int x0, int y0, int width, int height) {
  return count_pixels(d, w, x0, y0, width, height,
                      [](unsigned long p) { return int(p & 255) > int((p >> 16) & 255) + 60; });
}

// How bright the window is at (x, y), 0 to 255.
int brightness(Display* d, const XWin& w, int x, int y) {
  if (!w.viewable) return 0;
  XImage* image = XGetImage(d, w.id, x, y, 1, 1, AllPlanes, ZPixmap);
  if (image == nullptr) return 0;
  unsigned long p = XGetPixel(image, 0, 0);
  XDestroyImage(image);
  return int(((p >> 16) & 255) + ((p >> 8) & 255) + (p & 255)) / 3;
}

// Rows of a column where the window differs from the column `beside` it.
int rows_unlike_beside(Display* d, const XWin& w, int x, int beside, int y0, int y1) {
  if (!w.viewable) return 0;
  XImage* image = XGetImage(d, w.id, 0, y0, w.width, y1 - y0, AllPlanes, ZPixmap);
  if (image == nullptr) return 0;
  int n = 0;
  for (int y = 0; y < y1 - y0; ++y) {
    unsigned long a = XGetPixel(image, x, y), b = XGetPixel(image, beside, y);
    int diff = 0;
    for (int shift : {0, 8, 16}) diff += std::abs(int((a >> shift) & 255) - int((b >> shift) & 255));
    n += diff > 6;
  }
  XDestroyImage(image);
  return n;
}

// The share of the rectangle's pixels that are green (land on the map).
double green_share(Display* d, const XWin& w, int x0, int y0, int width, int height) {
  int green = count_pixels(d, w, x0, y0, width, height, [](unsigned long p) {
    int r = (p >> 16) & 255, g = (p >> 8) & 255, b = p & 255;
    return g > r + 10 && g > b + 10;
  });
  return static_cast<double>(green) / (width * height);
}

// The share of the rectangle's pixels that are dark grey (the map's panels and dialogs).
double dark_share(Display* d, const XWin& w, int x0, int y0, int width, int height) {
  int dark = count_pixels(d, w, x0, y0, width, height, [](unsigned long p) {
    return ((p >> 16) & 255) < 70 && ((p >> 8) & 255) < 70 && (p & 255) < 70;
  });
  return static_cast<double>(dark) / (width * height);
}

// Distinct colours in the rectangle of the window.
size_t distinct_colors_in(Display* d, const XWin& w, int x0, int y0, int width, int height) {
  if (!w.viewable) return 0;
  XImage* image = XGetImage(d, w.id, x0, y0, width, height, AllPlanes, ZPixmap);
  if (image == nullptr) return 0;
  std::unordered_set<unsigned long> colors;
  for (int y = 0; y < height; y += 2)
    for (int x = 0; x < width; x += 2) colors.insert(XGetPixel(image, x, y));
  XDestroyImage(image);
  return colors.size();
}

// Distinct colours in the window: a painted page has many, an empty window one.
size_t distinct_colors(Display* d, const XWin& w) {
  if (!w.viewable) return 0;
  XImage* image = XGetImage(d, w.id, 0, 0, w.width, w.height, AllPlanes, ZPixmap);
  if (image == nullptr) return 0;
  std::unordered_set<unsigned long> colors;
  for (int y = 0; y < w.height; y += 2)
    for (int x = 0; x < w.width; x += 2) colors.insert(XGetPixel(image, x, y));
  XDestroyImage(image);
  return colors.size();
}

// A digest of what the window shows.
size_t window_digest(Display* d, const XWin& w) {
  if (!w.viewable) return 0;
  XImage* image = XGetImage(d, w.id, 0, 0, w.width, w.height, AllPlanes, ZPixmap);
  if (image == nullptr) return 0;
  size_t h = 1469598103934665603ull;
  for (int y = 0; y < w.height; ++y)
    for (int x = 0; x < w.width; ++x) h = (h ^ XGetPixel(image, x, y)) * 1099511628211ull;
  XDestroyImage(image);
  return h;
}

// The messages app's icon on the phone-form home screen; the home screen is
// there once it is drawn.
constexpr int kMessagesIconX = 87, kMessagesIconY = 128;

// --- One desktop session: an X server, maybe a session bus, a data folder ----

class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto xvfb = find_program("Xvfb");
    if (!xvfb) GTEST_SKIP() << "Xvfb is not installed: the desktop program is not tried";

    for (auto sub : {"data", "runtime", "cache", "config", "home"}) fs::create_directories(dir_ / sub);
    ::chmod((dir_ / "runtime").c_str(), 0700);
    log_ = dir_ / "mirelo.log";

    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    Env base = base_env();
    xvfb_ = spawn({*xvfb, "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"}, base,
                  dir_ / "xvfb.log", fds[1]);
    ::close(fds[1]);
    auto number = read_line(fds[0], 20s);
    ::close(fds[0]);
    ASSERT_TRUE(number) << "Xvfb did not start: " << read_file(dir_ / "xvfb.log");
    display_name_ = ":" + *number;
    display_ = XOpenDisplay(display_name_.c_str());
    ASSERT_NE(display_, nullptr);
    // The program creates and destroys windows while the test walks the tree; a
    // window gone between two requests is not an error of the test (Xlib's default
    // handler would end the test program).
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });

    // A session bus of our own, so that the tray's menu can be used; without
    // dbus-daemon the tray test falls back to a signal.
    if (auto daemon = find_program("dbus-daemon"); daemon && find_program("gdbus")) {
      int p[2];
      ASSERT_EQ(::pipe(p), 0);
      std::string address = "unix:path=" + (dir_ / "bus").string();
      bus_ = spawn({*daemon, "--session", "--nofork", "--nopidfile", "--print-address=3", "--address=" + address},
                   base, dir_ / "dbus.log", p[1]);
      ::close(p[1]);
      auto printed = read_line(p[0], 10s);
      ::close(p[0]);
      if (printed) bus_address_ = *printed;
    }
  }

  void TearDown() override {
    stop(program_);
    if (stray_ > 0) ::kill(stray_, SIGKILL);
    if (display_) XCloseDisplay(display_);
    stop(bus_);
    stop(xvfb_);
    if (HasFailure()) std::cerr << "--- program log ---\n" << read_file(log_) << "\n";
  }

  Env base_env() const {
    Env env;
    for (char** e = environ; *e; ++e) {
      std::string_view kv(*e);
      auto eq = kv.find('=');
      if (eq != std::string_view::npos) env[std::string(kv.substr(0, eq))] = std::string(kv.substr(eq + 1));
    }
    env.erase("WAYLAND_DISPLAY");
    env["HOME"] = (dir_ / "home").string();
    env["XDG_DATA_HOME"] = (dir_ / "data").string();
    env["XDG_RUNTIME_DIR"] = (dir_ / "runtime").string();
    env["XDG_CACHE_HOME"] = (dir_ / "cache").string();
    env["XDG_CONFIG_HOME"] = (dir_ / "config").string();
    return env;
  }

  Env program_env() const {
    Env env = base_env();
    env["DISPLAY"] = display_name_;
    env["TZ"] = test::midday_time_zone();  // late at night work scenes read as late_night
    env["GDK_BACKEND"] = "x11";
    env["NO_AT_BRIDGE"] = "1";
    // Xvfb has no GPU buffers to share with the page process.
    env["WEBKIT_DISABLE_DMABUF_RENDERER"] = "1";
    // No bus at all rather than one started on demand (which may stall).
    env["DBUS_SESSION_BUS_ADDRESS"] = bus_address_.empty() ? "disabled:" : bus_address_;
    // Libraries outside our code leak at exit; that is not this test's concern.
    env["ASAN_OPTIONS"] = "detect_leaks=0";
    return env;
  }

  pid_t start(const std::string& program) { return spawn({program}, program_env(), log_); }

  fs::path app_dir() const { return dir_ / "data" / "com.mirelo.desktop"; }
  fs::path db() const { return app_dir() / "mirelo.db"; }

  std::optional<XWin> window(const std::string& role) {
    XSync(display_, False);
    return find_role(display_, DefaultRootWindow(display_), role);
  }
  bool viewable(const std::string& role) {
    auto w = window(role);
    return w && w->viewable;
  }

  std::optional<std::string> meta(std::string_view key) {
    auto v = get_meta(db(), key);
    return v ? *v : std::nullopt;
  }
  std::string last_close_key() { return oc_meta_key(get_active_oc_id(db()), "last_close_time"); }

  // A migrated database whose user is logged in and has seen the notice; the
  // cloud's address answers nothing.
  void log_in_offline() {
    fs::create_directories(app_dir());
    fs::copy_file(test::migrated_template(), db());
    // The login's token is encrypted with the key under the program's own
    // configuration folder.
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    std::string before = saved ? saved : "";
    ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    auto login = save_cloud_login(db(), "tok-desktop", "me@example.com");
    saved ? ::setenv("XDG_CONFIG_HOME", before.c_str(), 1) : ::unsetenv("XDG_CONFIG_HOME");
    ASSERT_TRUE(login) << login.error();
    ASSERT_TRUE(set_meta(db(), "cloud_base_url", "http://127.0.0.1:9"));
    ASSERT_TRUE(set_meta(db(), "compliance_notice_ack", "2026-01-01T00:00:00Z"));
  }

  // Makes the OC "Lan" and the active one; `id` is its id.
  void add_active_oc(std::string& id) {
    auto oc = create_oc(db(), {"Lan", "calm", "", "", std::nullopt});
    ASSERT_TRUE(oc) << oc.error();
    id = oc->get<std::string>();
    ASSERT_TRUE(set_meta(db(), "active_oc_id", id));
  }

  // Logged in with the OC "Lan" whose world's map holds four chunks: a round
  // island rising to 60 over sea, its east half in a brush, with a pin.
  void add_island_map() {
    ASSERT_NO_FATAL_FAILURE(log_in_offline());
    std::string oc_id;
    ASSERT_NO_FATAL_FAILURE(add_active_oc(oc_id));
    auto world = test::query_text(db(), "SELECT world_id FROM oc_registry WHERE oc_id = '" + oc_id + "'");
    ASSERT_TRUE(world);
    auto map = get_or_create_map(db(), *world);
    ASSERT_TRUE(map) << map.error();
    std::vector<MapChunk> chunks;
    for (int cy = 0; cy < 2; ++cy)
      for (int cx = 0; cx < 2; ++cx) {
        MapChunk c{cx, cy, std::vector<int16_t>(1024), std::vector<uint8_t>(1024)};
        for (int i = 0; i < 1024; ++i) {
          double dx = cx * 32 + i % 32 - 32, dy = cy * 32 + i / 32 - 32;
          c.heights[i] = static_cast<int16_t>(std::lround(60 - std::sqrt(dx * dx + dy * dy) * 2.6));
          c.overlay[i] = static_cast<uint8_t>(dx >= 0 && c.heights[i] >= 0 ? 1 : 0);
        }
        chunks.push_back(std::move(c));
      }
    ASSERT_TRUE(upsert_map_chunks(db(), map->map_id, chunks));
    ASSERT_TRUE(insert_map_pin(db(), map->map_id, 34, 30, "Harbor", "", std::nullopt));
  }

  // The 2D map shows the island's south-west, away from the pin: mostly green
  // land in bands with relief (the home screen, still shown for a moment, is
  // cream; the empty map is dark or blue).
  bool island_in_2d() {
    auto w = *window("main");
    return green_share(display_, w, 400, 450, 120, 120) > 0.6 &&
           distinct_colors_in(display_, w, 400, 450, 120, 120) > 12;
  }
  // The 2D map's sea west of the island: deep blue (the 3D view's sky there is grey-blue).
  bool sea_in_2d() { return blue_pixels(display_, *window("main"), 150, 150, 100, 100) > 8000; }
  // The 3D view: the lit landscape with its sky, thousands of colours where the
  // flat 2D tiles have a few hundred.
  bool drawn_in_3d() { return distinct_colors_in(display_, *window("main"), 100, 100, 800, 580) > 2000; }

  // Waits until the main window has held still for a second (screens slide and
  // fade in), at most 30 s.
  void settle() {
    size_t last = window_digest(display_, *window("main"));
    int still = 0;
    wait_until(
        [&] {
          std::this_thread::sleep_for(250ms);
          size_t now = window_digest(display_, *window("main"));
          still = std::exchange(last, now) == now ? still + 1 : 0;
          return still >= 4;
        },
        30s);
  }

  // A user's tap on the main window: it waits until the window shows something
  // new and holds still again.
  void tap(int x, int y) {
    size_t before = window_digest(display_, *window("main"));
    click(display_, *window("main"), x, y);
    wait_until([&] { return window_digest(display_, *window("main")) != before; }, 30s);
    settle();
  }

  // Waits until the home screen's icons have come in (one after another) and the
  // window holds still.
  void wait_for_home_screen() {
    ASSERT_TRUE(wait_until(
        [&] {
          return distinct_colors_in(display_, *window("main"), kMessagesIconX - 40, kMessagesIconY - 40, 80, 80) >
                 30;
        },
        60s))
        << "no home screen";
    settle();
  }

  // Starts the desktop program and waits until its main window is painted.
  void start_and_wait_for_paint() {
    program_ = start(test::desktop_program());
    ASSERT_GT(program_, 0);
    ASSERT_TRUE(wait_until([&] { return viewable("main"); }, 90s)) << "the main window did not appear";
    ASSERT_TRUE(wait_until([&] { return distinct_colors(display_, *window("main")) > 40; }, 90s))
        << "the main page was never painted";
  }

  // A later start of the program: it hands over and ends with 0.
  void second_start_hands_over(const std::string& program) {
    pid_t second = start(program);
    ASSERT_GT(second, 0);
    auto code = wait_exit(second, 30s);
    if (!code) stop(second);
    ASSERT_EQ(code, 0);
    EXPECT_FALSE(wait_exit(program_, 0ms)) << "the running copy must stay";
  }

  // Neither sanitizer reported anything about the program.
  void expect_clean_log() {
    std::string log = read_file(log_);
    EXPECT_EQ(log.find("AddressSanitizer"), std::string::npos);
    EXPECT_EQ(log.find("runtime error"), std::string::npos);
  }

  // The probe page's report in "media" mode (null after a failure), once it has
  // started its downloads.
  Json media_report() {
    const std::string result_key = oc_meta_key(get_active_oc_id(db()), "custom_prompt");
    EXPECT_TRUE(wait_until([&] { return meta(result_key).has_value(); }, 120s)) << "the probe page never reported";
    if (!meta(result_key)) return nullptr;
    auto parsed = parse_json(*meta(result_key));
    EXPECT_TRUE(parsed) << parsed.error();
    return parsed ? *parsed : Json(nullptr);
  }

  // Picks "退出" in the tray menu through the indicator's D-Bus menu.
  bool click_tray_quit() {
    if (bus_address_.empty()) return false;
    Env env = program_env();
    const std::string daemon = "org.freedesktop.DBus";
    std::string names = capture({*find_program("gdbus"), "call", "--session", "--dest", daemon, "--object-path",
                                 "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.ListNames"},
                                env, dir_.path());
    std::string mine;
    std::regex unique(":1\\.[0-9]+");
    for (auto it = std::sregex_iterator(names.begin(), names.end(), unique); it != std::sregex_iterator(); ++it) {
      std::string pid = capture({*find_program("gdbus"), "call", "--session", "--dest", daemon, "--object-path",
                                 "/org/freedesktop/DBus", "--method",
                                 "org.freedesktop.DBus.GetConnectionUnixProcessID", it->str()},
                                env, dir_.path());
      if (pid.find("(uint32 " + std::to_string(program_) + ",)") != std::string::npos) mine = it->str();
    }
    if (mine.empty()) return false;
    const std::string menu = "/org/ayatana/NotificationItem/mirelo/Menu";
    std::string layout = capture({*find_program("gdbus"), "call", "--session", "--dest", mine, "--object-path", menu,
                                  "--method", "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "[]"},
                                 env, dir_.path());
    // The four entries in their order, then the quit entry's id.
    EXPECT_NE(layout.find("'显示窗口'"), std::string::npos) << layout;
    EXPECT_LT(layout.find("'显示窗口'"), layout.find("'设置'")) << layout;
    EXPECT_LT(layout.find("'设置'"), layout.find("'separator'")) << layout;
    EXPECT_LT(layout.find("'separator'"), layout.find("'退出'")) << layout;
    std::smatch m;
    if (!std::regex_search(layout, m, std::regex("\\((\\d+), \\{'label': <'退出'>\\}"))) return false;
    capture({*find_program("gdbus"), "call", "--session", "--dest", mine, "--object-path", menu, "--method",
             "com.canonical.dbusmenu.Event", "--", m[1].str(), "clicked", "<int32 0>", "0"},
            env, dir_.path());
    return true;
  }

  test::TempDir dir_;
  fs::path log_;
  std::string display_name_;
  Display* display_ = nullptr;
  std::string bus_address_;
  pid_t xvfb_ = -1;
  pid_t bus_ = -1;
  pid_t program_ = -1;
  pid_t stray_ = -1;  // a copy the program started itself (not our child)
};

TEST_F(DesktopTest, ProgramShowsItsPagesHandsOverAndQuitsFromTheTray) {
  program_ = start(test::desktop_program());
  ASSERT_GT(program_, 0);

  ASSERT_TRUE(wait_until([&] { return viewable("main"); }, 90s)) << "the main window did not appear";
  auto main = window("main");
  EXPECT_EQ(main->width, 480);
  EXPECT_EQ(main->height, 800);
  ASSERT_TRUE(wait_until([&] { return window("toast").has_value(); }, 30s)) << "the toast window is created at start";
  auto toast = window("toast");
  EXPECT_FALSE(toast->viewable) << "hidden until a message arrives";
  EXPECT_FALSE(window("pet")) << "nothing creates the pet window";

  if (find_asset(embedded_assets(), "/index.html") != nullptr) {
    EXPECT_TRUE(wait_until([&] { return distinct_colors(display_, *window("main")) > 40; }, 90s))
        << "the main page was never painted";
  }

  second_start_hands_over(test::desktop_program());

  const bool clicked = click_tray_quit();
  if (!clicked) {
    std::cerr << "no session bus for the tray's menu: ending with a signal instead\n";
    ::kill(program_, SIGTERM);
  }
  auto code = wait_exit(program_, 30s);
  ASSERT_TRUE(code) << "the program did not end";
  program_ = -1;
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(meta(last_close_key())) << "quit stores the close time";
  if (clicked) {
    EXPECT_EQ(read_file(log_).find("收到结束信号"), std::string::npos) << "the menu ended it, not a signal";
  }
  expect_clean_log();
}

TEST_F(DesktopTest, PagesReachTheBackEndOnlyAsTheirOwnWindow) {
  // What the probe page reads and fetches.
  fs::create_directories(app_dir() / "moments");
  std::ofstream(app_dir() / "moments" / "probe.txt") << "probe-ok";
  ASSERT_TRUE(init_schema(db()));
  ASSERT_TRUE(set_meta(db(), "ai_enabled", "0"));

  program_ = start(test::probe_program());
  ASSERT_GT(program_, 0);
  const std::string result_key = oc_meta_key(get_active_oc_id(db()), "custom_prompt");
  ASSERT_TRUE(wait_until([&] { return meta(result_key).has_value(); }, 120s)) << "the probe page never reported";
  auto parsed = parse_json(*meta(result_key));
  ASSERT_TRUE(parsed) << parsed.error();
  Json out = *parsed;  // a missing member reads as null
  ASSERT_FALSE(out.contains("failed")) << out.dump();
  SCOPED_TRACE(out.dump());

  EXPECT_EQ(out["label"], "main");
  EXPECT_EQ(out["assetBase"], "asset://localhost/");
  EXPECT_EQ(out["styled"], "3px") << "the page's style sheet was not applied";
  EXPECT_EQ(out["meta"], (Json{{"ok", "0"}}));
  EXPECT_TRUE(out["badArgs"].contains("err")) << out["badArgs"];
  EXPECT_EQ(out["unknown"], (Json{{"err", "command no_such_command not found"}}));
  EXPECT_EQ(out["refused"], (Json{{"err", "shell.window_hide not allowed on window \"main\""}}));
  EXPECT_EQ(out["scale"], (Json{{"ok", 1}}));
  EXPECT_EQ(out["echo"], (Json{{"n", 1}, {"s", "图\u2028"}}));
  // The toast page's call carries the toast's label, whatever it sends.
  EXPECT_EQ(out["toast"],
            (Json{{"label", "toast"}, {"write", {{"err", "该操作仅限主窗口发起（来源窗口: toast）"}}}}));
  EXPECT_EQ(out["appData"], app_dir().string());
  EXPECT_EQ(out["assetIn"], (Json{{"ok", "probe-ok"}}));
  EXPECT_TRUE(out["assetOut"].contains("err")) << out["assetOut"];

  EXPECT_EQ(out["desktop"], (Json{{"ok", nullptr}}));
  EXPECT_EQ(out["desktopSize"], (Json{{"ok", {{"width", 1100}, {"height", 760}}}}));
  EXPECT_EQ(out["phone"], (Json{{"ok", nullptr}}));
  EXPECT_EQ(out["phoneSize"], (Json{{"ok", {{"width", 480}, {"height", 800}}}}));
  // From (0, 0) on a 1280 x 1024 screen: desktop at (0, 20), then phone around
  // the desktop window's centre.
  EXPECT_EQ(out["phonePos"], (Json{{"ok", {{"x", 310}, {"y", 0}}}}));
  EXPECT_EQ(meta("win_mode"), "phone");
  EXPECT_EQ(meta("win_desktop_size"), "1100x760");
  EXPECT_EQ(meta("win_phone_size"), "480x800");

  // The page closed its window: it is only hidden, and the moment is stored.
  ASSERT_TRUE(wait_until([&] { return !viewable("main") && meta(last_close_key()); }, 30s));
  ASSERT_TRUE(window("main"));
  ASSERT_TRUE(delete_meta(db(), last_close_key()));

  // A later start brings it back.
  second_start_hands_over(test::probe_program());
  EXPECT_TRUE(wait_until([&] { return viewable("main"); }, 30s)) << "the second start did not show the window";

  // A termination signal ends the program as the tray's quit does.
  ::kill(program_, SIGTERM);
  auto code = wait_exit(program_, 30s);
  ASSERT_TRUE(code);
  program_ = -1;
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(meta(last_close_key()));
  expect_clean_log();
}

// Where the home screen (480 x 800) shows the map icon, the fourth app, and
// where the map editor's top bar (1100 wide) shows "3D".
constexpr int kMapIconX = 393;
constexpr int kMapIconY = 116;
constexpr int kMap3dButtonX = 951;
constexpr int kMap3dButtonY = 60;
constexpr int kMap2dButtonX = 907;
constexpr int kMap2dButtonY = 60;
// A point of the map view below its middle, away from its panels and bars.
constexpr int kMapViewX = 550;
constexpr int kMapViewY = 560;
// The middle of the tool bar's brush-size slider, and a little above its top end.
constexpr int kBrushSliderX = 39;
constexpr int kBrushSliderTop = 425;

// The lines "key value" the shell probe printed.
std::map<std::string, std::string> probe_lines(const std::string& log) {
  std::map<std::string, std::string> out;
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    auto space = line.find(' ');
    if (space != std::string::npos) out[line.substr(0, space)] = line.substr(space + 1);
  }
  return out;
}

// WebKit's page processes among the program's children.
int page_processes(pid_t program) {
  std::ifstream children("/proc/" + std::to_string(program) + "/task/" + std::to_string(program) + "/children");
  int count = 0;
  pid_t child;
  while (children >> child) {
    std::error_code ec;
    auto exe = fs::read_symlink("/proc/" + std::to_string(child) + "/exe", ec);
    if (!ec && exe.filename() == "WebKitWebProcess") ++count;
  }
  return count;
}

TEST_F(DesktopTest, PagesLoadDuringStartUpButTheirCommandsWaitForIt) {
  program_ = start(test::shell_probe_program());
  ASSERT_GT(program_, 0);
  ASSERT_TRUE(wait_until([&] { return probe_lines(read_file(log_)).contains("done"); }, 120s))
      << "the probe never finished";
  auto seen = probe_lines(read_file(log_));
  // The start-up returned only after the main page had sent its command, and
  // the command was handled after that, not before.
  EXPECT_EQ(seen["handled_during_startup"], "false");
  EXPECT_EQ(seen["ping_handled_after_startup"], "true");
  EXPECT_EQ(seen["main_got"], "\"pong\"");
  // The hidden toast's page loaded on its own; shown, the window answers as
  // itself, from the one page process all windows share.
  EXPECT_EQ(seen["toast_got"], "\"toast\"");
  EXPECT_EQ(seen["toast_visible"], "true");
  EXPECT_TRUE(wait_until([&] { return viewable("toast") && distinct_colors(display_, *window("toast")) > 8; }, 30s))
      << "the toast window was not painted";
  EXPECT_EQ(page_processes(program_), 1);

  ::kill(program_, SIGTERM);
  auto code = wait_exit(program_, 30s);
  ASSERT_TRUE(code);
  program_ = -1;
  EXPECT_EQ(code, 0);
  expect_clean_log();
}

TEST_F(DesktopTest, RestartFromThePageStartsAFreshCopy) {
  fs::create_directories(app_dir());
  ASSERT_TRUE(init_schema(db()));
  const std::string flag_key = scoped_meta_key(db(), "vrm_model_path");
  ASSERT_TRUE(set_meta(db(), flag_key, "relaunch"));

  program_ = start(test::probe_program());
  ASSERT_GT(program_, 0);
  const pid_t first = program_;
  auto code = wait_exit(program_, 120s);
  ASSERT_TRUE(code) << "the first copy did not end";
  program_ = -1;
  EXPECT_EQ(code, 0);
  EXPECT_EQ(meta(flag_key), "relaunched");

  // The fresh copy took the running copy's place and shows its window; its
  // page then closes (hides) it, as a page does without the flag.
  ASSERT_TRUE(wait_until(
      [&] {
        auto w = window("main");
        if (w && w->viewable) stray_ = window_pid(display_, w->id).value_or(-1);
        return stray_ > 0 && stray_ != first;
      },
      120s))
      << "no fresh copy appeared";
  ASSERT_TRUE(wait_until([&] { return !viewable("main"); }, 60s)) << "the fresh copy's page did not run";
  ::kill(stray_, SIGTERM);
  EXPECT_TRUE(wait_until([&] { return process_gone(stray_); }, 30s));
  stray_ = -1;
  expect_clean_log();
}

// What the probe page downloads: every byte value, then a tag.
std::string probe_payload(std::string_view tag) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  return bytes.append(tag);
}

// The probe page with vrm_model_path "media": two downloads of the map export's
// name and four of names that would leave the folder, a module worker served by
// the page scheme, and a shadow-map round trip in WebGL2.
TEST_F(DesktopTest, PageDownloadsRunAModuleWorkerAndDrawWebGL2) {
  const fs::path downloads = dir_ / "downloads";  // made by the program
  fs::create_directories(app_dir());
  ASSERT_TRUE(init_schema(db()));
  ASSERT_TRUE(set_meta(db(), scoped_meta_key(db(), "vrm_model_path"), "media"));
  std::ofstream(dir_ / "config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"" << downloads.string() << "\"\n";
  program_ = start(test::probe_program());
  ASSERT_GT(program_, 0);
  Json out = media_report();
  ASSERT_FALSE(out.is_null());
  SCOPED_TRACE(out.dump());

  // The worker imported a module and got the array moved to it.
  EXPECT_EQ(out["worker"], (Json{{"ok", {{"sum", 6.75}, {"type", "Float32Array"}}}}));

  // The depth texture was complete and the screen pass drew both sides of it.
  Json gl = out["webgl"];
  EXPECT_EQ(gl["complete"], true);
  EXPECT_EQ(gl["error"], 0);
  EXPECT_EQ(gl["blank"], 0);
  // The triangle in the depth texture covers a quarter of the screen.
  EXPECT_GT(gl["lit"].get<int>(), 40000);
  EXPECT_GT(gl["shadowed"].get<int>(), 12000);
  EXPECT_GE(gl["maxTexture"].get<int>(), 2048);

  // The same name twice: the second is numbered, neither replaces the other.
  const std::string name = out["exportName"].get<std::string>();
  const fs::path first = downloads / name;
  const fs::path second = downloads / (fs::path(name).stem().string() + " (1)" + fs::path(name).extension().string());
  ASSERT_TRUE(wait_until([&] { return fs::exists(first) && fs::exists(second); }, 30s)) << read_file(log_);
  ASSERT_TRUE(wait_until([&] { return read_file(log_).find(second.string()) != std::string::npos; }, 30s));
  std::set<std::string> contents{read_file(first), read_file(second)};
  EXPECT_EQ(contents, (std::set<std::string>{probe_payload("first"), probe_payload("second")}));

  // Nothing of the hostile names is outside the folder (what WebKit made of a
  // name before the shell saw it may land inside it).
  for (const auto& entry : fs::recursive_directory_iterator(dir_.path())) {
    if (entry.path().filename().string().find("hostile") == std::string::npos) continue;
    EXPECT_EQ(entry.path().parent_path(), downloads) << entry.path();
    EXPECT_EQ(read_file(entry.path()), probe_payload("hostile")) << entry.path();
  }
  // WebKit cuts a name to its last part before the shell sees it; ".." leaves
  // nothing, which is refused.
  EXPECT_NE(read_file(log_).find("下载被拒绝"), std::string::npos);
  expect_clean_log();
}

// A download folder that cannot be made: every download is refused and logged,
// none is reported as saved, and nothing is written.
TEST_F(DesktopTest, DownloadsFailLoudlyWhenTheFolderCannotBeMade) {
  test::write_file(dir_ / "blocker", "a file where a folder would have to be");
  fs::create_directories(app_dir());
  ASSERT_TRUE(init_schema(db()));
  ASSERT_TRUE(set_meta(db(), scoped_meta_key(db(), "vrm_model_path"), "media"));
  std::ofstream(dir_ / "config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"" << (dir_ / "blocker" / "downloads").string()
                                                    << "\"\n";
  program_ = start(test::probe_program());
  ASSERT_GT(program_, 0);
  ASSERT_FALSE(media_report().is_null());
  auto failures = [&] {
    std::string log = read_file(log_);
    size_t n = 0;
    for (size_t at = log.find("下载文件夹"); at != std::string::npos; at = log.find("下载文件夹", at + 1)) ++n;
    return n;
  };
  EXPECT_TRUE(wait_until([&] { return failures() == 6; }, 30s)) << read_file(log_);
  EXPECT_EQ(read_file(log_).find("已下载"), std::string::npos);
  EXPECT_EQ(read_file(dir_ / "blocker"), "a file where a folder would have to be");
  expect_clean_log();
}

// The pet window as the desktop shell makes it: a 32-bit visual (so the page's
// transparency reaches the screen), the level it was set to read back, and the
// pixel pet painted by the real page.
TEST_F(DesktopTest, PetWindowIsTransparentOnTopAndDrawsThePixelPet) {
  program_ = start(test::pet_probe_program());
  ASSERT_GT(program_, 0);
  ASSERT_TRUE(wait_until([&] { return viewable("pet"); }, 90s)) << "the pet window did not appear";
  auto pet = window("pet");
  XWindowAttributes a{};
  ASSERT_TRUE(XGetWindowAttributes(display_, pet->id, &a));
  EXPECT_EQ(a.depth, 32);
  ASSERT_TRUE(wait_until([&] { return read_file(log_).find("pet-state ") != std::string::npos; }, 30s));
  EXPECT_NE(read_file(log_).find(
                R"(pet-state {"enabled":true,"visible":true,"persistedAlwaysOnTop":true,"effectiveAlwaysOnTop":true})"),
            std::string::npos)
      << read_file(log_);

  // The shell knows the pet window's X11 id, and the attachment's window
  // candidates leave that window out by it (whatever process it seems to be of).
  std::smatch id_line;
  std::string log = read_file(log_);
  ASSERT_TRUE(std::regex_search(log, id_line, std::regex(R"(pet-window (\d+))"))) << log;
  WindowId xid = std::stoull(id_line[1]);
  EXPECT_EQ(xid, pet->id);
  ::setenv("DISPLAY", display_name_.c_str(), 1);
  auto x11 = make_x11_window_system();
  ASSERT_TRUE(x11) << x11.error();
  WindowSystem& windows = **x11;
  auto facts = windows.window_facts(xid);
  ASSERT_TRUE(facts && facts->pid);
  auto seen = inspect_window(windows, xid, *facts->pid, {xid}, 0);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->exclusion, Exclusion::kExcludedWindow);
  auto unnamed = inspect_window(windows, xid, *facts->pid, {}, 0);
  ASSERT_TRUE(unnamed);
  EXPECT_NE(unnamed->exclusion, Exclusion::kExcludedWindow);
  for (const auto& c : list_attach_candidates(windows, xid, pet->x, pet->y, std::numeric_limits<std::int32_t>::max(), 0))
    EXPECT_NE(c.window, xid);

  // The sprite brings many colours into the middle of the transparent window
  // (the settings button sits in a corner).
  auto middle = [&] {
    auto w = *window("pet");
    w.x = w.width / 4;
    w.y = w.height / 4;
    XImage* image = XGetImage(display_, w.id, w.width / 4, w.height / 4, w.width / 2, w.height / 2, AllPlanes, ZPixmap);
    if (image == nullptr) return size_t{0};
    std::unordered_set<unsigned long> colors;
    for (int y = 0; y < w.height / 2; y += 2)
      for (int x = 0; x < w.width / 2; x += 2) colors.insert(XGetPixel(image, x, y));
    XDestroyImage(image);
    return colors.size();
  };
  EXPECT_TRUE(wait_until([&] { return middle() > 4; }, 60s)) << "the pixel pet was not drawn";
  save_screenshot(display_, *window("pet"), "pet-window");
  expect_clean_log();
}

// The map editor in the desktop window, as a user reaches it: logged in, one OC
// whose world has a small island with a pin; the home screen's map icon turns
// the window into its desktop form, the 2D canvas draws the island, and "3D"
// shows it in WebGL2.  With MIRELO_SCREENSHOT_DIR set, the home screen and both
// views are saved.
TEST_F(DesktopTest, MapAppOpensInTheDesktopFormAndDrawsTheMapIn2DAnd3D) {
  if (find_asset(embedded_assets(), "/index.html") == nullptr) GTEST_SKIP() << "the front-end is not built";
  ASSERT_NO_FATAL_FAILURE(add_island_map());

  ASSERT_NO_FATAL_FAILURE(start_and_wait_for_paint());
  const bool shots = std::getenv("MIRELO_SCREENSHOT_DIR") != nullptr;
  if (shots) std::this_thread::sleep_for(2s);  // the icons' entrance
  save_screenshot(display_, *window("main"), "map-home");

  click(display_, *window("main"), kMapIconX, kMapIconY);
  ASSERT_TRUE(wait_until([&] { return window("main")->width == 1100 && window("main")->height == 760; }, 30s))
      << "the map did not put the window in its desktop form";
  EXPECT_TRUE(wait_until([&] { return island_in_2d(); }, 60s)) << "the map canvas drew no island";
  if (shots) std::this_thread::sleep_for(3s);  // the side panels come after the first tiles
  save_screenshot(display_, *window("main"), "map-editor");
  // The brush-size slider stands upright in the tool bar: down its middle its
  // track and thumb differ from the panel beside them over its 90 px (laid flat,
  // as the web view draws a range input in a vertical writing mode, only the
  // thumb would).
  EXPECT_TRUE(wait_until(
      [&] {
        return rows_unlike_beside(display_, *window("main"), kBrushSliderX, kBrushSliderX + 11, kBrushSliderTop,
                                  kBrushSliderTop + 100) >= 80;
      },
      30s))
      << "the brush-size slider has no upright track";

  // "3D" in the top bar: WebGL2 draws the lit landscape with its sky, thousands
  // of colours where the flat 2D tiles have a few hundred.
  click(display_, *window("main"), kMap3dButtonX, kMap3dButtonY);
  EXPECT_TRUE(wait_until([&] { return drawn_in_3d(); }, 60s)) << "the 3D view drew nothing";
  if (shots) std::this_thread::sleep_for(2s);
  save_screenshot(display_, *window("main"), "map-3d");
  expect_clean_log();
}

// Flight over the map in the desktop window.  A press on the 3D view asks the
// page for the pointer lock, which the window refuses: granted, the web view
// keeps its last picture for good.  So the view goes on drawing while W flies
// it, nothing holds the pointer, and after Escape "2D" brings the island back.
TEST_F(DesktopTest, MapFlightKeepsTheWindowDrawingAndThePointerFree) {
  if (find_asset(embedded_assets(), "/index.html") == nullptr) GTEST_SKIP() << "the front-end is not built";
  ASSERT_NO_FATAL_FAILURE(add_island_map());
  ASSERT_NO_FATAL_FAILURE(start_and_wait_for_paint());
  click(display_, *window("main"), kMapIconX, kMapIconY);
  ASSERT_TRUE(wait_until([&] { return island_in_2d(); }, 60s)) << "the map canvas drew no island";
  click(display_, *window("main"), kMap3dButtonX, kMap3dButtonY);
  ASSERT_TRUE(wait_until([&] { return drawn_in_3d() && !sea_in_2d(); }, 60s)) << "the 3D view drew nothing";

  click(display_, *window("main"), kMapViewX, kMapViewY);
  std::this_thread::sleep_for(1s);  // the page has asked for the lock and had its answer
  size_t before = window_digest(display_, *window("main"));
  hold_key(display_, 'w', 1500ms);
  EXPECT_TRUE(wait_until([&] { return window_digest(display_, *window("main")) != before; }, 30s))
      << "the window stopped showing the 3D view's frames";
  save_screenshot(display_, *window("main"), "map-3d-flown");
  EXPECT_FALSE(pointer_held(display_)) << "the pointer is held after a press on the 3D view";

  press_key(display_, XK_Escape);
  click(display_, *window("main"), kMap2dButtonX, kMap2dButtonY);
  EXPECT_TRUE(wait_until([&] { return sea_in_2d() && island_in_2d(); }, 30s)) << "2D did not come back";
  save_screenshot(display_, *window("main"), "map-2d-after-flight");
  EXPECT_FALSE(pointer_held(display_));
  expect_clean_log();
}

// Where the phone-form window (480 x 800) shows what a new user taps.
constexpr int kDraftContinueX = 301, kDraftContinueY = 446;
constexpr int kSkipTourX = 337, kSkipTourY = 575;
constexpr int kTourNextX = 324, kTourNextY = 677;
constexpr int kScheduleTabX = 204, kScheduleTabY = 216;
constexpr int kConversationX = 240, kConversationY = 154;
constexpr int kChatSettingsX = 451, kChatSettingsY = 62;
constexpr int kBasicPanelX = 320, kBasicPanelY = 221;
constexpr int kNpcPanelX = 320, kNpcPanelY = 359;
constexpr int kPanelHeaderX = 40, kPanelHeaderY = 59;
constexpr int kNameCardX = 240, kNameCardY = 129;

// The colours of the 24-hour bar's blocks, in the order of the rows.
constexpr unsigned long kScheduleColors[] = {0xc9a892, 0xb8c4a8, 0xd9b8a5, 0xa8b8c4, 0xd4c49a,
                                             0xc4a8b4, 0x9db4a5, 0xd9c2b0, 0xb0a8c4, 0xc4b49a};

// A new user's creation form in the desktop window: a stored draft comes back on
// "继续编辑", and its "作息" tab draws the 24-hour bar in the schedule's colours.
TEST_F(DesktopTest, CreationFormRestoresTheDraftAndDrawsTheDayBar) {
  if (find_asset(embedded_assets(), "/index.html") == nullptr) GTEST_SKIP() << "the front-end is not built";
  ASSERT_NO_FATAL_FAILURE(log_in_offline());
  // A student's day whose evening holds two hours of reading: a block too narrow
  // for its activity.
  Json schedule = {
      {"07:00", {{"location", "宿舍"}, {"activity", "起床"}, {"end_time", "07:30"}}},
      {"08:00", {{"location", "学校"}, {"activity", "上课"}, {"end_time", "12:00"}}},
      {"12:00", {{"location", "食堂"}, {"activity", "吃午饭"}, {"end_time", "13:00"}}},
      {"14:00", {{"location", "图书馆"}, {"activity", "自习"}, {"end_time", "17:30"}}},
      {"18:00", {{"location", "食堂"}, {"activity", "吃晚饭"}, {"end_time", "19:00"}}},
      {"19:00", {{"location", "家"}, {"activity", "看书听雨写日记"}, {"end_time", "21:00"}}},
      {"23:00", {{"location", "宿舍"}, {"activity", "睡觉"}}}
  };
  Json form = {{"oc_name", "Mio"}, {"daily_schedule", schedule.dump()}};
  Json draft = {{"data", form}, {"worldChoice", "__new__"}, {"sharedSetting", ""}};
  ASSERT_TRUE(set_meta(db(), "oc_create_draft", draft.dump()));
  ASSERT_NO_FATAL_FAILURE(start_and_wait_for_paint());
  auto blue = [&](int x, int y) { return blue_pixels(display_, *window("main"), x - 40, y - 10, 80, 20); };
  // The draft's question comes after the form: its "继续编辑" is blue.
  ASSERT_TRUE(wait_until([&] { return blue(kDraftContinueX, kDraftContinueY) > 50; }, 60s)) << "no draft question";
  settle();
  save_screenshot(display_, *window("main"), "setup-draft");
  tap(kDraftContinueX, kDraftContinueY);
  ASSERT_TRUE(wait_until([&] { return blue(kDraftContinueX, kDraftContinueY) < 10; }, 30s)) << "the question stays";
  // The guided tour (its blue "下一步") holds the screen until it is skipped.
  ASSERT_TRUE(wait_until([&] { return blue(kTourNextX, kTourNextY) > 50; }, 30s)) << "no guided tour";
  tap(kSkipTourX, kSkipTourY);
  ASSERT_TRUE(wait_until([&] { return brightness(display_, *window("main"), 10, 600) > 200; }, 30s))
      << "the tour still dims the screen";
  tap(kScheduleTabX, kScheduleTabY);
  auto block_pixels = [&] {
    auto w = *window("main");
    int n = 0;
    for (unsigned long c : kScheduleColors) n += pixels_of_color(display_, w, 0, 0, w.width, w.height, c);
    return n;
  };
  // The bar is 44 px high over the width of the form: its blocks cover thousands of pixels.
  EXPECT_TRUE(wait_until([&] { return block_pixels() > 4000; }, 30s)) << "no 24-hour bar: " << block_pixels();
  save_screenshot(display_, *window("main"), "setup-schedule");
  expect_clean_log();
}

// The OC's editor panels in the desktop window: "NPC 关系" converges the persona's
// two NPCs into the graph with its legend and zoom controls; the basic panel keeps
// a name the back-end refuses and lets go on a second press; the name's sheet
// takes the keyboard at once, after the name it holds.
TEST_F(DesktopTest, EditorPanelsShowTheNpcGraphAndLetGoOfARefusedSave) {
  if (find_asset(embedded_assets(), "/index.html") == nullptr) GTEST_SKIP() << "the front-end is not built";
  ASSERT_NO_FATAL_FAILURE(log_in_offline());
  std::string oc_id;
  ASSERT_NO_FATAL_FAILURE(add_active_oc(oc_id));
  Json npcs = {{{"name", "Ren"}, {"relationship", "neighbour"}, {"personality", "loud"}},
               {{"name", "Kai"}, {"relationship", "baker"}, {"personality", "shy"}}};
  test::exec(db(), "UPDATE oc_personas SET npc_relationships = '" + npcs.dump() + "' WHERE user_id = '" + oc_id + "'");
  ASSERT_NO_FATAL_FAILURE(start_and_wait_for_paint());
  auto name = [&] { return test::query_text(db(), "SELECT oc_name FROM oc_personas WHERE user_id = '" + oc_id + "'"); };
  // Typing into a field's sheet; its backdrop dims the bottom of the window.
  auto type_into_name = [&](const std::vector<KeySym>& keys) {
    auto dimmed = [&] { return brightness(display_, *window("main"), 240, 785) < 215; };
    click(display_, *window("main"), kNameCardX, kNameCardY);
    EXPECT_TRUE(wait_until(dimmed, 30s)) << "the name's sheet did not open";
    for (KeySym key : keys) press_key(display_, key);
    press_key(display_, XK_Escape);
    EXPECT_TRUE(wait_until([&] { return !dimmed(); }, 30s)) << "the name's sheet did not close";
    settle();
  };
  ASSERT_NO_FATAL_FAILURE(wait_for_home_screen());
  tap(kMessagesIconX, kMessagesIconY);
  tap(kConversationX, kConversationY);
  tap(kChatSettingsX, kChatSettingsY);
  tap(kNpcPanelX, kNpcPanelY);
  EXPECT_TRUE(wait_until(
      [&] { return test::query_int(db(), "SELECT COUNT(*) FROM npc_profiles WHERE user_id = '" + oc_id + "'") == 2; },
      30s))
      << "the panel did not converge the persona's NPCs";
  settle();  // the graph loads after the list and fits its nodes
  save_screenshot(display_, *window("main"), "panel-npc");
  tap(kPanelHeaderX, kPanelHeaderY);

  // 51 characters: the back-end refuses the name; the panel stays with it.
  tap(kBasicPanelX, kBasicPanelY);
  type_into_name(std::vector<KeySym>(51, XK_m));
  tap(kPanelHeaderX, kPanelHeaderY);
  EXPECT_EQ(name(), "Lan");
  save_screenshot(display_, *window("main"), "panel-basic-refused");
  // The second press leaves without saving; the drawer's "基础资料" opens a fresh
  // panel whose name takes what is typed after it.
  tap(kPanelHeaderX, kPanelHeaderY);
  EXPECT_EQ(name(), "Lan");
  tap(kBasicPanelX, kBasicPanelY);
  type_into_name({XK_x, XK_y, XK_z});
  click(display_, *window("main"), kPanelHeaderX, kPanelHeaderY);
  EXPECT_TRUE(wait_until([&] { return name() == "Lanxyz"; }, 30s)) << name().value_or("<none>");
  expect_clean_log();
}

constexpr int kGroupRowX = 240, kGroupRowY = 181;
constexpr int kBackArrowX = 29, kBackArrowY = 66;
constexpr int kMomentsTabX = 91, kMomentsTabY = 758;

// The messages app in the desktop window: a group sits above the OCs, opens on a
// tap and is marked read; the journal tab shows the OC's moment.
TEST_F(DesktopTest, MessagesShowTheGroupAboveTheOcsAndTheJournalTheMoments) {
  if (find_asset(embedded_assets(), "/index.html") == nullptr) GTEST_SKIP() << "the front-end is not built";
  ASSERT_NO_FATAL_FAILURE(log_in_offline());
  std::string lan;
  ASSERT_NO_FATAL_FAILURE(add_active_oc(lan));
  auto ren = create_oc(db(), {"Ren", "loud", "", "", std::nullopt});
  ASSERT_TRUE(ren) << ren.error();
  auto group = create_group(db(), "周末小组", {lan, ren->get<std::string>()}, false);
  ASSERT_TRUE(group) << group.error();
  auto said = insert_group_message(db(), *group, "oc", ren->get<std::string>(), "周末去爬山吗？", "text");
  ASSERT_TRUE(said) << said.error();
  auto moment = insert_moment(db(), lan, "oc", lan, "Lan", "今天去看海了，风很大。", std::nullopt, "none", "[]");
  ASSERT_TRUE(moment) << moment.error();
  // No catch-up at start: the group was just written in.
  ASSERT_TRUE(set_meta(db(), group_backfill_key(*group, format_local(now(), kDateFmt)), "2"));
  ASSERT_NO_FATAL_FAILURE(start_and_wait_for_paint());
  ASSERT_NO_FATAL_FAILURE(wait_for_home_screen());
  tap(kMessagesIconX, kMessagesIconY);
  save_screenshot(display_, *window("main"), "messages-group");
  tap(kGroupRowX, kGroupRowY);
  EXPECT_TRUE(wait_until([&] { return meta(group_read_key(*group)) == std::to_string(*said); }, 30s))
      << "the group was not opened and read";
  save_screenshot(display_, *window("main"), "group-chat");
  tap(kBackArrowX, kBackArrowY);
  tap(kMomentsTabX, kMomentsTabY);
  save_screenshot(display_, *window("main"), "journal");
  expect_clean_log();
}

// Menus the program's windows have popped up (GTK draws them as windows of their own).
int shown_popups(Display* d) {
  XSync(d, False);
  Window root, parent, *children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n)) return 0;
  int shown = 0;
  for (unsigned int i = 0; i < n; ++i) {
    XWindowAttributes a{};
    if (XGetWindowAttributes(d, children[i], &a) && a.override_redirect && a.map_state == IsViewable) ++shown;
  }
  if (children) XFree(children);
  return shown;
}

// A user's click with the right button at (x, y) of the window, the button held
// for `hold_ms` (0: a click quicker than the page's answer).
void right_click(Display* d, const XWin& w, int x, int y, unsigned long hold_ms = 80) {
  XTestFakeMotionEvent(d, -1, w.x + x, w.y + y, CurrentTime);
  XTestFakeButtonEvent(d, 3, True, CurrentTime);
  XTestFakeButtonEvent(d, 3, False, hold_ms);
  XFlush(d);
}

constexpr int kChatInputX = 200, kChatInputY = 768;
constexpr int kChatBlankX = 240, kChatBlankY = 420;

// A right click on the page opens none of the web view's own menu (back, forward,
// reload: a reload would lose every typed text); in a text field it opens the
// editing menu.
TEST_F(DesktopTest, RightClickOpensOnlyATextFieldsEditingMenu) {
  if (find_asset(embedded_assets(), "/index.html") == nullptr) GTEST_SKIP() << "the front-end is not built";
  ASSERT_NO_FATAL_FAILURE(log_in_offline());
  std::string lan;
  ASSERT_NO_FATAL_FAILURE(add_active_oc(lan));
  ASSERT_NO_FATAL_FAILURE(start_and_wait_for_paint());
  ASSERT_NO_FATAL_FAILURE(wait_for_home_screen());
  const int before = shown_popups(display_);
  tap(kMessagesIconX, kMessagesIconY);
  tap(kConversationX, kConversationY);

  right_click(display_, *window("main"), kChatInputX, kChatInputY);
  EXPECT_TRUE(wait_until([&] { return shown_popups(display_) > before; }, 10s)) << "no editing menu in the chat's field";
  save_screenshot(display_, *window("main"), "field-menu");
  press_key(display_, XK_Escape);
  ASSERT_TRUE(wait_until([&] { return shown_popups(display_) == before; }, 10s)) << "the editing menu stays";

  right_click(display_, *window("main"), kChatBlankX, kChatBlankY);
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(shown_popups(display_), before) << "a menu opened on the page";
  press_key(display_, XK_Escape);
  expect_clean_log();
}

// Where the probe page in "pointer" mode shows its text field, and a spot beside it.
constexpr int kProbeFieldX = 100, kProbeFieldY = 35;
constexpr int kProbeBlankX = 240, kProbeBlankY = 400;

// The page has the release of every right press, whatever the host does with
// its menu: none beside the text field (however quick the click, and for each of
// clicks in a row), the editing menu in it (closed with Escape).  The next left
// press is then a press of its own, not a second button of one still held.
TEST_F(DesktopTest, PageGetsTheReleaseOfEveryRightClick) {
  fs::create_directories(app_dir());
  ASSERT_TRUE(init_schema(db()));
  ASSERT_TRUE(set_meta(db(), scoped_meta_key(db(), "vrm_model_path"), "pointer"));
  program_ = start(test::probe_program());
  ASSERT_GT(program_, 0);
  const std::string key = oc_meta_key(get_active_oc_id(db()), "custom_prompt");
  auto seen = [&] {
    auto text = meta(key);
    auto parsed = text ? parse_json(*text) : std::unexpected(std::string("not stored"));
    return parsed && parsed->is_array() ? *parsed : Json::array();
  };
  ASSERT_TRUE(wait_until([&] { return meta(key) == "[]"; }, 120s)) << "the probe page never started";

  struct Case {
    const char* what;
    int x, y;
    unsigned long hold_ms;
    bool menu;
    int clicks = 1;
  };
  const Case cases[] = {
      {"beside the field, quick", kProbeBlankX, kProbeBlankY, 0, false},
      {"beside the field", kProbeBlankX, kProbeBlankY, 80, false},
      {"in the field", kProbeFieldX, kProbeFieldY, 80, true},
      {"in the field, quick", kProbeFieldX, kProbeFieldY, 0, true},
      {"beside the field, two quick ones in a row", kProbeBlankX, kProbeBlankY, 0, false, 2},
      {"beside the field, three in a row", kProbeBlankX, kProbeBlankY, 80, false, 3},
      {"beside the field, three quick ones in a row", kProbeBlankX, kProbeBlankY, 0, false, 3},
  };
  const Json press = {"down 2", "up 2", "down 0", "up 0"};
  // Presses and releases in pairs, the left click's last: a right click the
  // page had not seen yet at the host's answer to one before it is no press
  // of the page's at all.
  auto in_pairs = [](const Json& events) {
    if (events.size() < 4 || events.size() % 2 != 0) return false;
    for (size_t i = 0; i < events.size(); i += 2) {
      const bool last = i + 2 == events.size();
      if (events[i] != (last ? "down 0" : "down 2") || events[i + 1] != (last ? "up 0" : "up 2")) return false;
    }
    return true;
  };
  // How many right clicks the events are, each a press and its release; -1 when
  // they are anything else.
  auto right_pairs = [](const Json& events) {
    if (events.size() % 2 != 0) return -1;
    for (size_t i = 0; i < events.size(); i += 2)
      if (events[i] != "down 2" || events[i + 1] != "up 2") return -1;
    return static_cast<int>(events.size() / 2);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t start = seen().size();
    auto since_start = [&] {
      Json all = seen();
      return all.size() < start ? Json::array() : Json(std::vector<Json>(all.begin() + start, all.end()));
    };
    const int popups = shown_popups(display_);
    for (int i = 0; i < c.clicks; ++i) {
      if (i > 0) std::this_thread::sleep_for(150ms);
      right_click(display_, *window("main"), c.x, c.y, c.hold_ms);
    }
    if (c.menu) {
      EXPECT_TRUE(wait_until([&] { return shown_popups(display_) > popups; }, 10s)) << "no editing menu";
      press_key(display_, XK_Escape);
      ASSERT_TRUE(wait_until([&] { return shown_popups(display_) == popups; }, 10s)) << "the editing menu stays";
    } else {
      ASSERT_TRUE(wait_until([&] { return !since_start().empty(); }, 30s)) << "the page saw no press";
      // The release the host gives at its answer, and the later clicks' presses
      // and releases too, before the left click comes, as a user's would (though
      // a press that came before the host's answer to the one before it never
      // reaches the page).  A left press before that answer would come to the
      // page while its right button is still down: one pointer with two buttons,
      // whose events are no press of their own.
      wait_until([&] { return right_pairs(since_start()) == c.clicks; }, 5s);
    }
    click(display_, *window("main"), kProbeBlankX, kProbeBlankY);
    if (c.clicks == 1) {
      EXPECT_TRUE(wait_until([&] { return since_start() == press; }, 30s)) << since_start().dump();
    } else {
      EXPECT_TRUE(wait_until([&] { return in_pairs(since_start()); }, 30s)) << since_start().dump();
    }
  }
  expect_clean_log();
}

// The middle of the green land the window shows in the rectangle (nullopt when
// none shows).
std::optional<std::pair<double, double>> land_centre(Display* d, const XWin& w, int x0, int y0, int width, int height) {
  if (!w.viewable) return std::nullopt;
  XImage* image = XGetImage(d, w.id, x0, y0, width, height, AllPlanes, ZPixmap);
  if (image == nullptr) return std::nullopt;
  double sx = 0, sy = 0;
  int n = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      unsigned long p = XGetPixel(image, x, y);
      int r = (p >> 16) & 255, g = (p >> 8) & 255, b = p & 255;
      if (g > r + 10 && g > b + 10) sx += x0 + x, sy += y0 + y, ++n;
    }
  XDestroyImage(image);
  if (n < 1000) return std::nullopt;
  return std::pair{sx / n, sy / n};
}

// A user's mouse move with no button held, in steps, by (dx, dy) from (x, y) of the window.
void move_by(Display* d, const XWin& w, int x, int y, int dx, int dy) {
  for (int i = 1; i <= 10; ++i) {
    XTestFakeMotionEvent(d, -1, w.x + x + dx * i / 10, w.y + y + dy * i / 10, 20);
    XFlush(d);
  }
}

// A blank part of the home screen, below its icons.
constexpr int kHomeBlankX = 240, kHomeBlankY = 520;
// The part of the 2D map that shows the island, between the tool bar and the palette.
constexpr int kMapLandX = 90, kMapLandY = 100, kMapLandWidth = 840, kMapLandHeight = 580;

// A right click where the page shows no menu leaves nothing pressed: the next
// click on an icon opens its app at once, and on the 2D map a right click
// followed by a move with no button held leaves the map where it was.  The
// clicks are quick ones, released before the page has asked for its menu (a
// slower click is released after that on an idle page, and only sometimes on a
// busy one).
TEST_F(DesktopTest, RightClickLeavesNoButtonHeld) {
  if (find_asset(embedded_assets(), "/index.html") == nullptr) GTEST_SKIP() << "the front-end is not built";
  ASSERT_NO_FATAL_FAILURE(add_island_map());
  ASSERT_NO_FATAL_FAILURE(start_and_wait_for_paint());
  ASSERT_NO_FATAL_FAILURE(wait_for_home_screen());
  const int before = shown_popups(display_);
  right_click(display_, *window("main"), kHomeBlankX, kHomeBlankY, 0);
  settle();
  EXPECT_EQ(shown_popups(display_), before) << "a menu opened on the home screen";
  auto map_open = [&] { return window("main")->width == 1100 && window("main")->height == 760; };
  click(display_, *window("main"), kMapIconX, kMapIconY);
  EXPECT_TRUE(wait_until(map_open, 30s)) << "the first click after a right click did not open the map";
  if (!map_open()) click(display_, *window("main"), kMapIconX, kMapIconY);  // as the user had to
  ASSERT_TRUE(wait_until(map_open, 30s)) << "the map did not open";
  ASSERT_TRUE(wait_until([&] { return island_in_2d(); }, 60s)) << "the map canvas drew no island";
  settle();
  auto land = [&] {
    return land_centre(display_, *window("main"), kMapLandX, kMapLandY, kMapLandWidth, kMapLandHeight);
  };
  const auto shown = land();
  ASSERT_TRUE(shown) << "no land on the map";

  right_click(display_, *window("main"), kMapViewX, kMapViewY, 0);
  settle();
  move_by(display_, *window("main"), kMapViewX, kMapViewY, -150, -100);
  settle();
  save_screenshot(display_, *window("main"), "map-after-right-click");
  const auto moved = land();
  ASSERT_TRUE(moved) << "the land left the map";
  EXPECT_NEAR(moved->first, shown->first, 2) << "the map followed the mouse with no button held";
  EXPECT_NEAR(moved->second, shown->second, 2) << "the map followed the mouse with no button held";
  EXPECT_FALSE(pointer_held(display_));
  expect_clean_log();
}

// The 2D map tool bar's brush and pin tools.
constexpr int kMapToolX = 39, kMapBrushToolY = 320, kMapPinToolY = 388;

// Right-clicks in a row on the 2D map, quicker than the page's answer to each or
// held a little, on the tool just chosen (where the mouse rests then) or on the
// land: the page has the release of every one, so a move after them leaves the
// map where it was and the next left click acts as its tool does (a brush paints
// where it lands, a pin opens the dialog that names the new pin).
TEST_F(DesktopTest, RightClicksInARowLeaveNoButtonHeld) {
  if (find_asset(embedded_assets(), "/index.html") == nullptr) GTEST_SKIP() << "the front-end is not built";
  ASSERT_NO_FATAL_FAILURE(add_island_map());
  ASSERT_NO_FATAL_FAILURE(start_and_wait_for_paint());
  ASSERT_NO_FATAL_FAILURE(wait_for_home_screen());
  click(display_, *window("main"), kMapIconX, kMapIconY);
  ASSERT_TRUE(wait_until([&] { return island_in_2d(); }, 60s)) << "the map canvas drew no island";
  settle();
  auto land = [&] {
    return land_centre(display_, *window("main"), kMapLandX, kMapLandY, kMapLandWidth, kMapLandHeight);
  };
  // The island's cells that a brush covers, as stored (the map saves a moment after a stroke).
  const auto map_id = test::query_text(db(), "SELECT map_id FROM maps");
  ASSERT_TRUE(map_id);
  auto brushed = [&] {
    auto chunks = list_chunks_in_box(db(), *map_id, 0, 1, 0, 1);
    size_t n = 0;
    if (chunks)
      for (const MapChunk& c : *chunks) n += c.overlay.size() - std::count(c.overlay.begin(), c.overlay.end(), 0);
    return n;
  };

  struct Case {
    const char* what;
    int clicks;
    unsigned long hold_ms;
    int tool_y;
    bool on_tool;  // the clicks rest on the tool chosen, else on the land
  };
  const Case cases[] = {
      {"two quick right-clicks on the brush tool, then the brush", 2, 0, kMapBrushToolY, true},
      {"three right-clicks on the pin tool, then the pin", 3, 80, kMapPinToolY, true},
      {"two right-clicks on the land, then the pin", 2, 80, kMapPinToolY, false},
      {"three quick right-clicks on the land, then the brush", 3, 0, kMapBrushToolY, false},
  };
  // Each case's left click lands on a spot of its own in the island's west half,
  // which no brush covers; the clicks on the land rest a little south-east of it.
  int spot_y = 320;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int x = 420, y = std::exchange(spot_y, spot_y + 60);
    click(display_, *window("main"), kMapToolX, c.tool_y);
    settle();
    const int rest_x = c.on_tool ? kMapToolX : x + 60, rest_y = c.on_tool ? c.tool_y : y + 80;
    if (!c.on_tool) move_by(display_, *window("main"), kMapToolX, c.tool_y, rest_x - kMapToolX, rest_y - c.tool_y);
    settle();
    const auto shown = land();
    ASSERT_TRUE(shown) << "no land on the map";
    const size_t cells = brushed();
    for (int i = 0; i < c.clicks; ++i) {
      right_click(display_, *window("main"), rest_x, rest_y, c.hold_ms);
      std::this_thread::sleep_for(150ms);
    }
    settle();
    move_by(display_, *window("main"), rest_x, rest_y, x - rest_x, y - rest_y);
    settle();
    const auto moved = land();
    ASSERT_TRUE(moved) << "the land left the map";
    EXPECT_NEAR(moved->first, shown->first, 2) << "the map followed the mouse with no button held";
    EXPECT_NEAR(moved->second, shown->second, 2) << "the map followed the mouse with no button held";
    EXPECT_FALSE(pointer_held(display_));

    // The pin's dialog opens where it is asked for, dark over the land.
    auto dialog = [&] { return dark_share(display_, *window("main"), x + 20, y + 20, 140, 100) > 0.8; };
    ASSERT_FALSE(dialog());
    click(display_, *window("main"), x, y);
    if (c.tool_y == kMapBrushToolY) {
      EXPECT_TRUE(wait_until([&] { return brushed() > cells; }, 30s)) << "the left click painted nothing";
    } else {
      EXPECT_TRUE(wait_until(dialog, 30s)) << "the left click opened no pin dialog";
      save_screenshot(display_, *window("main"), "map-pin-after-right-clicks");
      press_key(display_, XK_Escape);
      ASSERT_TRUE(wait_until([&] { return !dialog(); }, 30s)) << "the pin dialog stays";
    }
  }
  expect_clean_log();
}

// The real program's window watcher: the active OC's mood follows the window in
// front (a game lifts valence and arousal once per game), read from X11.
TEST_F(DesktopTest, WatcherMovesTheMoodWithTheWindowInFront) {
  // The rows go in before the program starts: while it migrates and rebuilds its
  // file at start-up it is the file's only user (a write of the test then would
  // land in a log the rebuild drops, and fail the start-up's check).
  fs::create_directories(app_dir());
  fs::copy_file(test::migrated_template(), db());
  test::exec(db(), "INSERT OR IGNORE INTO oc_registry (oc_id, display_name) VALUES ('default', 'D')");
  test::exec(db(),
             "INSERT OR REPLACE INTO emotion_state (user_id, current_mood, v_score, a_score, mood_score) "
             "VALUES ('default', 'calm', 50, 45, 40)");
  program_ = start(test::desktop_program());
  ASSERT_GT(program_, 0);
  ASSERT_TRUE(wait_until([&] { return viewable("main"); }, 90s)) << "the main window did not appear";
  Window front = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 300, 200, 0, 0, 0);
  XMapWindow(display_, front);
  Atom active = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
  Atom name = XInternAtom(display_, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
  XChangeProperty(display_, DefaultRootWindow(display_), active, XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&front), 1);
  auto title = [&](const std::string& t) {
    XChangeProperty(display_, front, name, utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(t.data()), static_cast<int>(t.size()));
    XSync(display_, False);
  };
  auto scores = [&] {
    return test::query_text(db(), "SELECT v_score || '/' || a_score FROM emotion_state WHERE user_id = 'default'")
        .value_or("");
  };
  title("Notes");
  std::this_thread::sleep_for(7s);  // two ticks
  EXPECT_EQ(scores(), "50.0/45.0");
  title("Genshin Impact");
  EXPECT_TRUE(wait_until([&] { return scores() == "55.0/48.0"; }, 15s)) << scores();
  std::this_thread::sleep_for(7s);
  EXPECT_EQ(scores(), "55.0/48.0") << "once per game";
  title("VALORANT");
  EXPECT_TRUE(wait_until([&] { return scores() == "60.0/51.0"; }, 15s)) << scores();
  XDestroyWindow(display_, front);
  expect_clean_log();
}

TEST(Desktop, WithoutADisplayTheProgramSaysSo) {
  test::TempDir dir;
  fs::create_directories(dir / "runtime");
  ::chmod((dir / "runtime").c_str(), 0700);
  Env env;
  env["PATH"] = "/usr/bin:/bin";
  env["HOME"] = dir.path().string();
  env["XDG_DATA_HOME"] = (dir / "data").string();
  env["XDG_RUNTIME_DIR"] = (dir / "runtime").string();
  env["ASAN_OPTIONS"] = "detect_leaks=0";
  fs::path log = dir / "log.txt";
  pid_t pid = spawn({test::desktop_program()}, env, log);
  ASSERT_GT(pid, 0);
  auto code = wait_exit(pid, 30s);
  if (!code) stop(pid);
  EXPECT_NE(code, 0);
  EXPECT_NE(code, std::nullopt);
  EXPECT_NE(read_file(log).find("没有图形显示"), std::string::npos) << read_file(log);
  EXPECT_FALSE(fs::exists(dir / "data" / "com.mirelo.desktop" / "mirelo.db")) << "no database without a window";
}

}  // namespace
}  // namespace mirelo
