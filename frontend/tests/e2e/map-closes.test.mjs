// How the map's prompt, menus, import dialog and palette close, as a new user
// meets them with the mouse and the keyboard: what is typed in the 落钉 prompt or
// the import dialog stays through a click beside it, the prompt's text outlives a
// switch of view or world and its pin lands on the world it was typed for, only
// its 取消 ends it; a click on the map that closes a menu paints nothing; and the
// palette's brushes are reached and chosen by the keyboard. Every case starts
// from a freshly loaded page.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { describe, test } from "node:test";
import { focusSeen, focusText, frames, hostForFile, mainPage, screenshot, settlePage } from "./harness.mjs";
import { LAND, M, openSteadyMap, steadyCanvas, until, withLoads } from "./mapSetup.mjs";

const sql = (db, q) => execFileSync("sqlite3", ["-cmd", ".timeout 10000", db, q]);
/** The stored pin of 青岚's map, by cell. */
const PIN = [8, 8];
/** Where a click with the default tool (raise) paints, its brush inside the one chunk. */
const RAISED = [12, 24];
const TYPED_PATH = "/home/me/备份/青岚.dorarudar";

// Two worlds, each with a map of one chunk of land at (0, 0): 青岚 with the
// active OC 阿岚 and a pin, 海 with the OC 澄.
const env = hostForFile({
  prepare: async ({ app }) => {
    sql(app.db, "INSERT INTO worlds (world_id, name) VALUES ('w-lan', '青岚'), ('w-hai', '海')");
    const oc = (name, worldId) => app.ipc("create_oc", { ocName: name, corePersonality: "calm", backgroundStory: "", speakingStyle: "", worldId });
    await app.ipc("switch_active_oc", { ocId: await oc("阿岚", "w-lan") });
    await oc("澄", "w-hai");
    for (const worldId of ["w-lan", "w-hai"]) {
      const { map_id: mapId } = await app.ipc("get_map_meta", { worldId });
      await app.ipc("save_map_chunks", { mapId, chunks: [{ cx: 0, cy: 0, heights: new Array(1024).fill(LAND), overlay: new Array(1024).fill(0) }] });
      if (worldId === "w-lan") await app.ipc("add_map_pin", { mapId, cellX: PIN[0], cellY: PIN[1], name: "望海塔", note: "", ocId: null });
    }
  },
});
const { options } = env;

const button = (within, name) => within.getByRole("button", { name, exact: true });
const pinPrompt = (p) => p.getByTestId("map-pin-prompt");
const promptField = (p, name) => pinPrompt(p).getByLabel(name, { exact: true });
const promptText = async (p) => [await promptField(p, M.pinName).inputValue(), await promptField(p, M.pinNote).inputValue()];
const pinsOf = async (worldId) => (await env.app.ipc("get_map_meta", { worldId })).pins;
const pinNames = async (worldId) => (await pinsOf(worldId)).map((p) => p.name);
const worldSelect = (p) => p.getByRole("combobox", { name: "world" });
const isFocused = (locator) => locator.evaluate((el) => el === document.activeElement).catch(() => false);

/** With 落钉 on: a click at `cell` opens the prompt, where the name and the note are typed. */
async function openPrompt(page, at, cell, name, note) {
  const c = at(...cell);
  await page.mouse.click(c.x, c.y);
  await promptField(page, M.pinName).fill(name);
  await promptField(page, M.pinNote).fill(note);
}

/** 3D, then 2D again: the 2D canvas is a new one. */
async function viewRoundTrip(page) {
  await button(page, M.mode3d).click();
  await page.getByTestId("map3d-canvas").or(page.getByTestId("map3d-failure")).first().waitFor();
  await button(page, M.mode2d).click();
  await steadyCanvas(page);
}

// ---- The 落钉 prompt -------------------------------------------------------------

async function promptStaysTest(page) {
  const at = await openSteadyMap(page);
  await button(page, M.toolPin).click();
  await openPrompt(page, at, [20, 20], "灯塔", "北岸");
  const box = await pinPrompt(page).boundingBox();
  await screenshot(page, "map-closes-prompt");
  const elsewhere = at(24, 12);
  const clicks = [
    ["the header's title", () => page.getByTestId("app-map").getByText(M.title, { exact: true }).click()],
    ["the map elsewhere, 落钉 still on", () => page.mouse.click(elsewhere.x, elsewhere.y)],
  ];
  const faults = [];
  for (const [where, click] of clicks) {
    await click();
    await frames(page);
    if ((await pinPrompt(page).count()) === 0) {
      faults.push(`a click on ${where} closed the prompt and threw its text away`);
      break;
    }
    const text = await promptText(page);
    const now = await pinPrompt(page).boundingBox();
    if (text.join("|") !== "灯塔|北岸") faults.push(`after a click on ${where} the prompt holds ${JSON.stringify(text)}`);
    if (Math.abs(now.x - box.x) > 1 || Math.abs(now.y - box.y) > 1) faults.push(`a click on ${where} put a new prompt in the old one's place`);
  }
  assert.deepEqual(faults, []);
  // The focus stayed in the note: what the user types next goes on there.
  await page.keyboard.type("边");
  assert.deepEqual(await promptText(page), ["灯塔", "北岸边"], `the key went elsewhere: the focus is ${focusText(await focusSeen(page))}`);

  // Its 取消 ends it for good: a switch of view brings nothing back, nothing is placed.
  await button(pinPrompt(page), M.pinCancel).click();
  await pinPrompt(page).waitFor({ state: "detached" });
  await viewRoundTrip(page);
  assert.equal(await pinPrompt(page).count(), 0, "the prompt cancelled came back after 3D and 2D");
  await settlePage(page);
  assert.deepEqual(await pinNames("w-lan"), ["望海塔"]);
}

async function promptSwitchTest(page) {
  const at = await openSteadyMap(page);
  await button(page, M.toolPin).click();
  // A world point addresses the cell it rounds to: the corner (19.5, 19.5) addresses cell (20, 20).
  await openPrompt(page, at, [19.5, 19.5], "灯塔", "北岸");
  const faults = [];
  await button(page, M.mode3d).click();
  await page.getByTestId("map3d-canvas").or(page.getByTestId("map3d-failure")).first().waitFor();
  if ((await pinPrompt(page).count()) > 0) faults.push("the 2D prompt stayed over the 3D view");
  await button(page, M.mode2d).click();
  await steadyCanvas(page);
  if ((await pinPrompt(page).count()) === 0) faults.push("back in 2D the prompt is gone");
  else if ((await promptText(page)).join("|") !== "灯塔|北岸") faults.push(`back in 2D the prompt holds ${JSON.stringify(await promptText(page))}`);
  assert.deepEqual(faults, []);

  // In 海, its own prompt and pin; 青岚's prompt is not there.
  await withLoads(page, 1, () => worldSelect(page).selectOption("w-hai"));
  assert.equal(await pinPrompt(page).count(), 0, "青岚's prompt shows over 海's map");
  await openPrompt(page, at, [10, 10], "渔港", "");
  await button(pinPrompt(page), M.pinPlace).click();
  await until(() => pinNames("w-hai"), "海's pin 渔港 stored", { holds: (names) => names.includes("渔港") });

  // Back in 青岚, its prompt as the user left it; placed, the pin is 青岚's.
  await withLoads(page, 1, () => worldSelect(page).selectOption("w-lan"));
  await pinPrompt(page).waitFor({ timeout: 15_000 }).catch(() => assert.fail("back in 青岚 its prompt is gone"));
  assert.deepEqual(await promptText(page), ["灯塔", "北岸"]);
  await button(pinPrompt(page), M.pinPlace).click();
  const lan = (await until(() => pinsOf("w-lan"), "青岚's pin 灯塔 stored", { holds: (pins) => pins.some((p) => p.name === "灯塔") })).find((p) => p.name === "灯塔");
  assert.deepEqual([lan.cell_x, lan.cell_y, lan.note], [20, 20, "北岸"]);
  await settlePage(page);
  assert.deepEqual(await pinNames("w-hai"), ["渔港"]);
  await pinPrompt(page).waitFor({ state: "detached" });
  await withLoads(page, 1, () => worldSelect(page).selectOption("w-hai"));
  await withLoads(page, 1, () => worldSelect(page).selectOption("w-lan"));
  assert.equal(await pinPrompt(page).count(), 0, "the prompt placed came back");
}

// ---- The import dialog -------------------------------------------------------------

async function importBackdropTest(page) {
  await openSteadyMap(page);
  const dialog = page.getByRole("dialog", { name: M.importTitle });
  const path = dialog.getByPlaceholder(M.pathInput);
  const open = async () => {
    await button(page, M.exportMenu).click();
    await button(page, M.importPackage).click();
    await dialog.waitFor();
  };
  // The backdrop at the map's lower left corner, away from the dialog.
  const clickBackdrop = async () => {
    const app = await page.getByTestId("app-map").boundingBox();
    await page.mouse.click(app.x + 30, app.y + app.height - 30);
    await frames(page);
  };
  await open();
  await path.fill(TYPED_PATH);
  const faults = [];
  for (const [way, close] of [["a click on the backdrop", clickBackdrop], ["Escape", () => page.keyboard.press("Escape")]]) {
    await close();
    await frames(page);
    if ((await dialog.count()) === 0) {
      faults.push(`${way} closed the dialog and threw the typed path away`);
      break;
    }
    if ((await path.inputValue()) !== TYPED_PATH) faults.push(`after ${way} the path is "${await path.inputValue()}"`);
  }
  assert.deepEqual(faults, []);
  await button(dialog, M.importCancel).click();
  await dialog.waitFor({ state: "detached" });
  // With nothing typed the backdrop closes it, as before.
  await open();
  await clickBackdrop();
  assert.equal(await dialog.count(), 0, "a click on the backdrop left the empty dialog open");
}

// ---- A click that closes a menu ------------------------------------------------------

const MENUS = [
  {
    what: "the 导出 menu",
    open: (p) => button(p, M.exportMenu).click(),
    box: (p) => button(p, M.exportPng),
    // A right click on the pin that closes it opens no pin menu either.
    rightOnPin: true,
  },
  {
    what: "a pin's menu",
    open: (p, at) => {
      const pin = at(...PIN);
      return p.mouse.click(pin.x, pin.y, { button: "right" });
    },
    box: (p) => p.getByTestId("map-pin-menu"),
  },
];

async function menuClickTest(page, row) {
  const at = await openSteadyMap(page);
  const undo = button(page, M.undo);
  const where = at(...RAISED);
  const faults = [];
  if (row.rightOnPin) {
    await row.open(page, at);
    await row.box(page).waitFor();
    const pin = at(...PIN);
    await page.mouse.click(pin.x, pin.y, { button: "right" });
    await frames(page);
    if ((await row.box(page).count()) > 0) faults.push(`a right click on the map left ${row.what} open`);
    if ((await page.getByTestId("map-pin-menu").count()) > 0) faults.push(`the right click on the pin that closed ${row.what} also opened the pin's menu`);
  }
  await row.open(page, at);
  await row.box(page).waitFor();
  await page.mouse.click(where.x, where.y);
  await frames(page);
  if ((await row.box(page).count()) > 0) faults.push(`a click on the map left ${row.what} open`);
  if (!(await undo.isDisabled())) faults.push(`the click on the map that closed ${row.what} also painted (撤销 is lit)`);
  assert.deepEqual(faults, []);
  // The next click paints as before.
  await page.mouse.click(where.x, where.y);
  await until(async () => !(await undo.isDisabled()), "the next click paints");
  await undo.click();
  await until(async () => undo.isDisabled(), "the stroke is undone");
}

// ---- The palette ----------------------------------------------------------------------

async function paletteKeyboardTest(page) {
  await openSteadyMap(page);
  // The pointer away from the palette: what shows there, shows for the keyboard.
  await page.mouse.move(5, 400);
  const brush = (label) => button(page, label);
  const del = (label) => button(page, `${M.deleteBrush} ${label}`);
  const opacity = (locator) => locator.evaluate((el) => Number(getComputedStyle(el).opacity));
  const palette = async () => (await env.app.ipc("get_map_meta", { worldId: "w-lan" })).palette.map((b) => b.label);
  const faults = [];
  // From the brush-size slider, Tab goes on to the first brush.
  await page.getByRole("slider", { name: M.brushSize, exact: true }).focus();
  await page.keyboard.press("Tab");
  if (!(await isFocused(brush("森林")))) faults.push(`Tab from the brush size went ${focusText(await focusSeen(page))}, not to the brush 森林`);
  await page.keyboard.press("Tab");
  await page.keyboard.press("Enter");
  if ((await brush("沙漠").getAttribute("aria-pressed")) !== "true") faults.push("Enter on 沙漠 did not choose it");
  await page.keyboard.press("Tab");
  await page.keyboard.press(" ");
  if ((await brush("沼泽").getAttribute("aria-pressed")) !== "true" || (await brush("沙漠").getAttribute("aria-pressed")) !== "false") faults.push("Space on 沼泽 did not choose it alone");
  assert.deepEqual(faults, []);

  // A custom brush made by the keyboard: its delete shows when its row holds the focus, and Tab reaches it.
  await button(page, M.customOpen).focus();
  await page.keyboard.press("Enter");
  await page.getByLabel(M.brushName, { exact: true }).waitFor();
  await page.keyboard.type("沙地");
  await page.keyboard.press("Enter");
  await brush("沙地").waitFor();
  await until(palette, "the brush 沙地 stored", { holds: (labels) => labels.includes("沙地") });
  await frames(page);
  if (!(await isFocused(button(page, M.customOpen)))) faults.push(`after the brush was added the focus is ${focusText(await focusSeen(page))}, not back on 自定义`);
  if ((await opacity(del("沙地"))) !== 0) faults.push("the delete shows with neither the pointer nor the focus on its row");
  await page.keyboard.press("Shift+Tab");
  if (!(await isFocused(del("沙地")))) faults.push(`Shift+Tab from 自定义 went ${focusText(await focusSeen(page))}, not to the delete of 沙地`);
  await page.keyboard.press("Shift+Tab");
  if (!(await isFocused(brush("沙地")))) faults.push(`Shift+Tab went ${focusText(await focusSeen(page))}, not to the brush 沙地`);
  if ((await opacity(del("沙地"))) !== 1) faults.push("the delete does not show while its row's brush has the focus");
  await page.keyboard.press("Tab");
  const f = await focusSeen(page);
  if (!(await isFocused(del("沙地"))) || f.where !== "shown" || (await opacity(del("沙地"))) !== 1) faults.push(`Tab from 沙地 left the focus ${focusText(f)}, not on its delete in view`);
  await screenshot(page, "map-closes-palette");
  assert.deepEqual(faults, []);
  await page.keyboard.press("Enter");
  await brush("沙地").waitFor({ state: "detached" });
  await until(palette, "the brush 沙地 deleted from the stored palette", { holds: (labels) => !labels.includes("沙地") });
  const after = await focusSeen(page, page.getByTestId("app-map"));
  assert.ok(after.inside && after.where === "shown", `after the delete the focus is ${focusText(after)}, not on a control of the map`);
}

// ---- The page ----------------------------------------------------------------------------

const CASES = [
  { name: "the 落钉 prompt holding text stays through a click on the header and on the map, and only its 取消 ends it", run: promptStaysTest },
  { name: "the 落钉 prompt's text outlives 3D and a world switch, and its pin lands on its own world", run: promptSwitchTest },
  { name: "the import dialog keeps a typed path through a click on its backdrop and Escape", run: importBackdropTest },
  ...MENUS.map((row) => ({ name: `a click on the map that closes ${row.what} paints nothing; the next one paints`, run: (p) => menuClickTest(p, row) })),
  { name: "the palette's brushes are reached and chosen by the keyboard, a custom brush's delete too", run: paletteKeyboardTest },
];

describe("地图: prompts, menus, the import dialog and the palette", options, () => {
  const main = mainPage(env, { width: 1100, height: 760 });
  for (const c of CASES) test(c.name, async () => c.run(await main.fresh()));
});
