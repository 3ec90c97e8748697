/*
 * Pins the application's fixed configuration: identity, windows, security policies, asset folders,
 * updater values and the permissions held by each window label. The tests read one shared
 * configuration object and compare it with literals, except for the updater, which is compared
 * with the deployment values. Window lookup and permission checks go through their own functions
 * and are tested with near-miss labels as well. Nothing is modified, so the tests do not depend on
 * their order.
 */
#include "app/config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "deploy_values.h"
#include "platform/paths.h"

namespace mirelo {
namespace {

using ::testing::ElementsAre;
using P = ShellPermission;

TEST(AppConfig, Identity) {
  const auto& c = app_config();
  EXPECT_EQ(c.product_name, "Mirelo");
  EXPECT_EQ(c.version, "0.2.2");
  EXPECT_EQ(c.identifier, "com.mirelo.desktop");
  EXPECT_EQ(c.identifier, kAppIdentifier);
  EXPECT_EQ(c.package_name, "mirelo");
  EXPECT_EQ(c.dev_url, "http://localhost:5173/");
  EXPECT_EQ(c.frontend_dist, "../dist");
  EXPECT_THAT(c.icons, ElementsAre("icons/32x32.png", "icons/128x128.png", "icons/icon.ico"));
}

TEST(AppConfig, Windows) {
  const auto& c = app_config();
  // Stops the test here on a wrong count, because the next lines index three elements.
  ASSERT_EQ(c.windows.size(), 3u);
  const WindowConfig& main = c.windows[0];
  const WindowConfig& pet = c.windows[1];
  const WindowConfig& toast = c.windows[2];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(pet.label, "pet");
  EXPECT_EQ(toast.label, "toast");

  EXPECT_EQ(main.title, "岚舟 Mirelo");
  // Counts UTF-8 bytes: two Chinese characters of 3 bytes, a space and six letters make 13.
  EXPECT_EQ(main.title.size(), 13u);
  EXPECT_EQ(pet.title, "");
  EXPECT_EQ(toast.title, "");
  EXPECT_EQ(main.page, "index.html");
  EXPECT_EQ(pet.page, "pet.html");
  EXPECT_EQ(toast.page, "toast.html");

  struct Row {
    const WindowConfig& w;
    double width, height;
    bool create, visible, focus, resizable, maximizable, transparent, on_top, skip_taskbar, shadow;
  };
  // The values are positional, so their order must follow the fields of Row. The pet window is the
  // only one not created at start; the toast window is created but stays hidden. Focusable and
  // decorations are the same for all three and are checked directly in the loop.
  const Row rows[] = {
      {main, 480, 800, true, true, true, true, false, false, false, false, true},
      {pet, 360, 500, false, false, true, false, true, true, true, true, false},
      {toast, 480, 220, true, false, false, false, true, true, true, true, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.w.label));
    EXPECT_EQ(r.w.width, r.width);
    EXPECT_EQ(r.w.height, r.height);
    EXPECT_EQ(r.w.create_at_start, r.create);
    EXPECT_EQ(r.w.visible, r.visible);
    EXPECT_EQ(r.w.focus, r.focus);
    EXPECT_TRUE(r.w.focusable);
    EXPECT_EQ(r.w.resizable, r.resizable);
    EXPECT_EQ(r.w.maximizable, r.maximizable);
    EXPECT_FALSE(r.w.decorations);
    EXPECT_EQ(r.w.transparent, r.transparent);
    EXPECT_EQ(r.w.always_on_top, r.on_top);
    EXPECT_EQ(r.w.skip_taskbar, r.skip_taskbar);
    EXPECT_EQ(r.w.shadow, r.shadow);
  }
  // Both limits are optional, so they must be present before the lines below dereference them.
  ASSERT_TRUE(main.min_size && main.max_size);
  EXPECT_EQ(main.min_size->width, 440);
  EXPECT_EQ(main.min_size->height, 720);
  EXPECT_EQ(main.max_size->width, 600);
  EXPECT_EQ(main.max_size->height, 1000);
  EXPECT_FALSE(pet.min_size || pet.max_size || toast.min_size || toast.max_size);

  // Compares addresses: the lookup must return the entry inside the configuration's own list, not
  // a copy.
  EXPECT_EQ(find_window_config("pet"), &pet);
  EXPECT_EQ(find_window_config("toast"), &toast);
  EXPECT_EQ(find_window_config("goose"), nullptr);
  EXPECT_EQ(find_window_config("Main"), nullptr);
}

TEST(AppConfig, ContentSecurityPolicies) {
  const auto& c = app_config();
  EXPECT_EQ(c.csp.size(), 336u);
  // The 23 extra characters are the two additions removed below: 14 for the eval source and 9 for
  // the web socket sources, leading spaces included.
  EXPECT_EQ(c.dev_csp.size(), 359u);
  EXPECT_TRUE(c.csp.starts_with("default-src 'self' ipc: http://ipc.localhost; "));
  EXPECT_TRUE(c.csp.ends_with("; worker-src 'self' blob:"));
  // The development policy differs in exactly two places: eval for scripts and
  // web sockets for connections.
  std::string dev(c.dev_csp);
  // Removes the first occurrence of a piece. A failed ASSERT returns only from this lambda, so the
  // test goes on and the comparison of the two policies then fails as well.
  auto cut = [&dev](std::string_view what) {
    auto at = dev.find(what);
    ASSERT_NE(at, std::string::npos) << what;
    dev.erase(at, what.size());
  };
  cut(" 'unsafe-eval'");
  cut(" ws: wss:");
  EXPECT_EQ(dev, c.csp);
  EXPECT_EQ(c.csp.find("unsafe-eval"), std::string_view::npos);
  // The release policy names no https source; its one http address is the local ipc host.
  EXPECT_EQ(c.csp.find("https:"), std::string_view::npos);
}

TEST(AppConfig, AssetScopeIncludesChatPictures) {
  const auto& c = app_config();
  EXPECT_TRUE(c.asset_protocol);
  // ElementsAre checks count and order too, so adding a folder to the scope requires a change
  // here.
  EXPECT_THAT(c.asset_scope, ElementsAre("$APPDATA/rel_images/**", "$APPDATA/moments/**",
                                         "$APPDATA/chat_images/**"));
}

TEST(AppConfig, UpdaterComesFromTheDeploymentValues) {
  const auto& c = app_config();
  EXPECT_EQ(c.updater.endpoint, deploy::kUpdateEndpoint);
  EXPECT_EQ(c.updater.public_key, deploy::kUpdatePublicKey);
  // The double braces are literal placeholders that must still be in the configured text.
  EXPECT_TRUE(c.updater.endpoint.ends_with("/updater/{{target}}-{{arch}}/{{current_version}}"));
}

TEST(Grants, FullTable) {
  struct Row {
    P permission;
    bool main, pet, toast, goose;
  };
  // One row per permission, one column per label. Goose has no window configuration yet still
  // holds the first two permissions. Showing and hiding belong to toast alone, and setting the
  // position to pet alone, so main holds none of these three.
  const Row rows[] = {
      {P::kEvents, true, true, true, true},
      {P::kWindowQueries, true, true, true, true},
      {P::kWindowClose, true, false, false, false},
      {P::kWindowMinimize, true, false, false, false},
      {P::kWindowToggleMaximize, true, false, false, false},
      {P::kWindowStartDragging, true, true, false, false},
      {P::kWindowSetPosition, false, true, false, false},
      {P::kWindowShow, false, false, true, false},
      {P::kWindowHide, false, false, true, false},
      {P::kAppInfo, true, false, false, false},
      {P::kMenu, true, false, false, false},
      {P::kPaths, true, false, false, false},
      {P::kTray, true, false, false, false},
      {P::kResources, true, false, false, false},
      {P::kProcessExit, true, false, false, false},
      {P::kProcessRestart, true, false, false, false},
  };
  for (const auto& r : rows) {
    // The trace shows the permission as its number, which tells which row failed.
    SCOPED_TRACE(static_cast<int>(r.permission));
    EXPECT_EQ(is_granted("main", r.permission), r.main);
    EXPECT_EQ(is_granted("pet", r.permission), r.pet);
    EXPECT_EQ(is_granted("toast", r.permission), r.toast);
    EXPECT_EQ(is_granted("goose", r.permission), r.goose);
    // Unknown labels hold nothing; labels compare exactly.
    for (const char* label : {"", "Main", "main ", "pets", "other"})
      EXPECT_FALSE(is_granted(label, r.permission)) << label;
  }
  EXPECT_THAT(kGrantLabels, ElementsAre("main", "pet", "toast", "goose"));
}

}  // namespace
}  // namespace mirelo
