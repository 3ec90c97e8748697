// Closes and switches in the messages app, the NPC graph and the calendar, as a
// user who types and then clicks elsewhere meets them: a click on a dialog's
// backdrop never throws typed text away, and a switch (of tab or of day) takes a
// half-written text along with its form and brings both back, keeping each text
// with the entry or the day it was written for. Every case starts from a freshly
// loaded page. A window reloaded while a switch of OC asked in 消息's list is on
// its way opens 消息 on its list: the chat handed over was the earlier page's.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { describe, test } from "node:test";
import { fill, frames, hostForFile, mainPage, screenshot, settle, settlePage, T, until, untilEqual, watchPage } from "./harness.mjs";

const C = T.contacts;
const K = T.calendar;
const M = T.moments;
const G = T.npcGraph;
const sql = (db, q) => execFileSync("sqlite3", ["-cmd", ".timeout 10000", db, q]);

const MOMENTS = ["今天去看海了", "下雨了，在家看书"];

// Mio and Ren in the world 青岚, 澄 in 海 (so that 通讯录 heads its worlds); for
// Mio: two NPCs without a relation between them, and two moments.
const env = hostForFile({
  prepare: async ({ app }) => {
    sql(app.db, "INSERT INTO worlds (world_id, name) VALUES ('w-lan', '青岚'), ('w-hai', '海')");
    const oc = (name, worldId) => app.ipc("create_oc", { ocName: name, corePersonality: "calm", backgroundStory: "", speakingStyle: "", worldId });
    const mio = await oc("Mio", "w-lan");
    await oc("Ren", "w-lan");
    await oc("澄", "w-hai");
    await app.ipc("switch_active_oc", { ocId: mio });
    sql(
      app.db,
      `INSERT INTO npc_profiles (id, user_id, npc_name, personality, role, last_seen_at) VALUES
         ('n-jie', '${mio}', '阿杰', '开朗', '同桌', '2026-03-01 10:00:00'), ('n-lu', '${mio}', '白露', '安静', '邻居', '2026-03-02 10:00:00');
       INSERT INTO npc_rel_state (user_id, npc_id, affinity, tension) VALUES ('${mio}', 'n-jie', 60, 0), ('${mio}', 'n-lu', 40, 0);
       INSERT INTO moments (user_id, author_type, author_name, text_content, posted_at) VALUES
         ('${mio}', 'oc', 'Mio', '${MOMENTS[0]}', datetime('now', '-20 minutes')), ('${mio}', 'oc', 'Mio', '${MOMENTS[1]}', datetime('now', '-40 minutes'));`,
    );
  },
});
const { options } = env;

// ---- Reaching the screens -----------------------------------------------------------

const home = (page, label) => page.getByTestId("home-grid").getByRole("button", { name: new RegExp(`${label}$`) });
const button = (within, name) => within.getByRole("button", { name, exact: true });

async function openApp(page, label, testId) {
  await home(page, label).click();
  await settle(page.getByTestId(testId));
}
async function toTab(page, tab, testId) {
  await button(page, tab).click();
  await settle(page.getByTestId(testId));
}

/** The NPC 关系 panel, through Mio's chat and its drawer. */
async function openNpcPanel(page) {
  await openApp(page, T.list.title, "app-messages");
  await button(page, fill(T.list.open, { name: "Mio" })).click();
  await button(page, T.chat.openSettings).click();
  await button(page, T.panels.npc).click();
  await settle(page.getByTestId("editor-npc"));
}

/**
 * Clicks the window's lower left corner, which only the backdrop `backdrop`
 * covers (the title bar holds the top), as a user clicks beside a dialog.
 */
async function clickBackdrop(page, backdrop) {
  const at = { x: 8, y: page.viewportSize().height - 8 };
  const hit = await backdrop.evaluate((el, { x, y }) => document.elementFromPoint(x, y) === el, at);
  assert.ok(hit, "the window's lower left corner is not the dialog's backdrop");
  await page.mouse.click(at.x, at.y);
}

// ---- NPC 关系: the dialog of a dragged relation --------------------------------------

const graphNode = (p, name) => p.getByTestId("npc-graph-node").filter({ hasText: name });
const relationDialog = (p) => p.getByRole("dialog", { name: G.dialogTitle });
const relationBackdrop = (p) => relationDialog(p).locator("..");
const description = (p) => relationDialog(p).getByPlaceholder(G.descriptionPlaceholder);

/** Drags a relation from one NPC's node to the other's, as the user draws it. */
async function dragRelation(page, from, to) {
  const graph = page.getByTestId("npc-graph");
  await graph.scrollIntoViewIfNeeded();
  await graphNode(page, to).waitFor();
  const centre = async (name) => {
    const r = await graphNode(page, name).boundingBox();
    return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
  };
  const a = await centre(from);
  const b = await centre(to);
  await page.mouse.move(a.x, a.y);
  await frames(page);
  await page.mouse.down();
  await page.mouse.move((a.x + b.x) / 2, (a.y + b.y) / 2, { steps: 5 });
  await page.mouse.move(b.x, b.y, { steps: 5 });
  await page.mouse.up();
  await relationDialog(page).waitFor();
}

async function relationDialogTest(page) {
  await openNpcPanel(page);
  await dragRelation(page, "阿杰", "白露");
  // Untouched, a click on the backdrop closes it.
  await clickBackdrop(page, relationBackdrop(page));
  await relationDialog(page).waitFor({ state: "detached" });

  await dragRelation(page, "阿杰", "白露");
  await description(page).fill("小学同学，住在同一条街");
  await clickBackdrop(page, relationBackdrop(page));
  // Time for a close to begin, were the click to close the dialog.
  await frames(page, 10);
  await screenshot(page, "messages-closes-relation-backdrop");
  assert.equal(await relationDialog(page).count(), 1, "a click on the backdrop closed 建立关系 and lost the typed description");
  assert.equal(await description(page).inputValue(), "小学同学，住在同一条街");
  // Whatever the page sent has been answered: nothing is on its way to the store.
  await settlePage(page);
  assert.deepEqual(await env.app.ipc("get_npc_npc_rels_cmd"), [], "a relation was stored before 确认");

  // The kept text is what 确认 stores; the dialog closes before the page's request is answered.
  await button(relationDialog(page), G.confirm).click();
  await relationDialog(page).waitFor({ state: "detached" });
  const relations = async () => (await env.app.ipc("get_npc_npc_rels_cmd")).map((r) => r.relation);
  await untilEqual(relations, ["小学同学，住在同一条街"], "the relations stored by 确认");
  for (const r of await env.app.ipc("get_npc_npc_rels_cmd")) await env.app.ipc("delete_npc_npc_rel_cmd", { relId: r.id });
}

// ---- 通讯录: 改世界名 ------------------------------------------------------------------

const renameDialog = (p) => p.getByRole("alertdialog", { name: C.renameTitle });
const alertBackdrop = (p) => p.locator(".j-alert-overlay");
const worldField = (p) => renameDialog(p).getByPlaceholder(C.worldPlaceholder);

async function openRename(page) {
  await button(page.getByTestId("contacts-screen"), C.renameWorld).first().click();
  await worldField(page).waitFor();
  await frames(page);
}

async function renameWorldTest(page) {
  await openApp(page, T.list.title, "app-messages");
  await toTab(page, T.tabs.contacts, "contacts-screen");
  await openRename(page);
  // The name as it stands is not typed text: a click beside the dialog cancels it.
  await clickBackdrop(page, alertBackdrop(page));
  await renameDialog(page).waitFor({ state: "detached" });

  await openRename(page);
  const before = await worldField(page).inputValue();
  await worldField(page).fill("远方");
  await clickBackdrop(page, alertBackdrop(page));
  // Time for a close to begin, were the click to close the dialog.
  await frames(page, 10);
  await screenshot(page, "messages-closes-rename-backdrop");
  assert.equal(await renameDialog(page).count(), 1, `a click beside 改世界名 closed it and lost the typed name (it was 「${before}」)`);
  assert.equal(await worldField(page).inputValue(), "远方");
  await button(renameDialog(page), C.save).click();
  await renameDialog(page).waitFor({ state: "detached" });
  const worlds = await until(() => env.app.ipc("list_worlds"), "a world stored under the kept name 远方", { holds: (ws) => ws.some((w) => w.name === "远方") });
  await env.app.ipc("rename_world", { worldId: worlds.find((w) => w.name === "远方").world_id, name: before });
}

// ---- 手账: a half-written comment and the tabs --------------------------------------

const momentCard = (p, text) => p.getByTestId("moment-card").filter({ hasText: text });
const commentField = (p, text) => momentCard(p, text).getByPlaceholder(M.placeholder);

async function commentDraftTest(page) {
  await openApp(page, T.list.title, "app-messages");
  await toTab(page, T.tabs.moments, "moments-journal");
  await commentField(page, MOMENTS[1]).fill("看什么书呀");
  await toTab(page, T.tabs.contacts, "contacts-screen");
  await toTab(page, T.tabs.moments, "moments-journal");
  await commentField(page, MOMENTS[1]).waitFor();
  await screenshot(page, "messages-closes-comment-back");
  assert.equal(await commentField(page, MOMENTS[1]).inputValue(), "看什么书呀", "the half-written comment was lost on the way to 通讯录 and back");
  assert.equal(await commentField(page, MOMENTS[0]).inputValue(), "", "the comment came back under another moment");

  // Sent, it is gone for good: the next visit finds the field empty.
  await button(momentCard(page, MOMENTS[1]), M.send).click();
  await momentCard(page, MOMENTS[1]).getByTestId("moment-comments").getByText("看什么书呀").waitFor();
  await toTab(page, T.tabs.messages, "app-messages");
  await toTab(page, T.tabs.moments, "moments-journal");
  await momentCard(page, MOMENTS[1]).getByTestId("moment-comments").waitFor();
  assert.equal(await commentField(page, MOMENTS[1]).inputValue(), "");
}

// ---- 日历: the forms and a click on another day ----------------------------------------

const pad = (n) => String(n).padStart(2, "0");
const ymd = (d) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
const today = () => ymd(new Date());
/** Another day of this month. */
function otherDay() {
  const d = new Date();
  d.setDate(d.getDate() === 1 ? 2 : d.getDate() - 1);
  return ymd(d);
}
const dayCell = (p, date) => p.locator(`[data-testid="calendar-day"][aria-label^="${date}"]`);
const userCard = (p) => p.getByTestId("calendar-card-user");
const addField = (p) => userCard(p).getByPlaceholder(K.addPlaceholder);
const addTime = (p) => userCard(p).locator('input[type="time"]').first();
const rangeForm = (p) => p.getByTestId("calendar-range-user");
const rangeField = (p) => rangeForm(p).getByPlaceholder(K.rangePlaceholder);

async function chooseDay(page, date) {
  await dayCell(page, date).click();
  await page.waitForFunction((want) => document.querySelector('[data-testid="calendar-day-detail"]')?.getAttribute("aria-label") === want, K.detailLabel.replace("{date}", date));
}
const eventsOf = async (date) => (await env.app.ipc("list_user_events", { from: date, to: date })).map((e) => [e.time, e.text]);

async function calendarAddDraftTest(page) {
  const [day, other] = [today(), otherDay()];
  await openApp(page, K.title, "app-calendar");
  await addTime(page).fill("08:15");
  await addField(page).fill("晨跑");
  await chooseDay(page, other);
  assert.equal(await addField(page).inputValue(), "", "the plan typed for one day shows under another");
  // Enter on the other day's empty field adds nothing anywhere.
  await addField(page).press("Enter");
  await addField(page).fill("去图书馆");
  await chooseDay(page, day);
  await screenshot(page, "messages-closes-calendar-add-back");
  assert.deepEqual([await addTime(page).inputValue(), await addField(page).inputValue()], ["08:15", "晨跑"], "the plan typed for the day was lost on a click on another day");
  await button(userCard(page), K.add).click();
  await userCard(page).getByText("晨跑").waitFor();
  await chooseDay(page, other);
  assert.equal(await addField(page).inputValue(), "去图书馆");
  await addField(page).press("Enter");
  await userCard(page).getByText("去图书馆").waitFor();
  // Every add the page sent (the empty Enter's too, were it to send one) is answered before the store is read.
  await settlePage(page);
  await untilEqual(async () => [await eventsOf(day), await eventsOf(other)], [[["08:15", "晨跑"]], [[null, "去图书馆"]]], "each day's stored plans");
  for (const date of [day, other]) for (const e of await env.app.ipc("list_user_events", { from: date, to: date })) await env.app.ipc("delete_user_event", { id: e.id });
}

async function calendarRangeTest(page) {
  const [day, other] = [today(), otherDay()];
  await openApp(page, K.title, "app-calendar");
  await button(userCard(page), K.rangeLabel).click();
  await rangeField(page).fill("每天背单词");
  await chooseDay(page, other);
  // Time for a close to begin, were the click to close the form.
  await frames(page, 10);
  await screenshot(page, "messages-closes-calendar-range-kept");
  assert.equal(await rangeForm(page).count(), 1, "a click on another day closed the 批量 form");
  assert.equal(await rangeField(page).inputValue(), "每天背单词", "a click on another day emptied the 批量 form");
  const dates = await rangeForm(page).locator('input[type="date"]').evaluateAll((els) => els.map((e) => e.value));
  assert.deepEqual(dates, [day, day], "the range changed with the day clicked");
  await button(rangeForm(page), K.rangeButton).click();
  await rangeForm(page).waitFor({ state: "detached" });
  await untilEqual(async () => [await eventsOf(day), await eventsOf(other)], [[[null, "每天背单词"]], []], "the stored plans of the range's day and of the day clicked");
  for (const e of await env.app.ipc("list_user_events", { from: day, to: day })) await env.app.ipc("delete_user_event", { id: e.id });
}

// ---- The cases --------------------------------------------------------------------

const CASES = [
  ["NPC 关系 › 建立关系: a click on the backdrop keeps the typed description, and 确认 stores it", relationDialogTest],
  ["通讯录 › 改世界名: a click beside the dialog keeps the typed name, and 保存 stores it", renameWorldTest],
  ["手账: a half-written comment comes back with its moment after 通讯录, and goes once sent", commentDraftTest],
  ["日历 › 添加安排…: each day keeps its own plan through a click on another day, and adds it to that day", calendarAddDraftTest],
  ["日历 › 批量: a click on another day leaves the form open with its text and its range", calendarRangeTest],
];

describe("closes and switches in 消息 and 日历", options, () => {
  const main = mainPage(env, { width: 480, height: 800 });
  for (const [name, run] of CASES) test(name, async () => run(await main.fresh()));
});

// ---- A reload while a switch of OC is on its way ---------------------------------------

/** Where a row of 消息 hands the chat over to the app put up for the OC it switches to. */
const HAND_OVER_KEY = "mirelo:open-chat-after-switch";
const handOver = (page) => page.evaluate((key) => sessionStorage.getItem(key), HAND_OVER_KEY);
const isSwitch = (r) => r.request().method() === "POST" && new URL(r.url()).pathname === "/ipc" && (r.request().postData() ?? "").includes('"command":"switch_active_oc"');

/**
 * Lets the test keep the host's events from the page: from `window.__eventsUnheard`
 * on, what the host announces (a switch made) never reaches the page's code. A
 * page loaded afresh hears them again.
 */
function eventsCanBeUnheard(page) {
  return page.addInitScript(() => {
    const Stream = window.EventSource;
    window.EventSource = class extends Stream {
      addEventListener(type, listener, options) {
        if (type !== "message" || typeof listener !== "function") return super.addEventListener(type, listener, options);
        return super.addEventListener(type, (m) => void (window.__eventsUnheard || listener.call(this, m)), options);
      }
    };
  });
}

describe("a reload while a switch of OC is on its way", options, () => {
  test("another OC's row clicked, her switch made but not yet announced when the window reloads: 消息 opens on its list and the hand-over is gone", async () => {
    const ocs = await env.app.ipc("list_ocs");
    const idOf = (name) => ocs.find((o) => o.display_name === name).oc_id;
    const context = await env.browser.newContext({ viewport: { width: 480, height: 800 } });
    try {
      const page = await context.newPage();
      const watch = await watchPage(page, { app: env.app });
      await eventsCanBeUnheard(page);
      await page.goto(`${env.app.host.origin}/?token=${env.app.host.tokens.main}`);
      await page.getByTestId("home-grid").waitFor();
      await openApp(page, T.list.title, "app-messages");
      const renRow = button(page, fill(T.list.open, { name: "Ren" }));
      await renRow.waitFor();
      await settlePage(page);

      // The switch to Ren is made by the host; the page is reloaded before it hears of it.
      await page.evaluate(() => (window.__eventsUnheard = true));
      const switched = page.waitForResponse(isSwitch);
      await renRow.click();
      assert.ok("ok" in (await (await switched).json()), "the host made the switch");
      assert.equal(await handOver(page), idOf("Ren"), "the row handed Ren's chat over to the app to be put up for her");
      await page.reload();
      await page.getByTestId("home-grid").waitFor();
      assert.equal((await env.app.ipc("get_oc_persona")).oc_name, "Ren");

      await openApp(page, T.list.title, "app-messages");
      await renRow.waitFor();
      await settlePage(page);
      await frames(page);
      await screenshot(page, "messages-closes-reloaded-after-switch");
      assert.deepEqual(
        { chat: await page.getByTestId("chat-column").count(), back: await page.getByRole("button", { name: T.chat.backToList, exact: true }).count(), handOver: await handOver(page) },
        { chat: 0, back: 0, handOver: null },
        "消息 opened on its list, with no chat handed over by the page before the reload",
      );
      assert.deepEqual(await watch.all(), []);
    } finally {
      await context.close();
      await env.app.ipc("switch_active_oc", { ocId: idOf("Mio") });
    }
  });
});
