// The 3D view's flight and the pointer lock against the real back-end: a lock the
// browser floods the page with is let go at once, a lock that holds ends with
// Escape, 2D and leaving the map, and the keys of the bar below the view press
// its buttons rather than fly.
import assert from "node:assert/strict";
import { test } from "node:test";
import { openPage, screenshot } from "./harness.mjs";
import { canvas3d, M, mapHostForFile, notBuilt, openMap, until, viewport } from "./mapSetup.mjs";

const env = mapHostForFile();
const { options } = env;
// Long enough for software-rendered frames on a busy machine, short of a page
// that stopped answering (it never answers again).
const answers = { timeout: 60_000 };

/** A page at the map's 3D view once it draws; `init` runs in the page before its scripts. */
async function open3d(init) {
  const opened = await openPage(env.browser, env.app, { viewport, notBuilt });
  const { page } = opened;
  await page.addInitScript(init);
  await page.reload();
  await openMap(page);
  await page.getByRole("button", { name: M.mode3d, exact: true }).click();
  await until(() => canvas3d(page), "the 3D canvas to draw: over 200 colours, over 90% lit", { holds: (px) => px !== null && px.colours > 200 && px.lit > 0.9 });
  return opened;
}

async function pressView(page) {
  const box = await page.getByTestId("map3d-canvas").boundingBox();
  await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
}

test("a lock that floods the page is let go: the page answers, 2D comes back, and the lock is not asked again", options, async () => {
  // The headless browser grants the lock and then warps its cursor without end.
  // The page may let go before it hears of the grant: two changes, and no lock.
  const { context, page, watch } = await open3d(() => {
    window.__lockChanges = 0;
    document.addEventListener("pointerlockchange", () => window.__lockChanges++);
  });
  await pressView(page);
  await page.waitForFunction(() => window.__lockChanges === 2 && document.pointerLockElement === null, null, answers);
  await page.keyboard.press("Escape");
  await page.getByRole("button", { name: M.mode2d, exact: true }).click(answers);
  await page.getByTestId("map-canvas").waitFor(answers);

  await page.getByRole("button", { name: M.mode3d, exact: true }).click(answers);
  await until(() => canvas3d(page), "the 3D canvas to draw again: over 90% lit", { holds: (px) => px?.lit > 0.9 });
  await pressView(page);
  // The press's own frames pass: a lock asked for again would have been granted by then.
  await page.waitForFunction(() => new Promise((done) => {
    let left = 10;
    const step = () => (--left > 0 ? requestAnimationFrame(step) : done(true));
    requestAnimationFrame(step);
  }), null, answers);
  assert.equal(await page.evaluate(() => window.__lockChanges), 2);
  assert.equal(await page.evaluate(() => document.pointerLockElement), null);
  assert.deepEqual(await watch.all(), []);
  await context.close();
});

test("a lock that holds ends with Escape, with 2D and with leaving the map", options, async () => {
  // A browser whose lock holds until the page lets go (as one without a lock
  // screen of its own does on Escape).
  const { context, page, watch } = await open3d(() => {
    let locked = null;
    window.__exits = 0;
    Object.defineProperty(Document.prototype, "pointerLockElement", { configurable: true, get: () => locked });
    const changed = () => setTimeout(() => document.dispatchEvent(new Event("pointerlockchange")));
    Element.prototype.requestPointerLock = function () {
      locked = this;
      changed();
      return Promise.resolve();
    };
    Document.prototype.exitPointerLock = function () {
      window.__exits++;
      if (!locked) return;
      locked = null;
      changed();
    };
  });
  const clickHint = page.getByText(M.v3HintClick);
  const locked = () => page.evaluate(() => document.pointerLockElement?.dataset.testid ?? null);

  await pressView(page);
  await clickHint.waitFor({ state: "hidden" });
  assert.equal(await locked(), "map3d-canvas");
  await screenshot(page, "map-3d-flight");
  await page.keyboard.press("Escape");
  await clickHint.waitFor();
  assert.equal(await locked(), null);

  await pressView(page);
  await clickHint.waitFor({ state: "hidden" });
  await page.getByRole("button", { name: M.mode2d, exact: true }).click();
  await page.getByTestId("map-canvas").waitFor();
  assert.equal(await locked(), null, "2D let go of the lock");

  await page.getByRole("button", { name: M.mode3d, exact: true }).click();
  await until(() => canvas3d(page), "the 3D canvas to draw again: over 90% lit", { holds: (px) => px?.lit > 0.9 });
  await pressView(page);
  await clickHint.waitFor({ state: "hidden" });
  const exits = await page.evaluate(() => window.__exits);
  await page.getByRole("button", { name: M.back, exact: true }).click();
  await page.getByTestId("app-map").waitFor({ state: "detached" });
  assert.equal(await locked(), null, "leaving the map let go of the lock");
  assert.ok((await page.evaluate(() => window.__exits)) > exits);
  assert.deepEqual(await watch.all(), []);
  await context.close();
});

test("Space and Enter on a button of the bar below the view press it", options, async () => {
  const { context, page, watch } = await open3d(() => {});
  const off = page.getByRole("button", { name: M.v3ShadowOff });
  const on = page.getByRole("button", { name: M.v3ShadowOn });
  await off.click();
  await on.waitFor();
  assert.ok(await on.evaluate((b) => b === document.activeElement), "the button keeps the focus");
  await page.keyboard.press("Space");
  await off.waitFor();
  await page.keyboard.press("Enter");
  await on.waitFor();
  await page.keyboard.press("Space");
  await off.waitFor();
  assert.deepEqual(await watch.all(), []);
  await context.close();
});
