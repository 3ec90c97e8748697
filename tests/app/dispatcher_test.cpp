/*
 * Invokes commands by name through the dispatcher and compares the replies with exact text, so a
 * reworded message fails here. A request passes name lookup, then argument decoding in parameter
 * order, then the window or developer-mode gate, then the command's body; several tests make two
 * of these stages fail at once to pin which one answers. Some work from a hand-written table of
 * bodies, others walk command_table() and build arguments from the type words, so a new command is
 * picked up without an edit here. Each test has its own fixture database, while network_enabled
 * lives outside the fixture.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include <fmt/core.h>

#include "app/command_def.h"
#include "app/dispatcher.h"
#include "base/json_read.h"
#include "db/map/map_texts.h"
#include "db/meta.h"
#include "dispatch_fixture.h"

namespace mirelo::test {
namespace {

// The placeholder takes the label of the calling window, exactly as it was passed in.
const std::string kMainOnly = "该操作仅限主窗口发起（来源窗口: {}）";
const std::string kDevOnly = "调试命令仅开发者模式可用（连点版本号 7 次解锁）";

// A malformed literal throws instead of yielding some default value, so a typing slip in a test
// body cannot pass for a decoding result.
Json parse(std::string_view text) {
  auto v = parse_json(text);
  if (!v) throw std::runtime_error(v.error());
  return *v;
}

// Arguments that every command accepts: one well-formed value per keyed
// parameter, built from the parameter's type word.
Json valid_value(const std::string& type) {
  // The "/null" test comes before the list and record branches, so an optional parameter gets null
  // whatever its base type is.
  if (type == "text") return "x";
  if (type.ends_with("/null")) return nullptr;
  if (type == "int32" || type == "int64") return 1;
  // A fraction is used so that a parameter decoded as an integer by mistake would refuse it;
  // kDecodeCases shows i32 rejecting 3.5.
  if (type == "number") return 1.5;
  if (type == "float32") return 0.5;
  if (type == "bool") return true;
  // An empty array fits whatever the element type is, because no element has to be decoded.
  if (type.starts_with("list of ")) return Json::array();
  // The twelve text fields share one dummy value, so they are filled in a loop rather than written
  // out as a literal.
  if (type == "SavePersonaArgs") {
    Json o = Json::object();
    for (const char* k :
         {"oc_name", "core_personality", "background_story", "speaking_style", "daily_schedule", "world_type",
          "world_description", "oc_location", "communication_theme", "npc_relationships",
          "schedule_description", "shared_setting"}) {
      o[k] = "x";
    }
    return o;
  }
  // The keyed form may leave optional fields out: 8 keys are given here, while the array form of
  // the same record in kDecodeCases needs 11 elements.
  if (type == "AddRelEdgeArgs") {
    return parse(R"({"world_id":"w","src_type":"oc","src_id":"a","dst_type":"npc","dst_id":"b",
                     "label":"l","summary":"s","bidirectional":false})");
  }
  if (type == "UpdateRelEdgeArgs")
    return parse(R"({"edge_id":"e","label":"l","summary":"s","bidirectional":true})");
  if (type == "AttachmentGeometryInput") {
    return parse(R"({"ocId":"a","generation":1,"renderer":"shimeji","canvasWidth":100,"canvasHeight":90,
                     "mountX":1,"mountY":2,"visibleBounds":{"x":0,"y":0,"width":1,"height":1},
                     "userScale":1,"windowScaleFactor":1.25})");
  }
  // An enum value travels as its bare variant name. kDecodeCases also shows the object form, with
  // the name as key and null as value.
  if (type == "AttachmentOverlayInput") return "bubble";
  if (type == "FeedbackPayload") return parse(R"({"category":"bug","message":"m"})");
  // A gated command with a parameter type not listed above stops the test here, so a new type word
  // needs a sample in this function.
  throw std::runtime_error("no sample for type " + type);
}

// Builds a body that decodes, which the gate tests need because a decoding fault would be reported
// in place of the gate's refusal. Injected parameters are skipped: they do not come from the
// request body.
Json valid_args(const CommandSpec& spec) {
  Json args = Json::object();
  for (const ParamInfo& p : spec.params) {
    if (!p.injected) args[std::string(p.key)] = valid_value(p.type);
  }
  return args;
}

// The first argument the command cannot do without, if any.
const ParamInfo* first_required(const CommandSpec& spec) {
  // The order of spec.params matters. Decoding reports the first fault in that order, and an
  // absent "/null" parameter is no fault, so for an empty body this is the parameter the error
  // names.
  for (const ParamInfo& p : spec.params) {
    if (!p.injected && !p.type.ends_with("/null")) return &p;
  }
  return nullptr;
}

using DispatcherTest = DispatchTest;

TEST_F(DispatcherTest, NamesMatchExactlyOrNotAtAll) {
  using namespace std::string_view_literals;
  // The sv suffix keeps the length of the literal, so "send_chat\0x" is 11 characters. Passed as a
  // plain C string it would end at the NUL and match the real command send_chat.
  for (std::string_view name : {"SEND_CHAT"sv, "Send_chat"sv, "send_chat "sv, " send_chat"sv, "send_cha"sv,
                                "send_chatt"sv, ""sv, "send_chat\0x"sv, "get_app_state\n"sv}) {
    // invoke() also checks that the responder stayed uncalled for an unknown name, so this covers
    // more than the return value.
    EXPECT_FALSE(invoke(name, Json::object()).has_value()) << name;
    EXPECT_EQ(find_command(name), nullptr) << name;
  }
  // A positive check, without which a find_command that returned null for any name would pass the
  // loop above.
  EXPECT_NE(find_command("send_chat"), nullptr);
  EXPECT_EQ(command_not_found("sendChat"), "command sendChat not found");
}

// One row of the decoding table. The error may come from the decoder or from the command's body; a
// body error proves that decoding succeeded. The members are bare pointers, so a text built at run
// time, such as kTwoHeights, must be a lasting object defined above the table: objects at
// namespace scope in one file are initialised from top to bottom.
struct DecodeCase {
  const char* command;
  const char* args;
  const char* error;  // "" when the arguments decode
};

// The store's answer to two heights, where it wants 1024.
const std::string kTwoHeights = fmt::format(map_text::kHeightsCount, 1024, 2);

// Argument faults answer before the body; commands not built yet answer their
// own text once the arguments passed, which shows the decoding let them through
// (the database here has no tables, so a built body answers with that).
const DecodeCase kDecodeCases[] = {
    {"get_app_meta_cmd", "{}",
     "invalid args `key` for command `get_app_meta_cmd`: command get_app_meta_cmd missing required key key"},
    {"get_app_meta_cmd", "[]",
     "invalid args `key` for command `get_app_meta_cmd`: command get_app_meta_cmd missing required key key"},
    {"get_app_meta_cmd", R"({"key":5})",
     "invalid args `key` for command `get_app_meta_cmd`: invalid type: integer `5`, expected a string"},
    {"get_app_meta_cmd", R"({"key":null})",
     "invalid args `key` for command `get_app_meta_cmd`: invalid type: null, expected a string"},
    {"get_app_meta_cmd", R"({"Key":"ai_enabled"})",
     "invalid args `key` for command `get_app_meta_cmd`: command get_app_meta_cmd missing required key key"},
    {"get_app_meta_cmd", R"({"key":"ai_enabled","extra":[1,2]})", ""},
    {"set_rel_graph_style", R"({"worldId":"w","bgImageFile":"f","bgFrosted":true,"bgBlur":3.5})",
     "invalid args `bgBlur` for command `set_rel_graph_style`: invalid type: floating point `3.5`, expected "
     "i32"},
    {"set_rel_graph_style", R"({"worldId":"w","bgImageFile":"f","bgFrosted":true,"bgBlur":3.0})",
     "invalid args `bgBlur` for command `set_rel_graph_style`: invalid type: floating point `3.0`, expected "
     "i32"},
    {"set_rel_graph_style", R"({"worldId":"w","bgImageFile":"f","bgFrosted":true,"bgBlur":2147483648})",
     "invalid args `bgBlur` for command `set_rel_graph_style`: invalid value: integer `2147483648`, expected "
     "i32"},
    // Decoded: the body reads the old style first and meets the base schema,
    // which has no graph tables.
    {"set_rel_graph_style", R"({"worldId":"w","bgImageFile":"f","bgFrosted":true,"bgBlur":-2147483648})",
     "no such table: rel_graph_style"},
    {"set_rel_graph_style", R"({"worldId":"w","bgImageFile":"f","bgFrosted":1,"bgBlur":1})",
     "invalid args `bgFrosted` for command `set_rel_graph_style`: invalid type: integer `1`, expected a "
     "boolean"},
    // In parameter order: the first fault is the one reported.
    {"set_rel_graph_style", R"({"worldId":7,"bgBlur":1.5})",
     "invalid args `worldId` for command `set_rel_graph_style`: invalid type: integer `7`, expected a "
     "string"},
    {"delete_history", R"({"id":9223372036854775808})",
     "invalid args `id` for command `delete_history`: invalid value: integer `9223372036854775808`, expected "
     "i64"},
    // The body runs (on the fixture's base schema, which has no documents table).
    {"delete_history", R"({"id":-9223372036854775808})", "no such table: oc_histories"},
    {"set_map_cell_km", R"({"mapId":"m","cellKm":2})", "no such table: maps"},
    {"set_map_cell_km", R"({"mapId":"m","cellKm":"2"})",
     "invalid args `cellKm` for command `set_map_cell_km`: invalid type: string \"2\", expected f64"},
    {"debug_set_emotion", R"({"vScore":1,"aScore":0.25,"tScore":"0"})",
     "invalid args `tScore` for command `debug_set_emotion`: invalid type: string \"0\", expected f32"},
    // Absent and null optional arguments are the same.
    {"get_map", "{}", "no such table: oc_registry"},
    {"get_map", R"({"worldId":null})", "no such table: oc_registry"},
    {"get_map", R"({"worldId":3})",
     "invalid args `worldId` for command `get_map`: invalid type: integer `3`, expected a string"},
    {"rename_world", R"({"worldId":null,"name":"n"})",
     "invalid args `worldId` for command `rename_world`: invalid type: null, expected a string"},
    {"get_group_messages", R"({"groupId":"g","limit":20})", "no such table: group_messages"},
    {"get_group_messages", R"({"groupId":"g","beforeId":1.5,"limit":20})",
     "invalid args `beforeId` for command `get_group_messages`: invalid type: floating point `1.5`, expected "
     "i64"},
    {"create_group", R"({"name":"n","ocIds":"a","canon":true})",
     "invalid args `ocIds` for command `create_group`: invalid type: string \"a\", expected a sequence"},
    {"create_group", R"({"name":"n","ocIds":["a",2],"canon":true})",
     "invalid args `ocIds` for command `create_group`: invalid type: integer `2`, expected a string"},
    // Records: fields by key, or an array of exactly the field count.  The graph
    // commands run once their record decodes, and meet the base schema's
    // missing graph tables.
    {"update_rel_edge", R"({"args":{"edge_id":"e","summary":"s","bidirectional":true}})",
     "invalid args `args` for command `update_rel_edge`: missing field `label`"},
    {"update_rel_edge",
     R"({"args":{"edge_id":"e","label":"l","summary":"s","bidirectional":true,"color":null}})",
     "no such table: rel_edges"},
    {"update_rel_edge",
     R"({"args":{"edge_id":"e","label":"l","summary":"s","reverse_label":null,"bidirectional":true}})",
     "invalid args `args` for command `update_rel_edge`: invalid type: null, expected a string"},
    {"update_rel_edge", R"({"args":{"edge_id":"e","label":"l","summary":"s","bidirectional":0}})",
     "invalid args `args` for command `update_rel_edge`: invalid type: integer `0`, expected a boolean"},
    {"update_rel_edge", R"({"args":["e","l","s","","",true,null]})", "no such table: rel_edges"},
    {"update_rel_edge", R"({"args":["e","l","s","","",true]})",
     "invalid args `args` for command `update_rel_edge`: invalid length 6, expected struct UpdateRelEdgeArgs "
     "with 7 elements"},
    {"update_rel_edge", R"({"args":["e","l","s","","",true,null,1]})",
     "invalid args `args` for command `update_rel_edge`: invalid length 8, expected fewer elements in array"},
    {"update_rel_edge", R"({"args":"e"})",
     "invalid args `args` for command `update_rel_edge`: invalid type: string \"e\", expected struct "
     "UpdateRelEdgeArgs"},
    {"add_rel_edge", R"({"args":["w","oc","a","npc","b","l","s","","",false,"#fff"]})",
     "no such table: rel_edges"},
    {"add_rel_edge", R"({"args":["w","oc","a","npc","b","l","s","","",false]})",
     "invalid args `args` for command `add_rel_edge`: invalid length 10, expected struct AddRelEdgeArgs with "
     "11 elements"},
    {"apply_relations_import", R"({"worldId":"w","relations":[["a","b","l","s","","",true]]})",
     "no such table: oc_registry"},
    {"apply_relations_import", R"({"worldId":"w","relations":[["a","b","l","s","",""]]})",
     "invalid args `relations` for command `apply_relations_import`: invalid length 6, expected struct "
     "ImportRelationArg with 7 elements"},
    {"save_map_chunks",
     R"({"mapId":"m","chunks":[{"cx":0,"cy":0,"heights":[-32768,32767],"overlay":[0,255]}]})",
     kTwoHeights.c_str()},
    {"save_map_chunks", R"({"mapId":"m","chunks":[{"cx":0,"cy":0,"heights":[32768],"overlay":[]}]})",
     "invalid args `chunks` for command `save_map_chunks`: invalid value: integer `32768`, expected i16"},
    {"save_map_chunks", R"({"mapId":"m","chunks":[[0,0,[],[256]]]})",
     "invalid args `chunks` for command `save_map_chunks`: invalid value: integer `256`, expected u8"},
    {"save_map_palette", R"({"mapId":"m","brushes":[{"slot":9,"color":"#000000"}]})",
     "invalid args `brushes` for command `save_map_palette`: missing field `label`"},
    {"get_map_chunk_batch", R"({"mapId":"m","coords":[[1,2],[-3,4]]})", "no such table: map_chunks"},
    {"get_map_chunk_batch", R"({"mapId":"m","coords":[[1,2,3]]})",
     "invalid args `coords` for command `get_map_chunk_batch`: invalid length 3, expected fewer elements in "
     "array"},
    {"get_map_chunk_batch", R"({"mapId":"m","coords":[{"cx":1,"cy":2}]})",
     "invalid args `coords` for command `get_map_chunk_batch`: invalid type: map, expected a tuple of size "
     "2"},
    // Decoded: the body runs, and without an owner it says so.
    {"set_pet_attachment_overlay", R"({"overlay":"settings","open":true})", "pet attachment owner is unavailable"},
    {"set_pet_attachment_overlay", R"({"overlay":{"bubble":null},"open":false})",
     "pet attachment owner is unavailable"},
    {"set_pet_attachment_overlay", R"({"overlay":"menu","open":true})",
     "invalid args `overlay` for command `set_pet_attachment_overlay`: unknown variant `menu`, expected "
     "`settings` or `bubble`"},
    {"set_pet_attachment_geometry", R"({"geometry":["a",1,"pixel",1,2,3,4,[0,0,1,1],1,1]})",
     "pet attachment owner is unavailable"},
    {"set_pet_attachment_geometry", R"({"geometry":["a",1,"vrm",1,2,3,4,[0,0,1,1],1,1]})",
     "invalid args `geometry` for command `set_pet_attachment_geometry`: unknown variant `vrm`, expected one "
     "of `pixel`, `live2d`, `shimeji`"},
    {"set_pet_attachment_geometry", R"({"geometry":["a",-1,"pixel",1,2,3,4,[0,0,1,1],1,1]})",
     "invalid args `geometry` for command `set_pet_attachment_geometry`: invalid value: integer `-1`, "
     "expected u64"},
    {"submit_feedback", R"({"payload":["bug","text"]})",
     "invalid args `payload` for command `submit_feedback`: invalid length 2, expected struct "
     "FeedbackPayload with 3 elements"},
    // A decoded front-end report always answers null (reporting is off here).
    {"report_frontend_error", R"({"errorKind":"frontend_exception","errorMessage":"boom"})", ""},
    {"report_frontend_error", R"({"errorMessage":"boom"})",
     "invalid args `errorKind` for command `report_frontend_error`: command report_frontend_error missing "
     "required key errorKind"},
    // Commands without keyed arguments never look at the body.
    {"get_app_state", R"("anything")", ""},
    {"get_goose_enabled", "[1,2,3]", ""},
};

TEST_F(DispatcherTest, ArgumentDecoding) {
  // With the mode on, a debug command whose arguments decode would go on to its body instead of
  // stopping at the developer gate.
  ctx_.developer_mode.store(true);
  for (const DecodeCase& c : kDecodeCases) {
    // error_text gives "" for a successful reply, which is why an empty error in a row stands for
    // success. The rows share one database, so a row that wrote data could affect those after it.
    EXPECT_EQ(error_text(c.command, parse(c.args)), c.error) << c.command << " " << c.args;
  }
}

TEST_F(DispatcherTest, RawBytesAreRefusedOnlyWhereAnArgumentIsRead) {
  // The explicit length of 3 is needed because the first byte is NUL; without it the string would
  // be empty. The lambda makes a new body for each call, since invoke() takes it over.
  auto bytes = [] { return InvokeBody(RawBytes{std::string("\x00\xff\x01", 3)}); };
  auto r = invoke("get_app_meta_cmd", bytes());
  // Two layers are checked in turn: the optional says whether the command exists, the reply inside
  // it whether the command succeeded. ASSERT stops the test before an empty layer is read.
  ASSERT_TRUE(r.has_value());
  ASSERT_FALSE(r->has_value());
  EXPECT_EQ(r->error(),
            "invalid args `key` for command `get_app_meta_cmd`: a JSON value was expected, but the "
            "request carried raw bytes");
  // These commands take no keyed argument, so the body is never decoded and its kind does not
  // matter.
  for (const char* name : {"get_app_state", "get_goose_enabled", "get_current_scene", "get_api_config"}) {
    auto ok = invoke(name, bytes());
    ASSERT_TRUE(ok.has_value()) << name;
    EXPECT_TRUE(ok->has_value()) << name;
  }
}

TEST_F(DispatcherTest, EveryMissingRequiredArgumentIsNamed) {
  ctx_.developer_mode.store(true);
  for (const CommandSpec& spec : command_table()) {
    const ParamInfo* p = first_required(spec);
    // A command whose parameters are all injected or optional accepts an empty object, so there is
    // no missing key to report.
    if (p == nullptr) continue;
    // Only the first required parameter is checked for each command, since decoding stops at the
    // first fault and never gets to the later ones.
    EXPECT_EQ(error_text(spec.name, Json::object()),
              fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}", p->key,
                          spec.name, spec.name, p->key));
  }
}

TEST_F(DispatcherTest, MainWindowOnlyCommandsRefuseOtherWindowsAfterDecoding) {
  int gated = 0;
  for (const CommandSpec& spec : command_table()) {
    if (!(spec.gates & kMainWindowOnly)) continue;
    ++gated;
    // "Main" and "main " show that the label is compared exactly, without folding case or
    // trimming. The empty label is refused too and leaves nothing after the colon in the message.
    for (const char* label : {"pet", "toast", "Main", "main ", ""}) {
      // The arguments have to decode, or the reply would be a decoding error. fmt::runtime is
      // needed because kMainOnly is a std::string, not a format string known at compile time.
      EXPECT_EQ(error_text(spec.name, valid_args(spec), label), fmt::format(fmt::runtime(kMainOnly), label))
          << spec.name;
    }
    // A bad argument is reported before the window is looked at.
    if (first_required(spec) != nullptr) {
      // Both the empty body and the window are wrong here, and the argument fault wins. Commands
      // without a required argument are left out because an empty body decodes for them.
      EXPECT_THAT(error_text(spec.name, Json::object(), "pet"), ::testing::StartsWith("invalid args `"));
    }
  }
  // The loop skips a command that has lost its kMainWindowOnly flag, so the fixed count is what
  // catches that. It has to change whenever a command gains or loses the gate.
  EXPECT_EQ(gated, 12);
  // Written out in full, so that a wrong kMainOnly template cannot satisfy both sides of the
  // comparison.
  EXPECT_EQ(error_text("set_api_mode", parse(R"({"mode":"cloud"})"), "toast"),
            "该操作仅限主窗口发起（来源窗口: toast）");
  EXPECT_EQ(error_text("cloud_login", parse(R"({"email":"a@b.c","password":"p"})"), "pet"),
            "该操作仅限主窗口发起（来源窗口: pet）");
}

TEST_F(DispatcherTest, RefusedSettingWriteChangesNothing) {
  ASSERT_TRUE(set_meta(db_.path(), "ai_enabled", "before"));
  EXPECT_EQ(error_text("set_app_meta_cmd", parse(R"({"key":"ai_enabled","value":"after"})"), "pet"),
            "该操作仅限主窗口发起（来源窗口: pet）");
  // The value is read straight from the database, not through a command, so the check does not
  // rest on the dispatcher under test.
  EXPECT_EQ(get_meta(db_.path(), "ai_enabled").value(), "before");
  EXPECT_EQ(outcome("set_app_meta_cmd", parse(R"({"key":"ai_enabled","value":"after"})"), "main"), "ok null");
  EXPECT_EQ(get_meta(db_.path(), "ai_enabled").value(), "after");
  // Reading the setting is open to other windows: the toast window gets the value it would not be
  // allowed to write.
  EXPECT_EQ(outcome("get_app_meta_cmd", parse(R"({"key":"ai_enabled"})"), "toast"), R"(ok "after")");
}

TEST_F(DispatcherTest, DeveloperCommandsRefuseWhileDeveloperModeIsOff) {
  for (const CommandSpec& spec : command_table()) {
    if (!(spec.gates & kDeveloperOnly)) continue;
    // Reset on each pass, because the previous command left the mode switched on.
    ctx_.developer_mode.store(false);
    EXPECT_EQ(error_text(spec.name, valid_args(spec)), kDevOnly) << spec.name;
    ctx_.developer_mode.store(true);
    std::string unlocked = error_text(spec.name, valid_args(spec));
    // The body may succeed or fail in its own way on this database. What counts is that the reply
    // is no longer the gate's refusal.
    EXPECT_NE(unlocked, kDevOnly) << spec.name;
  }
  // The gate is closed again, so the two calls below have both a missing argument and a closed
  // gate, and the argument fault must be the one reported.
  ctx_.developer_mode.store(false);
  // Decoding comes first.
  EXPECT_EQ(
      error_text("debug_set_emotion", parse(R"({"vScore":1,"aScore":1})")),
      "invalid args `tScore` for command `debug_set_emotion`: command debug_set_emotion missing required key "
      "tScore");
  EXPECT_EQ(
      error_text("debug_add_hidden_event", Json::object()),
      "invalid args `text` for command `debug_add_hidden_event`: command debug_add_hidden_event missing "
      "required key text");
}

TEST_F(DispatcherTest, MissingStateIsReportedWithItsKey) {
  HeadlessShell shell;
  // A context with nothing registered. It borrows the fixture's runtime but has its own shell, so
  // the states registered by the fixture are not visible through it.
  AppContext bare(shell, runtime_);
  InvokeRequest request{"get_api_config", Json::object(), "main"};
  // run_command is called directly and returns the reply to this thread, so no name lookup or
  // responder is involved.
  InvokeReply r = run_command(*find_command("get_api_config"), bare, request);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "command get_api_config needs the state `dbState`, which is not registered");
  // The command name is held in the request and also chosen through find_command, so both have to
  // change together when the request is reused.
  request.command = "get_current_scene";
  r = run_command(*find_command("get_current_scene"), bare, request);
  EXPECT_EQ(r.error(), "command get_current_scene needs the state `state`, which is not registered");
}

TEST_F(DispatcherTest, AppStateInNormalAndSafeMode) {
  network_enabled.store(true);
  EXPECT_EQ(outcome("get_app_state"),
            R"(ok {"version":"0.2.2","ready":true,"release_ready":true,"release_error":null})");
  // Turning the flag off is what produces the release error. The test need not restore it, since
  // the fixture's destructor stores false and the next fixture's constructor stores true.
  network_enabled.store(false);
  EXPECT_EQ(
      outcome("get_app_state", Json::object(), "pet"),
      R"(ok {"version":"0.2.2","ready":true,"release_ready":false,"release_error":"发布卫生校验未完成，当前处于安全模式，网络功能已停用"})");
  // Guards the wording at byte level: 24 Chinese characters and 2 full-width commas, at 3 bytes
  // each in UTF-8, make 78.
  EXPECT_EQ(std::string("发布卫生校验未完成，当前处于安全模式，网络功能已停用").size(), 78u);
}

TEST_F(DispatcherTest, OcDraftLimits) {
  // The two quotes count towards the size: 262142 letters plus 2 quotes is 262144 bytes, which is
  // 256 * 1024 and still accepted. The next string is one byte longer and is refused.
  const std::string at_limit = "\"" + std::string(262144 - 2, 'a') + "\"";
  const std::string over_limit = "\"" + std::string(262145 - 2, 'a') + "\"";
  std::string chinese = "\"";
  // Shows that the limit counts bytes, not characters: 100002 characters would fit, but 100000 * 3
  // + 2 = 300002 bytes do not.
  for (int i = 0; i < 100000; ++i) chinese += "字";
  chinese += "\"";

  struct Case {
    std::string text;
    std::string reply;
    std::optional<std::string> stored;  // the draft afterwards
  };
  // The order of the rows matters. The fourth row stores at_limit, and the refused drafts after it
  // must leave that text in place. The accepted rows show that the text is stored as sent: " [1,
  // 2] " keeps its outer spaces.
  const std::vector<Case> cases = {
      {R"({"name":"阿岚","step":2})", "ok null", R"({"name":"阿岚","step":2})"},
      {"null", "ok null", "null"},
      {" [1, 2] ", "ok null", " [1, 2] "},
      {at_limit, "ok null", at_limit},
      {over_limit, R"(err "建卡草稿超过 256KB")", at_limit},
      {chinese, R"(err "建卡草稿超过 256KB")", at_limit},
      {"", R"(err "建卡草稿格式无效")", at_limit},
      {"{\"a\":", R"(err "建卡草稿格式无效")", at_limit},
      {"{} {}", R"(err "建卡草稿格式无效")", at_limit},
  };
  for (const Case& c : cases) {
    // The draft is passed as a string under the key "json", not as a nested JSON value, which lets
    // malformed text get as far as the command's own check.
    EXPECT_EQ(outcome("save_oc_draft", Json{{"json", c.text}}), c.reply) << c.text.substr(0, 40);
    // substr keeps a failure message short, as some drafts are over 256 KB.
    EXPECT_EQ(get_meta(db_.path(), "oc_create_draft").value(), c.stored) << c.text.substr(0, 40);
  }
  // A draft over the limit is refused for its size even when it is not JSON.
  EXPECT_EQ(outcome("save_oc_draft", Json{{"json", std::string(262145, '{')}}),
            R"(err "建卡草稿超过 256KB")");

  EXPECT_EQ(outcome("clear_oc_draft"), "ok null");
  // Clearing removes the key altogether, which reads back as nullopt and not as an empty string.
  // The second clear finds nothing to remove and still succeeds.
  EXPECT_EQ(get_meta(db_.path(), "oc_create_draft").value(), std::nullopt);
  EXPECT_EQ(outcome("clear_oc_draft"), "ok null");
}

TEST_F(DispatcherTest, CurrentSceneIsACopyOfTheSharedRecord) {
  EXPECT_EQ(outcome("get_current_scene"),
            R"(ok {"scene_tag":"unknown","window_title":"","is_idle":false,"is_late_night":false})");
  {
    // The scene is written under the watcher's mutex, and the inner block releases it before the
    // next command runs. Held any longer, it would block a command that takes the same mutex.
    auto watcher = ctx_.states.watcher();
    std::lock_guard lock(watcher->mutex);
    watcher->scene = SceneSnapshot{"coding", "main.cpp - editor", true, true};
  }
  EXPECT_EQ(
      outcome("get_current_scene", Json::object(), "pet"),
      R"(ok {"scene_tag":"coding","window_title":"main.cpp - editor","is_idle":true,"is_late_night":true})");
}

TEST_F(DispatcherTest, DesktopGooseIsNotInThisBuild) {
  EXPECT_EQ(outcome("get_goose_enabled"), "ok false");
  EXPECT_EQ(outcome("set_goose_enabled", parse(R"({"enabled":true})")), R"(err "release 构建不含桌宠")");
  EXPECT_EQ(outcome("goose_set_dragging", parse(R"({"dragging":false})")), R"(err "release 构建不含桌宠")");
  EXPECT_EQ(outcome("goose_set_bbox", parse(R"({"x":1,"y":2.5,"w":3,"h":4})")),
            R"(err "release 构建不含桌宠")");
  // Even a command that can only refuse decodes its arguments first, so the missing h is reported
  // instead of the build message.
  EXPECT_EQ(error_text("goose_set_bbox", parse(R"({"x":1,"y":2.5,"w":3})")),
            "invalid args `h` for command `goose_set_bbox`: command goose_set_bbox missing required key h");
}

TEST_F(DispatcherTest, AsyncCommandsAnswerFromATask) {
  // The dispatcher returns before the task has decoded anything; the reply
  // (here an argument fault) comes from a worker thread.
  std::promise<std::thread::id> where;
  // The future is taken before the command starts, because the responder may fulfil the promise
  // from another thread at once.
  auto answered = where.get_future();
  InvokeRequest request{"report_frontend_error", Json::object(), "main"};
  // The thread id is set last in the responder, so the check of the error text has finished by the
  // time the waiting test goes on.
  bool found = invoke_handler(ctx_, std::move(request), [&where](InvokeReply r) {
    EXPECT_EQ(r.error(),
              "invalid args `errorKind` for command `report_frontend_error`: command "
              "report_frontend_error missing required key errorKind");
    where.set_value(std::this_thread::get_id());
  });
  EXPECT_TRUE(found);
  ASSERT_EQ(answered.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_NE(answered.get(), std::this_thread::get_id());

  // Sync commands answer before invoke_handler returns, on the caller's thread.
  std::thread::id sync_thread;
  // No wait is needed. Had the responder not run yet, sync_thread would still hold the default id,
  // which belongs to no running thread, so the comparison proves both the timing and the thread.
  invoke_handler(ctx_, InvokeRequest{"get_app_state", Json::object(), "main"},
                 [&sync_thread](InvokeReply) { sync_thread = std::this_thread::get_id(); });
  EXPECT_EQ(sync_thread, std::this_thread::get_id());
}

TEST_F(DispatcherTest, AsyncCommandAfterShutdownStillGetsAnAnswer) {
  // The fixture's destructor calls shutdown() again, so the runtime has to accept a second call.
  runtime_.shutdown();
  // The responder must be called even though no task can start; otherwise invoke() would wait 20
  // seconds and record a failure.
  EXPECT_EQ(error_text("cloud_logout"),
            "command cloud_logout was not started: the application is shutting down");
}

TEST_F(DispatcherTest, StoredSettingsCommandsAreWired) {
  // With nothing stored, the defaults come back. The reply tells whether a key exists through
  // has_key and has no field for the key itself.
  EXPECT_EQ(outcome("get_image_gen_config"),
            R"(ok {"provider":"none","base_url":"","model":"","has_key":false})");
  EXPECT_EQ(outcome("save_image_gen_config",
                    parse(R"({"provider":"none","apiKey":"","baseUrl":"","model":""})"), "pet"),
            R"(err "该操作仅限主窗口发起（来源窗口: pet）")");
  // A key outside the permitted set is refused by the body, even from the main window; the error
  // repeats the key.
  EXPECT_EQ(outcome("get_app_meta_cmd", parse(R"({"key":"schema_version"})")),
            R"(err "不允许的 meta key: schema_version")");
}

}  // namespace
}  // namespace mirelo::test
