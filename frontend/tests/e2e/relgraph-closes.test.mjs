// What a user writes in the relationship graph's forms outlives clicks beside
// them and switches of the world: an outside click leaves a form with typed
// text open as it was, a form held open shows its own way out (取消), a form
// written in one world goes down when the user switches to another and comes
// back with its text on the way back, and what it saves lands in the world it
// was written for. Also the history app's 抽关系 panel, which keeps the
// controls that arrive under it out of reach. Every case starts from a freshly
// loaded page.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { describe, test } from "node:test";
import { fill, focusSeen, focusText, frames, hostForFile, mainPage, screenshot, settle, settlePage, T, until, untilEqual } from "./harness.mjs";
import { backgroundPopover, canvas, clickSeen, connect, edgeDialog, emptyCanvasPoint, importPanel, openNodeMenu, R, restingNodes } from "./relgraphSetup.mjs";

/** The nodes of 青岚: its two OCs and a light node; 海 has 澄 and a light node. */
const LAN = ["阿岚", "白", "路人"];
const HISTORY_BODY = "阿岚和白在港口长大，后来一同拜入师门。";

// Two worlds: 青岚 with the OCs 阿岚 (active) and 白, the light node 路人 and the
// edge 阿岚 → 白 "师徒"; 海 with the OC 澄 and the light node 渔夫. The active OC
// has one history document.
const env = hostForFile({
  prepare: async ({ app }) => {
    execFileSync("sqlite3", ["-cmd", ".timeout 10000", app.db, "INSERT INTO worlds (world_id, name) VALUES ('w-lan', '青岚'), ('w-hai', '海')"]);
    const oc = (name, worldId) => app.ipc("create_oc", { ocName: name, corePersonality: "calm", backgroundStory: "", speakingStyle: "", worldId });
    const lan = await oc("阿岚", "w-lan");
    const bai = await oc("白", "w-lan");
    await oc("澄", "w-hai");
    await app.ipc("switch_active_oc", { ocId: lan });
    await app.ipc("add_rel_light_node", { worldId: "w-lan", name: "路人" });
    await app.ipc("add_rel_light_node", { worldId: "w-hai", name: "渔夫" });
    const edge = { world_id: "w-lan", src_type: "oc", src_id: lan, dst_type: "oc", dst_id: bai, label: "师徒", summary: "学艺", reverse_label: "", reverse_summary: "", bidirectional: false, color: null };
    await app.ipc("add_rel_edge", { args: edge });
    const doc = await app.ipc("create_history", { title: "港口" });
    await app.ipc("update_history_text", { id: doc, title: "港口", body: HISTORY_BODY });
  },
});
const { options } = env;

const graphOf = (worldId) => env.app.ipc("get_rel_graph", { worldId });
const button = (within, name) => within.getByRole("button", { name, exact: true });
const home = (page, label) => page.getByTestId("home-grid").getByRole("button", { name: new RegExp(`${label}$`) });

async function openGraph(page) {
  await home(page, R.title).click();
  await settle(page.getByTestId("app-relgraph"));
  await restingNodes(page, LAN);
}

/**
 * Picks a world in the tool bar's select as a user does, with a press on it,
 * and waits until the canvas draws `node` of that world.
 */
async function switchWorld(page, worldId, node) {
  const select = page.getByRole("combobox", { name: R.title });
  await select.dispatchEvent("pointerdown");
  await select.dispatchEvent("mousedown");
  await select.selectOption(worldId);
  await page.waitForFunction((n) => JSON.parse(document.querySelector('[data-testid="relgraph-canvas"]')?.dataset.nodes ?? "[]").some(([x]) => x === n), node);
  await frames(page);
}
const toSea = (page) => switchWorld(page, "w-hai", "澄");
const toLan = async (page) => {
  await switchWorld(page, "w-lan", "阿岚");
  await restingNodes(page, LAN);
};

/** A page point of the tool bar right of its buttons. */
async function emptyToolBarPoint(page) {
  const bar = await button(page, R.textImport).locator("xpath=..").boundingBox();
  return { x: bar.x + bar.width - 16, y: bar.y + bar.height / 2 };
}

/**
 * A page point by the resting line 阿岚 → 白 (both drawn alike, so its label sits
 * at the middle, 11 px to the line's left): `side` px along the line's left normal.
 */
async function byTheLine(page, side) {
  const at = await restingNodes(page, LAN);
  const a = at["阿岚"];
  const b = at["白"];
  const len = Math.hypot(b.x - a.x, b.y - a.y);
  return { x: (a.x + b.x) / 2 + ((b.y - a.y) / len) * side, y: (a.y + b.y) / 2 - ((b.x - a.x) / len) * side };
}

async function clickAt(page, point) {
  const at = await point;
  await page.mouse.click(at.x, at.y);
}

const edgeOf = (graph, label) => graph.edges.find((e) => e.label === label);
const nodeNamed = (graph, name) => graph.nodes.some((n) => n.name === name);

/**
 * The graph's forms, each opened in 青岚 as a user opens it: `open` answers its
 * box; `fields` are its text fields with what the user writes there (from the
 * text they held); `saved(lan, hai, texts)` says where the saved text went, as a
 * fault or null.
 */
const FORMS = [
  {
    what: "the edge dialog of 起线 from 白 to 路人",
    shot: "edge-new",
    open: async (p) => {
      await openNodeMenu(p, "白", null, LAN);
      await connect(p, "白", "路人");
      return edgeDialog(p, "白", "路人");
    },
    fields: [
      [R.labelField, (_old, tag) => `师兄${tag}`],
      [R.summaryField, (_old, tag) => `一同学艺${tag}`],
    ],
    saved: (lan, hai, [label, summary]) => {
      if (edgeOf(hai, label)) return `the edge "${label}" of 青岚 was saved in 海`;
      return edgeOf(lan, label)?.summary === summary ? null : `青岚 has no edge "${label}" with its 概述`;
    },
  },
  {
    what: "the edge dialog of a click on the line 阿岚 → 白",
    shot: "edge-edit",
    open: async (p) => {
      await clickAt(p, byTheLine(p, -5));
      return edgeDialog(p, "阿岚", "白");
    },
    fields: [[R.summaryField, (old, tag) => `${old}，又及${tag}`]],
    saved: (lan, _hai, [summary]) => (edgeOf(lan, "师徒")?.summary === summary ? null : `the edge 师徒 of 青岚 does not have the typed 概述 "${summary}"`),
  },
  {
    what: "the side editor of the label 师徒",
    shot: "side",
    open: async (p) => {
      await clickAt(p, byTheLine(p, 11));
      return p.getByRole("dialog").filter({ hasText: R.forward + R.view });
    },
    fields: [[R.sideSummary, (old, tag) => `${old}，后来${tag}`]],
    saved: (lan, _hai, [summary]) => (edgeOf(lan, "师徒")?.summary === summary ? null : `the edge 师徒 of 青岚 does not have the typed 关系概述 "${summary}"`),
  },
  {
    what: "the name prompt of a double click on the canvas",
    shot: "prompt",
    open: async (p) => {
      const box = await canvas(p).boundingBox();
      await p.mouse.dblclick(box.x + 60, box.y + box.height - 60);
      return p.getByLabel(R.newNodeName, { exact: true }).locator("xpath=..");
    },
    fields: [[R.newNodeName, (_old, tag) => `樵夫${tag}`]],
    saved: (lan, hai, [name]) => (nodeNamed(hai, name) ? `the node "${name}" of 青岚 was made in 海` : nodeNamed(lan, name) ? null : `青岚 has no node "${name}"`),
  },
  {
    what: "the 轻节点 form",
    shot: "light",
    open: async (p) => {
      await button(p, R.lightNode).click();
      return p.getByLabel(R.lightNodeName, { exact: true }).locator("xpath=..");
    },
    fields: [[R.lightNodeName, (_old, tag) => `货郎${tag}`]],
    saved: (lan, hai, [name]) => (nodeNamed(hai, name) ? `the node "${name}" of 青岚 was made in 海` : nodeNamed(lan, name) ? null : `青岚 has no node "${name}"`),
  },
];

// A field's name holds the text of the label around it, its own value included.
const fieldOf = (box, label) => box.getByLabel(label);

/** Writes in the form's fields; answers what each now holds. */
async function write(box, row, tag) {
  const texts = [];
  for (const [label, text] of row.fields) {
    const field = fieldOf(box, label);
    const value = text(await field.inputValue(), tag);
    await field.fill(value);
    texts.push(value);
  }
  return texts;
}

/** What the form's fields hold, or null when the form is not shown. */
async function held(box, row) {
  if ((await box.count()) === 0) return null;
  return Promise.all(row.fields.map(([label]) => fieldOf(box, label).inputValue()));
}

async function outsideClicksTest(page, row) {
  await openGraph(page);
  const box = await row.open(page);
  await box.waitFor();
  const texts = await write(box, row, "甲");
  const faults = [];
  const closes = [
    ["a click on an empty spot of the canvas", () => clickAt(page, emptyCanvasPoint(page))],
    ["a click on an empty spot of the tool bar", () => clickAt(page, emptyToolBarPoint(page))],
    ["Escape", () => page.keyboard.press("Escape")],
  ];
  for (const [how, close] of closes) {
    await close();
    await frames(page);
    const now = await held(box, row);
    if (now === null) faults.push(`${how} closed ${row.what}, which held typed text`);
    else if (JSON.stringify(now) !== JSON.stringify(texts)) faults.push(`after ${how}, ${row.what} holds ${JSON.stringify(now)}, not the typed ${JSON.stringify(texts)}`);
  }
  if ((await box.count()) > 0) {
    await screenshot(page, `relgraph-closes-${row.shot}`);
    await clickSeen(button(box, R.cancel), `the 取消 of ${row.what}`);
    await box.waitFor({ state: "detached", timeout: 15_000 }).catch(() => faults.push(`取消 left ${row.what} open`));
  }
  await settlePage(page);
  const lan = await graphOf("w-lan");
  const hai = await graphOf("w-hai");
  if (row.saved(lan, hai, texts) === null) faults.push(`what was typed in ${row.what} was saved without its 保存`);
  assert.deepEqual(faults, []);
}

async function switchTest(page, row) {
  await openGraph(page);
  const box = await row.open(page);
  await box.waitFor();
  const texts = await write(box, row, "乙");
  const faults = [];
  await toSea(page);
  if ((await held(box, row)) !== null) faults.push(`${row.what}, written in 青岚, is still open in 海`);
  await toLan(page);
  const back = await held(box, row);
  if (back === null) faults.push(`${row.what} did not come back with 青岚`);
  else if (JSON.stringify(back) !== JSON.stringify(texts)) faults.push(`back in 青岚, ${row.what} holds ${JSON.stringify(back)}, not the typed ${JSON.stringify(texts)}`);
  assert.deepEqual(faults, []);

  await screenshot(page, `relgraph-closes-${row.shot}-back`);
  // Saved after the way through 海, it goes to 青岚, where it was written.
  const save = box.getByRole("button", { name: new RegExp(`^(${R.save}|${R.create}|${R.ok})$`) });
  await save.click();
  await box.waitFor({ state: "detached", timeout: 15_000 });
  await untilEqual(async () => row.saved(await graphOf("w-lan"), await graphOf("w-hai"), texts), null, `the save of ${row.what} stored in 青岚 (no fault)`);
  // Saved, it is gone for good: a switch away and back does not bring it again.
  await toSea(page);
  await toLan(page);
  assert.equal(await box.count(), 0, `${row.what} came back after it was saved`);
}

/** 背景's 力度 and 磨砂 chosen in 青岚, then the world switched and the popover closed. */
async function backgroundTest(page) {
  const seaBefore = (await graphOf("w-hai")).graph_style;
  await openGraph(page);
  await button(page, R.bg).click();
  const popover = backgroundPopover(page);
  await popover.getByRole("slider", { name: R.blurStrength }).fill("4");
  await popover.getByRole("switch", { name: R.frosted }).click();
  await toSea(page);
  // Closed wherever it is shown, as the user closes it.
  const closeShown = async () => {
    if ((await popover.count()) > 0) await button(popover, R.closeBackground).click();
  };
  await closeShown();
  await toLan(page);
  await closeShown();
  const styleOf = async (worldId) => (await graphOf(worldId)).graph_style;
  // A fault shows below, with both worlds.
  await until(() => styleOf("w-lan"), "青岚's 磨砂 off and 力度 4 stored", { holds: (s) => !s.bg_frosted && s.bg_blur === 4 }).catch(() => {});
  await settlePage(page);
  const lan = await styleOf("w-lan");
  const sea = await styleOf("w-hai");
  assert.deepEqual(
    { 青岚: [lan.bg_frosted, lan.bg_blur], 海: [sea.bg_frosted, sea.bg_blur] },
    { 青岚: [false, 4], 海: [seaBefore.bg_frosted, seaBefore.bg_blur] },
    "the choice made in 青岚 must be saved to 青岚, and 海 keep its own",
  );
}

/** 抽取关系 in 青岚, a switch to 海 and back, then 上图. */
async function importTest(page) {
  const prose = "白在老周家租了间屋子。";
  env.cloud.lifeReplies.push({
    match: prose,
    content: JSON.stringify({ roles: ["白", "老周"], relations: [{ src: "白", dst: "老周", label: "房客", summary: "租住", reverse_label: "", reverse_summary: "", bidirectional: false }] }),
  });
  await openGraph(page);
  await button(page, R.textImport).click();
  const panel = importPanel(page);
  await panel.getByPlaceholder(R.pastePlaceholder).fill(prose);
  await panel.getByRole("button", { name: R.extract }).click();
  const found = panel.getByText(fill(R.found, { n: 1 }));
  await found.waitFor();
  await toSea(page);
  // Shown in 海, a user would press its 上图: that must not put 青岚's relations into 海.
  if ((await found.count()) > 0) await panel.getByRole("button", { name: R.applyAria }).click();
  await toLan(page);
  const faults = [];
  if ((await found.count()) === 0) faults.push("back in 青岚, the 前文导入 panel did not come back with its relations");
  else {
    await screenshot(page, "relgraph-closes-import-back");
    await panel.getByRole("button", { name: R.applyAria }).click();
    await panel.waitFor({ state: "detached" });
  }
  const labels = async (worldId) => (await graphOf(worldId)).edges.map((e) => e.label);
  await until(() => labels("w-lan"), "the relation 房客 stored in 青岚", { holds: (l) => l.includes("房客") }).catch((e) => faults.push(`青岚 did not get the relation extracted there: ${e.message}`));
  await settlePage(page);
  const hai = await graphOf("w-hai");
  if (nodeNamed(hai, "老周") || edgeOf(hai, "房客")) faults.push("海 got the node and the relation extracted in 青岚");
  assert.deepEqual(faults, []);
}

/**
 * 历史: 抽关系 opens the 前文导入 panel beside the document; the 摘要 card
 * folded and unfolded brings its 删除 back under the panel, out of reach of Tab.
 */
async function historyPanelTest(page) {
  await home(page, T.history.title).click();
  await settle(page.getByTestId("app-history"));
  const card = page.getByTestId("history-summary-card");
  await button(card, T.history.relations).click();
  const panel = importPanel(page);
  await settle(panel);
  const fold = card.getByRole("button", { name: new RegExp(`^${T.history.summary}`) });
  await fold.click();
  await button(card, T.common.delete).waitFor({ state: "detached" });
  await fold.click();
  const remove = button(card, T.common.delete);
  await remove.waitFor();
  await frames(page);
  await screenshot(page, "relgraph-closes-history-panel");
  const faults = [];
  const box = await remove.boundingBox();
  const under = await panel.boundingBox();
  if (box.x + box.width / 2 < under.x) faults.push("the card's 删除 is not under the panel at this size: the test shows nothing");
  const reached = [];
  for (let i = 0; i < 8; i++) {
    await page.keyboard.press("Tab");
    const f = await focusSeen(page);
    reached.push(focusText(f));
    if (await remove.evaluate((el) => el === document.activeElement)) {
      faults.push(`Tab reached the card's 删除 under the 前文导入 panel (${reached.join(", ")})`);
      await page.keyboard.press("Enter");
      break;
    }
  }
  await frames(page);
  if ((await page.getByRole("alertdialog").count()) > 0) faults.push("the document's delete confirmation opened from under the panel");
  assert.deepEqual(faults, []);
}

const CASES = [
  ...FORMS.map((row) => ({ name: `${row.what}: outside clicks and Escape leave its typed text, and its 取消 closes it`, run: (p) => outsideClicksTest(p, row) })),
  ...FORMS.map((row) => ({ name: `${row.what}: goes with 青岚 to 海, comes back with its text, and saves into 青岚`, run: (p) => switchTest(p, row) })),
  { name: "背景: a choice made in one world is saved to that world, not to the one switched to", run: backgroundTest },
  { name: "前文导入: relations extracted in one world go into that world, not into the one switched to", run: importTest },
  { name: "历史 › 抽关系: the 删除 that comes back under the panel is out of reach of Tab and Enter", run: historyPanelTest },
];

describe("typed text in 关系链's forms and the 历史 panel", { ...options, concurrency: 1 }, () => {
  const main = mainPage(env, { width: 1100, height: 760 });
  for (const c of CASES) test(c.name, async () => c.run(await main.fresh()));
});
