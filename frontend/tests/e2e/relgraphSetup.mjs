// What the relationship graph's browser test files share: its texts, its
// screen parts, where its nodes are drawn, and the steps a user takes on its
// canvas (a node's menu, 起线 to another node).
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";

export const R = JSON.parse(readFileSync(join(import.meta.dirname, "../../src/main/apps/relgraph/texts.gen.json"), "utf8"));

export const graphApp = (p) => p.getByTestId("app-relgraph");
export const canvas = (p) => p.getByTestId("relgraph-canvas");
export const importPanel = (p) => p.getByTestId("relgraph-import-panel");
export const nodeMenu = (p) => p.getByRole("menu").filter({ has: p.getByRole("menuitem", { name: R.connect }) });
export const edgeDialog = (p, src, dst) => p.getByRole("dialog", { name: `${src}${R.arrow}${dst}` });
export const backgroundPopover = (p) => p.getByRole("dialog", { name: R.background });

/**
 * True when something else is drawn over the element: over its centre, or with
 * `whole` over any of its corners too.
 */
export const drawnOver = (locator, whole = false) =>
  locator.evaluate((el, all) => {
    const r = el.getBoundingClientRect();
    const points = [[r.x + r.width / 2, r.y + r.height / 2]];
    if (all) points.push([r.left + 4, r.top + 4], [r.right - 4, r.top + 4], [r.left + 4, r.bottom - 4], [r.right - 4, r.bottom - 4]);
    return points.some(([x, y]) => {
      const hit = document.elementFromPoint(x, y);
      return hit === null || !el.contains(hit);
    });
  }, whole);

/** Clicks a control the user can see; one drawn under something else is a fault. */
export async function clickSeen(locator, what) {
  await locator.waitFor();
  if (await drawnOver(locator)) assert.fail(`${what} is drawn under something else, out of the user's reach`);
  await locator.click();
}

/** Page positions of the graph's nodes by name, as the canvas last published them. */
export async function nodesNow(page) {
  const list = JSON.parse((await canvas(page).getAttribute("data-nodes")) ?? "[]");
  const box = await canvas(page).boundingBox();
  return Object.fromEntries(list.map(([n, x, y]) => [n, { x: box.x + x, y: box.y + y }]));
}

/**
 * Page positions of the named nodes once the layout has slowed down: none of them
 * moved more than 3 px over 12 frames (the canvas publishes positions by name
 * every 10 frames).
 */
export async function restingNodes(page, names) {
  await canvas(page).evaluate((c) => (c.__rest = null));
  const handle = await page.waitForFunction(
    ([c, want]) => {
      const pos = Object.fromEntries(JSON.parse(c.dataset.nodes ?? "[]").map(([n, x, y]) => [n, [x, y]]));
      const rest = c.__rest;
      const near = rest && want.every((n) => pos[n] && Math.hypot(pos[n][0] - rest.pos[n][0], pos[n][1] - rest.pos[n][1]) <= 3);
      if (!near) {
        c.__rest = want.every((n) => pos[n]) ? { pos, frames: 0 } : null;
        return false;
      }
      return ++rest.frames >= 12 && pos;
    },
    [await canvas(page).elementHandle(), names],
    { polling: "raf", timeout: 20_000 },
  );
  const at = await handle.jsonValue();
  const box = await canvas(page).boundingBox();
  return Object.fromEntries(names.map((n) => [n, { x: box.x + at[n][0], y: box.y + at[n][1] }]));
}

/** Right-click on a node (at its place in `at`, else once `resting` have come to rest), as the user opens its menu. */
export async function openNodeMenu(page, name, at = null, resting = [name]) {
  at ??= await restingNodes(page, resting);
  await page.mouse.click(at[name].x, at[name].y, { button: "right" });
  await nodeMenu(page).waitFor();
}

/** 起线 from `src`'s menu (open), then a click on `dst`: the edge dialog. */
export async function connect(page, src, dst) {
  await clickSeen(page.getByRole("menuitem", { name: R.connect }), "the node menu's 起线");
  const to = (await nodesNow(page))[dst];
  await page.mouse.click(to.x, to.y);
  await edgeDialog(page, src, dst).waitFor();
}

/** A page point of the graph's canvas away from the nodes: its top-left corner. */
export async function emptyCanvasPoint(page) {
  const box = await canvas(page).boundingBox();
  return { x: box.x + 40, y: box.y + 40 };
}
