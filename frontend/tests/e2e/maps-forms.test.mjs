// What a user writes in the forms of 地图 and 关系链 outlives every way out of
// them but their own 取消: Escape, a click beside them (or on their backdrop),
// a switch of view or of world, the back arrow, and the screens the desktop
// program asks for (a chat, the settings from the tray). Each form comes back
// with its text and saves into the world it was written in. The world select
// names the world shown, also while a switch asked by an arrow key is on its
// way, and a form's save goes to that world; the selects of both dark tool
// bars draw their text readably. Every case starts from a freshly loaded page.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { describe, test } from "node:test";
import { fill, frames, hostForFile, mainPage, screenshot, settle, settlePage, T } from "./harness.mjs";
import { LAND, loadCameIn, M, openSteadyMap, steadyCanvas, until, withLoads } from "./mapSetup.mjs";
import { canvas, connect, edgeDialog, importPanel, openNodeMenu, R, restingNodes } from "./relgraphSetup.mjs";

/** 青岚 (listed first) with the OCs 阿岚 (active) and 白; 海 with 澄. Each world has a map of one chunk of land. */
const LAN = ["阿岚", "白"];
const env = hostForFile({
  prepare: async ({ app }) => {
    execFileSync("sqlite3", ["-cmd", ".timeout 10000", app.db, "INSERT INTO worlds (world_id, name, created_at) VALUES ('w-lan', '青岚', '2020-01-01 00:00:00'), ('w-hai', '海', '2020-01-02 00:00:00')"]);
    const oc = (name, worldId) => app.ipc("create_oc", { ocName: name, corePersonality: "calm", backgroundStory: "", speakingStyle: "", worldId });
    await app.ipc("switch_active_oc", { ocId: await oc("阿岚", "w-lan") });
    await oc("白", "w-lan");
    await oc("澄", "w-hai");
    for (const worldId of ["w-lan", "w-hai"]) {
      const { map_id: mapId } = await app.ipc("get_map_meta", { worldId });
      await app.ipc("save_map_chunks", { mapId, chunks: [{ cx: 0, cy: 0, heights: new Array(1024).fill(LAND), overlay: new Array(1024).fill(0) }] });
    }
  },
});
const { options } = env;

const button = (within, name) => within.getByRole("button", { name, exact: true });
const home = (page, label) => page.getByTestId("home-grid").getByRole("button", { name: new RegExp(`${label}$`) });
const pinPrompt = (p) => p.getByTestId("map-pin-prompt");
const mapOf = (worldId) => env.app.ipc("get_map_meta", { worldId });
const graphOf = (worldId) => env.app.ipc("get_rel_graph", { worldId });
const hasNode = (graph, name) => graph.nodes.some((n) => n.name === name);

async function openGraph(page) {
  await home(page, R.title).click();
  await settle(page.getByTestId("app-relgraph"));
  await restingNodes(page, LAN);
}

/** The graph's canvas draws a node of `name`. */
const graphShows = (page, name) =>
  page.waitForFunction((n) => JSON.parse(document.querySelector('[data-testid="relgraph-canvas"]')?.dataset.nodes ?? "[]").some(([x]) => x === n), name, { timeout: 15_000 });

/** Each app: its screen, how it opens, its back arrow, its title (a spot beside every form) and its world select. */
const APPS = {
  map: {
    screen: (p) => p.getByTestId("app-map"),
    open: (p) => openSteadyMap(p),
    back: (p) => button(p.getByTestId("app-map"), M.back),
    title: (p) => p.getByTestId("app-map").getByText(M.title, { exact: true }),
    select: (p) => p.getByRole("combobox", { name: "world" }),
    toWorld: (p, worldId) => withLoads(p, 1, () => APPS.map.select(p).selectOption(worldId)),
  },
  relgraph: {
    screen: (p) => p.getByTestId("app-relgraph"),
    open: openGraph,
    back: (p) => button(p.getByTestId("app-relgraph"), R.back),
    title: (p) => p.getByTestId("app-relgraph").getByText(R.title, { exact: true }),
    select: (p) => p.getByRole("combobox", { name: R.title }),
    toWorld: async (p, worldId) => {
      await APPS.relgraph.select(p).selectOption(worldId);
      await graphShows(p, worldId === "w-hai" ? "澄" : "阿岚");
      await frames(p);
    },
  },
};

/** The ipc calls of `command` the page sent, by their arguments. */
function sentCalls(page, command) {
  const calls = [];
  page.on("request", (r) => {
    const body = r.postData() ?? "";
    if (body.includes(`"command":"${command}"`)) calls.push(JSON.parse(body).args ?? {});
  });
  return calls;
}

/**
 * The forms, each opened in 青岚 as a user opens it: `fields` are its text
 * fields with what the user writes there; `modal` forms cover their screen
 * (its select, view buttons and back arrow out of reach); `save` is its own
 * save and `saved(page, calls)` waits until it went to 青岚 (`calls`: those of
 * the command `watch` the page sent), answering a fault or null.
 */
const FORMS = [
  {
    what: "the palette's 自定义 form",
    app: "map",
    open: (p) => button(p, M.customOpen).click(),
    fields: [[(p) => p.getByLabel(M.brushName, { exact: true }), "沙地"]],
    save: (p) => button(p, M.confirm).click(),
    saved: (p) => savedInLan(p, async (w) => (await mapOf(w)).palette.some((b) => b.label === "沙地"), "the brush 沙地"),
  },
  {
    what: "the 落钉 prompt",
    app: "map",
    open: async (p, at) => {
      await button(p, M.toolPin).click();
      const c = at(20, 20);
      await p.mouse.click(c.x, c.y);
    },
    fields: [
      [(p) => pinPrompt(p).getByLabel(M.pinName, { exact: true }), "灯塔"],
      [(p) => pinPrompt(p).getByLabel(M.pinNote, { exact: true }), "北岸"],
    ],
    save: (p) => button(pinPrompt(p), M.pinPlace).click(),
    saved: (p) => savedInLan(p, async (w) => (await mapOf(w)).pins.some((x) => x.name === "灯塔" && x.note === "北岸"), "the pin 灯塔 with its note"),
  },
  {
    what: "the import dialog",
    app: "map",
    modal: true,
    open: async (p) => {
      await button(p, M.exportMenu).click();
      await button(p, M.importPackage).click();
    },
    fields: [[(p) => p.getByRole("dialog", { name: M.importTitle }).getByPlaceholder(M.pathInput), "/home/me/备份/青岚.dorarudar"]],
    save: (p) => button(p.getByRole("dialog", { name: M.importTitle }), M.importConfirm).click(),
    watch: "import_dorarudar",
    saved: (p, calls) => askedForLan(p, calls, "the import"),
  },
  {
    what: "the 轻节点 form",
    app: "relgraph",
    open: (p) => button(p, R.lightNode).click(),
    fields: [[(p) => p.getByLabel(R.lightNodeName, { exact: true }), "货郎"]],
    save: (p) => button(p, R.ok).click(),
    saved: (p) => savedInLan(p, async (w) => hasNode(await graphOf(w), "货郎"), "the node 货郎"),
  },
  {
    what: "the name prompt of a double click on the canvas",
    app: "relgraph",
    open: async (p) => {
      const box = await canvas(p).boundingBox();
      await p.mouse.dblclick(box.x + 60, box.y + box.height - 60);
    },
    fields: [[(p) => p.getByLabel(R.newNodeName, { exact: true }), "樵夫"]],
    save: (p) => button(p, R.create).click(),
    saved: (p) => savedInLan(p, async (w) => hasNode(await graphOf(w), "樵夫"), "the node 樵夫"),
  },
  {
    what: "the edge dialog of 起线 from 阿岚 to 白",
    app: "relgraph",
    open: async (p) => {
      await openNodeMenu(p, "阿岚", null, LAN);
      await connect(p, "阿岚", "白");
    },
    fields: [
      [(p) => edgeDialog(p, "阿岚", "白").getByLabel(R.labelField), "同门"],
      [(p) => edgeDialog(p, "阿岚", "白").getByLabel(R.summaryField), "一同学艺"],
    ],
    save: (p) => button(edgeDialog(p, "阿岚", "白"), R.save).click(),
    saved: (p) => savedInLan(p, async (w) => (await graphOf(w)).edges.some((e) => e.label === "同门" && e.summary === "一同学艺"), "the edge 同门 with its 概述"),
  },
  {
    what: "the 前文导入 panel",
    app: "relgraph",
    open: (p) => button(p, R.textImport).click(),
    fields: [[(p) => importPanel(p).getByPlaceholder(R.pastePlaceholder), "白在老周家租了间屋子。"]],
    save: async (p) => {
      env.cloud.lifeReplies.push({
        match: "白在老周家租了间屋子。",
        content: JSON.stringify({ roles: ["白", "老周"], relations: [{ src: "白", dst: "老周", label: "房客", summary: "租住", reverse_label: "", reverse_summary: "", bidirectional: false }] }),
      });
      await importPanel(p).getByRole("button", { name: R.extract }).click();
      await importPanel(p).getByText(fill(R.found, { n: 1 })).waitFor();
      await importPanel(p).getByRole("button", { name: R.applyAria }).click();
    },
    saved: (p) => savedInLan(p, async (w) => (await graphOf(w)).edges.some((e) => e.label === "房客"), "the relation 房客"),
  },
  {
    what: "the 导入 JSON dialog",
    app: "relgraph",
    modal: true,
    open: async (p) => {
      await button(p, R.export).click();
      await p.getByRole("menuitem", { name: R.importJson }).click();
    },
    fields: [[(p) => p.getByRole("dialog", { name: R.importTitle }).getByPlaceholder(R.pathPlaceholder), "/home/me/青岚.mirelorel.json"]],
    save: (p) => p.getByRole("dialog", { name: R.importTitle }).getByRole("button", { name: R.confirmImport }).click(),
    watch: "import_relgraph",
    saved: (p, calls) => askedForLan(p, calls, "the import"),
  },
];

/**
 * Waits until a world holds what the page saved (`has(worldId)`), and the page's
 * requests are answered: a fault unless 青岚 holds it and 海 does not.
 */
async function savedInLan(page, has, what) {
  const where = async () => ({ 青岚: await has("w-lan"), 海: await has("w-hai") });
  const waited = await until(where, `${what} stored in a world`, { holds: (w) => w.青岚 || w.海 }).then(() => null, (e) => e.message);
  if (waited) return waited;
  await settlePage(page);
  const now = await where();
  if (now.海) return `${what} went into 海`;
  return now.青岚 ? null : `青岚 has no ${what}`;
}

/** Waits for the `calls` of a command, and the page's requests answered: a fault unless it was asked once, for 青岚. */
async function askedForLan(page, calls, what) {
  await until(() => calls.length, `${what} asked`, { holds: (n) => n > 0 }).catch(() => {});
  await settlePage(page);
  return calls.length === 1 && calls[0].worldId === "w-lan" ? null : `${what} was asked as ${JSON.stringify(calls)}, not once for 青岚`;
}

/** What the form's fields hold, or null when it is not shown. */
async function held(page, row) {
  if ((await row.fields[0][0](page).count()) === 0) return null;
  return Promise.all(row.fields.map(([field]) => field(page).inputValue()));
}

/** Leaves the screen the desktop program put up (`testId`) by its back arrows, to the home grid. */
async function leave(page, testId) {
  const screen = page.getByTestId(testId);
  await screen.waitFor();
  if (testId === "app-messages") await button(screen, T.chat.backToList).click();
  await settle(button(screen, T.common.back));
  await button(screen, T.common.back).click();
  await screen.waitFor({ state: "detached" });
}

/**
 * The ways out of a form; `app`: only there; `covered`: not while a modal form
 * covers the screen, whose controls it leaves out of reach. Each answers a
 * fault or null, and leaves the form's app open in 青岚.
 */
const WAYS = [
  { way: "Escape", run: (p) => p.keyboard.press("Escape") },
  {
    way: "a click beside it (its backdrop, for a dialog)",
    run: async (p, app) => {
      const box = await APPS[app].title(p).boundingBox();
      await p.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    },
  },
  {
    way: "3D and back to 2D",
    app: "map",
    covered: true,
    run: async (p) => {
      await button(p, M.mode3d).click();
      await p.getByTestId("map3d-canvas").or(p.getByTestId("map3d-failure")).first().waitFor();
      await button(p, M.mode2d).click();
      await steadyCanvas(p);
    },
  },
  {
    way: "a switch to 海 and back",
    covered: true,
    run: async (p, app, row) => {
      await APPS[app].toWorld(p, "w-hai");
      const fault = (await held(p, row)) === null ? null : "it showed in 海";
      await APPS[app].toWorld(p, "w-lan");
      return fault;
    },
  },
  {
    way: "the back arrow, the app opened again",
    covered: true,
    run: async (p, app) => {
      await APPS[app].back(p).click();
      await APPS[app].screen(p).waitFor({ state: "detached" });
      await APPS[app].open(p);
    },
  },
  {
    way: "the chat the desktop program asks for, the app opened again",
    run: async (p, app) => {
      await env.app.ipc("focus_main_chat", {});
      await leave(p, "app-messages");
      await APPS[app].open(p);
    },
  },
  {
    way: "the settings the tray asks for, the app opened again",
    run: async (p, app) => {
      await env.app.tray("settings");
      await leave(p, "app-settings");
      await APPS[app].open(p);
    },
  },
  // Brought back, the text holds the form open as typed text does.
  { way: "Escape once it came back", run: (p) => p.keyboard.press("Escape") },
];

async function formTest(page, row) {
  const calls = row.watch ? sentCalls(page, row.watch) : [];
  const at = await APPS[row.app].open(page);
  await row.open(page, at);
  const texts = [];
  for (const [field, text] of row.fields) {
    await field(page).fill(text);
    texts.push(text);
  }
  const faults = [];
  for (const w of WAYS) {
    if ((w.app && w.app !== row.app) || (w.covered && row.modal)) continue;
    const fault = await w.run(page, row.app, row);
    await frames(page);
    const now = await held(page, row);
    if (fault) faults.push(`${w.way}: ${fault}`);
    if (now === null) {
      faults.push(`${w.way} took it away with its text`);
      break;
    }
    if (JSON.stringify(now) !== JSON.stringify(texts)) faults.push(`after ${w.way} it holds ${JSON.stringify(now)}, not ${JSON.stringify(texts)}`);
  }
  assert.deepEqual(faults, [], row.what);
  await screenshot(page, `maps-forms-${row.app}-${FORMS.indexOf(row)}`);
  await row.save(page);
  const fault = await row.saved(page, calls);
  assert.equal(fault, null, `${row.what}: ${fault}`);
}

// ---- The world select while a switch is on its way -----------------------------------------

/** Holds the page's ipc calls of `command` for `worldId` until `release()`; `asked` resolves on the first, with its request. */
async function holdLoads(page, command, worldId) {
  let release;
  let seen;
  const gate = new Promise((r) => (release = r));
  const asked = new Promise((r) => (seen = r));
  await page.route("**/ipc", async (route) => {
    const body = route.request().postData() ?? "";
    if (body.includes(`"command":"${command}"`) && body.includes(`"${worldId}"`)) {
      seen(route.request());
      await gate;
    }
    await route.fallback();
  });
  return { asked, release };
}

/**
 * The arrow press on the closed select, its world's load held: `form` opens a
 * form holding `name`, `add` saves it as a new thing, `has(worldId, name)` says
 * whether a world holds it; `arrived(page, load)` waits for 海 on the screen
 * (`load`: the request of its load, held until released).
 */
const SELECTS = [
  {
    app: "relgraph",
    command: "get_rel_graph",
    open: openGraph,
    form: async (p, name) => {
      await button(p, R.lightNode).click();
      await p.getByLabel(R.lightNodeName, { exact: true }).fill(name);
    },
    add: (p) => button(p, R.ok).click(),
    arrived: (p) => graphShows(p, "澄"),
    has: async (w, name) => hasNode(await graphOf(w), name),
  },
  {
    app: "map",
    command: "get_map_meta",
    open: openSteadyMap,
    form: async (p, name, at) => {
      await button(p, M.toolPin).click();
      const c = at(12, 12);
      await p.mouse.click(c.x, c.y);
      await pinPrompt(p).getByLabel(M.pinName, { exact: true }).fill(name);
    },
    add: (p) => button(pinPrompt(p), M.pinPlace).click(),
    arrived: (p, load) => loadCameIn(p, load),
    has: async (w, name) => (await mapOf(w)).pins.some((x) => x.name === name),
  },
];

async function selectTest(page, row) {
  /** The world that got the thing named `name`, once one has. */
  const addedTo = (name) =>
    until(async () => ((await row.has("w-lan", name)) ? "w-lan" : (await row.has("w-hai", name)) ? "w-hai" : null), `${name} added to a world`, { holds: (w) => w !== null }).catch(() => null);
  const at = await row.open(page);
  const select = APPS[row.app].select(page);
  await row.form(page, "先到", at);
  const hold = await holdLoads(page, row.command, "w-hai");
  await select.focus();
  await page.keyboard.press("ArrowDown");
  const load = await hold.asked;
  // Frames for the select to change its name while 海 is held: it must not.
  await frames(page, 10);
  const faults = [];
  const named = await select.evaluate((s) => [s.value, s.selectedOptions[0]?.textContent]);
  if (named[0] !== "w-lan") faults.push(`with 海 still on its way the select names ${named[1]}, while 青岚 is shown`);
  await row.add(page);
  const first = await addedTo("先到");
  if (first !== "w-lan") faults.push(`what the form in 青岚 added went to ${first}`);

  hold.release();
  await row.arrived(page, load);
  await until(async () => (await select.inputValue()) === "w-hai", "the select names 海").catch(() => faults.push("海 came, and the select does not name it"));
  await row.form(page, "后到", at);
  await row.add(page);
  const then = await addedTo("后到");
  if (then !== "w-hai") faults.push(`what the form in 海 added went to ${then}`);
  assert.deepEqual(faults, []);
}

// ---- The selects' colours ------------------------------------------------------------------

/** The contrast of the select's text and of each option's with its ground, and its colour scheme. */
function readability(select) {
  const rgb = (c) => (c.match(/[\d.]+/g) ?? []).map(Number);
  const lum = (c) => {
    const [r, g, b] = rgb(c).slice(0, 3).map((v) => v / 255).map((v) => (v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4));
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const contrast = (a, b) => (Math.max(lum(a), lum(b)) + 0.05) / (Math.min(lum(a), lum(b)) + 0.05);
  const of = (el) => {
    const s = getComputedStyle(el);
    const ground = rgb(s.backgroundColor);
    return { scheme: s.colorScheme, opaque: ground.length === 3 || ground[3] === 1, contrast: Math.round(contrast(s.color, s.backgroundColor) * 10) / 10 };
  };
  return [of(select), ...[...select.options].map(of)];
}

async function colourTest(page, app) {
  await APPS[app].open(page);
  const select = APPS[app].select(page);
  await screenshot(page, `maps-forms-select-${app}`);
  const faults = (await select.evaluate(readability)).flatMap((r, i) => {
    const what = i === 0 ? "the select" : `option ${i}`;
    const out = [];
    if (r.scheme !== "dark") out.push(`${what} has the colour scheme "${r.scheme}"`);
    if (!r.opaque) out.push(`${what} has no ground of its own`);
    if (r.contrast < 4.5) out.push(`${what}'s text has a contrast of ${r.contrast}:1`);
    return out;
  });
  assert.deepEqual(faults, []);
}

const CASES = [
  ...FORMS.map((row) => ({ name: `${row.app}: ${row.what} keeps its text through every way out but its 取消, and saves into its own world`, run: (p) => formTest(p, row) })),
  ...SELECTS.map((row) => ({ name: `${row.app}: ArrowDown on the world select while a form holds text: the select names the world shown, and the form saves there`, run: (p) => selectTest(p, row) })),
  ...Object.keys(APPS).map((app) => ({ name: `${app}: the world select and its options are dark with readable text`, run: (p) => colourTest(p, app) })),
];

describe("the forms of 地图 and 关系链, and their world selects", { ...options, concurrency: 1 }, () => {
  const main = mainPage(env, { width: 1100, height: 760 });
  for (const c of CASES) test(c.name, async () => c.run(await main.fresh()));
});
