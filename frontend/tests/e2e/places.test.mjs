// The user's place after a screen is drawn anew or a chat goes, against the real
// back-end and by keys: a group made through 发起群聊 and dissolved from its
// drawer leaves the user on the row now in its place in 消息's list; a chat the
// arrival note opened, left by 返回消息列表, leaves the user on her row; the
// active OC deleted in 通讯录 closes its dialog without waiting for the next OC's
// quip refresh (minutes of model calls and pauses), and the apps put up again for
// that OC leave the user on her 管理. Enter then opens what the focus is on.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { describe, test } from "node:test";
import { fill, focusSeen, focusText, frames, hostForFile, mainPage, settle, settlePage, T, until, untilEqual } from "./harness.mjs";

const C = T.contacts;
const G = T.group;
const sql = (db, q) => execFileSync("sqlite3", ["-cmd", ".timeout 10000", db, q]).toString().trim();
const LAST_QUIP_REFRESH = "last_quip_refresh_at";
/** Her quips count as written just now: a switch to her starts no refresh run. */
const quipsFresh = (db, oc) => sql(db, `INSERT OR REPLACE INTO app_meta (key, value) VALUES ('${oc}:${LAST_QUIP_REFRESH}', strftime('%s', 'now'))`);

// Mio and Ren, Mio active; neither is due a quip refresh, so no run is under way
// when a test starts (a run holds off any other until it ends).
const env = hostForFile({
  prepare: async (e) => {
    const make = (ocName) => e.app.ipc("create_oc", { ocName, corePersonality: "calm", backgroundStory: "", speakingStyle: "", worldId: null });
    e.mio = await make("Mio");
    e.ren = await make("Ren");
    for (const oc of [e.mio, e.ren]) quipsFresh(e.app.db, oc);
    await e.app.ipc("switch_active_oc", { ocId: e.mio });
  },
});
const { options } = env;

const home = (page, label) => page.getByTestId("home-grid").getByRole("button", { name: new RegExp(`${label}$`) });
const button = (within, name) => within.getByRole("button", { name, exact: true });
const isFocused = (locator) => locator.evaluate((el) => el === document.activeElement).catch(() => false);

/** Presses `key` until `target` has the focus (the top layer's controls go round). */
async function pressTo(page, target, what, key = "Tab") {
  for (let i = 0; i < 20; i++) {
    if (await isFocused(target)) return;
    await page.keyboard.press(key);
    await frames(page, 2);
  }
  assert.fail(`${key} did not reach ${what}; the focus is ${focusText(await focusSeen(page))}`);
}

async function openMessages(page) {
  await home(page, T.list.title).click();
  await settle(page.getByTestId("app-messages"));
}

/** Her 1:1 chat is up, and stays up: its 返回消息列表, and the flip button that names her. */
async function chatOf(page, name) {
  const flip = button(page, fill(T.chat.flipTo, { name }));
  await flip.waitFor();
  // The row of an OC not active switches to her, and the apps are put up again
  // for her: a read answers once the pages have taken what the host sent.
  await settlePage(page);
  await env.app.ipc("list_ocs");
  await settle(button(page, T.chat.backToList));
  assert.ok(await flip.isVisible(), `${name}'s chat went`);
}

describe("the user's place by keys, against the real back-end", () => {
  const main = mainPage(env, { width: 480, height: 800 });

  test("消息: a group made through 发起群聊 and dissolved from its drawer by keys leaves the user on the row now in its place, where Enter opens that chat", options, async () => {
    const page = await main.fresh();
    await openMessages(page);
    const list = page.getByTestId("conversation-list");

    // 发起群聊 › Mio and Ren › 下一步 › 创建: the group chat opens.
    await button(page, T.list.newGroup).focus();
    await page.keyboard.press("Enter");
    const flow = page.getByTestId("group-create");
    await settle(flow);
    for (const name of ["Mio", "Ren"]) {
      await pressTo(page, page.getByLabel(fill(G.create.pick, { name })), `the box that picks ${name}`);
      await page.keyboard.press("Space");
    }
    await flow.getByText(fill(G.create.picked, { n: 2, max: 3, m: 3 })).waitFor();
    await pressTo(page, button(flow, G.create.next), G.create.next);
    await page.keyboard.press("Enter");
    await pressTo(page, button(flow, G.create.create), G.create.create);
    await page.keyboard.press("Enter");
    const chat = page.getByTestId("group-chat");
    await settle(chat);
    const [group] = await until(() => env.app.ipc("list_groups"), "the group 创建 stored", { holds: (groups) => groups.length === 1 });

    // 打开群设置 › 解散群聊 › the dialog's 解散.
    await pressTo(page, button(chat, G.chat.settings), G.chat.settings);
    await page.keyboard.press("Enter");
    const drawer = page.getByRole("dialog", { name: G.drawer.title });
    await settle(drawer);
    await pressTo(page, button(drawer, G.drawer.dissolve), G.drawer.dissolve);
    await page.keyboard.press("Enter");
    const dialog = page.getByRole("alertdialog", { name: G.drawer.dissolveTitle });
    await settle(dialog);
    await pressTo(page, button(dialog, G.drawer.dissolveConfirm), G.drawer.dissolveConfirm);
    await page.keyboard.press("Enter");
    await chat.waitFor({ state: "detached" });
    await untilEqual(() => env.app.ipc("list_groups"), [], `${group.name} dissolved`);
    await settlePage(page);

    // The focus is seen on a row of the list (the first OC's, where the group's was).
    await settle(list);
    const focus = async () => ({
      row: await page.evaluate(() => document.activeElement?.closest("[data-list-item]")?.getAttribute("aria-label") ?? null),
      ...(await focusSeen(page, list)),
    });
    const { row } = await until(focus, "the focus on a row of 消息's list after the group was dissolved", { holds: (f) => f.row !== null && f.inside && f.where === "shown" });
    const name = ["Mio", "Ren"].find((n) => row === fill(T.list.open, { name: n }));
    assert.ok(name, `the focus is on ${row}, not an OC's row`);
    // Enter there opens her chat.
    await page.keyboard.press("Enter");
    await chatOf(page, name);
    assert.deepEqual(await main.watch.all(), []);
  });

  test("消息: a chat opened from the arrival note's 点击回复 and left by 返回消息列表 by keys leaves the user on her row, where Enter opens her chat again", options, async () => {
    await env.app.ipc("switch_active_oc", { ocId: env.mio });
    const page = await main.fresh();
    await openMessages(page);
    const list = page.getByTestId("conversation-list");
    const row = button(list, fill(T.list.open, { name: "Mio" }));
    await button(list, fill(T.list.open, { name: "Ren" })).waitFor();
    await row.waitFor();
    // The app knows its OC (its reads answered): an arrival is counted for her only then.
    await settlePage(page);

    sql(env.app.db, `INSERT INTO chat_history (user_id, role, content) VALUES ('${env.mio}', 'assistant', 'thinking of you')`);
    await env.app.ipc("shell.event_emit", { event: "proactive-message-arrived", payload: { oc_id: env.mio } });
    const note = page.getByTestId("arrival-note");
    await note.getByText(T.chat.arrivalTap).waitFor();
    // The note fades after 4 s: taken at once, by Enter.
    await note.focus();
    await page.keyboard.press("Enter");
    await chatOf(page, "Mio");
    await page.getByTestId("bubble-assistant").getByText("thinking of you").waitFor();

    await pressTo(page, button(page, T.chat.backToList), T.chat.backToList, "Shift+Tab");
    await page.keyboard.press("Enter");
    await button(page, T.chat.backToList).waitFor({ state: "detached" });
    await settle(list);
    const focus = async () => ({ onHerRow: await isFocused(row), ...(await focusSeen(page, list)) });
    await until(focus, "the focus on Mio's row after her chat was left", { holds: (f) => f.onHerRow && f.where === "shown" });
    await page.keyboard.press("Enter");
    await chatOf(page, "Mio");
    assert.deepEqual(await main.watch.all(), []);
  });

  // Last: against a back-end that runs the refresh before it answers, the delete
  // stays on its way for minutes.
  test("通讯录: the active OC deleted by keys closes the dialog at once (her successor's quip refresh runs behind it) and leaves the user on the other OC's 管理, where Enter opens her menu", options, async () => {
    // Ren active and deleted; Mio, next, is due a refresh (every group a model call and a 2 s pause).
    await env.app.ipc("switch_active_oc", { ocId: env.ren });
    sql(env.app.db, `DELETE FROM app_meta WHERE key = '${env.mio}:${LAST_QUIP_REFRESH}'`);
    const page = await main.fresh();
    await openMessages(page);
    await button(page, T.tabs.contacts).click();
    const screen = page.getByTestId("contacts-screen");
    await settle(screen);
    const names = screen.getByTestId("oc-name");
    await untilEqual(async () => (await names.allTextContents()).sort(), ["Mio", "Ren"], "the two OCs listed");
    const manage = (name) => screen.getByTestId("oc-card").filter({ hasText: name }).getByRole("button", { name: C.manage, exact: true });

    // 管理 › Enter opens the menu on 所属世界; Tab to 删除, Enter; the dialog opens on 取消; Tab to 删除, Enter.
    await manage("Ren").focus();
    await page.keyboard.press("Enter");
    const menu = page.getByRole("menu");
    await untilEqual(() => isFocused(menu.getByRole("menuitem", { name: C.moveWorld })), true, "the menu open on 所属世界");
    await page.keyboard.press("Tab");
    assert.ok(await isFocused(menu.getByRole("menuitem", { name: C.delete })), "Tab in the menu did not reach 删除");
    await page.keyboard.press("Enter");
    const dialog = page.getByRole("alertdialog", { name: fill(C.deleteTitle, { name: "Ren" }) });
    await settle(dialog);
    await untilEqual(() => isFocused(button(dialog, T.common.cancel)), true, "the dialog open on 取消");
    await page.keyboard.press("Tab");
    assert.ok(await isFocused(button(dialog, C.delete)), "Tab in the dialog did not reach 删除");
    await page.keyboard.press("Enter");
    // Far sooner than the refresh's fifty pauses.
    await dialog.waitFor({ state: "detached", timeout: 15_000 });
    await untilEqual(() => names.allTextContents(), ["Mio"], "Ren gone from the list");
    await settlePage(page);
    assert.deepEqual((await env.app.ipc("list_ocs")).map((o) => o.display_name), ["Mio"]);

    // The apps are put up again for Mio: the focus is seen on her 管理.
    await settle(screen);
    const focus = async () => ({ onHerManage: await isFocused(manage("Mio")), ...(await focusSeen(page, screen)) });
    await until(focus, `the focus on Mio's ${C.manage} after Ren was deleted`, { holds: (f) => f.onHerManage && f.where === "shown" });
    // Enter there opens her menu, and nothing else: no dialog, 通讯录 up.
    await page.keyboard.press("Enter");
    await untilEqual(() => isFocused(menu.getByRole("menuitem", { name: C.moveWorld })), true, "Mio's menu open on 所属世界");
    await frames(page, 10);
    assert.deepEqual([await screen.isVisible(), await page.getByRole("alertdialog").count(), await manage("Mio").getAttribute("aria-expanded")], [true, 0, "true"]);
    await page.keyboard.press("Escape");
    await menu.waitFor({ state: "detached" });
    assert.deepEqual(await main.watch.all(), []);
  });
});
