/*
 * Checks the program's registered command list against a hand-written copy, so that a change to a
 * command's name, position, run mode, gate or parameters fails a test until the copy is changed
 * too. Expected rows and live CommandSpec entries are both flattened into one-line strings of the
 * same layout, with two helpers rendering the live parameters and gates, and the two lists are
 * compared element by element. A second test walks the live list again, checks that lookup by name
 * leads back to each entry, and compares the async and gated groups with separately written totals
 * and names. Neither test runs a command; both only read the descriptions.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/core.h>

#include "app/dispatcher.h"
#include "app/window_guard.h"
#include "db/meta.h"
#include "dispatch_fixture.h"

namespace mirelo::test {
namespace {

using ::testing::ElementsAreArray;

// One expected command, kept as plain text so that it can be formatted directly. The table fills
// these fields by position and all four have the same type, so swapping two fields here would
// still compile while putting every row's values in the wrong place.
struct TableRow {
  // Rows are matched to the live list by position, not looked up by name, so a new row has to
  // stand at the same index as its command. The rows are written in ascending name order, with '_'
  // sorting before letters: list_group_unread comes before list_groups.
  const char* name;
  // Compared as text with the word chosen in MatchesTheWireContract, so any other spelling makes
  // the row fail.
  const char* mode;    // "sync" / "async"
  // Has to equal what gate_text returns. That function can also return "both", which no row uses,
  // so a command carrying both gates would fail the comparison.
  const char* gate;    // "", "main", "dev"
  // Comma-separated in declaration order, with no spaces after the separators. The text after the
  // colon is the parameter's whole type string, including a suffix such as "/null". It may itself
  // contain a comma, as in "coords:list of [int32, int32]", which is harmless because the string
  // is compared whole and never split.
  const char* params;  // "key" for injected states, "key:type" for arguments
};

// The wire contract of every command: names, decoding order, keys and types.
const TableRow kExpectedTable[] = {
    {"add_map_pin", "sync", "",
     "dbState,mapId:text,cellX:int32,cellY:int32,name:text,note:text,ocId:text/null"},
    {"add_moment_comment", "sync", "", "app,dbState,momentId:int64,text:text"},
    {"add_npc_npc_rel_cmd", "sync", "", "dbState,npcAId:text,npcBId:text,relation:text"},
    {"add_oc_event", "sync", "", "dbState,date:text,time:text/null,text:text,ocId:text/null"},
    {"add_oc_events_range", "sync", "", "dbState,startDate:text,endDate:text,time:text/null,text:text,ocId:text/null"},
    {"add_rel_edge", "sync", "", "dbState,args:AddRelEdgeArgs"},
    {"add_rel_light_node", "sync", "", "dbState,worldId:text,name:text"},
    {"add_user_event", "sync", "", "dbState,date:text,time:text/null,text:text"},
    {"add_user_events_range", "sync", "", "dbState,startDate:text,endDate:text,time:text/null,text:text"},
    {"apply_relations_import", "sync", "", "dbState,worldId:text,relations:list of ImportRelationArg"},
    {"auto_snapshot_check", "sync", "", "app"},
    {"begin_pet_pointer_session", "sync", "", "app,attachment"},
    {"check_edge_snap", "sync", "", "app,threshold:int32,peekState"},
    {"check_for_update", "async", "", "app"},
    {"check_offline_events", "async", "", "app,dbState"},
    {"clear_chat_history_cmd", "sync", "", "dbState"},
    {"clear_oc_draft", "sync", "", "dbState"},
    {"cloud_login", "async", "main", "dbState,email:text,password:text"},
    {"cloud_logout", "async", "main", "dbState"},
    {"cloud_register", "async", "main", "dbState,email:text,password:text,code:text"},
    {"cloud_reset_password", "async", "main", "dbState,email:text,code:text,newPassword:text"},
    {"cloud_send_code", "async", "main", "dbState,email:text,purpose:text"},
    {"converge_npc_tracks", "sync", "", "dbState"},
    {"create_group", "sync", "", "dbState,name:text,ocIds:list of text,canon:bool"},
    {"create_history", "sync", "", "dbState,title:text"},
    {"create_oc", "sync", "",
     "dbState,ocName:text,corePersonality:text,backgroundStory:text,speakingStyle:text,worldId:text/null"},
    {"debug_add_hidden_event", "sync", "dev", "dbState,text:text"},
    {"debug_get_status_tags", "sync", "dev", "dbState"},
    {"debug_set_emotion", "sync", "dev", "dbState,vScore:float32,aScore:float32,tScore:float32"},
    {"debug_trigger_life", "async", "dev", "app,dbState"},
    {"debug_trigger_proactive", "sync", "dev", "app,dbState,state"},
    {"delete_cloud_account", "async", "main", "dbState,password:text"},
    {"delete_group", "sync", "", "dbState,groupId:text"},
    {"delete_history", "sync", "", "dbState,id:int64"},
    {"delete_map_pin", "sync", "", "dbState,pinId:text"},
    {"delete_memory_cmd", "sync", "", "dbState,id:int64"},
    {"delete_npc_npc_rel_cmd", "sync", "", "dbState,relId:int64"},
    {"delete_oc", "async", "", "app,dbState,ocId:text"},
    {"delete_oc_event", "sync", "", "dbState,id:int64"},
    {"delete_rel_edge", "sync", "", "dbState,edgeId:text"},
    {"delete_rel_light_node", "sync", "", "app,dbState,nodeId:text"},
    {"delete_relgraph_image", "sync", "", "app,file:text"},
    {"delete_user_event", "sync", "", "dbState,id:int64"},
    {"detach_pet_attachment", "sync", "", "attachment"},
    {"dismiss_pending_npc", "sync", "", "dbState,pendingId:int64"},
    {"emit_pet_config_changed", "sync", "", "app,dbState"},
    {"export_backup", "async", "", "app,targetPath:text/null"},
    {"export_diagnostic", "async", "", "app"},
    {"export_dorarudar", "async", "", "app,dbState,worldId:text/null,targetDir:text/null"},
    {"export_histories_markdown", "sync", "", "app,dbState,targetDir:text/null"},
    {"export_relgraph", "sync", "", "app,dbState,worldId:text/null,targetDir:text/null"},
    {"focus_main_chat", "sync", "", "app,dbState,ocId:text/null"},
    {"generate_oc_chat_profile", "async", "", "dbState"},
    {"get_all_moments", "sync", "", "dbState"},
    {"get_api_config", "sync", "", "dbState"},
    {"get_app_meta_cmd", "sync", "", "dbState,key:text"},
    {"get_app_state", "sync", "", ""},
    {"get_chat_history_cmd", "sync", "", "dbState"},
    {"get_cloud_endpoint_display", "sync", "", "dbState"},
    {"get_cloud_status", "async", "", "app,dbState"},
    {"get_current_scene", "sync", "", "state"},
    {"get_dev_unlocked", "sync", "", "app"},
    {"get_emotion_state", "sync", "", "dbState"},
    {"get_goose_enabled", "sync", "", ""},
    {"get_group_messages", "sync", "", "dbState,groupId:text,beforeId:int64/null,limit:int64"},
    {"get_history", "sync", "", "dbState,id:int64"},
    {"get_image_gen_config", "sync", "", "dbState"},
    {"get_map", "sync", "", "dbState,worldId:text/null"},
    {"get_map_chunk_batch", "sync", "", "dbState,mapId:text,coords:list of [int32, int32]"},
    {"get_map_meta", "sync", "", "dbState,worldId:text/null"},
    {"get_map_overview", "sync", "", "dbState,mapId:text,level:int32"},
    {"get_memories_cmd", "sync", "", "dbState"},
    {"get_memory_embedding_coverage", "sync", "", "dbState"},
    {"get_moments_cmd", "sync", "", "dbState"},
    {"get_npc_mode", "sync", "", "dbState"},
    {"get_npc_npc_rels_cmd", "sync", "", "dbState"},
    {"get_npc_profiles", "sync", "", "dbState"},
    {"get_oc_persona", "sync", "", "dbState"},
    {"get_pending_npcs_cmd", "sync", "", "dbState"},
    {"get_pet_attachment_state", "sync", "", "attachment"},
    {"get_pet_config", "sync", "", "dbState"},
    {"get_pet_free_floating_always_on_top", "sync", "", "dbState"},
    {"get_pet_window_state", "sync", "", "app,dbState"},
    {"get_queue_status", "sync", "", "dbState"},
    {"get_random_quip", "sync", "", "dbState,sceneTag:text,mood:text"},
    {"get_rel_graph", "sync", "", "dbState,worldId:text/null"},
    {"get_relationship_info", "sync", "", "dbState"},
    {"get_reply_delay_tier", "sync", "", "dbState"},
    {"get_unread_count", "sync", "", "dbState"},
    {"get_world_of_active_oc", "sync", "", "dbState"},
    {"goose_set_bbox", "sync", "", "x:number,y:number,w:number,h:number"},
    {"goose_set_dragging", "sync", "", "dragging:bool"},
    {"import_backup", "async", "", "app,zipPath:text"},
    {"import_dorarudar", "async", "", "dbState,path:text,worldId:text/null"},
    {"import_relgraph", "sync", "", "dbState,path:text,worldId:text/null"},
    {"import_vrm_model", "sync", "", "app,dbState,sourcePath:text"},
    {"install_update", "async", "", "app"},
    {"is_pet_visible", "sync", "", "app"},
    {"list_calendar_marks", "sync", "", "dbState,from:text,to:text"},
    {"list_conversations", "sync", "", "dbState"},
    {"list_group_members", "sync", "", "dbState,groupId:text"},
    {"list_group_unread", "sync", "", "dbState"},
    {"list_groups", "sync", "", "dbState"},
    {"list_histories", "sync", "", "dbState"},
    {"list_moment_comments", "sync", "", "dbState,momentId:int64"},
    {"list_npc_contacts", "sync", "", "dbState"},
    {"list_oc_events", "sync", "", "dbState,from:text,to:text"},
    {"list_ocs", "sync", "", "dbState"},
    {"list_pending_suggestions", "sync", "", "dbState"},
    {"list_user_events", "sync", "", "dbState,from:text,to:text"},
    {"list_worlds", "sync", "", "dbState"},
    {"load_oc_draft", "sync", "", "dbState"},
    {"mark_chat_read", "sync", "", "dbState"},
    {"mark_group_read", "sync", "", "dbState,groupId:text"},
    {"on_user_return", "sync", "", "dbState"},
    {"parse_npc_text", "async", "", "dbState,text:text"},
    {"parse_relations_text", "async", "", "dbState,text:text"},
    {"parse_schedule_text", "async", "", "dbState,text:text"},
    {"prepare_pet_quick_settings", "sync", "", "app"},
    {"promote_pending_npc", "sync", "", "dbState,pendingId:int64,name:text,personality:text,role:text"},
    {"realize_backup_create", "sync", "", "dbState,mapId:text"},
    {"realize_backup_discard", "sync", "", "dbState,mapId:text"},
    {"realize_backup_restore", "sync", "", "dbState,mapId:text"},
    {"record_close_time", "sync", "", "dbState"},
    {"rename_group", "sync", "", "dbState,groupId:text,name:text"},
    {"rename_rel_light_node", "sync", "", "dbState,nodeId:text,name:text"},
    {"rename_world", "sync", "", "dbState,worldId:text,name:text"},
    {"report_frontend_error", "async", "",
     "app,errorKind:text,errorMessage:text,stack:text/null,context:text/null"},
    {"resolve_suggestion", "sync", "",
     "dbState,groupId:text,ocA:text,ocB:text,accept:bool,editedSummary:text/null"},
    {"save_api_config", "sync", "main", "dbState,proxyUrl:text,apiKey:text"},
    {"save_image_gen_config", "sync", "main", "dbState,provider:text,apiKey:text,baseUrl:text,model:text"},
    {"save_map_chunks", "sync", "", "dbState,mapId:text,chunks:list of MapChunkWire"},
    {"save_map_palette", "sync", "", "dbState,mapId:text,brushes:list of PaletteBrushWire"},
    {"save_memory_cmd", "sync", "", "dbState,content:text,tags:text/null,importance:int32/null"},
    {"save_oc_chat_profile", "sync", "", "dbState,exampleDialogue:text,emotionProfile:text"},
    {"save_oc_draft", "sync", "", "dbState,json:text"},
    {"save_oc_persona", "sync", "", "dbState,args:SavePersonaArgs"},
    {"save_relgraph_image", "sync", "", "app,kind:text,dataB64:text"},
    {"save_relgraph_layout_cmd", "sync", "", "dbState,worldId:text,layout:text"},
    {"send_chat", "async", "", "app,dbState,watcherState,message:text,ocId:text/null"},
    {"send_chat_as_oc", "sync", "", "dbState,message:text,ocId:text/null"},
    {"send_group_message", "async", "", "app,dbState,groupId:text,content:text"},
    {"set_api_mode", "sync", "main", "dbState,mode:text"},
    {"set_app_meta_cmd", "sync", "main", "dbState,key:text,value:text"},
    {"set_dev_unlocked", "sync", "main", "app,dbState,enable:bool"},
    {"set_goose_enabled", "sync", "", "enabled:bool"},
    {"set_map_cell_km", "sync", "", "dbState,mapId:text,cellKm:number"},
    {"set_map_pin_owner", "sync", "", "dbState,pinId:text,ocId:text/null"},
    {"set_npc_mode", "sync", "", "dbState,mode:text"},
    {"set_oc_world", "sync", "", "dbState,ocId:text,worldId:text"},
    {"set_pet_attachment_enabled", "sync", "", "attachment,enabled:bool"},
    {"set_pet_attachment_geometry", "sync", "", "attachment,geometry:AttachmentGeometryInput"},
    {"set_pet_attachment_overlay", "sync", "", "attachment,overlay:AttachmentOverlayInput,open:bool"},
    {"set_pet_free_floating_always_on_top", "sync", "", "app,dbState,enabled:bool"},
    {"set_pet_offset_cmd", "sync", "", "app,dbState,expectedOcId:text,offsetX:int32,offsetY:int32"},
    {"set_pet_scale", "sync", "", "app,dbState,expectedOcId:text,scale:number"},
    {"set_pet_window_enabled", "sync", "", "app,dbState,enabled:bool"},
    {"set_rel_graph_style", "sync", "",
     "app,dbState,worldId:text,bgImageFile:text,bgFrosted:bool,bgBlur:int32"},
    {"set_rel_node_style", "sync", "",
     "app,dbState,worldId:text,nodeType:text,nodeId:text,imageFile:text,ringColor:text"},
    {"set_reply_delay_tier", "async", "", "app,dbState,tier:text"},
    {"set_window_mode", "sync", "", "app,dbState,mode:text"},
    {"start_peek", "sync", "", "app,peekState"},
    {"stop_peek", "sync", "", "app,peekState"},
    {"submit_feedback", "async", "", "dbState,payload:FeedbackPayload"},
    {"summarize_history", "async", "", "dbState,id:int64"},
    {"switch_active_oc", "async", "", "app,dbState,ocId:text"},
    {"sync_conversation", "async", "", "app,dbState"},
    {"toggle_moment_like", "sync", "", "dbState,momentId:int64,liked:bool"},
    {"toggle_pet_window", "sync", "", "app,dbState,visible:bool"},
    {"update_cloud_profile", "async", "main", "dbState,birthday:text"},
    {"update_current_oc", "sync", "", "dbState,args:SavePersonaArgs,ocId:text/null"},
    {"update_history_summary", "sync", "", "dbState,id:int64,summary:text"},
    {"update_history_text", "sync", "", "dbState,id:int64,title:text,body:text"},
    {"update_map_pin", "sync", "", "dbState,pinId:text,name:text,note:text"},
    {"update_npc_npc_rel_cmd", "sync", "", "dbState,relId:int64,relation:text"},
    {"update_rel_edge", "sync", "", "dbState,args:UpdateRelEdgeArgs"},
    {"update_rel_edge_side", "sync", "", "dbState,edgeId:text,side:text,label:text,summary:text"},
};

// Renders a command's parameters in the notation of TableRow::params, keeping the order of
// spec.params. Reordering the parameters therefore changes the result even when keys and types
// stay the same. For send_chat the expected result is
// "app,dbState,watcherState,message:text,ocId:text/null": three injected states as bare keys, then
// two arguments with their types.
std::string params_text(const CommandSpec& spec) {
  std::string out;
  for (const ParamInfo& p : spec.params) {
    if (p.key.empty()) continue;  // the caller's label is not part of the wire contract
    // Tests the text built so far, not the loop index, because keyless parameters are skipped. If
    // the first parameter has no key and the second is dbState, the result is "dbState" and not
    // ",dbState".
    if (!out.empty()) out += ',';
    out += p.key;
    // Injected states carry no type in the expected text, so a change of an injected parameter's
    // type goes unnoticed here, while a change of an argument's type shows up as a mismatch.
    if (!p.injected) out += ":" + p.type;
  }
  // Stays empty when there are no parameters or none has a key, which is what the get_app_state
  // and get_goose_enabled rows expect.
  return out;
}

// Maps the gate flags to the words used in TableRow::gate. The comparisons are for equality, not
// bit tests, so "main" and "dev" mean that exactly this one gate is set.
std::string gate_text(const CommandSpec& spec) {
  if (spec.gates == kMainWindowOnly) return "main";
  if (spec.gates == kDeveloperOnly) return "dev";
  // Whatever is neither a single known gate nor kNoGate ends up as "both", including any flag
  // added later. Such a new gate needs its own word here before rows can tell it apart.
  return spec.gates == kNoGate ? "" : "both";
}

// Compares the complete list, so a missing, extra, renamed or moved command fails, as does any
// change of mode, gate or rendered parameters. One string per command lets a failure show the
// whole entry instead of a single field.
TEST(CommandTable, MatchesTheWireContract) {
  std::vector<std::string> expected;
  for (const TableRow& row : kExpectedTable) {
    // The layout must stay identical to the one used for the live entries below, or every row
    // would differ. The cloud_logout row becomes "cloud_logout async [main] dbState"; the brackets
    // keep an empty gate visible, as in "list_ocs sync [] dbState".
    expected.push_back(fmt::format("{} {} [{}] {}", row.name, row.mode, row.gate, row.params));
  }
  std::vector<std::string> actual;
  for (const CommandSpec& spec : command_table()) {
    // Any mode other than kAsync is written as "sync", so a third run mode would be reported as
    // sync until it gets its own word here.
    actual.push_back(fmt::format("{} {} [{}] {}", spec.name, spec.mode == RunMode::kAsync ? "async" : "sync",
                                 gate_text(spec), params_text(spec)));
  }
  // ElementsAreArray requires equal length and equal order. Inserting a command in the middle of
  // only one list therefore shifts every later pair out of step.
  EXPECT_THAT(actual, ElementsAreArray(expected));
}

// Cross-checks the groups without using kExpectedTable. Adding a command means adding its row
// above and raising the total here; an async or developer command also has to join the matching
// name set, and a main-window command raises that group's count.
TEST(CommandTable, ClosedSetWithItsAsyncMainAndDeveloperCommands) {
  // Auto drops a reference, so a returned container would be copied and the address check below
  // could not hold. The test relies on the result being a view of the same entries that
  // find_command searches.
  auto table = command_table();
  EXPECT_EQ(table.size(), 177u);
  // The sets hold views of the names, not copies, so the characters behind spec.name must outlive
  // the checks at the end of the test.
  std::set<std::string_view> async, main_only, dev_only;
  for (const CommandSpec& spec : table) {
    // Compares addresses, not contents: lookup has to return this very entry. Two entries sharing
    // a name would fail too, since one lookup result cannot equal both addresses.
    EXPECT_EQ(find_command(spec.name), &spec);
    if (spec.mode == RunMode::kAsync) async.insert(spec.name);
    // These are bit tests, unlike the equality checks in gate_text, so a command with both gates
    // would be counted in both groups.
    if (spec.gates & kMainWindowOnly) main_only.insert(spec.name);
    if (spec.gates & kDeveloperOnly) dev_only.insert(spec.name);
  }
  // Sets compare sorted and without duplicates, so the order in which the names are written here
  // does not matter.
  EXPECT_EQ(async, (std::set<std::string_view>{
                       "check_for_update",    "check_offline_events",     "cloud_login",
                       "cloud_logout",        "cloud_register",           "cloud_reset_password",
                       "cloud_send_code",     "debug_trigger_life",       "delete_cloud_account",
                       "delete_oc",           "export_backup",            "export_diagnostic",
                       "export_dorarudar",    "generate_oc_chat_profile", "get_cloud_status",
                       "import_backup",       "import_dorarudar",         "install_update",
                       "parse_npc_text",      "parse_relations_text",     "parse_schedule_text",
                       "report_frontend_error", "send_chat",              "send_group_message",
                       "set_reply_delay_tier", "submit_feedback",         "summarize_history",
                       "switch_active_oc",    "sync_conversation",        "update_cloud_profile"}));
  // Only the number is checked here; which commands carry the gate is fixed by the "main" rows of
  // the table, of which there are twelve.
  EXPECT_EQ(main_only.size(), 12u);
  // Listed by name, so giving the developer gate to another command, or taking it from one of
  // these five, fails even if the number stays the same.
  EXPECT_EQ(dev_only, (std::set<std::string_view>{"debug_set_emotion", "debug_get_status_tags",
                                                  "debug_add_hidden_event", "debug_trigger_proactive",
                                                  "debug_trigger_life"}));
}

}  // namespace
}  // namespace mirelo::test
