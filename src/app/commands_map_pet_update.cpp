// IPC commands of the world map, the desktop pet and updates (the form: command_def.h).
#include "app/command_def.h"
#include "app/ipc_args.h"
#include "app/long_commands.h"
#include "commands/developer/developer.h"
#include "commands/map/map_commands.h"
#include "commands/map/package_export.h"
#include "commands/map/package_import.h"
#include "commands/pet/pet_config.h"
#include "commands/pet/pet_window.h"
#include "commands/pet/vrm_import.h"
#include "commands/telemetry/frontend_error.h"
#include "commands/updater/updater.h"
#include "diagnostic/export.h"
#include "db/map/chunks.h"
#include "db/map/meta.h"
#include "db/map/pins.h"
#include "db/map/realize.h"
#include "feedback/feedback.h"
#include "pet_attachment/attachment.h"
#include "pet_attachment/session.h"
#include "pet_peek/peek.h"
#include "pet_snap/snap.h"
#include "platform/paths.h"

namespace mirelo::cmd {

namespace {

// The package export finds the data folder itself and words its absence.  The
// long commands take their turn (long_commands.h).
std::expected<Json, std::string> export_dorarudar_body(AppContext&, const std::filesystem::path& db,
                                                       std::optional<std::string> world_id,
                                                       std::optional<std::string> target_dir) {
  // The turn is a named local on purpose. It lasts until the function returns, so the whole export
  // runs inside it; an unnamed temporary would end on this very line, before the export began.
  LongCommandTurn turn("export_dorarudar");
  // The result is built before the turn is destroyed, since locals are destroyed after the return
  // value is made.
  return export_dorarudar(app_data_dir(), db, world_id, target_dir);
}

// No AppContext here, and so no `app` in the row: the import works from the database path alone
// and does not ask for the data folder. The wrapper exists to hold the turn around the call.
std::expected<Json, std::string> import_dorarudar_body(const std::filesystem::path& db, std::string path,
                                                       std::optional<std::string> world_id) {
  // Taken before import_dorarudar touches the database path, so that no part of the import runs
  // outside the turn.
  LongCommandTurn turn("import_dorarudar");
  // The path is required while world_id may be empty, and an empty one is passed on for the callee
  // to interpret.
  return import_dorarudar(db, path, world_id);
}

// Takes the context and nothing else, so its row has no db_state; what the export needs has to be
// reached through app.
std::expected<std::string, std::string> export_diagnostic_body(AppContext& app) {
  // The name given to the turn equals the command name in the table, as in the two package
  // commands above. Keep them equal when renaming.
  LongCommandTurn turn("export_diagnostic");
  return export_diagnostic(app);
}

// This build has no desktop goose; its commands answer so and change nothing.
std::expected<void, std::string> release_without_desktop_goose() {
  // The result always holds the error, never a value. Three rows share it: goose_set_bbox,
  // goose_set_dragging and set_goose_enabled. get_goose_enabled answers a plain false instead, so
  // a window can ask for the state without handling an error.
  return std::unexpected(std::string("release 构建不含桌宠"));
}

}  // namespace

// Adds the map, pet, update and developer rows. Entries follow the parameter order of the
// function, not a fixed pattern of state first: check_edge_snap takes its threshold between app
// and peek_state, and set_dev_unlocked takes the caller label between app and the database.
// Several map commands go straight to database functions with other names, such as add_map_pin to
// insert_map_pin and delete_map_pin to delete_pin_row, so search by the quoted name when tracing a
// call from a window.
void add_map_pet_and_update_commands(CommandList& list) {
  // Small lambdas serve where no named function fits. The one for get_current_scene returns a
  // snapshot from the WatcherState. The goose lambdas ignore their values but keep the parameters,
  // four numbers for goose_set_bbox and one flag for the others, because each entry of a row needs
  // a parameter to land in. The marks at the end of a row belong to that row alone: the two debug
  // commands carry developer_only, and set_dev_unlocked carries main_only instead, since it is the
  // command that changes the developer state.
  add(list,
      {
          // World map
          sync("add_map_pin", insert_map_pin, db_state, text("mapId"), i32("cellX"), i32("cellY"), text("name"),
               text("note"), opt_text("ocId")),
          sync("delete_map_pin", delete_pin_row, db_state, text("pinId")),
          async("export_dorarudar", export_dorarudar_body, app, db_state, opt_text("worldId"), opt_text("targetDir")),
          sync("get_map", get_map, db_state, opt_text("worldId")),
          sync("get_map_chunk_batch", get_map_chunk_batch, db_state, text("mapId"),
               arg<std::vector<ChunkCoord>>("coords")),
          sync("get_map_meta", get_map_meta, db_state, opt_text("worldId")),
          sync("get_map_overview", get_map_overview, db_state, text("mapId"), i32("level")),
          async("import_dorarudar", import_dorarudar_body, db_state, text("path"), opt_text("worldId")),
          sync("realize_backup_create", create_realize_backup, db_state, text("mapId")),
          sync("realize_backup_discard", discard_realize_backup, db_state, text("mapId")),
          sync("realize_backup_restore", restore_realize_backup, db_state, text("mapId")),
          sync("save_map_chunks", upsert_map_chunks, db_state, text("mapId"),
               arg<std::vector<MapChunkWire>>("chunks")),
          sync("save_map_palette", replace_map_palette, db_state, text("mapId"),
               arg<std::vector<PaletteBrushWire>>("brushes")),
          sync("set_map_cell_km", update_map_cell_km, db_state, text("mapId"), number("cellKm")),
          sync("set_map_pin_owner", set_pin_owner_row, db_state, text("pinId"), opt_text("ocId")),
          sync("update_map_pin", update_pin_row, db_state, text("pinId"), text("name"), text("note")),
          // Desktop pet and scene watcher
          sync("begin_pet_pointer_session", begin_pet_pointer_session, app, attachment),
          sync("check_edge_snap", check_edge_snap, app, i32("threshold"), peek_state),
          sync("detach_pet_attachment", detach_pet_attachment, attachment),
          sync("emit_pet_config_changed", emit_pet_config_changed, app, db_state),
          sync(
              "get_current_scene", [](WatcherState& state) { return state.snapshot(); }, scene_state),
          sync("get_goose_enabled", [] { return false; }),
          sync("get_pet_attachment_state", get_pet_attachment_state, attachment),
          sync("get_pet_config", get_pet_config, db_state),
          sync("get_pet_free_floating_always_on_top", get_pet_free_floating_always_on_top, db_state),
          sync("get_pet_window_state", get_pet_window_state, app, db_state),
          sync(
              "goose_set_bbox",
              [](double, double, double, double) { return release_without_desktop_goose(); }, number("x"),
              number("y"), number("w"), number("h")),
          sync(
              "goose_set_dragging", [](bool) { return release_without_desktop_goose(); },
              boolean("dragging")),
          sync("import_vrm_model", import_vrm_model, app, db_state, text("sourcePath")),
          sync("is_pet_visible", is_pet_visible, app),
          sync("prepare_pet_quick_settings", prepare_pet_quick_settings, app),
          sync(
              "set_goose_enabled", [](bool) { return release_without_desktop_goose(); }, boolean("enabled")),
          sync("set_pet_attachment_enabled", set_pet_attachment_enabled, attachment, boolean("enabled")),
          sync("set_pet_attachment_geometry", set_pet_attachment_geometry, attachment,
               arg<ipc::AttachmentGeometryInput>("geometry")),
          sync("set_pet_attachment_overlay", set_pet_attachment_overlay, attachment,
               arg<ipc::AttachmentOverlayInput>("overlay"), boolean("open")),
          sync("set_pet_free_floating_always_on_top", set_pet_free_floating_always_on_top, app, db_state,
               boolean("enabled")),
          sync("set_pet_offset_cmd", set_pet_offset_cmd, app, db_state, text("expectedOcId"), i32("offsetX"),
               i32("offsetY")),
          sync("set_pet_scale", set_pet_scale, app, db_state, text("expectedOcId"), number("scale")),
          sync("set_pet_window_enabled", set_pet_window_enabled, app, db_state, boolean("enabled")),
          sync("start_peek", start_peek, app, peek_state),
          sync("stop_peek", stop_peek, app, peek_state),
          sync("toggle_pet_window", toggle_pet_window, app, db_state, boolean("visible")),
          // Updates, reporting and developer mode
          async("check_for_update", check_for_update, app),
          sync("debug_add_hidden_event", debug_add_hidden_event, db_state, text("text")).developer_only(),
          sync("debug_trigger_proactive", debug_trigger_proactive, app, db_state, scene_state).developer_only(),
          async("export_diagnostic", export_diagnostic_body, app),
          sync("get_dev_unlocked", get_dev_unlocked, app),
          async("install_update", install_update, app),
          async("report_frontend_error", report_frontend_error, app, text("errorKind"), text("errorMessage"),
                opt_text("stack"), opt_text("context")),
          sync("set_dev_unlocked", set_dev_unlocked, app, caller_label, db_state, boolean("enable")).main_only(),
          async("submit_feedback", submit_feedback, db_state, arg<ipc::FeedbackPayload>("payload")),
      });
}

}  // namespace mirelo::cmd
