// The tray: an AppIndicator (StatusNotifierItem) with the menu.  Hosts of that
// protocol open the menu on a left click, so the menu's first entry is how the
// window comes back.
#include <fmt/core.h>

#include "base/log.h"
#include "platform/gtk/gtk_impl.h"

namespace mirelo {

namespace {

constexpr const char* kIdKey = "mirelo-tray-id";
constexpr const char* kIconName = "mirelo-tray";

void on_item(GtkMenuItem* item, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kIdKey));
  if (id == nullptr || !impl->tray || !impl->tray->on_menu) return;
  // The handler may end the process; it gets a copy of its own.
  impl->when_started([impl, copy = std::string(id)] { impl->tray->on_menu(copy); });
}

// The icon as a file the indicator host can load.
std::optional<std::filesystem::path> write_icon(const std::filesystem::path& dir) {
  if (dir.empty()) return std::nullopt;
  GdkPixbuf* icon = app_icon_pixbuf(64);
  std::filesystem::path file = dir / fmt::format("{}.png", kIconName);
  GError* error = nullptr;
  bool saved = gdk_pixbuf_save(icon, file.c_str(), "png", &error, nullptr);
  g_object_unref(icon);
  if (!saved) {
    log_error("tray", "无法写入托盘图标: {}", error ? error->message : "");
    g_clear_error(&error);
    return std::nullopt;
  }
  return file;
}

}  // namespace

ShellStatus GtkShell::Impl::create_tray(TraySpec spec) {
  if (tray) return std::unexpected(std::string("托盘图标已存在"));
  if (spec.items.empty()) return std::unexpected(std::string("托盘菜单为空"));

  GtkWidget* menu = gtk_menu_new();
  for (const auto& item : spec.items) {
    GtkWidget* entry = item.id.empty() ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(item.label.c_str());
    if (!item.id.empty()) {
      g_object_set_data_full(G_OBJECT(entry), kIdKey, g_strdup(item.id.c_str()), g_free);
      g_signal_connect(entry, "activate", G_CALLBACK(on_item), this);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
  }
  gtk_widget_show_all(menu);

  // The icon goes by its absolute file name: the indicator's icon-theme-path
  // form reads past the end of GTK's search-path array when it falls back to a
  // status icon (no indicator host).
  auto icon = write_icon(options.runtime_dir);
  AppIndicator* created = app_indicator_new("mirelo", icon ? icon->c_str() : "application-x-executable",
                                            APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (created == nullptr) {
    gtk_widget_destroy(menu);
    return std::unexpected(std::string("无法创建托盘图标"));
  }
  app_indicator_set_title(created, spec.tooltip.c_str());
  app_indicator_set_menu(created, GTK_MENU(menu));
  app_indicator_set_status(created, APP_INDICATOR_STATUS_ACTIVE);
  indicator = created;
  tray_menu = menu;
  tray = std::move(spec);
  return {};
}

}  // namespace mirelo
