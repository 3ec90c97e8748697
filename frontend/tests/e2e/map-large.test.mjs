// The world map's realization on a large map against the real back-end: past the
// 512 chunks of a large map the run takes the tiled path (after a backup), and
// "撤销真实化" restores what it changed. A file of its own so that it runs beside
// the other browser tests.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { test } from "node:test";
import { openPage, screenshot, until, untilEqual } from "./harness.mjs";
import { G, M, mapHostForFile, notBuilt, openMap, viewport, withLoads } from "./mapSetup.mjs";

const env = mapHostForFile();
const { options } = env;

// The side of the large map: 23 × 23 chunks is past the 512 of a large map, so the
// run takes the tiled path; with the ring of neighbours around them
// (-1..23) they fall into 4 × 4 tiles of 8 chunks, where 24 × 24 would take 5 × 5.
// MIRELO_MAP_SIDE=64 times a 64 × 64 map.
const SIDE = Number(process.env.MIRELO_MAP_SIDE ?? 23);

test(`a ${SIDE} × ${SIDE}-chunk map realized through the dialog, then 撤销真实化 restores it`, { ...options, timeout: 900_000 }, async () => {
  execFileSync("sqlite3", ["-cmd", ".timeout 10000", env.app.db, "INSERT INTO worlds (world_id, name) VALUES ('w-big', '大陆')"]);
  const big = (await env.app.ipc("get_map_meta", { worldId: "w-big" })).map_id;
  const row = Array.from({ length: 1024 }, (_, i) => 10 + ((i * 7) % 30));
  for (let cy = 0; cy < SIDE; cy += 4) {
    const chunks = [];
    for (let y = cy; y < Math.min(SIDE, cy + 4); y++) for (let x = 0; x < SIDE; x++) chunks.push({ cx: x, cy: y, heights: row, overlay: new Array(1024).fill(0) });
    await env.app.ipc("save_map_chunks", { mapId: big, chunks });
  }
  const read = async (cx, cy) => {
    const b = await env.app.ipc("get_map_chunk_batch", { mapId: big, coords: [[cx, cy]] });
    const bytes = Buffer.from(b.data_b64, "base64");
    return Array.from({ length: 1024 }, (_, i) => bytes.readInt16LE(i * 2));
  };
  // The middle chunk's cells whose stored height is not the seeded one, as [cell, from, to].
  const middle = [Math.floor(SIDE / 3), Math.floor(SIDE / 2)];
  const changedInMiddle = async () => (await read(...middle)).flatMap((h, i) => (h === row[i] ? [] : [[i, row[i], h]]));
  const { context, page, watch } = await openPage(env.browser, env.app, { viewport, notBuilt });
  await openMap(page);
  console.log(`# ${SIDE * SIDE} chunks stored`);
  await withLoads(page, 1, () => page.getByRole("combobox").selectOption("w-big"));
  await page.getByRole("button", { name: M.realize, exact: true }).click();
  const dialog = page.getByRole("dialog", { name: M.rTitle });
  await dialog.getByText(M.rIdleLarge).waitFor();
  await screenshot(page, "map-realize-large-idle");
  const started = Date.now();
  await dialog.getByRole("button", { name: new RegExp(`^${G.tiers[1].name}`) }).click();
  page.on("console", (m) => m.type() === "warning" && console.log(`# page: ${m.text()}`));
  await Promise.race([
    dialog.getByRole("button", { name: M.rUndo }).waitFor({ timeout: 800_000 }),
    dialog.getByText(M.rError).waitFor({ timeout: 800_000 }).then(() => {
      throw new Error("the realization ended in its error state");
    }),
  ]);
  console.log(`# ${SIDE} × ${SIDE} chunks realized in ${((Date.now() - started) / 1000).toFixed(1)} s`);
  await screenshot(page, "map-realize-large-done");
  const changed = await until(changedInMiddle, `the realization stored: chunk (${middle}) in the middle changed`, { holds: (c) => c.length > 0 });
  for (const [i, from, to] of changed) assert.ok(to - from >= -10 && to - from <= 6, `cell ${i}: ${from} → ${to}`);
  // The pool has a worker for every core but one (at least one): two or more from three cores on.
  const { workers, cores } = await page.evaluate(() => ({ workers: window.__mireloMapWorkers, cores: navigator.hardwareConcurrency }));
  assert.ok(workers >= Math.min(2, Math.max(1, cores - 1)), `the pool ran (${workers} workers started on ${cores} cores)`);
  await dialog.getByRole("button", { name: M.rUndo }).click();
  await dialog.getByRole("button", { name: G.tiers[0].name + M.rNoDroplets }).or(dialog.getByText(M.rIdle.slice(0, 12))).first().waitFor({ timeout: 120_000 });
  await untilEqual(changedInMiddle, [], `撤销真实化 stored: chunk (${middle}) as seeded`);
  assert.deepEqual(await watch.all(), []);
  await context.close();
});
