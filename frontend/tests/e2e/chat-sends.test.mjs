// Lines typed in the one-to-one chat while every answer reaches the page late:
// typed key by key as soon as the box shows, a line is sent whole and once; one
// pressed while her reply is laid out goes after it, in the order pressed; one
// still waiting when another OC's chat is opened is never stored for her, and
// comes back into its own OC's box with the error, in the voice it was typed in;
// when the host refuses that switch, the list says so with why and the line goes
// to its own OC. A refused line dropped by its × from the keyboard leaves the
// user in the box: what is typed next is sent, not pressed on 返回. Against the
// real back-end and in the browser demo.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, test } from "node:test";
import { answerLate, bundleForSuite, fill, hostForFile, missing, pagesTookEvents, programPath, refuse, settlePage, T, until, untilEqual, watchPage } from "./harness.mjs";

const LATE_MS = 800;
const KEY_MS = 40;

/** A page that gets every answer and event LATE_MS late, at `url`. */
async function latePage(browser, url, app = null) {
  const context = await browser.newContext({ viewport: { width: 480, height: 800 } });
  const page = await context.newPage();
  const watch = await watchPage(page, { app });
  await answerLate(page, LATE_MS);
  await page.goto(url);
  return { context, page, watch };
}

/** Opens the chat from the list and types `line` key by key into its box as soon as it shows, then Enter. */
async function typeAtOnce(page, row, line) {
  await page.getByTestId("home-grid").getByRole("button", { name: new RegExp(T.list.title) }).click();
  await row(page).click();
  const box = page.getByPlaceholder(T.chat.placeholder);
  // A click waits until the box takes input.
  await box.click();
  await page.keyboard.type(line, { delay: KEY_MS });
  await page.keyboard.press("Enter");
  return box;
}

const userBubbles = (page) => page.getByTestId("bubble-user").allInnerTexts();
/** The conversation list's row of the OC `name`. */
const rowOf = (name) => (page) => page.getByRole("button", { name: fill(T.list.open, { name }) });
/** Back to the list and into the chat of the OC `name`, which takes input with its box empty. */
async function openOthersChat(page, name, box) {
  await page.getByRole("button", { name: T.chat.backToList }).click();
  await rowOf(name)(page).click();
  await page.getByRole("button", { name: fill(T.chat.flipTo, { name }) }).waitFor();
  await until(() => box.isEnabled(), `${name}'s box taking input`);
  await settlePage(page);
  assert.equal(await box.inputValue(), "");
}
/** The bubbles of both sides, in the order shown. */
const bubbleTexts = async (page) => (await page.locator('[data-testid="bubble-user"], [data-testid="bubble-assistant"]').allInnerTexts()).map((t) => t.split("\n").at(-1));

describe("desktop program", () => {
  const env = hostForFile({ ocName: "Mio" });
  const { options } = env;
  const chatRequests = () => env.cloud.requests.filter((r) => r.path === "/chat" && r.body?.request_kind === "chat");
  /** The OC `name`, made unless an earlier test of the file made her. */
  const ensureOc = async (name) => {
    if (!(await env.app.ipc("list_ocs")).some((o) => o.display_name === name)) {
      await env.app.ipc("create_oc", { ocName: name, corePersonality: "calm", backgroundStory: "", speakingStyle: "", worldId: null });
    }
    return name;
  };

  /**
   * Mio's chat on a late page: `first` sent, and `second` pressed while her reply
   * is laid out bubble by bubble, the last one long, so that it waits behind it a
   * while. `more`: the model's replies after that one.
   */
  async function secondWaiting(first, second, more = []) {
    env.cloud.chatReplies.push(`one|||two|||${"a long last part of her reply ".repeat(3)}`, ...more);
    const late = await latePage(env.browser, `${env.app.host.origin}/?token=${env.app.host.tokens.main}`, env.app);
    const { page } = late;
    const box = await typeAtOnce(page, rowOf("Mio"), first);
    await page.getByTestId("bubble-user").getByText(first, { exact: true }).waitFor();
    await page.keyboard.type(second, { delay: KEY_MS });
    await page.keyboard.press("Enter");
    assert.deepEqual(await page.getByTestId("bubble-user-pending").allInnerTexts(), [second]);
    return { ...late, box };
  }

  test("chat, answers late: a line typed as soon as the box shows is sent whole and once; one pressed during her reply goes after it", options, async () => {
    const { context, page, watch } = await latePage(env.browser, `${env.app.host.origin}/?token=${env.app.host.tokens.main}`, env.app);
    env.cloud.chatReplies.push("one|||two|||three", "four");
    const first = "hello there, are you around";
    const box = await typeAtOnce(page, (p) => p.getByTestId("conversation-row").first(), first);
    await page.getByTestId("bubble-user").getByText(first, { exact: true }).waitFor();
    assert.equal(await box.inputValue(), "");

    // Typed and pressed while her reply is on its way or laid out: it waits for it.
    const second = "and one more";
    await page.keyboard.type(second, { delay: KEY_MS });
    // Her reply comes LATE_MS late and is laid out bubble by bubble: it is still on its way.
    assert.equal(await page.getByTestId("typing").count(), 1);
    await page.keyboard.press("Enter");
    assert.equal(await box.inputValue(), "");
    assert.deepEqual(await page.getByTestId("bubble-user-pending").allInnerTexts(), [second]);
    await page.getByTestId("bubble-assistant").getByText("four", { exact: true }).waitFor();
    await settlePage(page);

    assert.deepEqual(await bubbleTexts(page), [first, "one", "two", "three", second, "four"]);
    assert.deepEqual(await userBubbles(page), [first, second]);
    const sent = chatRequests();
    assert.deepEqual(sent.map((r) => r.body.messages.at(-1)), [{ role: "user", content: first }, { role: "user", content: second }]);
    // The second went once her reply to the first was stored: the model read it before the second.
    assert.ok(sent[1].body.messages.some((m) => m.role === "assistant" && m.content.endsWith("one|||two|||three")), JSON.stringify(sent[1].body.messages));
    const stored = (await env.app.ipc("get_chat_history_cmd")).map((m) => m.content);
    assert.deepEqual(stored, [first, "one", "two", "three", second, "four"]);
    assert.deepEqual(await watch.all(), []);
    await context.close();
  });

  test("chat, answers late: a line waiting behind her reply when another OC's chat is opened is never stored for that OC; it is back in its own OC's box with the error", options, async () => {
    const other = "Ren";
    await env.app.ipc("create_oc", { ocName: other, corePersonality: "calm", backgroundStory: "", speakingStyle: "", worldId: null });
    const before = chatRequests().length;
    const first = "给 Mio 的第一句";
    const second = "给 Mio 的第二句";
    const { context, page, watch, box } = await secondWaiting(first, second);

    // Back to the list, and the other OC's chat opened while the second line still waits.
    await openOthersChat(page, other, box);
    assert.equal(await page.getByTestId("chat-banner").count(), 0);
    assert.deepEqual(await env.app.ipc("get_chat_history_cmd"), []);

    // Mio's chat again: the line is in her box, with why it was not sent.
    await page.getByRole("button", { name: T.chat.backToList }).click();
    await rowOf("Mio")(page).click();
    await untilEqual(() => box.inputValue(), second, "the second line back in Mio's box");
    await page.getByTestId("chat-banner").getByText(T.common.sendFailed + T.common.ocSwitched).waitFor();
    await settlePage(page);
    const stored = await env.app.ipc("get_chat_history_cmd");
    assert.deepEqual(stored.filter((m) => m.role === "user").map((m) => m.content).slice(-1), [first]);
    assert.ok(!stored.some((m) => m.content === second), JSON.stringify(stored));
    assert.deepEqual(chatRequests().slice(before).map((r) => r.body.messages.at(-1)), [{ role: "user", content: first }]);
    assert.deepEqual(await watch.all(), []);
    await context.close();
  });

  test("chat, answers late: lines in her voice waiting when another OC's chat is opened, and a draft in her voice, come back in her voice and are stored as hers", options, async () => {
    const other = await ensureOc("Ren");
    env.cloud.chatReplies.push(`one|||two|||${"a long last part of her reply ".repeat(3)}`);
    const { context, page, watch } = await latePage(env.browser, `${env.app.host.origin}/?token=${env.app.host.tokens.main}`, env.app);
    const first = "你在做什么";
    const box = await typeAtOnce(page, rowOf("Mio"), first);
    await page.getByTestId("bubble-user").getByText(first, { exact: true }).waitFor();
    // 以 Mio 的身份书写: two lines pressed while her reply is still laid out, and one typed, not pressed.
    await page.getByRole("button", { name: fill(T.chat.flipTo, { name: "Mio" }) }).click();
    const herBox = page.getByPlaceholder(T.chat.placeholderAsOc);
    await herBox.click();
    for (const line of ["她说乙", "她说丙"]) {
      await page.keyboard.type(line, { delay: KEY_MS });
      await page.keyboard.press("Enter");
    }
    await page.keyboard.type("她说丁", { delay: KEY_MS });
    assert.deepEqual(await page.getByTestId("bubble-assistant-pending").allInnerTexts(), ["她说乙", "她说丙"]);

    await openOthersChat(page, other, box);

    // Back in Mio's chat: still in her voice, her draft in the box and her two lines waiting under it.
    await page.getByRole("button", { name: T.chat.backToList }).click();
    await rowOf("Mio")(page).click();
    await untilEqual(() => herBox.inputValue(), "她说丁", "her draft back in her voice");
    // Her chat is up at once; it sends once the switch back to her has landed.
    await until(async () => (await page.getByTestId("chat-send-waits").count()) === 0, "the switch back to Mio landed");
    await page.getByText(fill(T.chat.writingAs, { name: "Mio" })).waitFor();
    const waiting = page.getByTestId("given-back-item");
    const labels = ["她说乙", "她说丙"].map((text) => fill(T.chat.givenBackAsOc, { name: "Mio", text }));
    await untilEqual(() => waiting.allInnerTexts(), labels, "her lines waiting under it");

    // Enter stores what the box shows, in her voice, and takes nothing in; each
    // 放回 brings one line in, in her voice, and Enter stores it.
    await herBox.click();
    await page.keyboard.press("Enter");
    await untilEqual(() => herBox.inputValue(), "", "the box emptied by the press");
    assert.deepEqual(await waiting.allInnerTexts(), labels);
    for (const [i, next] of ["她说乙", "她说丙"].entries()) {
      await page.getByRole("button", { name: T.common.putBack + T.common.colon + labels[i] }).click();
      await untilEqual(() => herBox.inputValue(), next, `the box showing ${JSON.stringify(next)}, in her voice`);
      await page.keyboard.press("Enter");
      await untilEqual(() => herBox.inputValue(), "", "the box emptied by the press");
    }
    await until(async () => (await env.app.ipc("get_chat_history_cmd")).filter((m) => m.content.startsWith("她说")).length === 3, "her three lines stored");
    await settlePage(page);
    const stored = await env.app.ipc("get_chat_history_cmd");
    const hers = stored.filter((m) => m.content.startsWith("她说"));
    assert.deepEqual(hers.map((m) => [m.role, m.content]), [["assistant", "她说丁"], ["assistant", "她说乙"], ["assistant", "她说丙"]]);
    assert.deepEqual(stored.filter((m) => m.role === "user").map((m) => m.content).slice(-1), [first]);
    assert.deepEqual(await watch.all(), []);
    await context.close();
  });

  test("chat: her reply, on its way while another OC's chat was opened and hers again, shows in her chat when it comes", options, async () => {
    const other = await ensureOc("Ren");
    let answer;
    env.cloud.chatReplies.push(new Promise((resolve) => (answer = resolve)));
    const { context, page, watch } = await latePage(env.browser, `${env.app.host.origin}/?token=${env.app.host.tokens.main}`, env.app);
    const line = "等你回我";
    const box = await typeAtOnce(page, rowOf("Mio"), line);
    await page.getByTestId("bubble-user").getByText(line, { exact: true }).waitFor();
    await until(() => env.cloud.requests.some((r) => r.path === "/chat" && JSON.stringify(r.body?.messages ?? []).includes(line)), "her reply asked for");
    // Her reply still on its way: the page's requests are not all answered, so no settling here.
    for (const name of [other, "Mio"]) {
      await page.getByRole("button", { name: T.chat.backToList }).click();
      await rowOf(name)(page).click();
      await page.getByRole("button", { name: fill(T.chat.flipTo, { name }) }).waitFor();
      await until(() => box.isEnabled(), `${name}'s box taking input`);
    }
    await until(async () => (await bubbleTexts(page)).at(-1) === line, "her chat read again, her reply not in it yet");

    // Her reply comes now: it shows in the chat that is up, without opening it again.
    answer("回来啦|||刚才在忙");
    await page.getByTestId("bubble-assistant").getByText("刚才在忙", { exact: true }).waitFor();
    assert.deepEqual((await bubbleTexts(page)).slice(-3), [line, "回来啦", "刚才在忙"]);
    assert.deepEqual(await watch.all(), []);
    await context.close();
  });

  test("chat, answers late: with the switch to another OC refused, the list says so with why; the line waiting behind her reply goes to her, not back into the box", options, async () => {
    const other = "Aki";
    const refusal = "数据库被锁 (test)";
    await env.app.ipc("create_oc", { ocName: other, corePersonality: "calm", backgroundStory: "", speakingStyle: "", worldId: null });
    const mio = (await env.app.ipc("list_ocs")).find((o) => o.display_name === "Mio").oc_id;
    await env.app.ipc("switch_active_oc", { ocId: mio });
    const before = chatRequests().length;
    const first = "给 Mio 的一句";
    const second = "给 Mio 的又一句";
    const { context, page, watch, box } = await secondWaiting(first, second, ["four"]);

    // Back to the list, and the other OC's row clicked while the second line still waits: the host refuses the switch.
    const refused = await refuse(page, "switch_active_oc", refusal);
    await page.getByRole("button", { name: T.chat.backToList }).click();
    await rowOf(other)(page).click();
    await page.getByRole("alert").getByText(fill(T.common.switchRefused, { name: other, reason: refusal }), { exact: true }).waitFor();
    assert.equal(refused.refused(), 1);

    // Mio is still the active OC: the line went to her, and her box says nothing of a switch.
    await rowOf("Mio")(page).click();
    await page.getByTestId("bubble-user").getByText(second, { exact: true }).waitFor();
    await page.getByTestId("bubble-assistant").getByText("four", { exact: true }).waitFor();
    await settlePage(page);
    assert.equal(await box.inputValue(), "");
    assert.equal(await page.getByTestId("chat-banner").count(), 0);
    const stored = (await env.app.ipc("get_chat_history_cmd")).filter((m) => m.role === "user").map((m) => m.content);
    assert.deepEqual(stored.slice(-2), [first, second]);
    assert.deepEqual(chatRequests().slice(before).map((r) => r.body.messages.at(-1)), [first, second].map((content) => ({ role: "user", content })));
    // The page logs the refusal it was given, and nothing else.
    assert.deepEqual((await watch.all()).filter((p) => !p.includes(refusal)), []);
    await context.close();
  });

  /** The user lines stored for each OC named, as [OC name, text], in the order stored. */
  const userLinesOf = (names) => {
    const rows = execFileSync("sqlite3", ["-cmd", ".timeout 10000", "-json", env.app.db, "SELECT r.display_name AS name, h.content AS text FROM chat_history h JOIN oc_registry r ON r.oc_id = h.user_id WHERE h.role = 'user' ORDER BY h.id"], { encoding: "utf8" });
    return (rows.trim() ? JSON.parse(rows) : []).filter((r) => names.includes(r.name)).map((r) => [r.name, r.text]);
  };
  const activeName = async () => (await env.app.ipc("get_oc_persona"))?.oc_name;
  /** The chat up is `name`'s, with its box holding the focus. */
  const chatUpWithFocus = (page, name) =>
    until(async () => (await page.getByRole("button", { name: fill(T.chat.flipTo, { name }) }).count()) === 1 && (await page.getByPlaceholder(T.chat.placeholder).evaluate((el) => el === document.activeElement)), `${name}'s chat up with the focus in its box`);

  /** Mio made the active OC. */
  async function mioActive() {
    const mio = (await env.app.ipc("list_ocs")).find((o) => o.display_name === "Mio").oc_id;
    await env.app.ipc("switch_active_oc", { ocId: mio });
  }

  /** Mio active and Ren there; 消息 open, its list read, on a late page; the user lines stored so far. */
  async function listLate() {
    const other = await ensureOc("Ren");
    await mioActive();
    const before = userLinesOf([other, "Mio"]);
    const late = await latePage(env.browser, `${env.app.host.origin}/?token=${env.app.host.tokens.main}`, env.app);
    await late.page.getByTestId("home-grid").getByRole("button", { name: new RegExp(T.list.title) }).click();
    await rowOf(other)(late.page).waitFor();
    await settlePage(late.page);
    return { other, before, ...late };
  }

  /**
   * `line` typed key by key with an Enter after its first `cut` characters, while
   * the switch is on its way; once `name` is active and the page put up for her,
   * her chat is up with every key typed and the focus, and Enter stores it for her alone.
   */
  async function typedAcrossTheSwitch({ page, watch, context, other, before }, name, line, cut) {
    await page.keyboard.type(line.slice(0, cut), { delay: KEY_MS });
    await page.keyboard.press("Enter");
    await page.keyboard.type(line.slice(cut), { delay: KEY_MS });
    await until(async () => (await activeName()) === name, `${name} active`);
    await pagesTookEvents(env.app);
    await settlePage(page);
    await chatUpWithFocus(page, name);
    assert.equal(await page.getByPlaceholder(T.chat.placeholder).inputValue(), line);
    await page.keyboard.press("Enter");
    await page.getByTestId("bubble-user").getByText(line, { exact: true }).waitFor();
    await settlePage(page);
    assert.deepEqual([await activeName(), await page.getByTestId("app-messages").count()], [name, 1]);
    assert.deepEqual(userLinesOf([other, "Mio"]).slice(before.length), [[name, line]]);
    assert.deepEqual(await watch.all(), []);
    await context.close();
  }

  /** Mio active, her chat opened from 消息's list on a page of its own; the box in the user's voice. */
  async function mioChatOpen() {
    await mioActive();
    const context = await env.browser.newContext({ viewport: { width: 480, height: 800 } });
    const page = await context.newPage();
    const watch = await watchPage(page, { app: env.app });
    await page.goto(`${env.app.host.origin}/?token=${env.app.host.tokens.main}`);
    await page.getByTestId("home-grid").getByRole("button", { name: new RegExp(T.list.title) }).click();
    await rowOf("Mio")(page).click();
    return { context, page, watch, box: page.getByPlaceholder(T.chat.placeholder) };
  }

  test("chat: a line refused at once while the voice is turned right after Enter waits in the voice it was typed in; the box turns to hers, and 放回 brings the line in in the user's voice", options, async () => {
    const { context, page, watch, box } = await mioChatOpen();
    await box.click();
    const refusal = "数据库被锁 (test)";
    const refused = await refuse(page, "send_chat", refusal);
    const line = "这是我说的话";
    await page.keyboard.type(line, { delay: KEY_MS });
    await page.keyboard.press("Enter");
    await page.getByRole("button", { name: fill(T.chat.flipTo, { name: "Mio" }) }).click();
    // Her voice in the box, empty; the user's line waits in the user's voice.
    await untilEqual(() => page.getByTestId("given-back-item").allInnerTexts(), [line], "the line waiting in the user's voice");
    const herBox = page.getByPlaceholder(T.chat.placeholderAsOc);
    assert.deepEqual([refused.refused(), await herBox.inputValue()], [1, ""]);
    await page.getByRole("button", { name: T.common.putBack + T.common.colon + line }).click();
    await untilEqual(() => box.inputValue(), line, "the line back in the user's voice");
    await page.keyboard.press("Enter");
    await page.getByTestId("bubble-user").getByText(line, { exact: true }).waitFor();
    await settlePage(page);
    const stored = (await env.app.ipc("get_chat_history_cmd")).filter((m) => m.content === line).map((m) => m.role);
    assert.deepEqual(stored, ["user"]);
    assert.deepEqual((await watch.all()).filter((p) => !p.includes(refusal)), []);
    await context.close();
  });

  test("chat: × 不要这条 of a refused line, pressed from the keyboard, leaves the user in the box: the line typed next is stored once, the chat stays up, and the refused line is never stored", options, async () => {
    const { context, page, watch, box } = await mioChatOpen();
    await box.click();
    const refusal = "数据库被锁 (test)";
    await refuse(page, "send_chat", refusal);
    const refused = "这句被拒了";
    await page.keyboard.type(refused, { delay: KEY_MS });
    await page.keyboard.press("Enter");
    await untilEqual(() => page.getByTestId("given-back-item").allInnerTexts(), [refused], "the refused line listed under the box");
    await page.getByRole("button", { name: T.common.putBack + T.common.colon + refused, exact: true }).waitFor();

    // From the box, back to its ×, as a user who tabs there.
    const drop = page.getByRole("button", { name: T.common.dropGivenBack + T.common.colon + refused, exact: true });
    const onDrop = () => drop.evaluate((el) => el === document.activeElement);
    for (let i = 0; i < 6 && !(await onDrop()); i++) await page.keyboard.press("Shift+Tab");
    assert.ok(await onDrop(), `Shift+Tab from the box did not reach ${T.common.dropGivenBack}`);
    await page.keyboard.press("Enter");
    await page.getByTestId("given-back-waiting").waitFor({ state: "detached" });
    // The × went with its line: the user goes on once the focus is back on a control.
    await until(() => page.evaluate(() => document.activeElement !== null && document.activeElement !== document.body), "the focus on a control again");

    // Typed key by key, as keys of the keyboard: each goes down where the focus is.
    const next = "thanks";
    await page.keyboard.type(next, { delay: KEY_MS });
    await page.keyboard.press("Enter");
    // Her chat still up (Enter went to the box, not to 返回消息列表), the line stored once, the refused one never.
    const seen = async () => ({
      chatUp: (await page.getByRole("button", { name: T.chat.backToList }).count()) === 1,
      stored: (await env.app.ipc("get_chat_history_cmd")).filter((m) => m.content === next || m.content === refused).map((m) => [m.role, m.content]),
    });
    const want = { chatUp: true, stored: [["user", next]] };
    await untilEqual(seen, want, "her chat up with the line typed next stored, the refused one not");
    await settlePage(page);
    assert.deepEqual(await seen(), want);
    assert.equal(await box.inputValue(), "");
    assert.deepEqual((await watch.all()).filter((p) => !p.includes(refusal)), []);
    await context.close();
  });

  test("chat, answers late: another OC's row puts her chat up at once with its box focused; keys typed and Enter pressed while the switch is on its way stay in her box, and go to her once she is active", options, async () => {
    const late = await listLate();
    await rowOf(late.other)(late.page).click();
    await chatUpWithFocus(late.page, late.other);
    await typedAcrossTheSwitch(late, late.other, "你好呀，刚切过来", 4);
  });

  test("chat, answers late: the row of the OC still active clicked while the switch to another is on its way wins: the page switches back, her chat stays up with everything typed, and Enter never presses 返回", options, async () => {
    const late = await listLate();
    await rowOf(late.other)(late.page).click();
    await late.page.getByRole("button", { name: T.chat.backToList }).click();
    await rowOf("Mio")(late.page).click();
    await chatUpWithFocus(late.page, "Mio");
    await typedAcrossTheSwitch(late, "Mio", "我还在这里，继续和你聊天吧", 6);
  });
});

const server = programPath("mirelo-bundle-server", "MIRELO_BUNDLE_SERVER");
describe("browser demo", { skip: missing(server) ?? false }, () => {
  const bundle = bundleForSuite(server);
  const firstOc = JSON.parse(readFileSync(join(import.meta.dirname, "../../src/demo/texts.gen.json"), "utf8")).data.firstOc;

  test("demo chat, answers late: a line typed as soon as the box shows is sent whole and once, and kept", async () => {
    const { context, page, watch } = await latePage(bundle.browser, `${bundle.host.origin}/?fresh`);
    const line = "今天下雨了，你那边呢";
    const row = (p) => p.getByRole("button", { name: `打开与 ${firstOc} 的会话` });
    const box = await typeAtOnce(page, row, line);
    await page.getByTestId("bubble-user").getByText(line, { exact: true }).waitFor();
    assert.equal(await box.inputValue(), "");
    await until(async () => (await bubbleTexts(page)).indexOf(line) < (await bubbleTexts(page)).length - 1, "her reply after the line");
    assert.equal((await userBubbles(page)).filter((t) => t === line).length, 1);

    // The demo keeps what it stored: the line once, after a reload.
    await until(() => page.evaluate(() => localStorage.getItem("mirelo-mock-v1") ?? ""), "the line in the demo's store", { holds: (kept) => kept.includes(line) });
    await page.reload();
    await page.getByTestId("home-grid").getByRole("button", { name: new RegExp(T.list.title) }).click();
    await row(page).click();
    await page.getByTestId("bubble-user").getByText(line, { exact: true }).waitFor();
    assert.equal((await userBubbles(page)).filter((t) => t === line).length, 1);
    assert.deepEqual(await watch.all(), []);
    await context.close();
  });
});
