// The world map's 3D view against the real back-end: it draws the map (land at the
// centre, sky at the top), a drag turns it, a lost context is waited out, the shot
// downloads, and the 2D canvas comes back.  Apart from the 2D editor's file: the
// software-rendered frames make these the longest browser tests.
import assert from "node:assert/strict";
import { test } from "node:test";
import { frames, openPage, screenshot } from "./harness.mjs";
import { canvas3d, M, mapHostForFile, notBuilt, openMap, until, viewport } from "./mapSetup.mjs";

const env = mapHostForFile();
const { options } = env;

for (const [label, storage] of [
  ["a malformed terrain style and a refused pointer lock", "malformed"],
  ["local storage that fails", "failing"],
]) {
  test(`3D draws the map with ${label}, then 2D brings the canvas back`, options, async () => {
    const { context, page, watch } = await openPage(env.browser, env.app, { viewport, notBuilt });
    await page.addInitScript((mode) => {
      addEventListener("unhandledrejection", (e) => (window.__rejections ??= []).push(String(e.reason)));
      // A refusal of the lock, as a env.browser answers outside a user gesture.
      Element.prototype.requestPointerLock = () => Promise.reject(new DOMException("refused", "NotAllowedError"));
      if (mode === "malformed") localStorage.setItem("mirelo.map3d.style", "{not json");
      else {
        const get = Storage.prototype.getItem;
        Storage.prototype.getItem = function (key) {
          if (key === "mirelo.map3d.style") throw new DOMException("denied", "SecurityError");
          return get.call(this, key);
        };
      }
    }, storage);
    await page.reload();
    await openMap(page);
    await page.getByRole("button", { name: M.mode3d, exact: true }).click();
    const canvas = page.getByTestId("map3d-canvas");
    await canvas.waitFor();
    assert.equal(await page.getByTestId("map-canvas").count(), 0, "the 2D canvas gives way");
    const draws = (p) => p !== null && p.colours > 200 && p.lit > 0.9;
    let px = await until(() => canvas3d(page), "the 3D canvas to draw: over 200 colours, over 90% lit", { holds: draws });
    // The overview looks at the map's centre: land there, not sky.
    assert.notDeepEqual(px.centre, px.top, `land at the centre ${px.centre}, sky at the top ${px.top}`);
    assert.ok(await page.evaluate(() => window.__mireloMapWorkers > 0), "an interpretation worker started");
    if (storage === "malformed") await screenshot(page, "map-3d");

    // A press asks for the lock (refused here); the drag still turns the view.
    const box = await canvas.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width / 2 + 200, box.y + box.height / 2, { steps: 5 });
    await page.mouse.up();
    // The view turned as the pointer moved: the frames after the drag draw it.
    await frames(page, 3);
    const turned = await canvas3d(page);
    let moved = 0;
    for (let i = 0; i < px.samples.length; i += 3)
      if (Math.abs(px.samples[i] - turned.samples[i]) + Math.abs(px.samples[i + 1] - turned.samples[i + 1]) + Math.abs(px.samples[i + 2] - turned.samples[i + 2]) > 24) moved++;
    assert.ok(moved > px.samples.length / 3 / 10, `the drag turned the view (${moved} of ${px.samples.length / 3} samples changed)`);
    if (storage === "malformed") await screenshot(page, "map-3d-turned");

    if (storage === "malformed") {
      assert.ok(await canvas.evaluate((c) => c === document.activeElement), "the press on the view left the focus on the map");
      // The flight keys are the view's own: Space on an item of a menu over it presses the item.
      await page.getByRole("button", { name: M.exportMenu, exact: true }).click();
      const png = page.waitForEvent("download");
      await page.keyboard.press("Space");
      assert.match((await png).suggestedFilename(), /\.png$/);
      await page.getByRole("button", { name: M.exportPng }).waitFor({ state: "detached" });
    }

    if (storage === "malformed") {
      // A lost context is waited out; once restored the view is made again and draws.
      await page.evaluate(() => {
        const gl = document.querySelector('[data-testid="map3d-canvas"]').getContext("webgl2");
        window.__loseContext = gl.getExtension("WEBGL_lose_context");
        window.__loseContext.loseContext();
      });
      await until(() => canvas3d(page), "the lost context to show nothing: under 10% lit", { holds: (p) => p !== null && p.lit < 0.1 });
      await page.evaluate(() => window.__loseContext.restoreContext());
      px = await until(() => canvas3d(page), "the restored context to draw: over 200 colours, over 90% lit", { holds: draws });
    }

    const download = page.waitForEvent("download");
    await page.getByRole("button", { name: M.v3Shot }).click();
    assert.match((await download).suggestedFilename(), /^地图-3D-\d{8}-\d{6}\.png$/);

    await page.getByRole("button", { name: M.mode2d, exact: true }).click();
    await page.getByTestId("map-canvas").waitFor();
    assert.equal(await canvas.count(), 0);
    assert.deepEqual(await page.evaluate(() => window.__rejections ?? []), []);
    assert.deepEqual(await watch.all(), []);
    await context.close();
  });
}
