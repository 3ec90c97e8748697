// What the map's browser test files share: a logged-in host whose active OC 阿岚
// lives in the world 青岚, whose map holds one chunk of flat land at (0, 0); the
// map's tables and texts; the steps that open the map app; and the 3D canvas's
// pixels.
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { hostForFile, until } from "./harness.mjs";

export { until };

export const G = JSON.parse(readFileSync(join(import.meta.dirname, "../../src/main/apps/map/tables.gen.json"), "utf8"));
export const M = G.texts;
// Read by other screens of the main page; their back-end comes with later work.
export const notBuilt = ["get_npc_mode", "get_reply_delay_tier"];
export const viewport = { width: 1100, height: 760 };
export const LAND = 5;

/** hostForFile with the map's world; the map's id in `env.mapId`. */
export function mapHostForFile() {
  return hostForFile({
    prepare: async (env) => {
      execFileSync("sqlite3", ["-cmd", ".timeout 10000", env.app.db, "INSERT INTO worlds (world_id, name) VALUES ('w-lan', '青岚')"]);
      const lan = await env.app.ipc("create_oc", { ocName: "阿岚", corePersonality: "calm", backgroundStory: "", speakingStyle: "", worldId: "w-lan" });
      await env.app.ipc("switch_active_oc", { ocId: lan });
      env.mapId = (await env.app.ipc("get_map_meta", { worldId: "w-lan" })).map_id;
      // One chunk of flat land at (0, 0): the canvas fits it at 8 px per cell, centred.
      await env.app.ipc("save_map_chunks", { mapId: env.mapId, chunks: [{ cx: 0, cy: 0, heights: new Array(1024).fill(LAND), overlay: new Array(1024).fill(0) }] });
    },
  });
}


const fitted = (page) => page.locator('[data-testid="map-canvas"][data-fitted="true"]');
const isMapLoad = (r) => r.method() === "POST" && new URL(r.url()).pathname === "/ipc" && (r.postData() ?? "").includes('"command":"get_map_meta"');

/**
 * Waits until the map load of `request` (its get_map_meta) has come in: the tool
 * bar, hidden from before a load is asked for until it came in, shows again with
 * that load's new canvas, fitted.
 */
async function cameIn(page, request) {
  await request.response();
  await page.getByRole("button", { name: M.toolRaise, exact: true }).waitFor();
  await fitted(page).waitFor();
}

/** Runs `act` (answering its result), then waits until the last of the `loads` loads of the map it started has come in. */
async function loaded(page, loads, act) {
  const asked = [];
  const note = (r) => isMapLoad(r) && asked.push(r);
  page.on("request", note);
  let out;
  try {
    out = await act();
    await until(() => asked.length, `${loads} loads of the map to be asked for`, { holds: (n) => n >= loads });
  } finally {
    page.off("request", note);
  }
  await cameIn(page, asked.at(-1));
  return out;
}

/**
 * Waits until the fitted canvas's box has stayed the same for three frames: the
 * app's screen, which grows in from its icon, has come to rest (what lies over the
 * canvas, such as a dialog brought back, does not matter here).
 */
async function restingCanvas(page) {
  await page.waitForFunction(() => {
    const r = document.querySelector('[data-testid="map-canvas"][data-fitted="true"]')?.getBoundingClientRect();
    const box = r ? [r.x, r.y, r.width, r.height].join() : "";
    window.__mapBoxFrames = box !== "" && box === window.__mapBox ? (window.__mapBoxFrames ?? 0) + 1 : 0;
    window.__mapBox = box;
    return window.__mapBoxFrames >= 3;
  }, null, { polling: "raf", timeout: 15_000 });
}

/**
 * Opens the map app from the home grid once its load (the active OC's world) has
 * come in; answers `at(x, y)`, the page point of world cell (x, y)'s centre, read
 * once the screen has come to rest from its opening.
 */
export async function openMap(page) {
  await loaded(page, 1, () => page.getByTestId("home-grid").getByRole("button", { name: /地图$/ }).click());
  await restingCanvas(page);
  const box = await fitted(page).boundingBox();
  // The chunk's centre (16, 16) is the canvas's.
  return (x, y) => ({ x: box.x + box.width / 2 + (x + 0.5 - 16) * 8, y: box.y + box.height / 2 + (y + 0.5 - 16) * 8 });
}

/** Waits until the fitted 2D canvas has stayed the same element for ten frames. */
export async function steadyCanvas(page) {
  await page.evaluate(() => (window.__mapFrames = 0));
  await page.waitForFunction(() => {
    const c = document.querySelector('[data-testid="map-canvas"][data-fitted="true"]');
    window.__mapFrames = c !== null && c === window.__mapCanvas ? (window.__mapFrames ?? 0) + 1 : 0;
    window.__mapCanvas = c;
    return window.__mapFrames >= 10;
  }, null, { polling: "raf", timeout: 15_000 });
}

/** Runs `act` (answering its result), then waits until the `loads` loads of the map it started have come in and their canvas holds still. */
export async function withLoads(page, loads, act) {
  const out = await loaded(page, loads, act);
  await steadyCanvas(page);
  return out;
}

/**
 * Waits until the map load of the held `request` (a get_map_meta, see
 * page.route) has come in, once it is let go, and its canvas holds still.
 */
export async function loadCameIn(page, request) {
  await cameIn(page, request);
  await steadyCanvas(page);
}

/** The map app once its load has come in and its canvas holds still; `at` as openMap gives it. */
export async function openSteadyMap(page) {
  const at = await openMap(page);
  await steadyCanvas(page);
  return at;
}

/** Pixel figures of the 3D canvas, read back from its (preserved) drawing buffer. */
export async function canvas3d(page) {
  return page.evaluate(() => {
    const c = document.querySelector('[data-testid="map3d-canvas"]');
    if (!c || !c.width) return null;
    const t = document.createElement("canvas");
    t.width = c.width;
    t.height = c.height;
    const g = t.getContext("2d");
    g.drawImage(c, 0, 0);
    const d = g.getImageData(0, 0, t.width, t.height).data;
    const colours = new Set();
    let lit = 0;
    for (let i = 0; i < d.length; i += 16) {
      colours.add((d[i] << 16) | (d[i + 1] << 8) | d[i + 2]);
      if (d[i] + d[i + 1] + d[i + 2] > 30) lit++;
    }
    const at = (x, y) => Array.from(g.getImageData(Math.floor(x * t.width), Math.floor(y * t.height), 1, 1).data.slice(0, 3));
    const samples = [];
    for (let i = 0; i < d.length; i += 4 * 101) samples.push(d[i], d[i + 1], d[i + 2]);
    return { colours: colours.size, lit: lit / (d.length / 16), centre: at(0.5, 0.5), top: at(0.5, 0.02), samples };
  });
}
