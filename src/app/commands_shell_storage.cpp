// IPC commands of the shell, the settings and the cloud account (the form: command_def.h).
#include "app/app_state.h"
#include "app/command_def.h"
#include "app/long_commands.h"
#include "app/window_events.h"
#include "app/window_mode_switch.h"
#include "backup/auto.h"
#include "backup/export.h"
#include "backup/import.h"
#include "commands/cloud.h"
#include "commands/developer/developer.h"
#include "commands/settings.h"
#include "imagegen/settings.h"
#include "platform/paths.h"

namespace mirelo::cmd {

namespace {

// The backup commands find the data folder themselves and word its absence.
std::expected<Json, std::string> auto_snapshot_check_body(AppContext&) {
  // Takes no LongCommandTurn, unlike the export and import below, and its row is sync where theirs
  // are async.
  return auto_snapshot_check_cmd(app_data_dir());
}

// An empty target_path goes through to export_backup, which decides where the archive is written.
std::expected<Json, std::string> export_backup_body(AppContext&, std::optional<std::string> target_path) {
  // Held until the archive result is ready, so the export does not overlap its own turn's end.
  LongCommandTurn turn("export_backup");
  return export_backup(app_data_dir(), target_path);
}

// zip_path is a plain string, not an optional: an import has no default source, so the row uses
// text and not opt_text.
std::expected<Json, std::string> import_backup_body(AppContext&, std::string zip_path) {
  // Must stand before the import call, since the turn covers only what runs after it is
  // constructed.
  LongCommandTurn turn("import_backup");
  return import_backup(app_data_dir(), zip_path);
}

// The status refresh runs on the application's runtime and tells every window.
std::expected<Json, std::string> get_cloud_status_body(AppContext& app, const std::filesystem::path& db) {
  // The order is database, runtime, shell, so the context is taken apart here and not passed
  // whole.
  return get_cloud_status(db, app.runtime, app.shell);
}

}  // namespace

// Adds the shell, settings and cloud rows. In this table caller_label and main_only go together:
// each row that passes the calling window's label to its function also carries the mark, and no
// row has just one of them. Keep the pair when adding a command that changes settings or the
// account.
void add_shell_and_storage_commands(CommandList& list) {
  // Reading commands such as get_api_config and get_cloud_status carry no mark, while their saving
  // counterparts do. caller_label comes right after db_state, so the function must take the label
  // as its second parameter, before the text arguments. debug_trigger_life is the one
  // developer_only row.
  add(list,
      {
          // Application shell
          async("debug_trigger_life", debug_trigger_life, app, db_state).developer_only(),
          sync("get_app_state", get_app_state),
          sync("record_close_time", record_close_time, db_state),
          sync("set_window_mode", set_window_mode, app, db_state, text("mode")),
          // Storage and settings
          sync("auto_snapshot_check", auto_snapshot_check_body, app),
          async("export_backup", export_backup_body, app, opt_text("targetPath")),
          sync("get_api_config", get_api_config, db_state),
          sync("get_app_meta_cmd", get_app_meta_cmd, db_state, text("key")),
          async("import_backup", import_backup_body, app, text("zipPath")),
          sync("save_api_config", save_api_config, db_state, caller_label, text("proxyUrl"), text("apiKey"))
              .main_only(),
          sync("set_app_meta_cmd", set_app_meta_cmd, db_state, caller_label, text("key"), text("value"))
              .main_only(),
          // Model service settings
          sync("get_image_gen_config", get_image_gen_config, db_state),
          sync("save_image_gen_config", save_image_gen_config, db_state, caller_label, text("provider"),
               text("apiKey"), text("baseUrl"), text("model"))
              .main_only(),
          // Cloud account
          async("cloud_login", cloud_login, db_state, caller_label, text("email"), text("password")).main_only(),
          async("cloud_logout", cloud_logout, db_state, caller_label).main_only(),
          async("cloud_register", cloud_register, db_state, caller_label, text("email"), text("password"),
                text("code"))
              .main_only(),
          async("cloud_reset_password", cloud_reset_password, db_state, caller_label, text("email"),
                text("code"), text("newPassword"))
              .main_only(),
          async("cloud_send_code", cloud_send_code, db_state, caller_label, text("email"), text("purpose"))
              .main_only(),
          async("delete_cloud_account", delete_cloud_account, db_state, caller_label, text("password"))
              .main_only(),
          sync("get_cloud_endpoint_display", get_cloud_endpoint_display, db_state),
          async("get_cloud_status", get_cloud_status_body, app, db_state),
          sync("set_api_mode", set_api_mode, db_state, caller_label, text("mode")).main_only(),
          async("update_cloud_profile", update_cloud_profile, db_state, caller_label, text("birthday"))
              .main_only(),
      });
}

}  // namespace mirelo::cmd
