// Keyboard use of the stacked screens against the real back-end, as a user who
// works from the keyboard meets them: Tab and Shift+Tab reach only controls that
// can be seen, a screen opened by Enter takes the focus and gives it back when it
// closes, Escape closes overlays and nothing else, and controls show a ring when
// focused by keyboard. One table of screens; every screen is reached from a
// freshly loaded page.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { fill, frames, hostForFile, mainPage, missing, programPath, settle, startHost, T, until, watchPage } from "./harness.mjs";
import { M } from "./mapSetup.mjs";

const R = JSON.parse(readFileSync(join(import.meta.dirname, "../../src/main/apps/relgraph/texts.gen.json"), "utf8"));
const G = T.group;
const C = T.contacts;
const sql = (db, q) => execFileSync("sqlite3", ["-cmd", ".timeout 10000", db, q]);

const GROUP = "海边小队";
const NPC = "阿杰";
const TYPED = "还没发出去的一句话";
const PRESSES = 25;

// Two OCs of one world (青岚) beside an empty one (海), a group of both, a moment,
// an NPC, a chunk of map and a history document.
const env = hostForFile({
  prepare: async ({ app }) => {
    sql(app.db, "INSERT INTO worlds (world_id, name) VALUES ('w-lan', '青岚'), ('w-hai', '海')");
    const oc = (name) => app.ipc("create_oc", { ocName: name, corePersonality: "calm", backgroundStory: "", speakingStyle: "", worldId: "w-lan" });
    const mio = await oc("Mio");
    const ren = await oc("Ren");
    await app.ipc("switch_active_oc", { ocId: mio });
    await app.ipc("create_group", { name: GROUP, ocIds: [mio, ren], canon: false });
    const { map_id: mapId } = await app.ipc("get_map_meta", { worldId: "w-lan" });
    await app.ipc("save_map_chunks", { mapId, chunks: [{ cx: 0, cy: 0, heights: new Array(1024).fill(5), overlay: new Array(1024).fill(0) }] });
    const doc = await app.ipc("create_history", { title: "Harbor" });
    await app.ipc("update_history_text", { id: doc, title: "Harbor", body: "Mio 和 Ren 在港口长大。" });
    sql(
      app.db,
      `INSERT INTO moments (user_id, author_type, author_name, text_content, posted_at) VALUES ('${mio}', 'oc', 'Mio', '今天去看海了', datetime('now', '-20 minutes'));
       INSERT INTO npc_profiles (id, user_id, npc_name, personality, role, last_seen_at) VALUES ('n-jie', '${mio}', '${NPC}', '开朗', '同桌', '2026-03-01 10:00:00');
       INSERT INTO npc_rel_state (user_id, npc_id, affinity, tension, last_event) VALUES ('${mio}', 'n-jie', 60, 10, '一起去看了海');`,
    );
  },
});
const { options } = env;

// ---- What the page shows, read in the page ----------------------------------

/**
 * Where the focus is now: "outside" the page (Tab went past its last control),
 * on "body" while the page has the focus (it was lost), on a "covered" control
 * or on a "visible" one. A control in `top`, the screen on top, is its own; one
 * elsewhere is covered when the point at its centre belongs to an element that
 * neither lies in it nor holds it, that is to another layer (also once it is
 * scrolled to the middle of its scroll box: a sticky header is not a layer).
 */
function focusNow(top) {
  const el = document.activeElement;
  if (!el || el === document.body || el === document.documentElement) return { where: document.hasFocus() ? "body" : "outside", name: "" };
  const name = (el.getAttribute("aria-label") || el.textContent || el.getAttribute("placeholder") || el.tagName.toLowerCase()).trim().replace(/\s+/g, " ").slice(0, 24);
  if (top?.contains(el)) return { where: "visible", name };
  const seen = () => {
    const r = el.getBoundingClientRect();
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return hit !== null && (el.contains(hit) || hit.contains(el));
  };
  let covered = !seen();
  if (covered) {
    el.scrollIntoView({ block: "center", inline: "nearest" });
    covered = !seen();
  }
  return { where: covered ? "covered" : "visible", name };
}

/** Where the focus is (`top`: the screen on top). */
async function focusIn(page, top = null) {
  return page.evaluate(focusNow, top && (await top.elementHandle()));
}
const says = (f) => (f.where === "visible" ? f.name : `${f.where}${f.name ? ` ${f.name}` : ""}`);

const holds = (locator) => locator.evaluate((el) => el.contains(document.activeElement));
const isFocused = (locator) => locator.evaluate((el) => el === document.activeElement);

/** `count` presses of `key`, each stop read after its press (`top`: the screen on top). */
async function walk(page, key, top, count = PRESSES) {
  const screen = await top.elementHandle();
  const stops = [];
  for (let i = 0; i < count; i++) {
    await page.keyboard.press(key);
    stops.push(await page.evaluate(focusNow, screen));
  }
  return stops;
}

/** The innermost element that holds all of `inside` (a screen without a name of its own). */
function around(page, ...inside) {
  let l = page.locator("div");
  for (const x of inside) l = l.filter({ has: x });
  return l.last();
}

// ---- The screens ---------------------------------------------------------------

const home = (page, label) => page.getByTestId("home-grid").getByRole("button", { name: new RegExp(`${label}$`) });
const button = (within, name, exact = true) => within.getByRole("button", { name, exact });

async function openApp(page, label, testId) {
  await home(page, label).click();
  await settle(page.getByTestId(testId));
}
async function openTab(page, tab) {
  await openApp(page, T.list.title, "app-messages");
  await button(page, tab).click();
}
const chatScreen = (page) => around(page, button(page, T.chat.backToList), page.getByPlaceholder(T.chat.placeholder));
// The chat's drawer is named by its title (the OC's name): found by its own row.
const chatDrawer = (page) => page.getByRole("dialog").filter({ has: button(page, T.drawer.clear) });
async function openChatDrawer(page) {
  await openApp(page, T.list.title, "app-messages");
  await page.getByRole("button", { name: fill(T.list.open, { name: "Mio" }) }).click();
  await settle(chatScreen(page));
  await page.getByPlaceholder(T.chat.placeholder).fill(TYPED);
  await button(page, T.chat.openSettings).click();
  await settle(chatDrawer(page));
}
/** Waits until each of `parts` is shown. */
async function showing(...parts) {
  for (const part of parts) await part.waitFor();
}
/** Waits until no part of `screen` is still being read (a part read takes input). */
const allRead = (screen) => until(async () => (await screen.locator("[aria-busy=true]").count()) === 0, "every part of the screen to be read");
// The bar's tools take input once the map is shown (a key on one before that does
// nothing); the drawing tools come once its chunks are in.
async function mapShown(p) {
  await until(() => button(p, M.realize).isEnabled(), "the map's tools to take input");
  await button(p, M.toolRaise).waitFor();
}
// The document, and 抽关系 once the active world is read.
async function historyShown(p) {
  await p.getByLabel(T.history.bodyPlaceholder).waitFor();
  await until(() => button(p, T.history.relations).isEnabled(), "抽关系 to take input");
}
async function openMapApp(page) {
  await openApp(page, M.title, "app-map");
  await mapShown(page);
}
// The tools come with the graph, the world select with the list of worlds.
const graphShown = (p) => showing(button(p, R.textImport), p.getByRole("combobox", { name: R.title }));
async function openGraphApp(page) {
  await openApp(page, R.title, "app-relgraph");
  await graphShown(page);
}
async function openHistoryApp(page) {
  await openApp(page, T.history.title, "app-history");
  await historyShown(page);
}

/** The one-to-one chat with the OC of that name, opened from the conversation list. */
function chatRow(name) {
  return {
    name: "one-to-one chat",
    on: "messages",
    from: (p) => openApp(p, T.list.title, "app-messages"),
    opener: (p) => p.getByRole("button", { name: fill(T.list.open, { name }) }),
    screen: chatScreen,
    closer: (p) => button(p, T.chat.backToList),
    // Her name comes with her persona.
    shown: (p) => showing(button(p, fill(T.chat.flipTo, { name }))),
    escape: "stays",
    input: (p) => p.getByPlaceholder(T.chat.placeholder),
  };
}

/**
 * The stacked screens. `from` brings up what lies under the screen (by mouse: it
 * is not what is tested). `opener` opens the screen (after `menu`, when it is a
 * menu's item), `screen` is its outermost element and `closer` its back or cancel
 * control. `shown` waits for what the screen shows once its reads are in (its
 * list, its graph, its tools): the user tabs through those, not through the
 * screen before they come. `gone`: the opener goes away with the opening (a menu
 * item, a drawer's row): closing gives the focus to `under`, the screen below.
 * `escape`: "closes" for an overlay that Escape closes (after which Escape leaves
 * `under`, or `stays`, open), "stays" for an app screen or a chat that it must
 * leave open (with the text typed into `input`, or `typedBefore` by `from`).
 * Without an opener the screen is a tab or a step that `from` shows. `on`: the
 * page the row runs on (see PAGES).
 */
const SCREENS = [
  {
    name: "messages app",
    opener: (p) => home(p, T.list.title),
    screen: (p) => p.getByTestId("app-messages"),
    closer: (p) => button(p.getByTestId("app-messages"), T.common.back),
    shown: (p) => showing(p.getByRole("button", { name: fill(T.list.open, { name: "Mio" }) }), button(p, fill(G.openGroup, { name: GROUP }))),
    escape: "stays",
  },
  {
    name: "messages app › journal tab",
    from: (p) => openTab(p, T.tabs.moments),
    screen: (p) => p.getByTestId("moments-journal"),
    closer: (p) => button(p.getByTestId("moments-journal"), T.common.back),
    shown: (p) => showing(button(p.getByTestId("moments-journal"), T.moments.like)),
  },
  {
    name: "messages app › contacts tab",
    from: (p) => openTab(p, T.tabs.contacts),
    screen: (p) => p.getByTestId("contacts-screen"),
    closer: (p) => button(p.getByTestId("contacts-screen"), T.common.back),
    shown: (p) => showing(button(p, fill(C.viewNpc, { npc_name: NPC })), button(p.getByTestId("contacts-screen"), C.manage).last()),
  },
  chatRow("Mio"),
  {
    name: "group chat",
    on: "messages",
    from: (p) => openApp(p, T.list.title, "app-messages"),
    opener: (p) => p.getByRole("button", { name: fill(G.openGroup, { name: GROUP }) }),
    screen: (p) => p.getByTestId("group-chat"),
    closer: (p) => button(p.getByTestId("group-chat"), G.chat.back),
    escape: "stays",
    input: (p) => p.getByPlaceholder(G.chat.placeholder),
  },
  {
    name: "group create flow",
    on: "messages",
    from: (p) => openApp(p, T.list.title, "app-messages"),
    opener: (p) => button(p, T.list.newGroup),
    screen: (p) => p.getByTestId("group-create"),
    closer: (p) => button(p.getByTestId("group-create"), G.create.cancel),
    escape: "closes",
    under: (p) => p.getByTestId("app-messages"),
  },
  {
    name: "group create flow › confirm step",
    on: "messages",
    from: async (p) => {
      await openApp(p, T.list.title, "app-messages");
      await button(p, T.list.newGroup).click();
      await p.getByLabel(fill(G.create.pick, { name: "Mio" })).check();
      await p.getByLabel(fill(G.create.pick, { name: "Ren" })).check();
      await button(p, G.create.next).click();
      await p.getByText(G.create.canonCard).waitFor();
    },
    screen: (p) => p.getByTestId("group-create"),
    closer: (p) => button(p.getByTestId("group-create"), G.create.back),
  },
  {
    name: "NPC detail",
    on: "messages",
    from: (p) => openTab(p, T.tabs.contacts),
    opener: (p) => button(p, fill(C.viewNpc, { npc_name: NPC })),
    screen: (p) => p.getByTestId("npc-detail"),
    closer: (p) => button(p, C.closeNpc),
    escape: "closes",
    under: (p) => p.getByTestId("app-messages"),
  },
  {
    name: "create-OC",
    on: "messages",
    from: (p) => openTab(p, T.tabs.contacts),
    opener: (p) => button(p, C.newOc),
    screen: (p) => p.getByTestId("oc-setup"),
    closer: (p) => button(p.getByTestId("oc-setup"), T.common.cancel),
    // The form takes input once the worlds are read.
    shown: (p) => until(() => button(p.getByTestId("oc-setup"), T.setup.create).isEnabled(), "the form to take input"),
    escape: "closes",
    under: (p) => p.getByTestId("app-messages"),
  },
  {
    name: "chat › editor panel (basic)",
    on: "messages",
    from: openChatDrawer,
    opener: (p) => button(chatDrawer(p), T.panels.basic),
    screen: (p) => p.getByTestId("editor-basic"),
    closer: (p) => p.getByTestId("editor-basic").getByRole("button").first(),
    gone: true,
    under: (p) => chatDrawer(p),
    escape: "closes",
    // The drawer comes back over the chat: Escape closes it, and the chat under it
    // keeps the text typed before the drawer opened.
    afterEscape: async (p) => {
      await settle(chatDrawer(p));
      await p.keyboard.press("Escape");
      await chatDrawer(p).waitFor({ state: "detached" });
    },
    stays: chatScreen,
    input: (p) => p.getByPlaceholder(T.chat.placeholder),
    typedBefore: true,
  },
  {
    name: "chat › editor panel (NPC)",
    on: "messages",
    from: openChatDrawer,
    opener: (p) => button(chatDrawer(p), T.panels.npc),
    screen: (p) => p.getByTestId("editor-npc"),
    closer: (p) => p.getByTestId("editor-npc").getByRole("button").first(),
    // The graph is drawn once its reads are in, and fitted to its box.
    shown: (p) => settle(p.getByTestId("editor-npc").getByTestId("npc-graph-node").filter({ hasText: NPC })),
    gone: true,
    under: (p) => chatDrawer(p),
  },
  {
    name: "settings app",
    opener: (p) => home(p, T.settings.title),
    screen: (p) => p.getByTestId("app-settings"),
    closer: (p) => button(p.getByTestId("app-settings"), T.common.back),
    shown: (p) => allRead(p.getByTestId("app-settings")),
    escape: "stays",
  },
  ...[
    ["import backup", new RegExp(`^${T.settings.import}`), "import-backup"],
    ["help and feedback", new RegExp(`^${T.settings.feedback}`), "feedback-form"],
    [T.settings.terms, T.settings.terms, "legal-viewer"],
    [T.settings.privacyPolicy, T.settings.privacyPolicy, "legal-viewer"],
  ].map(([name, row, testId]) => ({
    name: `settings › ${name}`,
    from: (p) => openApp(p, T.settings.title, "app-settings"),
    opener: (p) => button(p.getByTestId("app-settings"), row),
    screen: (p) => p.getByTestId(testId),
    closer: (p) => button(p.getByTestId(testId), T.common.back),
  })),
  {
    name: "calendar app",
    opener: (p) => home(p, T.calendar.title),
    screen: (p) => p.getByTestId("app-calendar"),
    closer: (p) => button(p.getByTestId("app-calendar"), T.common.back),
    escape: "stays",
  },
  {
    name: "map app",
    on: "desktop",
    opener: (p) => home(p, M.title),
    screen: (p) => p.getByTestId("app-map"),
    closer: (p) => button(p.getByTestId("app-map"), M.back),
    shown: mapShown,
    escape: "stays",
  },
  {
    name: "map › import dialog",
    on: "desktop",
    from: openMapApp,
    menu: (p) => button(p, M.exportMenu),
    opener: (p) => button(p, M.importPackage),
    screen: (p) => p.getByRole("dialog", { name: M.importTitle }),
    closer: (p) => button(p.getByRole("dialog", { name: M.importTitle }), M.importCancel),
    gone: true,
    under: (p) => p.getByTestId("app-map"),
    escape: "closes",
  },
  {
    name: "map › 真实化 dialog",
    on: "desktop",
    from: openMapApp,
    opener: (p) => button(p, M.realize),
    screen: (p) => p.getByRole("dialog", { name: M.rTitle }),
    closer: (p) => button(p.getByRole("dialog", { name: M.rTitle }), M.rClose),
    escape: "closes",
    under: (p) => p.getByTestId("app-map"),
  },
  {
    name: "relationship graph app",
    on: "desktop",
    opener: (p) => home(p, R.title),
    screen: (p) => p.getByTestId("app-relgraph"),
    closer: (p) => button(p.getByTestId("app-relgraph"), R.back),
    shown: graphShown,
    escape: "stays",
  },
  {
    name: "relationship graph › import dialog",
    on: "desktop",
    from: openGraphApp,
    menu: (p) => button(p, R.export),
    opener: (p) => p.getByRole("menuitem", { name: R.importJson }),
    screen: (p) => p.getByRole("dialog", { name: R.importTitle }),
    closer: (p) => button(p.getByRole("dialog", { name: R.importTitle }), R.cancel),
    gone: true,
    under: (p) => p.getByTestId("app-relgraph"),
    escape: "closes",
  },
  {
    name: "relationship graph › 前文导入 panel",
    on: "desktop",
    from: openGraphApp,
    opener: (p) => button(p, R.textImport),
    screen: (p) => p.getByTestId("relgraph-import-panel"),
    closer: (p) => button(p, R.closePanel),
    escape: "closes",
    under: (p) => p.getByTestId("app-relgraph"),
  },
  {
    name: "history app",
    on: "desktop",
    opener: (p) => home(p, T.history.title),
    screen: (p) => p.getByTestId("app-history"),
    closer: (p) => button(p, T.history.home),
    shown: historyShown,
    escape: "stays",
  },
  {
    name: "history › 前文导入 panel",
    on: "desktop",
    from: openHistoryApp,
    opener: (p) => button(p, T.history.relations),
    screen: (p) => p.getByTestId("relgraph-import-panel"),
    closer: (p) => button(p, R.closePanel),
    escape: "closes",
    under: (p) => p.getByTestId("app-history"),
  },
];

// ---- The checks ---------------------------------------------------------------

/** Opens the row's screen by keyboard: focus on the opener (after its menu), then Enter. */
async function openByKeyboard(page, row) {
  if (row.menu) {
    await row.menu(page).focus();
    await page.keyboard.press("Enter");
  }
  await row.opener(page).focus();
  await page.keyboard.press("Enter");
  await settle(row.screen(page));
  await row.shown?.(page);
}

async function checkOpened(page, row) {
  const f = await focusIn(page, row.screen(page));
  assert.ok(await holds(row.screen(page)), `after Enter on the opener the focus is on ${says(f)}, not inside the screen`);
}

async function checkTabs(t, page, row) {
  const closer = row.closer(page);
  const report = [];
  for (const key of ["Tab", "Shift+Tab"]) {
    await closer.focus();
    const stops = await walk(page, key, row.screen(page));
    const bad = stops.filter((s) => s.where === "covered" || s.where === "body");
    t.diagnostic(`${key}: ${bad.length} of ${PRESSES} stops covered or on body`);
    if (bad.length) report.push(`${key}: ${bad.length} of ${PRESSES} stops on covered controls or body: ${bad.map(says).join(", ")}`);
  }
  assert.deepEqual(report, []);
}

async function checkClosed(page, row) {
  await row.closer(page).focus();
  await page.keyboard.press("Enter");
  await row.screen(page).waitFor({ state: "detached" });
  if (row.gone) {
    await settle(row.under(page));
    const f = await focusIn(page, row.under(page));
    assert.ok(await holds(row.under(page)), `after closing, the focus is on ${says(f)}, not in the screen below`);
  } else {
    const f = await focusIn(page);
    assert.ok(await isFocused(row.opener(page)), `after closing, the focus is on ${says(f)}, not back on the opener`);
  }
}

/**
 * Escape leaves `screen` as it was: pressed in its `input` (after typing there,
 * unless the text was `typedBefore`), or on `control` when given, else where the
 * focus is.
 */
async function checkStays(page, screen, { input = null, typedBefore = false, control = null } = {}) {
  if (input) {
    await input.focus();
    if (!typedBefore) await input.fill(TYPED);
  } else if (control) {
    await control.focus();
  }
  const box = await screen.boundingBox();
  await page.keyboard.press("Escape");
  await frames(page);
  assert.equal(await screen.count(), 1, "Escape closed the screen");
  assert.deepEqual(await screen.boundingBox(), box, "Escape moved the screen away");
  if (input) assert.equal(await input.inputValue(), TYPED, "Escape lost the typed text");
}

async function checkEscapeCloses(page, row) {
  await openByKeyboard(page, row);
  await row.closer(page).focus();
  await page.keyboard.press("Escape");
  await row.screen(page)
    .waitFor({ state: "detached", timeout: 15_000 })
    .catch(() => assert.fail("the overlay is still open 15 s after Escape"));
  assert.equal(await page.getByRole("alertdialog").count(), 0, "no confirmation is asked");
  if (row.afterEscape) await row.afterEscape(page);
  await checkStays(page, (row.stays ?? row.under)(page), { input: row.input?.(page), typedBefore: row.typedBefore });
}

// ---- Focus rings ------------------------------------------------------------------

/** The outline (when it can be seen) and the shadow the control shows. */
function lookOf(el) {
  const s = getComputedStyle(el);
  const transparent = /rgba\(.*,\s*0\)$|transparent/.test(s.outlineColor);
  return { outline: s.outlineStyle !== "none" && parseFloat(s.outlineWidth) > 0 && !transparent ? `${s.outlineStyle} ${s.outlineWidth} ${s.outlineColor}` : "none", shadow: s.boxShadow };
}
/** A ring: an outline to see, or a shadow the control does not show unfocused (`plain`). */
const ringBeyond = (look, plain) => look.outline !== "none" || look.shadow !== plain.shadow;

async function checkRing(page, name, control) {
  await page.evaluate(() => document.activeElement?.blur());
  await page.mouse.move(0, 0);
  const plain = await control.evaluate(lookOf);
  // Reached by keyboard: from the control before it.
  await control.focus();
  await page.keyboard.press("Shift+Tab");
  await page.keyboard.press("Tab");
  assert.ok(await isFocused(control), `${name}: Tab does not come back to it`);
  const keyed = await control.evaluate(lookOf);
  await page.evaluate(() => document.activeElement?.blur());
  await control.click();
  const clicked = await control.evaluate(lookOf);
  const faults = [];
  if (!ringBeyond(keyed, plain)) faults.push(`${name}: no ring when focused by keyboard (${JSON.stringify(keyed)})`);
  if (ringBeyond(clicked, plain)) faults.push(`${name}: a ring after a mouse click (${JSON.stringify(clicked)})`);
  return faults;
}

const RINGS = [
  {
    name: "settings: the slider's handle, a switch and a choice",
    from: (p) => openApp(p, T.settings.title, "app-settings"),
    controls: (p) => [
      ["slider handle", p.getByRole("slider")],
      ["switch", p.getByRole("switch", { name: T.settings.crash })],
      ["choice", p.getByRole("radiogroup", { name: T.settings.replyDelay }).getByRole("radio", { checked: true })],
    ],
  },
  {
    name: "relationship graph: the world select and a tool button",
    on: "desktop",
    from: openGraphApp,
    controls: (p) => [
      ["world select", p.getByRole("combobox", { name: R.title })],
      ["tool button", button(p, R.export)],
    ],
  },
  {
    name: "create-OC: a tab and the world select",
    from: async (p) => {
      await openTab(p, T.tabs.contacts);
      await button(p, C.newOc).click();
      await p.getByRole("tab", { name: T.setup.tabs.world }).click();
    },
    controls: (p) => [
      ["tab", p.getByRole("tab", { name: T.setup.tabs.world })],
      ["world select", p.getByRole("combobox", { name: T.setup.worldSelect })],
    ],
  },
];

// ---- The tests ---------------------------------------------------------------

const PHONE = { width: 480, height: 800 };
// The pages that run side by side, each with its share of the tests (a row's `on`).
const PAGES = {
  phone: ["phone form", PHONE],
  messages: ["phone form, messages app", PHONE],
  desktop: ["desktop form", { width: 1100, height: 760 }],
};
const onPage = (row) => row.on ?? "phone";

async function screenTest(t, page, row) {
  if (row.from) await row.from(page);
  if (row.opener) {
    await t.test("Enter on its opener puts the focus inside it", () => openByKeyboard(page, row).then(() => checkOpened(page, row)));
  } else {
    await settle(row.screen(page));
    await row.shown?.(page);
  }
  await t.test(`Tab and Shift+Tab, ${PRESSES} times each, land on no covered control`, (s) => checkTabs(s, page, row));
  if (row.escape === "stays") {
    await t.test("Escape leaves it open", () => checkStays(page, row.screen(page), { input: row.input?.(page), control: row.closer(page) }));
  }
  if (row.opener) {
    await t.test("Enter on its back or cancel control gives the focus back", () => checkClosed(page, row));
  }
  if (row.escape === "closes") {
    await t.test("Escape closes it as its cancel control does, and leaves the screen below open", () => checkEscapeCloses(page, row));
  }
}

/** From the chat's first control, Tab never reaches 打开设置 under it; where it does, Enter there shows what it acts on. */
async function coveredSettingsTest(page) {
  const chat = chatRow("Mio");
  await chat.from(page);
  await chat.opener(page).click();
  await settle(chat.screen(page));
  await chat.shown(page);
  const settings = home(page, T.settings.title);
  await chat.closer(page).focus();
  let presses = 0;
  while (presses < PRESSES && !(await isFocused(settings))) {
    await page.keyboard.press("Tab");
    presses++;
  }
  if (await isFocused(settings)) {
    await page.keyboard.press("Enter");
    await frames(page);
    const opened = (await page.getByTestId("app-settings").count()) === 1;
    assert.fail(`Tab reached the covered 打开设置 after ${presses} presses; Enter there ${opened ? "opened the settings app in place of the chat" : "did nothing"}`);
  }
}

async function ringTest(page, row) {
  await row.from(page);
  const faults = [];
  for (const [name, control] of row.controls(page)) {
    await control.waitFor();
    // A control that shows stored text takes the focus once that is read.
    await until(() => control.isEnabled(), `${name} enabled`);
    faults.push(...(await checkRing(page, name, control)));
    // A click on a select opens its list: closed again before the next control.
    if ((await control.evaluate((el) => el.tagName)) === "SELECT") await page.keyboard.press("Escape");
  }
  assert.deepEqual(faults, []);
}

describe("keyboard", { ...options, concurrency: true }, () => {
  for (const [on, [name, viewport]] of Object.entries(PAGES)) {
    describe(name, { concurrency: 1 }, () => {
      const main = mainPage(env, viewport);
      for (const row of SCREENS.filter((r) => onPage(r) === on)) {
        test(row.name, async (t) => screenTest(t, await main.fresh(), row));
      }
      for (const row of RINGS.filter((r) => onPage(r) === on)) {
        test(`${row.name} show a ring when focused by keyboard, none after a click`, async () => ringTest(await main.fresh(), row));
      }
      if (on === "phone") {
        test("with the chat open, Tab does not reach the covered 打开设置, so Enter cannot open settings", async () => coveredSettingsTest(await main.fresh()));
      }
    });
  }
});

// ---- The login gate and the demo ---------------------------------------------------

// Last of the program's tests: it logs the program out.
describe("keyboard: the login gate", options, () => {
  // Its page starts blank: the row's `from` loads it once the program is logged out.
  const main = mainPage(env, PHONE);
  const row = {
    name: "login gate › terms",
    from: async (p) => {
      await env.app.ipc("cloud_logout");
      await p.goto(`${env.app.host.origin}/?token=${env.app.host.tokens.main}`);
      await p.getByTestId("login-gate").waitFor();
    },
    opener: (p) => button(p, `《${T.legal.termsTitle}》`),
    screen: (p) => p.getByTestId("legal-viewer"),
    closer: (p) => button(p.getByTestId("legal-viewer"), T.common.back),
  };
  test(row.name, (t) => screenTest(t, main.page, row));
});

// The demo runs the same pages on made-up data, served without the program.
const server = programPath("mirelo-bundle-server", "MIRELO_BUNDLE_SERVER");
const demoOc = JSON.parse(readFileSync(join(import.meta.dirname, "../../src/demo/texts.gen.json"), "utf8")).data.firstOc;

describe("keyboard: the demo", { skip: options.skip || (missing(server) ?? false) }, () => {
  let demo;
  before(async () => {
    demo = await startHost(server);
  });
  after(() => demo?.stop());

  test("Tab and Shift+Tab from the demo's chat land on no covered control", async (t) => {
    const context = await env.browser.newContext({ viewport: PHONE });
    const page = await context.newPage();
    // Watched as every page (a failure shows it); the demo has no host to wait for.
    await watchPage(page);
    await page.goto(`${demo.origin}/`);
    const row = chatRow(demoOc);
    await row.from(page);
    await row.opener(page).click();
    await settle(row.screen(page));
    // Her chat comes with its history.
    await row.shown(page);
    await page.getByTestId("bubble-assistant").first().waitFor();
    await checkTabs(t, page, row);
    await context.close();
  });
});
