/*
 * Holds the program's fixed description as constant tables and serves them through three
 * functions. The window, icon and asset-scope arrays come first and one AppConfig refers to them
 * through spans, so callers of app_config() see the same window entries that find_window_config()
 * searches. Page permissions sit in a separate table keyed by window label, where each row packs
 * its grants into one unsigned mask that is_granted() tests. The tables are constant, so the
 * lookups take no lock.
 */
#include "app/config.h"

#include "deploy_values.h"
#include "platform/paths.h"

namespace mirelo {
namespace {

constexpr std::string_view kIcons[] = {"icons/32x32.png", "icons/128x128.png", "icons/icon.ico"};

// Designated initialisers must follow the field order of WindowConfig, and a field left out would
// silently become false, zero or empty, so each entry spells out all of them. The main window
// opens at 480 by 800, between its limits of 440 by 720 and 600 by 1000.
constexpr WindowConfig kWindows[] = {
    {.label = "main",
     .page = "index.html",
     .title = "岚舟 Mirelo",
     .width = 480,
     .height = 800,
     .min_size = WindowSizeLimit{440, 720},
     .max_size = WindowSizeLimit{600, 1000},
     .create_at_start = true,
     .visible = true,
     .focus = true,
     .focusable = true,
     .resizable = true,
     .maximizable = false,
     .decorations = false,
     .transparent = false,
     .always_on_top = false,
     .skip_taskbar = false,
     .shadow = true},
    // Declared but never created: nothing in the program opens it.
    {.label = "pet",
     .page = "pet.html",
     .title = "",
     .width = 360,
     .height = 500,
     .min_size = std::nullopt,
     .max_size = std::nullopt,
     .create_at_start = false,
     .visible = false,
     .focus = true,
     .focusable = true,
     .resizable = false,
     .maximizable = true,
     .decorations = false,
     .transparent = true,
     .always_on_top = true,
     .skip_taskbar = true,
     .shadow = false},
    // Created hidden; the back-end sizes, places and shows it.
    {.label = "toast",
     .page = "toast.html",
     .title = "",
     .width = 480,
     .height = 220,
     .min_size = std::nullopt,
     .max_size = std::nullopt,
     .create_at_start = true,
     .visible = false,
     .focus = false,
     .focusable = true,
     .resizable = false,
     .maximizable = true,
     .decorations = false,
     .transparent = true,
     .always_on_top = true,
     .skip_taskbar = true,
     .shadow = false},
};

// Pages may load local files from these folders only.  Chat pictures live under
// chat_images and must show in the chat, so that folder is in scope as well.
constexpr std::string_view kAssetScope[] = {"$APPDATA/rel_images/**", "$APPDATA/moments/**",
                                            "$APPDATA/chat_images/**"};

// Adjacent literals join with nothing between them, so each piece but the last has to end in a
// space. Inline styles are allowed but inline scripts are not, so page scripts must come from
// files.
constexpr std::string_view kCsp =
    "default-src 'self' ipc: http://ipc.localhost; script-src 'self' ipc: "
    "http://ipc.localhost; style-src 'self' 'unsafe-inline'; img-src 'self' asset: "
    "http://asset.localhost data: blob:; media-src 'self' asset: http://asset.localhost "
    "blob:; connect-src 'self' ipc: http://ipc.localhost asset: http://asset.localhost; "
    "worker-src 'self' blob:";

// The development server's hot reload needs eval and web sockets.
constexpr std::string_view kDevCsp =
    "default-src 'self' ipc: http://ipc.localhost; script-src 'self' 'unsafe-eval' ipc: "
    "http://ipc.localhost; style-src 'self' 'unsafe-inline'; img-src 'self' asset: "
    "http://asset.localhost data: blob:; media-src 'self' asset: http://asset.localhost "
    "blob:; connect-src 'self' ipc: http://ipc.localhost asset: http://asset.localhost ws: "
    "wss:; worker-src 'self' blob:";

// The spans borrow the arrays above, which live as long as the program, so even a copy of this
// object keeps valid lists.
const AppConfig kConfig = {
    .product_name = "Mirelo",
    .version = deploy::kAppVersion,
    .identifier = kAppIdentifier,
    .package_name = "mirelo",
    .description = "岚舟 Mirelo",
    .dev_url = "http://localhost:5173/",
    .frontend_dist = "../dist",
    .icons = kIcons,
    .windows = kWindows,
    .csp = kCsp,
    .dev_csp = kDevCsp,
    .asset_protocol = true,
    .asset_scope = kAssetScope,
    .updater = {.endpoint = deploy::kUpdateEndpoint, .public_key = deploy::kUpdatePublicKey},
};

// One bit per permission, per label.
constexpr unsigned bit(ShellPermission p) { return 1u << static_cast<unsigned>(p); }

// kEvents is 0 and kWindowQueries is 1, so this mask is 1 | 2 = 3. The order of the enumerators
// sets the bits, and a 32-bit mask has room for 32 of them.
constexpr unsigned kEveryPage = bit(ShellPermission::kEvents) | bit(ShellPermission::kWindowQueries);

struct Grant {
  std::string_view label;
  unsigned permissions;
};

// The labels must be kept in step by hand with kGrantLabels in the header. The toast row, for
// example, comes to 3 | 128 | 256 = 387.
constexpr Grant kGrants[] = {
    {"main", kEveryPage | bit(ShellPermission::kWindowClose) |
                 bit(ShellPermission::kWindowMinimize) |
                 bit(ShellPermission::kWindowToggleMaximize) |
                 bit(ShellPermission::kWindowStartDragging) | bit(ShellPermission::kAppInfo) |
                 bit(ShellPermission::kMenu) | bit(ShellPermission::kPaths) |
                 bit(ShellPermission::kTray) | bit(ShellPermission::kResources) |
                 bit(ShellPermission::kProcessExit) | bit(ShellPermission::kProcessRestart)},
    {"pet", kEveryPage | bit(ShellPermission::kWindowStartDragging) |
                bit(ShellPermission::kWindowSetPosition)},
    {"toast", kEveryPage | bit(ShellPermission::kWindowShow) | bit(ShellPermission::kWindowHide)},
    {"goose", kEveryPage},
};

}  // namespace

const AppConfig& app_config() { return kConfig; }

const WindowConfig* find_window_config(std::string_view label) {
  // The result points into the static table, so it stays valid for the whole run and must not be
  // freed.
  for (const auto& w : kWindows)
    if (w.label == label) return &w;
  return nullptr;
}

bool is_granted(std::string_view label, ShellPermission permission) {
  // The first row with the label decides, so a second row for the same label would have no effect.
  // For "pet" the mask is 3 | 32 | 64 = 99; asking for kWindowShow tests 99 & 128, which is 0, and
  // the call is refused.
  for (const auto& g : kGrants)
    if (g.label == label) return (g.permissions & bit(permission)) != 0;
  return false;
}

}  // namespace mirelo
