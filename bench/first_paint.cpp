// Times one start of a desktop program: launches it, watches the X display for
// its 480 x 800 window, and prints two figures in milliseconds from the launch:
// when the window is on the screen, and when it first shows a painted page (an
// empty window is one flat colour; a drawn page has many).  Then it ends the
// program with SIGTERM (SIGKILL after 10 s).
//
//   first_paint [--png FILE] [--settle MS] [--timeout S] -- PROGRAM [ARGS...]
//
// --png saves what the window shows MS milliseconds (default 0) after the first
// paint, for looking at.  The display and the rest of the environment are
// inherited.  Exit status 1 when nothing was painted in time (default 60 s) or
// the program ended first.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kWidth = 480;
constexpr int kHeight = 800;
constexpr size_t kPaintedColours = 8;
// A page draws its whole first frame at once, so the top band tells; reading
// only that keeps the watcher from competing with what it watches.
constexpr int kBandHeight = 64;

std::optional<pid_t> window_pid(Display* d, Window w) {
  Atom atom = XInternAtom(d, "_NET_WM_PID", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) != Success ||
      data == nullptr)
    return std::nullopt;
  std::optional<pid_t> pid;
  if (count == 1) pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
  XFree(data);
  return pid;
}

// The program's viewable top-level window of the watched size (Xvfb has no
// window manager, so top-level windows are the root's children).
std::optional<Window> find_window(Display* d, pid_t pid) {
  Window root, parent, *children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n)) return std::nullopt;
  std::optional<Window> found;
  for (unsigned int i = 0; i < n && !found; ++i) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable) continue;
    if (a.width != kWidth || a.height != kHeight) continue;
    if (window_pid(d, children[i]) == pid) found = children[i];
  }
  if (children) XFree(children);
  return found;
}

// A window can go away between two requests; that is no reason to stop.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

XImage* grab(Display* d, Window w, int height = kHeight) {
  return XGetImage(d, w, 0, 0, kWidth, height, AllPlanes, ZPixmap);
}

size_t distinct_colours(XImage* image) {
  std::unordered_set<unsigned long> colours;
  for (int y = 0; y < image->height; ++y)
    for (int x = 0; x < image->width; ++x) {
      colours.insert(XGetPixel(image, x, y));
      if (colours.size() > kPaintedColours) return colours.size();
    }
  return colours.size();
}

void put32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}

void chunk(std::string& out, const char* type, const std::string& data) {
  put32(out, static_cast<uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  out += body;
  put32(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

// An 8-bit RGB PNG of the image.
bool save_png(XImage* image, const char* path) {
  std::string raw;
  for (int y = 0; y < image->height; ++y) {
    raw.push_back(0);  // no filter
    for (int x = 0; x < image->width; ++x) {
      unsigned long p = XGetPixel(image, x, y);
      raw.push_back(static_cast<char>((p >> 16) & 0xff));
      raw.push_back(static_cast<char>((p >> 8) & 0xff));
      raw.push_back(static_cast<char>(p & 0xff));
    }
  }
  uLongf size = compressBound(raw.size());
  std::string packed(size, '\0');
  if (compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
               raw.size()) != Z_OK)
    return false;
  packed.resize(size);
  std::string header;
  put32(header, static_cast<uint32_t>(image->width));
  put32(header, static_cast<uint32_t>(image->height));
  header += std::string("\x08\x02\x00\x00\x00", 5);
  std::string png("\x89PNG\r\n\x1a\n", 8);
  chunk(png, "IHDR", header);
  chunk(png, "IDAT", packed);
  chunk(png, "IEND", "");
  FILE* f = std::fopen(path, "wb");
  if (f == nullptr) return false;
  bool ok = std::fwrite(png.data(), 1, png.size(), f) == png.size();
  return std::fclose(f) == 0 && ok;
}

void end(pid_t pid) {
  ::kill(pid, SIGTERM);
  auto deadline = Clock::now() + 10s;
  while (Clock::now() < deadline) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(10ms);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
  const char* png = nullptr;
  int settle_ms = 0;
  int timeout_s = 60;
  int i = 1;
  for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    if (std::strcmp(argv[i], "--png") == 0 && i + 1 < argc) {
      png = argv[++i];
    } else if (std::strcmp(argv[i], "--settle") == 0 && i + 1 < argc) {
      settle_ms = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--timeout") == 0 && i + 1 < argc) {
      timeout_s = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: first_paint [--png FILE] [--settle MS] [--timeout S] -- PROGRAM [ARGS...]\n");
      return 2;
    }
  }
  if (i + 1 >= argc) {
    std::fprintf(stderr, "first_paint: no program given\n");
    return 2;
  }
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) {
    std::fprintf(stderr, "first_paint: cannot open the display\n");
    return 2;
  }
  XSetErrorHandler(ignore_x_error);

  const auto start = Clock::now();
  // The program's own output goes to standard error, away from the figures.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, 2, 1);
  pid_t pid = -1;
  int spawned = posix_spawn(&pid, argv[i + 1], &actions, nullptr, argv + i + 1, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    std::fprintf(stderr, "first_paint: cannot start %s\n", argv[i + 1]);
    return 2;
  }
  auto ms = [&] { return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(); };

  std::optional<long long> shown, painted;
  std::optional<Window> window;
  while (!painted) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) {
      std::fprintf(stderr, "first_paint: the program ended\n");
      return 1;
    }
    if (Clock::now() - start > std::chrono::seconds(timeout_s)) {
      std::fprintf(stderr, "first_paint: nothing painted in %d s\n", timeout_s);
      end(pid);
      return 1;
    }
    if (!window) window = find_window(d, pid);
    if (window) {
      if (!shown) shown = ms();
      if (XImage* image = grab(d, *window, kBandHeight)) {
        if (distinct_colours(image) > kPaintedColours) painted = ms();
        XDestroyImage(image);
      }
    }
    if (!painted) std::this_thread::sleep_for(10ms);
  }
  if (png != nullptr) {
    std::this_thread::sleep_for(std::chrono::milliseconds(settle_ms));
    XImage* image = grab(d, *window);
    if (image == nullptr || !save_png(image, png)) std::fprintf(stderr, "first_paint: could not save %s\n", png);
    if (image) XDestroyImage(image);
  }
  std::printf("%lld %lld\n", *shown, *painted);
  std::fflush(stdout);
  end(pid);
  XCloseDisplay(d);
  return 0;
}
