// The pet window against the real back-end: the pixel pet is drawn, the quick
// settings open, and hiding switches the pet window off; a shimeji pet draws
// its own frames.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { launchBrowser, missing, openPage, programPath, screenshot, startFakeCloud, startMirelo, showHostLogOnFailure, until, untilEqual } from "./harness.mjs";

const PT = JSON.parse(readFileSync(join(import.meta.dirname, "../../src/pet/texts.gen.json"), "utf8"));
const headless = programPath("mirelo-headless", "MIRELO_HEADLESS");
const skip = missing(headless);

let cloud;
let app;
let browser;
showHostLogOnFailure(() => app);

before(async () => {
  if (skip) return;
  cloud = await startFakeCloud();
  app = await startMirelo(headless, cloud);
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await app?.stop();
  await cloud?.close();
});

const petWindow = async () => (await app.windows()).find((w) => w.label === "pet");

test("pet: the pixel pet is drawn, the quick settings open, hiding switches the window off", { skip: skip ? `mirelo-headless is not built yet (${skip})` : false }, async () => {
  await app.createWindow("pet");
  const state = await app.ipc("set_pet_window_enabled", { enabled: true });
  assert.equal(state.visible, true);
  assert.equal((await petWindow()).visible, true);

  const pet = await openPage(browser, app, { label: "pet", path: "/pet.html", viewport: { width: 360, height: 500 } });
  const canvas = pet.page.getByTestId("pixel-pet");
  await canvas.waitFor();
  // The sheet is loaded and shown, and the idle row plays (its frame moves on).
  await pet.page.locator('[data-testid="pixel-pet"][data-loaded="yes"]').waitFor();
  const frames = new Set();
  await until(async () => {
    frames.add(await canvas.getAttribute("data-frame"));
    return frames.size >= 2;
  }, "the sprite to play: a second frame shown");
  const shot = await canvas.screenshot();
  assert.ok(shot.length > 1000, "the sprite is empty");
  await screenshot(pet.page, "pet");

  await pet.page.getByRole("button", { name: PT.openSettings }).click();
  const panel = pet.page.getByRole("dialog", { name: PT.settings });
  await panel.waitFor();
  await panel.getByText(PT.keepOnTop).waitFor();
  await screenshot(pet.page, "pet-settings");

  await panel.getByRole("button", { name: PT.hide }).click();
  await panel.waitFor({ state: "detached" });
  await untilEqual(async () => (await petWindow()).visible, false, "the pet window hidden by 隐藏");
  await untilEqual(() => app.ipc("get_pet_window_state"), {
    enabled: false,
    visible: false,
    persistedAlwaysOnTop: true,
    effectiveAlwaysOnTop: true,
  }, "the pet window stored as switched off");
  assert.deepEqual(await pet.watch.all(), []);
});

test("pet: a shimeji pet draws its own frames, not the pixel pet", { skip: skip ? `mirelo-headless is not built yet (${skip})` : false }, async () => {
  if (!(await petWindow())) {
    await app.createWindow("pet");
  }
  await app.ipc("set_app_meta_cmd", { key: "pet_style", value: "shimeji" });
  assert.equal((await app.ipc("set_pet_window_enabled", { enabled: true })).visible, true);

  const pet = await openPage(browser, app, { label: "pet", path: "/pet.html", viewport: { width: 360, height: 500 } });
  const canvas = pet.page.getByTestId("shimeji-pet");
  await canvas.waitFor();
  assert.equal(await pet.page.getByTestId("pixel-pet").count(), 0);
  assert.equal(await canvas.getAttribute("data-phase"), "detached");
  assert.equal(await canvas.getAttribute("width"), "192");

  // The canvas holds a picture once its frames have loaded, and that picture is
  // not the pixel pet's idle cell.
  const compare = () =>
    pet.page.evaluate(async () => {
      const shown = document.querySelector('[data-testid="shimeji-pet"]');
      const mine = shown.getContext("2d").getImageData(0, 0, 192, 208).data;
      const sheet = new Image();
      sheet.src = "/pets/yachiyo/spritesheet.png?v=3";
      await sheet.decode();
      const cell = document.createElement("canvas");
      cell.width = 192;
      cell.height = 208;
      const ctx = cell.getContext("2d");
      ctx.drawImage(sheet, 0, 0, 192, 208, 0, 0, 192, 208);
      const pixel = ctx.getImageData(0, 0, 192, 208).data;
      let opaque = 0;
      let different = 0;
      for (let i = 3; i < mine.length; i += 4) {
        if (mine[i] > 0) opaque++;
        if (mine[i] !== pixel[i] || mine[i - 1] !== pixel[i - 1] || mine[i - 2] !== pixel[i - 2] || mine[i - 3] !== pixel[i - 3])
          different++;
      }
      return { opaque, different };
    });
  const seen = await until(compare, "the shimeji canvas to hold a picture (2000 opaque pixels)", { holds: (s) => s.opaque >= 2000 });
  assert.ok(seen.different >= 1000, `the shimeji canvas looks like the pixel pet (${seen.different} pixels differ)`);
  await screenshot(pet.page, "pet-shimeji");

  // The quick settings sit beside the sprite.
  const trigger = pet.page.getByRole("button", { name: PT.openSettings });
  const box = await trigger.boundingBox();
  assert.deepEqual([box.x, box.y], [196, 8]);
  assert.deepEqual(await pet.watch.all(), []);
  await app.ipc("set_app_meta_cmd", { key: "pet_style", value: "pixel" });
});
