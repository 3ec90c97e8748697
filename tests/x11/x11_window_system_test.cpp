// The X11 window layer against a private Xvfb, with a tiny XCB client that makes
// windows and, as a window manager would, sets the root's and the windows' EWMH
// properties (and, in other tests, leaves them out).  Skipped without Xvfb.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "platform/x11/x11_window_system.h"
#include "support/temp_dir.h"
#include "support/xcb_client.h"
#include "support/xvfb.h"

namespace mirelo {
namespace {

using test::EnvOverride;
using test::PrivateXServer;

// Each test gets its own X server, a client that plays application and window manager, and the
// layer under test, connected to the same display.
class X11Layer : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip or a failed assertion in SetUp keeps the test body from running, so the tests can
    // dereference client_ and layer_ without checking.
    if (!test::find_on_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_TRUE(server_.running()) << server_.log();
    // Must precede make_x11_window_system, which takes no argument and finds its server through
    // DISPLAY.
    display_.emplace("DISPLAY", server_.display());
    client_.emplace(server_.display());
    auto layer = make_x11_window_system();
    ASSERT_TRUE(layer) << layer.error();
    layer_ = std::move(*layer);
  }

  // Members are destroyed in reverse order, so the layer and the client go before the server they
  // talk to. Keep the server first.
  PrivateXServer server_;
  std::optional<EnvOverride> display_;
  std::optional<test::XcbClient> client_;
  std::unique_ptr<WindowSystem> layer_;
};

TEST_F(X11Layer, WithoutWindowManagerProperties) {
  auto& c = *client_;
  xcb_window_t notes = c.window(400, 700, 800, 200);
  // The STRING type means Latin-1, where E9 is one character; the layer must return it as the
  // UTF-8 pair C3 A9.
  c.text(notes, "WM_NAME", "STRING", "caf\xE9");  // Latin-1
  xcb_window_t back = c.window(10, 10, 100, 100);
  c.text(back, "_NET_WM_NAME", "UTF8_STRING", "bad \xFF byte");
  // Created but not mapped: it still appears in the list below, while its facts say it is not
  // visible.
  xcb_window_t hidden = c.window(0, 0, 50, 50, false);

  EXPECT_EQ(layer_->foreground_window(), std::nullopt);
  c.focus(notes);
  EXPECT_EQ(layer_->foreground_window(), WindowId{notes});
  EXPECT_EQ(layer_->window_title(notes, 511), "caf\xC3\xA9");
  // A byte that is not valid UTF-8 becomes U+FFFD, the three bytes EF BF BD, and the rest of the
  // title survives.
  EXPECT_EQ(layer_->window_title(back, 511), "bad \xEF\xBF\xBD byte");
  EXPECT_EQ(layer_->window_title(notes, 2), "ca");

  // Root children, topmost first: the last created is on top.
  auto list = layer_->top_level_windows();
  std::vector<WindowId> expected = {hidden, back, notes};
  EXPECT_EQ(list, expected);

  auto facts = layer_->window_facts(notes);
  ASSERT_TRUE(facts);
  // The rectangle holds edges, not a size: 400 + 800 = 1200 and 700 + 200 = 900.
  EXPECT_EQ(facts->rect, (ScreenRect{400, 700, 1200, 900}));
  EXPECT_TRUE(facts->visible);
  EXPECT_FALSE(facts->minimized || facts->maximized || facts->tool || facts->cloaked);
  // An absent property means an unknown process, which is told apart from process 0.
  EXPECT_EQ(facts->pid, std::nullopt);
  EXPECT_FALSE(layer_->window_facts(hidden)->visible);
  EXPECT_EQ(layer_->window_facts(0x7fffff0), std::nullopt);  // no such window: no crash, no record

  ASSERT_FALSE(layer_->monitors().empty());
  EXPECT_EQ(layer_->monitors()[0].rect, (ScreenRect{0, 0, 1920, 1080}));
  // With no _NET_WORKAREA on the root the whole screen counts, and with no Xft.dpi the answer is
  // 96.
  EXPECT_EQ(layer_->work_area(), (ScreenRect{0, 0, 1920, 1080}));
  EXPECT_EQ(layer_->dpi(), 96u);

  c.warp(33, 44);
  auto p = layer_->pointer();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->position, (ScreenPoint{33, 44}));
  EXPECT_FALSE(p->left_down || p->buttons_swapped);
}

TEST_F(X11Layer, WithWindowManagerProperties) {
  auto& c = *client_;
  xcb_window_t notes = c.window(400, 700, 800, 200);
  xcb_window_t word = c.window(0, 0, 300, 300);
  xcb_window_t tool = c.window(0, 0, 30, 30);
  xcb_window_t iconic = c.window(0, 0, 30, 30);
  xcb_window_t big = c.window(0, 0, 30, 30);
  xcb_window_t away = c.window(0, 0, 30, 30);
  // State 1 is NormalState. The loop has to come before the line that sets iconic to 3,
  // IconicState, or it would overwrite that.
  for (auto w : {notes, word, tool, iconic, big, away}) c.cards(w, "WM_STATE", "WM_STATE", {1, 0});
  c.text(notes, "_NET_WM_NAME", "UTF8_STRING", "Notes");
  c.text(word, "_NET_WM_NAME", "UTF8_STRING", "Document1 - Word");
  c.text(word, "WM_NAME", "STRING", "ignored");
  c.cards(notes, "_NET_WM_PID", "CARDINAL", {4321});
  // The order is left, right, top, bottom. The client area 400,700 to 1200,900 grows to 398,680
  // and 1203,904, the rectangle expected below.
  c.cards(notes, "_NET_FRAME_EXTENTS", "CARDINAL", {2, 3, 20, 4});
  c.atoms(tool, "_NET_WM_WINDOW_TYPE", {"_NET_WM_WINDOW_TYPE_UTILITY"});
  c.cards(iconic, "WM_STATE", "WM_STATE", {3, 0});
  c.atoms(big, "_NET_WM_STATE", {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"});
  // The current desktop is 0, so a window on desktop 1 is reported as cloaked; one without this
  // property, like word, is not.
  c.cards(away, "_NET_WM_DESKTOP", "CARDINAL", {1});
  c.cards(c.root(), "_NET_CURRENT_DESKTOP", "CARDINAL", {0});
  c.cards(c.root(), "_NET_ACTIVE_WINDOW", "WINDOW", {word});
  // This property lists windows bottom to top, while the layer answers topmost first, so the
  // result is reversed. Windows not listed here, such as tool, are left out.
  c.cards(c.root(), "_NET_CLIENT_LIST_STACKING", "WINDOW", {word, notes});
  c.cards(c.root(), "_NET_WORKAREA", "CARDINAL", {0, 0, 1920, 1040});
  c.text(c.root(), "RESOURCE_MANAGER", "STRING", "Xft.antialias:\t1\nXft.dpi:\t144\n");
  c.focus(notes);  // the active-window property wins over the focus

  EXPECT_EQ(layer_->foreground_window(), WindowId{word});
  EXPECT_EQ(layer_->window_title(word, 511), "Document1 - Word");
  EXPECT_EQ(layer_->top_level_windows(), (std::vector<WindowId>{notes, word}));

  auto facts = layer_->window_facts(notes);
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->rect, (ScreenRect{398, 680, 1203, 904}));
  EXPECT_EQ(facts->pid, 4321u);
  EXPECT_TRUE(layer_->window_facts(tool)->tool);
  EXPECT_TRUE(layer_->window_facts(iconic)->minimized);
  EXPECT_TRUE(layer_->window_facts(big)->maximized);
  EXPECT_TRUE(layer_->window_facts(away)->cloaked);
  EXPECT_FALSE(layer_->window_facts(word)->cloaked);
  EXPECT_EQ(layer_->work_area(), (ScreenRect{0, 0, 1920, 1040}));
  EXPECT_EQ(layer_->dpi(), 144u);

  // A window that goes away between two calls is simply gone.
  c.cards(c.root(), "_NET_ACTIVE_WINDOW", "WINDOW", {0x7fffff0});
  // An id that no longer exists gives an empty title, not an error.
  EXPECT_EQ(layer_->window_title(0x7fffff0, 511), "");
}

// A title is read from the client below a window manager's frame: the first
// window with WM_STATE breadth first, so a nearer client beats a deeper one.
TEST_F(X11Layer, TitleOfTheClientInsideAFrame) {
  auto& c = *client_;
  // Under near_frame, deep lies two levels down inside inner, and near one level down. A
  // depth-first search would meet deep first; inner has a title but no WM_STATE, so it must be
  // passed over.
  xcb_window_t near_frame = c.window(0, 0, 200, 200);
  xcb_window_t inner = c.child(near_frame, 0, 0, 100, 100);
  xcb_window_t deep = c.child(inner, 0, 0, 50, 50);
  xcb_window_t near = c.child(near_frame, 100, 0, 100, 100);
  xcb_window_t deep_frame = c.window(300, 0, 200, 200);
  xcb_window_t only = c.child(c.child(deep_frame, 0, 0, 100, 100), 0, 0, 50, 50);
  for (auto w : {deep, near, only}) c.cards(w, "WM_STATE", "WM_STATE", {1, 0});
  c.text(near_frame, "_NET_WM_NAME", "UTF8_STRING", "frame");
  c.text(inner, "_NET_WM_NAME", "UTF8_STRING", "inner");
  c.text(deep, "_NET_WM_NAME", "UTF8_STRING", "Deep");
  // Near has only the older property, and must still win over the deeper window that has
  // _NET_WM_NAME.
  c.text(near, "WM_NAME", "STRING", "Near");
  c.text(only, "_NET_WM_NAME", "UTF8_STRING", "Only");

  EXPECT_EQ(layer_->window_title(near_frame, 511), "Near");
  EXPECT_EQ(layer_->window_title(deep_frame, 511), "Only");
  // A window that carries WM_STATE itself answers with its own title.
  EXPECT_EQ(layer_->window_title(deep, 511), "Deep");
  // Asked in a burst, as the watcher's ticks do, the replies stay in step.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(layer_->window_title(deep_frame, 511), "Only");
    EXPECT_EQ(layer_->window_title(near_frame, 511), "Near");
  }
  auto facts = layer_->window_facts(near_frame);
  ASSERT_TRUE(facts);
  // Only the title comes from the client inside; the rectangle is still the frame's 200 by 200,
  // not the client's 100 by 100.
  EXPECT_EQ(facts->rect, (ScreenRect{0, 0, 200, 200}));
}

TEST(X11LayerOpen, FailsWithoutDisplay) {
  EnvOverride none("DISPLAY", std::nullopt);
  EXPECT_FALSE(make_x11_window_system());
  // A display name that is set but has no server behind it must fail like a missing one, by
  // returning an error.
  EnvOverride bad("DISPLAY", ":9999");
  EXPECT_FALSE(make_x11_window_system());
}

}  // namespace
}  // namespace mirelo
