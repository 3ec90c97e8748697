/*
 * Checks the bridge between web pages and the host: parsing request texts, wrapping replies, and
 * building the scripts that install the page object and deliver events. The generated scripts are
 * also run in Node against a fake message channel, since only execution shows what a page sees.
 * The last part checks the reply slot, which must answer once and leave the release of its reply
 * object to the event loop.
 */
#include "platform/ipc_bridge.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace mirelo {
namespace {

TEST(IpcBridge, ParsesRequests) {
  auto r = parse_ipc_request(R"({"command":"get_app_state","args":{"ocId":"a","n":[1,2]}})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->command, "get_app_state");
  EXPECT_EQ(r->args, (Json{{"ocId", "a"}, {"n", {1, 2}}}));

  auto no_args = parse_ipc_request(R"({"command":"list_ocs"})");
  ASSERT_TRUE(no_args);
  // Absent arguments become an empty object, so a command does not have to tell the two apart.
  EXPECT_EQ(no_args->args, Json::object());

  // Whatever the page sent as arguments goes to the command, which judges it.
  auto odd_args = parse_ipc_request(R"({"command":"x","args":[1]})");
  ASSERT_TRUE(odd_args);
  EXPECT_EQ(odd_args->args, Json::array({1}));

  // The command must be a non-empty string inside an object, and the text strict JSON: the
  // trailing comma in one of these is enough to refuse it.
  for (const char* bad : {"", "[]", "{}", R"({"command":""})", R"({"command":5})", R"({"command":"x",})",
                          "not json"})
    EXPECT_FALSE(parse_ipc_request(bad)) << bad;
}

TEST(IpcBridge, ReplyEnvelopes) {
  // Success and failure differ by key alone, ok or err, so a null result still counts as success.
  // Text outside ASCII is written as it is.
  EXPECT_EQ(ipc_reply_text(Json(nullptr)), R"({"ok":null})");
  EXPECT_EQ(ipc_reply_text(Json{{"a", "图"}}), R"({"ok":{"a":"图"}})");
  EXPECT_EQ(ipc_reply_text(std::unexpected(Json("主窗口未找到"))), R"({"err":"主窗口未找到"})");
  EXPECT_EQ(ipc_reply_text(std::unexpected(Json{{"kind", "x"}})), R"({"err":{"kind":"x"}})");
}

TEST(IpcBridge, EventScriptEscapesLineSeparators) {
  // The bytes E2 80 A8 are U+2028, the line separator. The literal is split after them because the
  // b would otherwise be read as another hex digit.
  std::string s = ipc_event_script("tray-open-settings", Json("a\xE2\x80\xA8" "b</script>"));
  EXPECT_NE(s.find(R"("tray-open-settings")"), std::string::npos);
  EXPECT_NE(s.find(R"("a\u2028b</script>")"), std::string::npos);
  EXPECT_EQ(s.find("\xE2\x80\xA8"), std::string::npos);
}

// A value that spells another slot of the script stays the value it is.
TEST(IpcBridge, BootstrapValuesThatLookLikeSlots) {
  const std::string slots = "label: \"{asset_base}\",\n    assetBase: \"{label}\",\n";
  // Filling the slots one after another over the whole text would find {asset_base} again inside
  // the label already inserted and replace it. The expected text shows both values unchanged.
  std::string desktop = ipc_bootstrap_script("{asset_base}", "{label}");
  EXPECT_NE(desktop.find(slots), std::string::npos) << desktop;
  EXPECT_NE(desktop.find("handlers[\"mireloIpc\"]"), std::string::npos);

  // The arguments are the label, the token and the asset base, in that order, and each one spells
  // a slot meant for another value.
  std::string http = ipc_http_bootstrap_script("{asset_base}", "{label}{transport}", "{token}");
  EXPECT_NE(http.find("label: \"{asset_base}\",\n    assetBase: \"{token}\",\n"), std::string::npos) << http;
  EXPECT_NE(http.find("const token = \"{label}{transport}\";"), std::string::npos) << http;
}

// Runs the user script in Node with a stand-in for the web view's message
// channel, and checks what a page sees.
TEST(IpcBridge, BootstrapBehavesAsThePagesExpect) {
  if (std::system("node --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
  test::TempDir dir;
  // The fake channel answers by command name: echo returns its arguments, some return errors or
  // broken JSON, and a name it does not know rejects the promise. Output is collected in a list
  // and written at the end, because console is replaced to record the errors the page object logs.
  std::string harness = R"JS(
const log = [];
globalThis.console = { error: (...a) => log.push("console.error " + a[0]) };
const sent = [];
globalThis.window = globalThis;
window.webkit = { messageHandlers: { mireloIpc: { postMessage(text) {
  const req = JSON.parse(text);
  sent.push(req);
  if (req.command === "echo") return Promise.resolve(JSON.stringify({ ok: req.args }));
  if (req.command === "fails") return Promise.resolve(JSON.stringify({ err: "出错了" }));
  if (req.command === "object_error") return Promise.resolve(JSON.stringify({ err: { code: 7 } }));
  if (req.command === "garbled") return Promise.resolve("{");
  return Promise.reject(new Error("channel closed"));
} } } };
)JS" + ipc_bootstrap_script("toast", "asset://localhost/") + R"JS(
// Installing twice keeps the first object.
)JS" + ipc_bootstrap_script("main", "other") + R"JS(
(async () => {
  const ipc = window.__MIRELO_IPC__;
  const out = [];
  out.push("label " + ipc.label + " " + ipc.assetBase);
  out.push("echo " + JSON.stringify(await ipc.invoke("echo", { a: [1, "图"] })));
  out.push("noargs " + JSON.stringify(await ipc.invoke("echo")));
  for (const cmd of ["fails", "object_error", "garbled", "broken"]) {
    try { await ipc.invoke(cmd, {}); out.push(cmd + " resolved"); }
    catch (e) { out.push(cmd + " rejected " + JSON.stringify(e)); }
  }
  try { await ipc.invoke("echo", { big: 10n }); } catch (e) { out.push("unserializable " + String(e).slice(0, 5)); }
  const got = [];
  const a = await ipc.listen("ev", (e) => got.push("a:" + JSON.stringify(e)));
  const b = await ipc.listen("ev", (e) => { got.push("b:" + e.payload); throw new Error("x"); });
  await ipc.listen("other", (e) => got.push("other"));
  out.push("ids " + (a !== b));
  )JS" + ipc_event_script("ev", Json(1)) + R"JS(
  ipc.unlisten(a);
  ipc.unlisten(12345);
  )JS" + ipc_event_script("ev", Json("two")) + R"JS(
  out.push("got " + got.join(" "));
  window.__MIRELO_IPC__ = null;
  try { ipc.label = "main"; } catch (e) {}
  out.push("kept " + (window.__MIRELO_IPC__ === ipc) + " " + ipc.label);
  out.push("sent " + sent.length);
  out.push(log.join(";"));
  console.log = undefined;
  process.stdout.write(out.join("\n") + "\n");
})();
)JS";
  auto path = dir / "harness.js";
  // The stream is a temporary that closes at the end of this statement, so the file is complete
  // before Node reads it.
  std::ofstream(path) << harness;
  // Error output is merged in, so a script that crashes shows its reason in the failure message.
  std::string cmd = "node " + path.string() + " 2>&1";
  // The deleter closes the pipe on every way out, including a failing ASSERT.
  std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(cmd.c_str(), "r"), &pclose);
  ASSERT_TRUE(pipe);
  std::string output;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, pipe.get())) output.append(buf, n);

  // Ends in the middle of the garbled line, because the rest of it is the JSON parser's own
  // message, whose wording depends on the engine.
  const char* expected =
      "label toast asset://localhost/\n"
      "echo {\"a\":[1,\"图\"]}\n"
      "noargs {}\n"
      "fails rejected \"出错了\"\n"
      "object_error rejected {\"code\":7}\n"
      "garbled rejected \"IPC: "
      ;
  ASSERT_EQ(output.substr(0, std::string(expected).size()), expected) << output;
  EXPECT_NE(output.find("broken rejected \"IPC: channel closed\"\n"), std::string::npos) << output;
  EXPECT_NE(output.find("unserializable IPC: \n"), std::string::npos) << output;
  EXPECT_NE(output.find("ids true\n"), std::string::npos) << output;
  // Both listeners get the first event, in the order they were added. Only b gets the second, as a
  // was removed in between. The exception b throws does not end its subscription, and removing an
  // unknown id has no effect.
  EXPECT_NE(output.find("got a:{\"event\":\"ev\",\"payload\":1} b:1 b:two\n"), std::string::npos) << output;
  // Neither clearing the global nor assigning a new label takes effect, so page code cannot swap
  // the object or pass as another window.
  EXPECT_NE(output.find("kept true toast\n"), std::string::npos) << output;
  // The six are echo twice, then fails, object_error, garbled and broken.
  EXPECT_NE(output.find("sent 6\n"), std::string::npos) << output;  // the unserializable one never left
  EXPECT_NE(output.find("console.error [ipc] listener for ev failed:"), std::string::npos) << output;
}

// A reply object as the desktop shell holds it: what it sent, and whether it was
// released while the event loop held the posted task (on its thread) or after.
struct RecordedReply {
  std::vector<std::string> sent;
  bool released = false;
  bool released_by_the_event_loop = false;
};
// True only while run_at_once holds a task. The reply's destructor reads it to learn where it was
// destroyed.
bool g_event_loop_runs = false;
struct LoopedReply {
  RecordedReply* record;
  // Writes into the record, which therefore has to outlive the reply.
  ~LoopedReply() {
    record->released = true;
    record->released_by_the_event_loop = g_event_loop_runs;
  }
  void send(const std::string& text) { record->sent.push_back(text); }
};

// An event loop that runs each task the moment it is posted and drops it, before
// the thread that answered goes on: the order in which a busy machine may run them.
void run_at_once(std::function<void()> task) {
  g_event_loop_runs = true;
  task();
  // Drops whatever the task captured while the flag is still set. Left to the end of the function,
  // the captures would be destroyed after the flag is cleared and counted as released elsewhere.
  task = nullptr;
  g_event_loop_runs = false;
}

TEST(IpcReplySlot, AnswersOnceAndIsReleasedByTheEventLoopEvenWhenItRanTheAnswerFirst) {
  struct Case {
    const char* name;
    std::function<void(IpcReplySlot<LoopedReply>&)> answer;
    std::vector<std::string> sent;
  };
  // Only the first answer is sent, and a slot destroyed without one sends an error itself, so a
  // page is not left waiting for a reply.
  const std::vector<Case> cases = {
      {"answered", [](auto& slot) { slot(Json{{"n", 1}}); }, {ipc_reply_text(Json{{"n", 1}})}},
      {"answered twice", [](auto& slot) { slot(Json(1)); slot(Json(2)); }, {ipc_reply_text(Json(1))}},
      {"refused", [](auto& slot) { slot(std::unexpected(Json("不行"))); }, {ipc_reply_text(std::unexpected(Json("不行")))}},
      {"dropped unanswered", [](auto&) {}, {ipc_reply_text(std::unexpected(Json("IPC: 命令没有应答")))}},
  };
  for (const auto& c : cases) {
    RecordedReply record;
    {
      // Lives in its own block, so its destructor has run, and with it the answer for the
      // unanswered case, before the record is checked.
      IpcReplySlot<LoopedReply> slot(run_at_once, std::make_unique<LoopedReply>(LoopedReply{&record}));
      c.answer(slot);
    }
    EXPECT_EQ(record.sent, c.sent) << c.name;
    EXPECT_TRUE(record.released) << c.name;
    // Never released by the answering thread after the event loop dropped its task.
    EXPECT_TRUE(record.released_by_the_event_loop) << c.name;
  }
}

}  // namespace
}  // namespace mirelo
