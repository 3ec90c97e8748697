// The pet window against the real back-end: the pixel pet is drawn, the quick
// settings open, and hiding switches the pet window off.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { launchBrowser, missing, openPage, programPath, screenshot, startFakeCloud, startMirelo } from "./harness.mjs";

const PT = JSON.parse(readFileSync(join(import.meta.dirname, "../../src/pet/texts.gen.json"), "utf8"));
const headless = programPath("mirelo-headless", "MIRELO_HEADLESS");
const skip = missing(headless);

let cloud;
let app;
let browser;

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
  const created = await fetch(`${app.host.origin}/__test/create/pet`, { method: "POST" });
  assert.equal(created.status, 200, await created.text());
  const state = await app.ipc("set_pet_window_enabled", { enabled: true });
  assert.equal(state.visible, true);
  assert.equal((await petWindow()).visible, true);

  const pet = await openPage(browser, app, { label: "pet", path: "/pet.html", viewport: { width: 360, height: 500 } });
  const canvas = pet.page.getByTestId("pixel-pet");
  await canvas.waitFor();
  // The sheet is loaded and shown, and the idle row plays (its frame moves on).
  await pet.page.locator('[data-testid="pixel-pet"][data-loaded="yes"]').waitFor();
  const frames = new Set();
  for (let i = 0; i < 40 && frames.size < 2; i++) {
    frames.add(await canvas.getAttribute("data-frame"));
    await pet.page.waitForTimeout(50);
  }
  assert.ok(frames.size >= 2, "the sprite does not play");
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
  for (let i = 0; i < 50 && (await petWindow()).visible; i++) await pet.page.waitForTimeout(100);
  assert.equal((await petWindow()).visible, false);
  assert.deepEqual(await app.ipc("get_pet_window_state"), {
    enabled: false,
    visible: false,
    persistedAlwaysOnTop: true,
    effectiveAlwaysOnTop: true,
  });
  assert.deepEqual(await pet.watch.all(), []);
});
