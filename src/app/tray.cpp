#include "app/tray.h"

#include <utility>

#include "app/window_events.h"

namespace mirelo {
namespace {

void show_main(Shell& shell) {
  if (!shell.has_window("main")) return;
  (void)shell.show("main");
  (void)shell.set_focus("main");
}

}  // namespace

TraySpec tray_spec() {
  TraySpec spec;
  spec.items = {{std::string(kTrayShowId), "显示窗口"},
                {std::string(kTraySettingsId), "设置"},
                {"", ""},
                {std::string(kTrayQuitId), "退出"}};
  spec.tooltip = "岚舟 Mirelo";
  return spec;
}

std::expected<void, std::string> setup_tray(
    Shell& shell, std::function<std::optional<std::filesystem::path>()> db_path) {
  TraySpec spec = tray_spec();
  spec.on_menu = [&shell, db_path](std::string_view id) {
    std::optional<std::filesystem::path> db = db_path ? db_path() : std::nullopt;
    on_tray_menu(shell, db ? &*db : nullptr, id);
  };
  spec.on_left_click = [&shell] { on_tray_icon(shell); };
  return shell.create_tray(std::move(spec));
}

void on_tray_menu(Shell& shell, const std::filesystem::path* db, std::string_view id) {
  if (id == kTrayShowId) {
    show_main(shell);
  } else if (id == kTraySettingsId) {
    show_main(shell);
    // Also without a main window: whatever page listens may act on it.
    shell.emit(kTrayOpenSettingsEvent, Json(nullptr), EventTarget::all());
  } else if (id == kTrayQuitId) {
    if (db) (void)store_close_time(*db);
    shell.exit(0);
  }
}

void on_tray_icon(Shell& shell) { show_main(shell); }

}  // namespace mirelo
