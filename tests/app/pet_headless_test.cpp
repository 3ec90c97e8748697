// The window watcher and the pet's snap and peek through mirelo-headless with
// the X11 window layer, under a private Xvfb with a small client acting as the
// other programs and their window manager.  Skipped without Xvfb.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/headless_host.h"
#include "base/json_read.h"
#include "support/xcb_client.h"
#include "support/xvfb.h"

namespace mirelo::test {
namespace {

using namespace std::chrono_literals;

// Each test runs the host against its own X server. The client connects to the same display, so a
// window it creates, retitles or moves is what the host sees as another program's window.
class PetOverX11 : public HeadlessHostTest {
 protected:
  void SetUp() override {
    if (!find_on_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_TRUE(server_.running()) << server_.log();
    client_.emplace(server_.display());
    // The display and the arguments must be in place before start(), which launches the host with
    // them.
    env_.push_back("DISPLAY=" + server_.display());
    args_ = {"--window-system", "x11"};
    start();
  }
  void TearDown() override {
    // TearDown also runs after SetUp skipped or failed, when there may be no host to quit.
    if (host_) quit_and_expect_exit_zero();
  }

  // Waits until the published scene is `scene` (a tick every 3 s).
  std::string scene_after(const std::string& title) {
    client_->text(front_, "_NET_WM_NAME", "UTF8_STRING", title);
    std::string last;
    // Fifty tries 200 ms apart give at least 10 s, enough for three ticks.
    for (int i = 0; i < 50; ++i) {
      auto snap = parse_json(ipc("get_current_scene").body);
      if (snap) {
        const Json& ok = (*snap)["ok"];
        // The title is compared first, so a scene still published for the previous title is not
        // taken as the answer.
        if (ok["window_title"] == title) return ok["scene_tag"].get<std::string>();
        last = ok.dump();
      }
      std::this_thread::sleep_for(200ms);
    }
    return "no publication: " + last;
  }

  PrivateXServer server_;
  std::optional<XcbClient> client_;
  // A test sets this before it calls scene_after, which retitles this window.
  xcb_window_t front_ = 0;
};

TEST_F(PetOverX11, RetitledWindowInFrontChangesTheScene) {
  front_ = client_->window(0, 0, 400, 300);
  client_->cards(client_->root(), "_NET_ACTIVE_WINDOW", "WINDOW", {front_});
  EXPECT_EQ(scene_after("Document1 - Word"), "working:document");
  EXPECT_EQ(scene_after("Excellent Excel"), "working:spreadsheet");
  EXPECT_EQ(scene_after("Home / X"), "browsing:social");
  // The title names two programs, and the editor wins over the video site.
  EXPECT_EQ(scene_after("YouTube - Visual Studio Code"), "coding");
}

TEST_F(PetOverX11, SnapOntoAWindowTopThenPeekAndFollowIt) {
  xcb_window_t notes = client_->window(400, 700, 800, 200);
  client_->text(notes, "_NET_WM_NAME", "UTF8_STRING", "Notes");
  ASSERT_EQ(post("/__test/create/pet").status, 200);
  ASSERT_EQ(ipc("shell.window_set_position", R"({"x":500,"y":194})", "pet").status, 200);
  // The pet at y 194 is 6 away from the snap position 200, within the threshold of 20.
  EXPECT_EQ(ipc("check_edge_snap", R"({"threshold":20})").body,
            R"({"ok":{"snapped":true,"edge":"top","kind":"window","snap_x":500,"snap_y":200}})");
  EXPECT_EQ(ipc("start_peek").body, R"({"ok":null})");
  auto pet_at = [&] {
    auto windows = parse_json(get("/__test/windows").body);
    for (const auto& w : *windows)
      if (w["label"] == "pet") return std::pair{w["position"]["x"].get<double>(), w["position"]["y"].get<double>()};
    return std::pair{-1.0, -1.0};
  };
  auto wait_for = [&](std::pair<double, double> want) {
    // Waits up to about 4 s, then reads the position once more, so a timeout shows where the pet
    // really is.
    for (int i = 0; i < 40 && pet_at() != want; ++i) std::this_thread::sleep_for(100ms);
    return pet_at();
  };
  EXPECT_EQ(wait_for({500, 525}), (std::pair{500.0, 525.0}));
  client_->move(notes, 600, 650);
  // The pet keeps its offset from the window: x 600 + 100 = 700 and y 650 - 175 = 475, as before
  // with 400 + 100 and 700 - 175.
  EXPECT_EQ(wait_for({700, 475}), (std::pair{700.0, 475.0}));
  client_->unmap(notes);
  // The pause lets the host notice the missing window before it is mapped again.
  std::this_thread::sleep_for(1500ms);
  client_->map(notes);
  client_->move(notes, 100, 300);
  std::this_thread::sleep_for(1500ms);
  // A peek still following would have put the pet at 200, 125.
  EXPECT_EQ(pet_at(), (std::pair{700.0, 475.0})) << "the peek ended when its window went away";
}

}  // namespace
}  // namespace mirelo::test
