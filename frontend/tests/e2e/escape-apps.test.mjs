// Escape and the focus in the relationship graph, the map, the history documents
// and the calendar, used with the mouse and the keyboard together: one Escape
// closes only the thing opened last and never what holds typed text, menus and
// inline forms close on Escape (menus also on a click outside them) and give the
// focus back, and the focus never falls to <body> when something opens, closes
// or replaces itself. Every case starts from a freshly loaded page.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { describe, test } from "node:test";
import { fill, focusSeen, focusText, frames, hostForFile, mainPage, screenshot, settle, T } from "./harness.mjs";
import { LAND, M, openSteadyMap, until } from "./mapSetup.mjs";
import { backgroundPopover, canvas, clickSeen, connect, drawnOver, edgeDialog, emptyCanvasPoint, graphApp, importPanel, nodeMenu, openNodeMenu, R, restingNodes } from "./relgraphSetup.mjs";

const C = T.calendar;
const sql = (db, q) => execFileSync("sqlite3", ["-cmd", ".timeout 10000", db, q]);

/** The two OCs of the world 青岚, the active OC's, drawn on the graph. */
const NODES = ["阿岚", "白"];
const PASTED = "阿岚和白自小同门，白一直把阿岚当作妹妹照顾。";
const TYPED_KEYS = "shixiong";
const TYPED_PATH = "/home/me/备份/青岚.mirelorel.json";
const HISTORY_BODY = "阿岚和白在港口长大，后来一同拜入师门。";
/** The stored pin of the map, by cell. */
const PIN = [8, 8];
/**
 * Where a click on the map lands with the default tool (raise): its brush stays
 * inside the one chunk, which a new chunk would move when the map is fitted again.
 */
const RAISED = [12, 24];

// Two worlds: 青岚 with the OCs 阿岚 (active) and 白, a map of one chunk of land
// with a pin, and a history document; 海 with the OC 澄, whose graph takes the
// light nodes made here (the graph of 青岚 stays as the other cases find it).
const env = hostForFile({
  prepare: async ({ app }) => {
    sql(app.db, "INSERT INTO worlds (world_id, name) VALUES ('w-lan', '青岚'), ('w-hai', '海')");
    const oc = (name, worldId) => app.ipc("create_oc", { ocName: name, corePersonality: "calm", backgroundStory: "", speakingStyle: "", worldId });
    const lan = await oc("阿岚", "w-lan");
    await oc("白", "w-lan");
    await oc("澄", "w-hai");
    await app.ipc("switch_active_oc", { ocId: lan });
    const { map_id: mapId } = await app.ipc("get_map_meta", { worldId: "w-lan" });
    await app.ipc("save_map_chunks", { mapId, chunks: [{ cx: 0, cy: 0, heights: new Array(1024).fill(LAND), overlay: new Array(1024).fill(0) }] });
    await app.ipc("add_map_pin", { mapId, cellX: PIN[0], cellY: PIN[1], name: "望海塔", note: "", ocId: null });
    const doc = await app.ipc("create_history", { title: "港口" });
    await app.ipc("update_history_text", { id: doc, title: "港口", body: HISTORY_BODY });
  },
});
const { options } = env;

// ---- Reaching the apps --------------------------------------------------------

const home = (page, label) => page.getByTestId("home-grid").getByRole("button", { name: new RegExp(`${label}$`) });
const button = (within, name) => within.getByRole("button", { name, exact: true });
const isFocused = (locator) => locator.evaluate((el) => el === document.activeElement).catch(() => false);

async function openApp(page, label, testId) {
  await home(page, label).click();
  await settle(page.getByTestId(testId));
}

/** The focus is on a control in view inside `scope`; a fault in words otherwise. */
async function focusFault(page, scope, when, what) {
  const f = await focusSeen(page, scope);
  return f.inside && f.where === "shown" ? null : `${when} the focus is ${focusText(f)}, not on a control of ${what} in view`;
}

// The relationship graph.
const pasteBox = (p) => importPanel(p).getByPlaceholder(R.pastePlaceholder);
const exportMenu = (p) => p.getByRole("menu").filter({ has: p.getByRole("menuitem", { name: R.exportJson }) });

async function openGraph(page) {
  await openApp(page, R.title, "app-relgraph");
  await button(page, R.textImport).waitFor();
}

/** The graph of the world 海, where light nodes are made, once its node is drawn. */
async function openSeaGraph(page) {
  await openApp(page, R.title, "app-relgraph");
  await page.getByRole("combobox", { name: R.title }).selectOption("w-hai");
  await page.waitForFunction((c) => JSON.parse(c.dataset.nodes ?? "[]").some(([n]) => n === "澄"), await canvas(page).elementHandle());
}

/**
 * Zooms out with the wheel about `anchor` (a page point on the canvas), as a user
 * makes room on the graph, until the resting nodes need no more: `factor(at)` is
 * how many times smaller the view must become.
 */
async function zoomOut(page, anchor, factor) {
  for (let round = 0; round < 4; round++) {
    const at = await restingNodes(page, NODES);
    const f = factor(at);
    if (f <= 1) return at;
    await page.mouse.move(anchor.x, anchor.y);
    for (let i = Math.ceil(Math.log(f) / Math.log(1.12)); i > 0; i--) await page.mouse.wheel(0, 100);
  }
  throw new Error(`the nodes ${NODES.join(", ")} do not fit where they are wanted`);
}

// Room right of a node for its menu (about 100 px wide, opened at the node).
const MENU_ROOM = 110;

/**
 * The two graph nodes, left one first, once both lie left of `edge` (a page x,
 * where a side panel starts) with room for the node menu: zoomed out about the
 * canvas's left edge, as a user brings them out from under the panel.
 */
async function nodesLeftOf(page, edge) {
  const box = await canvas(page).boundingBox();
  const anchor = { x: box.x + 6, y: box.y + box.height / 2 };
  const order = (at) => NODES.toSorted((a, b) => at[a].x - at[b].x);
  const at = await zoomOut(page, anchor, (at) => {
    const [src, dst] = order(at);
    return Math.max((at[src].x - anchor.x) / (edge - MENU_ROOM - anchor.x), (at[dst].x - anchor.x) / (edge - 30 - anchor.x));
  });
  const [src, dst] = order(at);
  return { src, dst, at };
}

/** A model answer of one relation for 抽取关系, held for the text that holds `prose`. */
function relationReply(prose) {
  const relations = [{ src: "白", dst: "阿岚", label: "师兄", summary: "同门学艺", reverse_label: "", reverse_summary: "", bidirectional: false }];
  env.cloud.lifeReplies.push({ match: prose, content: JSON.stringify({ roles: ["白", "阿岚"], relations }) });
}

// The map: `at(x, y)` is a world cell's centre on the page (mapSetup).
const mapApp = (p) => p.getByTestId("app-map");
const pinPrompt = (p) => p.getByTestId("map-pin-prompt");
const mapItem = (p, name) => p.getByRole("button", { name, exact: true }).or(p.getByRole("menuitem", { name, exact: true }));
const mapExportMenu = (p) => p.locator("div").filter({ has: mapItem(p, M.exportPng) }).filter({ has: mapItem(p, M.importPackage) }).last();

async function openMapWithPinTool(page) {
  const at = await openSteadyMap(page);
  await button(page, M.toolPin).click();
  return at;
}

// The calendar: the user's card of today.
const userCard = (p) => p.getByTestId("calendar-card-user");
const rangeToggle = (p) => userCard(p).getByRole("button", { name: C.rangeLabel, exact: true }).first();
const pad = (n) => String(n).padStart(2, "0");
const today = () => {
  const d = new Date();
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
};

// ---- A: two things open, one Escape --------------------------------------------

/**
 * Opened over the 前文导入 panel that holds pasted text, from a node's menu
 * (`src`'s menu is open): the thing opened last, which one Escape closes alone.
 */
const OVER_PANEL = [
  {
    what: "edge dialog of 起线",
    shot: "edge",
    open: (p, src, dst) => connect(p, src, dst),
    box: (p, src, dst) => edgeDialog(p, src, dst),
  },
  {
    what: "设置形象 popover",
    shot: "look",
    open: (p) => clickSeen(p.getByRole("menuitem", { name: R.setLook }), "the node menu's 设置形象"),
    box: (p, src) => p.getByRole("dialog", { name: src + R.lookTail }),
  },
];

async function overPanelTest(page, row) {
  await openGraph(page);
  await button(page, R.textImport).click();
  await pasteBox(page).fill(PASTED);
  const { src, dst, at } = await nodesLeftOf(page, (await importPanel(page).boundingBox()).x);
  await openNodeMenu(page, src, at);
  await row.open(page, src, dst);
  const box = row.box(page, src, dst);
  await box.waitFor();
  await frames(page);
  await screenshot(page, `escape-over-panel-${row.shot}-${page.viewportSize().width}`);
  const faults = [];
  if (await drawnOver(box, true)) faults.push(`the ${row.what}, opened last, is drawn partly under the 前文导入 panel`);
  await page.keyboard.press("Escape");
  await frames(page);
  if ((await box.count()) > 0) faults.push(`Escape left the ${row.what}, opened last, open`);
  if ((await importPanel(page).count()) === 0) faults.push("Escape closed the 前文导入 panel, which held the pasted text");
  else if ((await pasteBox(page).inputValue()) !== PASTED) faults.push("the 前文导入 panel lost the pasted text");
  else if ((await box.count()) === 0) {
    // Opened on the graph (the press on its node gave the graph the focus), it gives the focus back to the graph.
    const onGraph = await page.evaluate(() => document.activeElement instanceof HTMLElement && document.activeElement.dataset.testid === "relgraph-canvas" && !document.activeElement.closest("[inert]"));
    if (!onGraph) faults.push(`after Escape closed the ${row.what}, the focus is ${focusText(await focusSeen(page))}, not on the graph it was opened on`);
  }
  assert.deepEqual(faults, []);
}

/** 导出 → 导入 JSON with a typed path, then a click at 背景 beside it and Escape. */
async function importOverBackgroundTest(page) {
  await openGraph(page);
  await button(page, R.export).click();
  await page.getByRole("menuitem", { name: R.importJson }).click();
  const dialog = page.getByRole("dialog", { name: R.importTitle });
  const path = dialog.getByPlaceholder(R.pathPlaceholder);
  await path.fill(TYPED_PATH);
  // Where the user sees 背景, whether or not the dialog covers it.
  const bg = await button(page, R.bg).boundingBox();
  await page.mouse.click(bg.x + bg.width / 2, bg.y + bg.height / 2);
  await frames(page);
  const faults = [];
  if ((await backgroundPopover(page).count()) > 0) faults.push("a click at 背景 in the tool bar, beside the import dialog's backdrop, opened the 画布背景 popover");
  if ((await dialog.count()) === 0) faults.push("the click at 背景 closed the import dialog");
  await page.keyboard.press("Escape");
  await frames(page);
  if ((await dialog.count()) === 0) faults.push("Escape closed the 导入关系链 dialog and threw away the typed path");
  else if ((await path.inputValue()) !== TYPED_PATH) faults.push(`Escape changed the typed path to "${await path.inputValue()}"`);
  assert.deepEqual(faults, []);
}

/** 背景 open, then a node's menu, then Escape. */
async function menuOverBackgroundTest(page) {
  await openGraph(page);
  await button(page, R.bg).click();
  await backgroundPopover(page).waitFor();
  await openNodeMenu(page, NODES[0], null, NODES);
  await page.keyboard.press("Escape");
  await frames(page);
  const faults = [];
  if ((await nodeMenu(page).count()) > 0) faults.push("Escape left the node menu, opened last, open");
  if ((await backgroundPopover(page).count()) === 0) faults.push("Escape closed the 画布背景 popover together with the node menu opened after it");
  assert.deepEqual(faults, []);
}

// ---- C: menus and inline forms ----------------------------------------------------

/**
 * Menus and inline forms opened by the mouse. `box` is the menu or form; a `menu`
 * takes the focus on its `first` item when it opens and closes on a click at
 * `outside`. `inside` puts the focus in the form (`insideName`) before Escape.
 * After Escape the focus is back on `opener`, or (opened from a canvas) on a
 * control of `screen` in view.
 */
const POPUPS = [
  {
    app: "地图",
    what: "the 导出 menu",
    on: "map",
    from: openSteadyMap,
    open: (p) => button(p, M.exportMenu).click(),
    box: mapExportMenu,
    menu: true,
    first: (p) => mapItem(p, M.exportPng),
    outside: async (p, at) => at(...RAISED),
    opener: (p) => button(p, M.exportMenu),
    screen: mapApp,
  },
  {
    app: "地图",
    what: "a pin's menu",
    on: "map",
    from: openSteadyMap,
    open: (p, at) => {
      const pin = at(...PIN);
      return p.mouse.click(pin.x, pin.y, { button: "right" });
    },
    box: (p) => p.getByTestId("map-pin-menu"),
    menu: true,
    first: (p) => mapItem(p, M.pinRename),
    outside: async (p, at) => at(...RAISED),
    screen: mapApp,
  },
  {
    app: "地图",
    what: "the pin prompt",
    on: "map",
    from: openMapWithPinTool,
    open: (p, at) => {
      const cell = at(20, 20);
      return p.mouse.click(cell.x, cell.y);
    },
    box: pinPrompt,
    inside: (p) => pinPrompt(p).getByRole("button", { name: M.ownerPublic, exact: true }),
    insideName: `its ${M.ownerPublic} choice, outside its two text fields`,
    screen: mapApp,
  },
  {
    app: "关系链",
    what: "the 导出 menu",
    on: "tools",
    from: openGraph,
    open: (p) => button(p, R.export).click(),
    box: exportMenu,
    menu: true,
    first: (p) => p.getByRole("menuitem", { name: R.exportJson }),
    outside: emptyCanvasPoint,
    opener: (p) => button(p, R.export),
    screen: graphApp,
  },
  {
    app: "关系链",
    what: "a node's menu",
    on: "graph",
    from: openGraph,
    open: (p) => openNodeMenu(p, NODES[0], null, NODES),
    box: nodeMenu,
    menu: true,
    first: (p) => p.getByRole("menuitem", { name: R.connect }),
    outside: emptyCanvasPoint,
    screen: graphApp,
  },
  {
    app: "日历",
    what: "the 批量 form",
    on: "phone",
    from: (p) => openApp(p, C.title, "app-calendar"),
    open: (p) => rangeToggle(p).click(),
    box: (p) => p.getByTestId("calendar-range-user"),
    inside: (p) => p.getByTestId("calendar-range-user").getByPlaceholder(C.rangePlaceholder),
    insideName: "its empty text field",
    opener: rangeToggle,
    screen: (p) => p.getByTestId("app-calendar"),
  },
];

async function popupTest(page, row) {
  const ctx = await row.from(page);
  const { what } = row;
  const box = row.box(page);
  const faults = [];
  await row.open(page, ctx);
  await box.waitFor();
  await frames(page);
  if (row.menu && !(await isFocused(row.first(page)))) {
    faults.push(`${what} opened with the focus ${focusText(await focusSeen(page))}, not on its first item`);
  }
  if (row.inside) await row.inside(page).click();
  await page.keyboard.press("Escape");
  await frames(page);
  if ((await box.count()) > 0) {
    faults.push(`Escape${row.inside ? ` with the focus on ${row.insideName}` : ""} left ${what} open`);
  } else if ((await row.screen(page).count()) === 0) {
    faults.push(`Escape closed the ${row.app} screen along with ${what}`);
  } else if (row.opener) {
    const f = await focusSeen(page);
    if (!(await isFocused(row.opener(page)))) faults.push(`after Escape closed ${what} the focus is ${focusText(f)}, not back on the control that opened it`);
  } else {
    const fault = await focusFault(page, row.screen(page), `after Escape closed ${what}`, `the ${row.app} screen`);
    if (fault) faults.push(fault);
  }
  if (row.outside) {
    if ((await box.count()) === 0) {
      await row.open(page, ctx);
      await box.waitFor();
    }
    const at = await row.outside(page, ctx);
    await page.mouse.click(at.x, at.y);
    await frames(page);
    if ((await box.count()) > 0) faults.push(`a click on the ${row.app} canvas outside ${what} left it open`);
  }
  assert.deepEqual(faults, []);
}

// ---- D: where the focus goes ---------------------------------------------------------

/** 起线 on one node and a click on another: what the user types next goes into the edge dialog. */
async function edgeDialogTypingTest(page) {
  await openGraph(page);
  const [src, dst] = NODES;
  await openNodeMenu(page, src, null, NODES);
  await connect(page, src, dst);
  const dialog = edgeDialog(page, src, dst);
  await frames(page);
  const f = await focusSeen(page, dialog);
  // Key by key, as through an input method (text inserted at once would find the field the focus left).
  await page.keyboard.type(TYPED_KEYS);
  const label = await dialog.getByPlaceholder(R.labelPlaceholder).inputValue();
  assert.equal(label, TYPED_KEYS, `the keys typed right after the edge dialog opened went nowhere (its 标签 field holds "${label}"): the focus was ${focusText(f)}`);
}

/**
 * Prompts and inline forms, each closed in the `ways` a user closes it: by
 * Escape with its field empty, by Enter after typing a name, or by a click on
 * its 取消. After the close the focus is back on `back`, the control that opened
 * it (shown again), or (opened from a canvas) on a control of `screen` in view.
 */
const FORMS = [
  {
    app: "关系链",
    what: "轻节点's name field",
    on: "tools",
    from: openSeaGraph,
    open: (p) => button(p, R.lightNode).click(),
    field: (p) => p.getByLabel(R.lightNodeName, { exact: true }),
    ways: [["Escape"], ["Enter", "路人甲"]],
    back: (p) => button(p, R.lightNode),
    backName: R.lightNode,
  },
  {
    app: "关系链",
    what: "the name prompt of a double click on the canvas",
    on: "tools",
    from: openSeaGraph,
    open: async (p) => {
      const at = await emptyCanvasPoint(p);
      await p.mouse.dblclick(at.x, at.y);
    },
    field: (p) => p.getByLabel(R.newNodeName, { exact: true }),
    ways: [["Escape"], ["Enter", "路人乙"]],
    screen: graphApp,
  },
  {
    app: "地图",
    what: "the pin prompt",
    on: "map",
    from: openMapWithPinTool,
    // Each way at a cell of its own: Enter places a pin there.
    open: (p, at, way) => {
      const c = way === "Enter" ? at(24, 12) : at(20, 20);
      return p.mouse.click(c.x, c.y);
    },
    field: (p) => pinPrompt(p).getByLabel(M.pinName, { exact: true }),
    ways: [["Escape"], ["Enter", "灯塔"]],
    screen: mapApp,
  },
  {
    app: "地图",
    what: "the palette's 自定义 form",
    on: "map",
    from: openSteadyMap,
    open: (p) => button(p, M.customOpen).click(),
    field: (p) => p.getByLabel(M.brushName, { exact: true }),
    ways: [["Escape"], [M.cancel, null, (p) => button(p, M.cancel).click()], ["Enter", "沙地"]],
    back: (p) => button(p, M.customOpen),
    backName: M.customOpen,
  },
];

async function formCloseTest(page, row, [way, typed, click]) {
  const ctx = await row.from(page);
  await row.open(page, ctx, way);
  const field = row.field(page);
  await field.waitFor();
  await field.click();
  if (typed) await field.fill(typed);
  if (click) await click(page);
  else await page.keyboard.press(way);
  const closed = `${way} closed ${row.what}`;
  await field.waitFor({ state: "detached", timeout: 15_000 }).catch(() => assert.fail(`${way} left ${row.what} open`));
  await frames(page);
  if (row.back) {
    const f = await focusSeen(page);
    assert.ok(await isFocused(row.back(page)), `after ${closed}, the focus is ${focusText(f)}, not back on ${row.backName}, which opened it`);
  } else {
    const fault = await focusFault(page, row.screen(page), `after ${closed},`, `the ${row.app} screen`);
    assert.equal(fault, null, fault ?? "");
  }
}

/** 抽取关系 replaces itself with the result, 返回粘贴文本 the result with the text: the focus stays in the panel. */
const EXTRACTS = [
  {
    name: "关系链 › 前文导入",
    on: "tools",
    from: openGraph,
    open: async (p) => {
      await button(p, R.textImport).click();
      await pasteBox(p).fill(PASTED);
    },
    prose: PASTED,
  },
  {
    name: "历史 › 抽关系",
    on: "tools",
    from: async (p) => {
      await openApp(p, T.history.title, "app-history");
      await p.getByLabel(T.history.bodyPlaceholder).waitFor();
    },
    // The panel opens on the document's text.
    open: (p) => button(p, T.history.relations).click(),
    prose: HISTORY_BODY,
  },
];

async function extractTest(page, row) {
  await row.from(page);
  await row.open(page);
  const panel = importPanel(page);
  await settle(panel);
  relationReply(row.prose);
  const faults = [];
  await panel.getByRole("button", { name: R.extract }).click();
  await panel.getByText(fill(R.found, { n: 1 })).waitFor();
  await frames(page);
  faults.push(await focusFault(page, panel, "after 抽取关系 showed its result,", "the 前文导入 panel"));
  await panel.getByRole("button", { name: R.backToText }).click();
  await pasteBox(page).waitFor();
  await frames(page);
  faults.push(await focusFault(page, panel, "after 返回粘贴文本,", "the 前文导入 panel"));
  assert.deepEqual(faults.filter(Boolean), []);
}

/** A plan deleted from today's card: the focus stays on a control of the calendar. */
async function calendarDeleteTest(page) {
  for (const text of ["早起跑步", "晚上读书"]) await env.app.ipc("add_user_event", { date: today(), time: null, text });
  await openApp(page, C.title, "app-calendar");
  const items = userCard(page).getByTestId("calendar-item");
  await items.nth(1).waitFor();
  const count = await items.count();
  await items.first().getByRole("button", { name: C.delete, exact: true }).click();
  await page.waitForFunction(([card, n]) => card.querySelectorAll('[data-testid="calendar-item"]').length === n, [await userCard(page).elementHandle(), count - 1]);
  await frames(page);
  const fault = await focusFault(page, page.getByTestId("app-calendar"), "after the plan was deleted,", "the calendar");
  assert.equal(fault, null, fault ?? "");
}

// ---- The pages -------------------------------------------------------------------

const PHONE = { width: 480, height: 800 };
const DESKTOP = { width: 1100, height: 760 };
// The pages that run side by side, each with its share of the cases (a case's `on`):
// the main window at its default size, and three at desktop size: the graph's
// canvas, the graph's tool bar with the history app, and the map.
const PAGES = {
  phone: ["phone form (the main window's default size)", PHONE],
  graph: ["desktop form, 关系链's canvas", DESKTOP],
  tools: ["desktop form, 关系链's tool bar and 历史", DESKTOP],
  map: ["desktop form, 地图", DESKTOP],
};

const CASES = [
  ...["phone", "graph"].flatMap((on) =>
    OVER_PANEL.map((row) => ({ on, name: `A: the ${row.what} over the 前文导入 panel: Escape closes it alone, the panel keeps the pasted text`, run: (p) => overPanelTest(p, row) })),
  ),
  { on: "tools", name: "A: the import dialog's backdrop keeps 背景 from opening, and Escape keeps the typed path", run: importOverBackgroundTest },
  { on: "graph", name: "A: with 背景 open, Escape closes only the node menu opened after it", run: menuOverBackgroundTest },
  ...POPUPS.map((row) => ({
    on: row.on,
    name: `C: ${row.app} › ${row.what}${row.inside ? ` (the focus on ${row.insideName})` : ""} closes on Escape and gives the focus back`,
    run: (p) => popupTest(p, row),
  })),
  { on: "graph", name: "D: the edge dialog of 起线 takes the focus: typing goes into it", run: edgeDialogTypingTest },
  ...FORMS.flatMap((row) =>
    row.ways.map((way) => ({ on: row.on, name: `D: ${row.app} › ${row.what}, closed by ${way[0]}: the focus goes back`, run: (p) => formCloseTest(p, row, way) })),
  ),
  ...EXTRACTS.map((row) => ({ on: row.on, name: `D: ${row.name}: the focus stays in the panel after 抽取关系 and 返回粘贴文本`, run: (p) => extractTest(p, row) })),
  { on: "phone", name: "D: 日历: after a plan is deleted the focus stays in the calendar", run: calendarDeleteTest },
];

describe("Escape and the focus in 关系链, 地图, 历史 and 日历", { ...options, concurrency: true }, () => {
  for (const [on, [name, viewport]] of Object.entries(PAGES)) {
    describe(name, { concurrency: 1 }, () => {
      const main = mainPage(env, viewport);
      for (const c of CASES.filter((x) => x.on === on)) test(c.name, async () => c.run(await main.fresh()));
    });
  }
});
