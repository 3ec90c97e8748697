// IPC commands of the OCs' own life, groups, NPCs and the relationship graph (the form: command_def.h).
#include "app/command_def.h"
#include "app/ipc_args.h"
#include "commands/groups/groups.h"
#include "commands/moments/feed.h"
#include "commands/offline/generate.h"
#include "commands/npc/npc.h"
#include "commands/relgraph/edges.h"
#include "commands/relgraph/file.h"
#include "commands/relgraph/images.h"
#include "commands/relgraph/import.h"
#include "commands/relgraph/light_nodes.h"
#include "commands/relgraph/styles.h"
#include "commands/relgraph/text_import.h"
#include "commands/relgraph/view.h"
#include "commands/schedule/schedule.h"
#include "db/user_events.h"
#include "platform/paths.h"

namespace mirelo::cmd {

namespace {

// The picture commands find the data folder themselves.
std::expected<std::string, std::string> save_relgraph_image_body(AppContext&, std::string_view kind,
                                                                 std::string_view data_b64) {
  // Nothing is decoded here: the picture data goes on still in its base64 text form, and the
  // string or error from save_relgraph_image becomes the command's answer. kind and data_b64 are
  // both string views, so the compiler would not notice if the two were swapped.
  return save_relgraph_image(app_data_dir(), kind, data_b64);
}

// The unnamed AppContext takes the value that `app` supplies in the table below. Parameters and
// row entries match by position, so drop the parameter here only together with `app` in the row.
// Success carries no value, only the absence of an error.
std::expected<void, std::string> delete_relgraph_image_body(AppContext&, std::string_view file) {
  return delete_relgraph_image(app_data_dir(), file);
}

// Both optionals are handed on as they come. An empty world_id or target_dir reaches
// export_relgraph as empty, so this layer picks no default world and no default folder; change
// such a default in the callee, not here.
std::expected<std::string, std::string> export_relgraph_body(AppContext&, const std::filesystem::path& db,
                                                             const std::optional<std::string>& world_id,
                                                             const std::optional<std::string>& target_dir) {
  // The data folder goes first and the database path second. Both describe locations, so keep this
  // order when the signature changes.
  return export_relgraph(app_data_dir(), db, world_id, target_dir);
}

// The commands that delete pictures find them beside the database.
// The user's group message starts its turn on the runtime.
std::expected<int64_t, std::string> send_group_message_body(AppContext& app, const std::filesystem::path& db,
                                                            std::string_view group_id, std::string_view content) {
  // Only the runtime is handed over, while the offline and moment bodies below wrap runtime and
  // shell together in an AppHandle. The number or the error text of the callee is returned
  // unchanged.
  return send_group_message(app.runtime, db, group_id, content);
}

// The database path and the node id are all the callee gets. The row binds `app`, db_state and
// nodeId in that order, which is why the context stands first in this signature.
std::expected<void, std::string> delete_rel_light_node_body(AppContext&, const std::filesystem::path& db,
                                                            std::string_view node_id) {
  return delete_rel_light_node(db, node_id);
}

// Five string views follow the database path, so a mix-up among them compiles without a warning.
// The row fills them as worldId, nodeType, nodeId, imageFile, ringColor; a new style value must be
// added at the same position in the row, in this signature and in the call.
std::expected<void, std::string> set_rel_node_style_body(AppContext&, const std::filesystem::path& db,
                                                         std::string_view world_id, std::string_view node_type,
                                                         std::string_view node_id, std::string_view image_file,
                                                         std::string_view ring_color) {
  // node_type and node_id go together: the callee receives the pair, and an id passed without its
  // matching type would describe a different node.
  return set_rel_node_style(db, world_id, node_type, node_id, image_file, ring_color);
}

// The background settings travel as one set: image file, frosted flag and blur are all bound as
// required arguments, so a caller that wants to change one of them has to send the other two as
// well.
std::expected<void, std::string> set_rel_graph_style_body(AppContext&, const std::filesystem::path& db,
                                                          std::string_view world_id, std::string_view bg_image_file,
                                                          bool bg_frosted, int32_t bg_blur) {
  // Keep the flag before the blur. C++ converts between bool and integer silently, so a swapped
  // pair of true and 12 could arrive as a flag of true and a blur of 1, with no compile error.
  return set_rel_graph_style(db, world_id, bg_image_file, bg_frosted, bg_blur);
}

// Answers true or false only: the generation never fails visibly.
bool check_offline_events_body(AppContext& app, const std::filesystem::path& db) {
  // The plain bool has no room for an error text, unlike the std::expected answers of the other
  // bodies here. Whatever goes wrong inside the implementation has to be turned into true or false
  // before it gets back to this line.
  return check_offline_events_impl(AppHandle{app.runtime, app.shell}, db);
}

// The comment's replies run as a task that tells the windows when they are stored.
std::expected<MomentCommentView, std::string> add_moment_comment_body(AppContext& app, const std::filesystem::path& db,
                                                                      int64_t moment_id, std::string_view text) {
  // The AppHandle is a temporary that ends with this statement. Work that goes on after the
  // return, such as the reply task, therefore needs its own copy of the handle. The answer is the
  // view of the call itself, which lets the row stay sync although replies follow later.
  return add_moment_comment(AppHandle{app.runtime, app.shell}, db, moment_id, text);
}

}  // namespace

// Adds the rows of this area to the shared command list. A row holds the command name the windows
// call, the function that answers it, and one entry for each function parameter. The entries
// follow the parameter order: for send_group_message, `app` fills the AppContext, db_state the
// database path, and groupId and content the two string views. A function whose parameters already
// fit is bound directly; the bodies above exist where a data folder, runtime or handle must be put
// in between.
void add_life_and_social_commands(CommandList& list) {
  // The quoted names are what callers use, so renaming a C++ function leaves them alone:
  // save_relgraph_layout_cmd, for example, is answered by save_relgraph_layout. The opt_ entries
  // match optional parameters, as worldId and targetDir do in export_relgraph. The async rows are
  // the offline check, the group message and the three text parsers; the other rows are sync. When
  // adding a row, choose the entry type from the parameter type, such as i32 for bg_blur and i64
  // for moment_id.
  add(list,
      {
          // Proactive life, offline events and moments
          sync("add_moment_comment", add_moment_comment_body, app, db_state, i64("momentId"), text("text")),
          async("check_offline_events", check_offline_events_body, app, db_state),
          sync("get_all_moments", get_all_moments, db_state),
          sync("get_moments_cmd", get_moments_cmd, db_state),
          sync("list_moment_comments", list_moment_comments, db_state, i64("momentId")),
          sync("toggle_moment_like", toggle_moment_like, db_state, i64("momentId"), boolean("liked")),
          // Group chats
          sync("create_group", create_group, db_state, text("name"), arg<std::vector<std::string>>("ocIds"),
               boolean("canon")),
          sync("delete_group", delete_group, db_state, text("groupId")),
          sync("get_group_messages", get_group_messages, db_state, text("groupId"), opt_i64("beforeId"),
               i64("limit")),
          sync("list_group_members", list_group_members, db_state, text("groupId")),
          sync("list_group_unread", list_group_unread, db_state),
          sync("list_groups", list_groups, db_state),
          sync("list_pending_suggestions", list_pending_suggestions, db_state),
          sync("mark_group_read", mark_group_read, db_state, text("groupId")),
          sync("rename_group", rename_group, db_state, text("groupId"), text("name")),
          sync("resolve_suggestion", resolve_suggestion, db_state, text("groupId"), text("ocA"), text("ocB"),
               boolean("accept"), opt_text("editedSummary")),
          async("send_group_message", send_group_message_body, app, db_state, text("groupId"), text("content")),
          // NPCs, calendar and schedules
          sync("add_npc_npc_rel_cmd", add_npc_npc_rel_cmd, db_state, text("npcAId"), text("npcBId"), text("relation")),
          sync("add_oc_event", add_oc_event, db_state, text("date"), opt_text("time"), text("text"),
               opt_text("ocId")),
          sync("add_oc_events_range", add_oc_events_range, db_state, text("startDate"), text("endDate"),
               opt_text("time"), text("text"), opt_text("ocId")),
          sync("add_user_event", add_user_event, db_state, text("date"), opt_text("time"), text("text")),
          sync("add_user_events_range", add_user_events_range, db_state, text("startDate"), text("endDate"),
               opt_text("time"), text("text")),
          sync("converge_npc_tracks", converge_npc_tracks, db_state),
          sync("delete_npc_npc_rel_cmd", delete_npc_npc_rel_cmd, db_state, i64("relId")),
          sync("delete_oc_event", delete_oc_event, db_state, i64("id")),
          sync("delete_user_event", delete_user_event, db_state, i64("id")),
          sync("dismiss_pending_npc", dismiss_pending_npc, db_state, i64("pendingId")),
          sync("get_npc_mode", get_npc_mode, db_state),
          sync("get_npc_npc_rels_cmd", get_npc_npc_rels_cmd, db_state),
          sync("get_npc_profiles", get_npc_profiles, db_state),
          sync("get_pending_npcs_cmd", get_pending_npcs_cmd, db_state),
          sync("list_calendar_marks", list_calendar_marks, db_state, text("from"), text("to")),
          sync("list_npc_contacts", list_npc_contacts, db_state),
          sync("list_oc_events", list_oc_events, db_state, text("from"), text("to")),
          sync("list_user_events", list_user_events, db_state, text("from"), text("to")),
          async("parse_npc_text", parse_npc_text, db_state, text("text")),
          async("parse_schedule_text", parse_schedule_text, db_state, text("text")),
          sync("promote_pending_npc", promote_pending_npc, db_state, i64("pendingId"), text("name"),
               text("personality"), text("role")),
          sync("set_npc_mode", set_npc_mode, db_state, text("mode")),
          sync("update_npc_npc_rel_cmd", update_npc_npc_rel_cmd, db_state, i64("relId"), text("relation")),
          // Relationship graph
          sync("add_rel_edge", add_rel_edge, db_state, arg<AddRelEdgeArgs>("args")),
          sync("add_rel_light_node", add_rel_light_node, db_state, text("worldId"), text("name")),
          sync("apply_relations_import", apply_relations_import, db_state, text("worldId"),
               arg<std::vector<ImportRelationArg>>("relations")),
          sync("delete_rel_edge", delete_rel_edge, db_state, text("edgeId")),
          sync("delete_rel_light_node", delete_rel_light_node_body, app, db_state, text("nodeId")),
          sync("delete_relgraph_image", delete_relgraph_image_body, app, text("file")),
          sync("export_relgraph", export_relgraph_body, app, db_state, opt_text("worldId"), opt_text("targetDir")),
          sync("get_rel_graph", get_rel_graph, db_state, opt_text("worldId")),
          sync("import_relgraph", import_relgraph, db_state, text("path"), opt_text("worldId")),
          async("parse_relations_text", parse_relations_text, db_state, text("text")),
          sync("rename_rel_light_node", rename_rel_light_node, db_state, text("nodeId"), text("name")),
          sync("save_relgraph_image", save_relgraph_image_body, app, text("kind"), text("dataB64")),
          sync("save_relgraph_layout_cmd", save_relgraph_layout, db_state, text("worldId"), text("layout")),
          sync("set_rel_graph_style", set_rel_graph_style_body, app, db_state, text("worldId"), text("bgImageFile"),
               boolean("bgFrosted"), i32("bgBlur")),
          sync("set_rel_node_style", set_rel_node_style_body, app, db_state, text("worldId"), text("nodeType"),
               text("nodeId"), text("imageFile"), text("ringColor")),
          sync("update_rel_edge", update_rel_edge, db_state, arg<UpdateRelEdgeArgs>("args")),
          sync("update_rel_edge_side", update_rel_edge_side, db_state, text("edgeId"), text("side"), text("label"),
               text("summary")),
      });
}

}  // namespace mirelo::cmd
