// The relationship graph app against the real back-end: the world's nodes on the
// canvas, a light node from the tool bar, an edge drawn with "起线", the file
// export and its import into another world, and relations from text.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { hostForFile, openPage, screenshot, settlePage, until, untilEqual } from "./harness.mjs";
import { restingNodes } from "./relgraphSetup.mjs";

const R = JSON.parse(readFileSync(join(import.meta.dirname, "../../src/main/apps/relgraph/texts.gen.json"), "utf8"));
const env = hostForFile({
  prepare: async ({ app }) => {
    execFileSync("sqlite3", ["-cmd", ".timeout 10000", app.db, "INSERT INTO worlds (world_id, name) VALUES ('w-lan', '青岚'), ('w-hai', '海')"]);
    const lan = await app.ipc("create_oc", { ocName: "阿岚", corePersonality: "calm", backgroundStory: "", speakingStyle: "", worldId: "w-lan" });
    await app.ipc("create_oc", { ocName: "白", corePersonality: "calm", backgroundStory: "", speakingStyle: "", worldId: "w-lan" });
    await app.ipc("create_oc", { ocName: "澄", corePersonality: "calm", backgroundStory: "", speakingStyle: "", worldId: "w-hai" });
    await app.ipc("switch_active_oc", { ocId: lan });
  },
});
const { options } = env;
// Read by other screens of the main page; their back-end comes with later work.
const notBuilt = ["get_npc_mode", "get_reply_delay_tier"];

async function openGraph(page) {
  await page.getByTestId("home-grid").getByRole("button", { name: new RegExp(`${R.title}$`) }).click();
  await page.getByTestId("app-relgraph").waitFor();
}

/** Screen positions of the canvas's nodes by name, once `names` are all drawn. */
async function nodes(page, names) {
  const canvas = page.getByTestId("relgraph-canvas");
  const drawn = async () => Object.fromEntries(JSON.parse((await canvas.getAttribute("data-nodes")) ?? "[]").map(([name, x, y]) => [name, { x, y }]));
  const at = await until(drawn, `the canvas to draw the nodes ${names.join(", ")}`, { holds: (a) => names.every((n) => a[n]) });
  const box = await canvas.boundingBox();
  return Object.fromEntries(Object.entries(at).map(([n, p]) => [n, { x: box.x + p.x, y: box.y + p.y }]));
}

const graphOf = (worldId) => env.app.ipc("get_rel_graph", { worldId });
/** A world's stored nodes as "type:name". */
const nodeNames = async (worldId) => (await graphOf(worldId)).nodes.map((n) => `${n.node_type}:${n.name}`);

test("graph: the world's nodes, a light node from the tool bar, an edge by 起线", options, async () => {
  const { context, page, watch } = await openPage(env.browser, env.app, { notBuilt });
  await openGraph(page);
  await nodes(page, ["阿岚", "白"]);

  await page.getByRole("button", { name: R.lightNode, exact: true }).click();
  await page.getByPlaceholder(R.lightNodeName).fill("  路人  ");
  await page.keyboard.press("Enter");
  await nodes(page, ["阿岚", "白", "路人"]);
  // OCs of one creation second stand in either order; light nodes come last.
  await untilEqual(async () => {
    const names = await nodeNames("w-lan");
    return [names.slice(0, 2).sort(), names[2]];
  }, [["oc:白", "oc:阿岚"], "light:路人"], "青岚's stored nodes: its two OCs, then the light node");

  let at = await restingNodes(page, ["阿岚", "白"]);
  await page.mouse.click(at["阿岚"].x, at["阿岚"].y, { button: "right" });
  await page.getByRole("menuitem", { name: R.connect }).click();
  at = await nodes(page, ["阿岚", "白"]);
  await page.mouse.click(at["白"].x, at["白"].y);
  const dialog = page.getByRole("dialog", { name: `阿岚${R.arrow}白` });
  await dialog.waitFor();
  const save = dialog.getByRole("button", { name: R.save });
  assert.equal(await save.isDisabled(), true, "no label, no save");
  await dialog.getByPlaceholder(R.labelPlaceholder).fill("同门");
  await dialog.getByRole("button", { name: "#61afef" }).click();
  await screenshot(page, "relgraph-edge-dialog");
  await save.click();
  await dialog.waitFor({ state: "detached" });
  const edges = await until(async () => (await graphOf("w-lan")).edges, "the edge stored", { holds: (es) => es.length > 0 });
  assert.deepEqual(
    edges.map((e) => [e.src_type, e.dst_type, e.label, e.bidirectional, e.color]),
    [["oc", "oc", "同门", false, "#61afef"]],
  );
  assert.match(edges[0].edge_id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  await screenshot(page, "relgraph-graph");
  assert.deepEqual(await watch.all(), []);
  await context.close();
});

test("file: 导出 JSON toasts the path; a drop imports it into another world and toasts the counts", options, async () => {
  const { context, page, watch } = await openPage(env.browser, env.app, { notBuilt });
  await openGraph(page);
  await nodes(page, ["阿岚", "白", "路人"]);

  await page.getByRole("button", { name: R.export, exact: true }).click();
  await page.getByRole("menuitem", { name: R.exportJson }).click();
  const toast = page.getByRole("status").filter({ hasText: R.exported.replace("{path}", "") });
  await toast.waitFor();
  const path = (await toast.innerText()).slice(R.exported.replace("{path}", "").length);
  assert.match(path, /\.mirelorel\.json$/);
  assert.equal(JSON.parse(readFileSync(path, "utf8")).world_name, "青岚");

  await page.getByRole("combobox", { name: R.title }).selectOption("w-hai");
  await nodes(page, ["澄"]);
  await page.getByRole("button", { name: R.export, exact: true }).click();
  await page.getByRole("menuitem", { name: R.importJson }).click();
  const dialog = page.getByRole("dialog", { name: R.importTitle });
  await dialog.waitFor();
  await env.app.drag("main", { type: "enter", paths: [path] });
  await page.locator('[data-testid="relgraph-drop-zone"][data-over="yes"]').waitFor();
  await env.app.drag("main", { type: "drop", paths: ["/tmp/notes.txt", path] });
  await untilEqual(() => dialog.getByPlaceholder(R.pathPlaceholder).inputValue(), path, "the dropped path taken into the field");
  await dialog.getByRole("button", { name: R.confirmImport }).click();
  await page.getByRole("status").filter({ hasText: R.imported.replace("{new_nodes}", "3").replace("{new_edges}", "1").replace("{skipped}", "0") }).waitFor();
  await dialog.waitFor({ state: "detached" });
  await nodes(page, ["澄", "阿岚", "白", "路人"]);
  await untilEqual(
    async () => {
      const hai = await graphOf("w-hai");
      return { nodes: hai.nodes.map((n) => `${n.node_type}:${n.name}`).sort(), edges: hai.edges.map((e) => e.label) };
    },
    { nodes: ["light:白", "light:路人", "light:阿岚", "oc:澄"], edges: ["同门"] },
    "海's stored graph after the import",
  );
  await screenshot(page, "relgraph-imported");
  assert.deepEqual(await watch.all(), []);
  await context.close();
});

test("relations from text: 抽取关系 proposes rows that 上图 adds to the graph", options, async () => {
  const { context, page, watch } = await openPage(env.browser, env.app, { notBuilt });
  await openGraph(page);
  await nodes(page, ["阿岚", "白"]);
  const prose = "白租住在老周家。";
  env.cloud.lifeReplies.push({ match: prose, content: JSON.stringify({ roles: ["白", "老周"], relations: [{ src: "白", dst: "老周", label: "房东", summary: "租住在他家", reverse_label: "", reverse_summary: "", bidirectional: false }] }) });

  await page.getByRole("button", { name: R.textImport, exact: true }).click();
  const panel = page.getByTestId("relgraph-import-panel");
  await panel.getByPlaceholder(R.pastePlaceholder).fill(prose);
  await panel.getByRole("button", { name: R.extract }).click();
  await panel.getByText(R.found.replace("{n}", "1")).waitFor();
  // Asked once: read once every request of the page is answered.
  await settlePage(page);
  const sent = env.cloud.requests.filter((r) => r.path === "/chat" && r.body.messages.at(-1).content.endsWith(prose)).map((r) => r.body);
  assert.deepEqual(sent.map((b) => [b.request_kind, b.temperature, b.max_tokens, b.messages.length]), [["life", 0.3, 800, 2]]);
  await screenshot(page, "relgraph-import-panel");
  await panel.getByRole("button", { name: R.applyAria }).click();
  await panel.waitFor({ state: "detached" });
  await nodes(page, ["阿岚", "白", "老周"]);
  await untilEqual(async () => (await graphOf("w-lan")).edges.map((e) => e.label), ["同门", "房东"], "青岚's stored edges with the relation 上图 added");
  assert.deepEqual(await watch.all(), []);
  await context.close();
});

test("modes: Escape ends 起线 and a node's perspective before the 轻节点 form opened earlier, which keeps its text", options, async () => {
  const { context, page, watch } = await openPage(env.browser, env.app, { notBuilt, viewport: { width: 1100, height: 760 } });
  await openGraph(page);
  await nodes(page, ["阿岚", "白"]);
  await page.getByRole("button", { name: R.lightNode, exact: true }).click();
  const name = page.getByLabel(R.lightNodeName, { exact: true });
  await name.fill("路");
  const focusedOn = () => page.evaluate(() => document.activeElement?.getAttribute("aria-label") || document.activeElement?.textContent?.trim() || document.activeElement?.tagName);

  let at = await restingNodes(page, ["阿岚", "白"]);
  await page.mouse.click(at["阿岚"].x, at["阿岚"].y, { button: "right" });
  await page.getByRole("menuitem", { name: R.connect }).click();
  // The 取消 of 起线's strip, not the one of the 轻节点 form.
  const endConnect = page.locator("span", { hasText: `阿岚 ${R.arrow}` }).locator("xpath=..").getByRole("button", { name: R.cancel, exact: true });
  await endConnect.waitFor();
  assert.ok(await endConnect.evaluate((el) => el === document.activeElement), `起线 shows its way out with the focus on it, not on ${await focusedOn()}`);
  await page.keyboard.press("Escape");
  await endConnect.waitFor({ state: "detached" });
  at = await nodes(page, ["阿岚", "白"]);
  await page.mouse.click(at["白"].x, at["白"].y);
  assert.equal(await page.getByRole("dialog").count(), 0, "after Escape a click on a node draws no line");
  assert.equal(await name.inputValue(), "路");
  // The graph took the focus at the press that opened the menu, and at the click on 白: it has it, the form its text.
  assert.equal(await focusedOn(), R.canvasLabel, "the focus is on the graph the menu was opened on");

  await page.mouse.dblclick(at["白"].x, at["白"].y);
  const leave = page.getByRole("button", { name: R.leavePerspective });
  await leave.waitFor();
  await page.keyboard.press("Escape");
  await leave.waitFor({ state: "detached" });
  assert.equal(await name.inputValue(), "路", "Escape left the 轻节点 form, opened first, with its text");
  assert.deepEqual(await watch.all(), []);
  await context.close();
});
