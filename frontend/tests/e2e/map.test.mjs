// The world map editor against the real back-end: a stroke painted on the 2D canvas
// reaches the stored chunk, "撤销" brings the stored chunk back, a pin made with "落钉"
// is stored, the map package goes out and comes back in through the dialog, and
// without WebGL2 the 3D view says so and gives way to the 2D canvas again (the 3D
// view's drawing: map-3d.test.mjs).
import assert from "node:assert/strict";
import { test } from "node:test";
import { openPage, screenshot, untilEqual } from "./harness.mjs";
import { G, LAND, M, mapHostForFile, notBuilt, openMap, until, viewport } from "./mapSetup.mjs";

const env = mapHostForFile();
const { options } = env;

/** The stored heights of chunk (0, 0), from the back-end's batch read. */
async function storedHeights() {
  const b = await env.app.ipc("get_map_chunk_batch", { mapId: env.mapId, coords: [[0, 0]] });
  assert.deepEqual(b.present, [1]);
  const bytes = Buffer.from(b.data_b64, "base64");
  return Array.from({ length: 1024 }, (_, i) => bytes.readInt16LE(i * 2));
}

/** The stored cells of chunk (0, 0) whose height is not `was` (one height or a cell's list), as [cell, height]. */
async function storedChanges(was) {
  const at = (i) => (Array.isArray(was) ? was[i] : was);
  return (await storedHeights()).flatMap((h, i) => (h === at(i) ? [] : [[i, h]]));
}

/** The stored pins of 青岚's map. */
const storedPins = async () => (await env.app.ipc("get_map_meta", { worldId: "w-lan" })).pins;


test("paint a stroke, undo it, and place a pin", options, async () => {
  const { context, page, watch } = await openPage(env.browser, env.app, { viewport, notBuilt });
  const at = await openMap(page);

  await page.getByRole("button", { name: M.toolRaise, exact: true }).click();
  const a = at(8, 16);
  const b = at(24, 16);
  await page.mouse.move(a.x, a.y);
  await page.mouse.down();
  await page.mouse.move(b.x, b.y, { steps: 8 });
  await page.mouse.up();
  // Every step of the stroke (one cell apart at brush size 4) raises the cells it reaches.
  const row = await until(async () => (await storedHeights()).slice(16 * 32, 17 * 32), `the stroke saved: cell (16, 16) of row 16 raised to ${LAND + 3} or more`, { holds: (r) => r[16] >= LAND + 3 });
  assert.equal(row[30], LAND, "cells beyond the stroke's end are untouched");
  assert.equal((await storedHeights())[0], LAND, "far cells are untouched");
  await screenshot(page, "map-2d-stroke");

  await page.getByRole("button", { name: M.undo, exact: true }).click();
  await untilEqual(() => storedChanges(LAND), [], "the undo saved: no cell away from the land's height");
  assert.equal(await page.getByRole("button", { name: M.redo, exact: true }).isDisabled(), false);

  await page.getByRole("button", { name: M.toolPin, exact: true }).click();
  // A world point addresses the cell it rounds to: the corner (5, 7) addresses cell (5, 7).
  const p = at(4.5, 6.5);
  await page.mouse.click(p.x, p.y);
  const prompt = page.getByTestId("map-pin-prompt");
  await prompt.waitFor();
  await prompt.getByPlaceholder(M.pinName).fill("  望海塔 ");
  await prompt.getByRole("button", { name: M.pinPlace }).click();
  const [pin] = await until(storedPins, "the pin stored, the map's only one", { holds: (pins) => pins.length === 1 });
  assert.deepEqual([pin.name, pin.cell_x, pin.cell_y, pin.oc_id], ["望海塔", 5, 7, null]);
  assert.match(pin.pin_id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  await screenshot(page, "map-2d-pin");
  assert.deepEqual(await watch.all(), []);
  await context.close();
});

test("a pin prompt opened at the map's lower right corner is moved inside the map, every control in view", options, async () => {
  const { context, page, watch } = await openPage(env.browser, env.app, { viewport, notBuilt });
  await openMap(page);
  await page.getByRole("button", { name: M.toolPin, exact: true }).click();
  const map = await page.getByTestId("map-canvas").boundingBox();
  await page.mouse.click(map.x + map.width - 10, map.y + map.height - 10);
  const prompt = page.getByTestId("map-pin-prompt");
  await prompt.waitFor();
  const box = await prompt.boundingBox();
  assert.ok(box.x + box.width <= map.x + map.width && box.y + box.height <= map.y + map.height, `the prompt ${JSON.stringify(box)} runs past the map ${JSON.stringify(map)}`);
  await prompt.getByPlaceholder(M.pinName).fill("灯塔");
  // Clicked where the user sees it: nothing lies over it.
  const place = await prompt.getByRole("button", { name: M.pinPlace }).boundingBox();
  await page.mouse.click(place.x + place.width / 2, place.y + place.height / 2);
  await until(storedPins, "the pin 灯塔 stored", { holds: (pins) => pins.some((p) => p.name === "灯塔") });
  assert.deepEqual(await watch.all(), []);
  await context.close();
});

test("the brush-size slider stands upright with a full track, also where range inputs cannot be written vertically", options, async () => {
  const { context, page, watch } = await openPage(env.browser, env.app, { viewport, notBuilt });
  await openMap(page);
  const slider = page.getByRole("slider", { name: M.brushSize, exact: true });
  // Laid out as by an engine that draws range inputs only horizontally (the
  // desktop's web view ignores a vertical writing mode on them).
  const layout = await slider.evaluate((el) => {
    el.style.setProperty("writing-mode", "horizontal-tb", "important");
    el.style.setProperty("direction", "ltr", "important");
    const r = el.getBoundingClientRect();
    return { track: el.offsetWidth, width: r.width, height: r.height };
  });
  assert.ok(layout.track >= 60, `the track is ${layout.track} px long`);
  assert.ok(layout.height >= 60 && layout.width < layout.height, `upright: ${JSON.stringify(layout)}`);

  // Value and keyboard steps as before: 1..64 from 4, the top end the large one.
  assert.equal(await slider.inputValue(), "4");
  await slider.focus();
  await page.keyboard.press("ArrowUp");
  assert.equal(await slider.inputValue(), "5");
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("ArrowDown");
  assert.equal(await slider.inputValue(), "3");
  const box = await slider.boundingBox();
  await page.mouse.click(box.x + box.width / 2, box.y + 2);
  assert.ok(Number(await slider.inputValue()) >= 60, `a press at the top: ${await slider.inputValue()}`);
  await page.mouse.click(box.x + box.width / 2, box.y + box.height - 2);
  assert.ok(Number(await slider.inputValue()) <= 5, `a press at the bottom: ${await slider.inputValue()}`);
  assert.deepEqual(await watch.all(), []);
  await context.close();
});

test("without WebGL2 the 3D view says so and the 2D editor still works", options, async () => {
  const { context, page, watch } = await openPage(env.browser, env.app, { viewport, notBuilt });
  await page.addInitScript(() => {
    const get = HTMLCanvasElement.prototype.getContext;
    HTMLCanvasElement.prototype.getContext = function (kind, ...rest) {
      return kind === "webgl2" ? null : get.call(this, kind, ...rest);
    };
  });
  await page.reload();
  const at = await openMap(page);
  await page.getByRole("button", { name: M.mode3d, exact: true }).click();
  await page.getByTestId("map3d-failure").getByText(G.texts.v3NoWebgl).waitFor();
  await page.getByRole("button", { name: M.mode2d, exact: true }).click();
  // The new 2D canvas fits the map on its first sized frame; a click before that misses.
  await page.locator('[data-testid="map-canvas"][data-fitted="true"]').waitFor();
  // A click with the raise tool still paints and saves.
  const p = at(3, 3);
  await page.mouse.click(p.x, p.y);
  await until(() => storedChanges(LAND), "the click saved: cell (3, 3) raised", { holds: (changed) => changed.some(([i, h]) => i === 3 * 32 + 3 && h > LAND) });
  await page.getByRole("button", { name: M.undo, exact: true }).click();
  await untilEqual(() => storedChanges(LAND), [], "the undo saved: no cell away from the land's height");
  assert.deepEqual(await watch.all(), []);
  await context.close();
});

test("the map package: 导出 toasts the path, 导入 of that path toasts the counts", options, async () => {
  const { context, page, watch } = await openPage(env.browser, env.app, { viewport, notBuilt });
  await openMap(page);
  await page.getByRole("button", { name: M.exportMenu, exact: true }).click();
  await page.getByRole("button", { name: M.exportPackage }).click();
  const prefix = M.exportOk.replace("{path}", "");
  const toast = page.getByRole("status").filter({ hasText: prefix });
  await toast.waitFor();
  const path = (await toast.innerText()).slice(prefix.length);
  assert.match(path, /\.dorarudar$/);

  // What the package holds: the map as it was exported (nothing on this page has changed it).
  const meta = await env.app.ipc("get_map_meta", { worldId: "w-lan" });

  await page.getByRole("button", { name: M.exportMenu, exact: true }).click();
  await page.getByRole("button", { name: M.importPackage }).click();
  const dialog = page.getByRole("dialog", { name: M.importTitle });
  await dialog.waitFor();
  await env.app.drag("main", { type: "drop", paths: ["/tmp/notes.txt"] });
  await dialog.getByText(M.dropWrong).waitFor();
  await dialog.getByPlaceholder(M.pathInput).fill(path);
  await dialog.getByRole("button", { name: M.importConfirm }).click();
  const counts = M.importOk.replace("{chunk_count}", meta.chunk_coords.length).replace("{pin_count}", meta.pins.length).replace("{palette_count}", meta.palette.length);
  await page.getByRole("status").filter({ hasText: counts }).waitFor();
  await dialog.waitFor({ state: "detached" });
  assert.deepEqual(await watch.all(), []);
  await context.close();
});

test("真实化 · 标准 on a small map moves cells within -10..+6, and one 撤销 restores them", options, async () => {
  const { context, page, watch } = await openPage(env.browser, env.app, { viewport, notBuilt });
  await openMap(page);
  const before = await storedHeights();
  await page.getByRole("button", { name: M.realize, exact: true }).click();
  const dialog = page.getByRole("dialog", { name: M.rTitle });
  await dialog.getByRole("button", { name: new RegExp(`^${G.tiers[1].name}`) }).click();
  await dialog.waitFor({ state: "detached", timeout: 120_000 });
  const changed = await until(() => storedChanges(before), "the realization saved: cells changed", { holds: (c) => c.length > 0 });
  for (const [i, h] of changed) assert.ok(h - before[i] >= -10 && h - before[i] <= 6, `cell ${i}: ${before[i]} → ${h}`);
  assert.ok(await page.evaluate(() => window.__mireloMapWorkers >= 1), "a worker ran");
  await page.getByRole("button", { name: M.undo, exact: true }).click();
  await untilEqual(() => storedChanges(before), [], "the undo saved: every cell as before the realization");
  assert.deepEqual(await watch.all(), []);
  await context.close();
});

