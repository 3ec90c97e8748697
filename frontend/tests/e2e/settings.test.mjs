// The settings page against the real back-end: every row stores its value at once
// and shows it again after a reload; files dropped on the window pick the backup.
import assert from "node:assert/strict";
import { test } from "node:test";
import { hostForFile, openPage, screenshot, settle, settlePage, T, untilEqual } from "./harness.mjs";

const env = hostForFile({ ocName: "Mio" });
const { options } = env;

/** The settings open, at rest, with what they read of the stored values answered. */
async function openSettings(page) {
  await page.getByTestId("home-grid").getByRole("button", { name: new RegExp(`${T.settings.title}$`) }).click();
  await page.getByTestId("app-settings").waitFor();
  await settlePage(page);
  await settle(page.getByTestId("app-settings"));
}

const checked = (page, name) => page.getByRole("switch", { name }).getAttribute("aria-checked");

test("settings: each row stores its value and shows it after a reload", options, async () => {
  const { context, page, watch } = await openPage(env.browser, env.app);
  await openSettings(page);
  await screenshot(page, "settings-top");

  await page.getByTestId("ai-switch").click();
  await page.getByRole("switch", { name: T.settings.proactive }).click();
  await page.getByRole("switch", { name: T.settings.crash }).click();
  // One step at a time, each on the slider as it is then (the switches above may
  // still be redrawing the page and take the focus away), and the next one only
  // once the slider shows the last.
  const slider = page.getByRole("slider");
  for (let i = 0; i < 10; i++) {
    const before = await slider.getAttribute("aria-valuenow");
    if (before === "9") break;
    await slider.press("ArrowLeft");
    await page
      .waitForFunction((v) => document.querySelector('[role="slider"]')?.getAttribute("aria-valuenow") !== v, before)
      .catch(async (e) => assert.fail(`the slider stayed at ${before} after a press (${e.message}); the page's errors: ${JSON.stringify(await watch.all())}`));
  }
  await page.getByText(T.settings.npcLimit.replace("{n}", "9"), { exact: true }).waitFor();
  const tiers = page.getByRole("radiogroup", { name: T.settings.replyDelay });
  await tiers.getByRole("radio", { name: T.settings.tiers.relaxed }).click();
  await page.getByText(T.settings.tierNotes.relaxed, { exact: true }).waitFor();
  await page.getByRole("radiogroup", { name: T.settings.pictureService }).getByRole("radio", { name: "OpenAI" }).click();
  const key = page.getByPlaceholder(T.settings.keyEmpty);
  await key.fill("sk-test-1234567890");
  await key.blur();
  await page.getByText(T.settings.saved, { exact: true }).waitFor();
  await screenshot(page, "settings-pictures");

  // The reload comes once what the rows sent is answered, as a user's would.
  await settlePage(page);
  await page.reload();
  await openSettings(page);
  const relaxed = page.getByRole("radiogroup", { name: T.settings.replyDelay }).getByRole("radio", { name: T.settings.tiers.relaxed });
  const shown = async () => ({
    ai: await page.getByTestId("ai-switch").getAttribute("aria-checked"),
    proactive: await checked(page, T.settings.proactive),
    crash: await checked(page, T.settings.crash),
    npcLimit: await page.getByRole("slider").getAttribute("aria-valuenow"),
    openai: await page.getByRole("radio", { name: "OpenAI" }).getAttribute("aria-checked"),
    relaxed: await relaxed.getAttribute("aria-checked"),
  });
  await untilEqual(shown, { ai: "false", proactive: "false", crash: "true", npcLimit: "9", openai: "true", relaxed: "true" }, "the rows showing the stored values after the reload");
  await page.getByPlaceholder(T.settings.keySet).waitFor();

  const meta = (key) => env.app.ipc("get_app_meta_cmd", { key });
  await untilEqual(
    async () => [await meta("ai_enabled"), await meta("proactive_enabled"), await meta("crash_report_enabled"), await meta("npc_max_active")],
    ["false", "0", "true", "9"],
    "the switches and the NPC limit stored",
  );
  await untilEqual(() => env.app.ipc("get_reply_delay_tier"), "relaxed", "the reply delay stored");
  await untilEqual(() => env.app.ipc("get_image_gen_config"), { provider: "openai", base_url: "", model: "", has_key: true }, "the picture service stored");
  assert.deepEqual(await watch.all(), []);
  await context.close();
});

// ---- Writes on their way ------------------------------------------------------------------
//
// As on a busy machine: every write of the NPC rows is answered half a second late
// (the page's own requests, held in the browser). What the rows show may move only
// with the user, and the last choice is what is stored.

/** Holds each write of the NPC rows for `ms` before it goes to the program. */
async function slowNpcWrites(page, ms) {
  await page.route("**/ipc", async (route) => {
    const { command, args } = route.request().postDataJSON() ?? {};
    if (command === "set_npc_mode" || (command === "set_app_meta_cmd" && args?.key === "npc_max_active")) {
      await new Promise((r) => setTimeout(r, ms));
    }
    await route.fallback();
  });
}

/** Starts a record of each value the slider and the NPC mode show, in order; `seen()` reads it. */
async function recordShown(page) {
  await page.evaluate((group) => {
    const seen = { limit: [], mode: [] };
    const push = (list, v) => list[list.length - 1] !== v && list.push(v);
    const slider = document.querySelector('[role="slider"]');
    new MutationObserver(() => push(seen.limit, slider.getAttribute("aria-valuenow"))).observe(slider, { attributes: true, attributeFilter: ["aria-valuenow"] });
    const modes = document.querySelector(`[role="radiogroup"][aria-label="${group}"]`);
    new MutationObserver(() => push(seen.mode, modes.querySelector('[aria-checked="true"]')?.textContent ?? "")).observe(modes, {
      attributes: true,
      subtree: true,
      attributeFilter: ["aria-checked"],
    });
    window.__shown = seen;
  }, T.settings.npcMode);
  return {
    seen: () => page.evaluate(() => window.__shown),
    clear: () => page.evaluate(() => ((window.__shown.limit = []), (window.__shown.mode = []))),
  };
}

test("settings: with each write answered late, the slider and the NPC mode move only with the user and keep the last choice", options, async () => {
  const meta = (key) => env.app.ipc("get_app_meta_cmd", { key });
  await env.app.ipc("set_app_meta_cmd", { key: "npc_max_active", value: "12" });
  await env.app.ipc("set_npc_mode", { mode: "semi-auto" });
  const { context, page, watch } = await openPage(env.browser, env.app);
  await openSettings(page);
  const slider = page.getByRole("slider");
  assert.equal(await slider.getAttribute("aria-valuenow"), "12");
  await slowNpcWrites(page, 500);
  const shown = await recordShown(page);

  // Three presses, 150 ms apart: each moves one step from the one before.
  await slider.focus();
  for (let i = 0; i < 3; i++) {
    await page.keyboard.press("ArrowLeft");
    await page.waitForTimeout(150);
  }
  await untilEqual(() => meta("npc_max_active"), "9", "the last press stored");
  await settlePage(page);
  assert.deepEqual((await shown.seen()).limit, ["11", "10", "9"]);

  // A drag of the thumb to the left end: the thumb follows the mouse alone.
  await shown.clear();
  const track = await page.locator('[data-orientation="horizontal"]').filter({ has: slider }).first().boundingBox();
  const thumb = await slider.boundingBox();
  const y = thumb.y + thumb.height / 2;
  await page.mouse.move(thumb.x + thumb.width / 2, y);
  await page.mouse.down();
  for (let x = thumb.x + thumb.width / 2; x > track.x - 20; x -= 6) {
    await page.mouse.move(x, y);
    await page.waitForTimeout(40);
  }
  await page.mouse.up();
  await untilEqual(() => meta("npc_max_active"), "4", "the end of the drag stored");
  await settlePage(page);
  const dragged = (await shown.seen()).limit.map(Number);
  assert.ok(dragged.length > 1 && dragged.every((v, i) => i === 0 || v < dragged[i - 1]), `the thumb went back during or after the drag: ${dragged}`);
  assert.equal(dragged.at(-1), 4);

  // 手动, then 半自动 again 200 ms later; then by keys, → and ← 150 ms apart.
  const group = page.getByRole("radiogroup", { name: T.settings.npcMode });
  const modes = T.settings.npcModes;
  await group.getByRole("radio", { name: modes.manual }).click();
  await page.waitForTimeout(200);
  await group.getByRole("radio", { name: modes["semi-auto"] }).click();
  await settlePage(page);
  assert.equal(await env.app.ipc("get_npc_mode"), "semi-auto");
  await group.getByRole("radio", { name: modes["semi-auto"] }).focus();
  await page.keyboard.press("ArrowRight");
  await page.waitForTimeout(150);
  await page.keyboard.press("ArrowLeft");
  await settlePage(page);
  assert.equal(await env.app.ipc("get_npc_mode"), "semi-auto");
  assert.deepEqual((await shown.seen()).mode, [modes.manual, modes["semi-auto"], modes["full-auto"], modes["semi-auto"]]);
  assert.equal(await group.getByRole("radio", { name: modes["semi-auto"] }).evaluate((e) => e === document.activeElement && e.getAttribute("aria-checked")), "true");

  await page.reload();
  await openSettings(page);
  await untilEqual(
    async () => [await page.getByRole("slider").getAttribute("aria-valuenow"), await page.getByRole("radio", { name: modes["semi-auto"] }).getAttribute("aria-checked")],
    ["4", "true"],
    "the last choices shown after the reload",
  );
  assert.deepEqual(await watch.all(), []);
  await context.close();
});

/** Answers each write of the picture config `ms` late: the program has stored it, the page hears so later. */
async function latePictureAnswers(page, ms) {
  await page.route("**/ipc", async (route) => {
    if (route.request().postDataJSON()?.command !== "save_image_gen_config") return route.fallback();
    const response = await route.fetch();
    await new Promise((r) => setTimeout(r, ms));
    await route.fulfill({ response });
  });
}

test("生图服务: a service chosen just after typing a Base URL stores the typed address with it", options, async () => {
  await env.app.ipc("save_image_gen_config", { provider: "openai", apiKey: "", baseUrl: "https://old.example/v1", model: "m-old" });
  const { context, page, watch } = await openPage(env.browser, env.app);
  await openSettings(page);
  await latePictureAnswers(page, 500);
  const url = page.getByPlaceholder(T.settings.baseUrlPlaceholder);
  await url.fill("https://new.example/v1");
  // The press on the service takes the focus from the field: the field's save goes first.
  await page.getByRole("radiogroup", { name: T.settings.pictureService }).getByRole("radio", { name: T.settings.providers.gemini }).click();
  await settlePage(page);
  const { provider, base_url, model } = await env.app.ipc("get_image_gen_config");
  assert.deepEqual({ provider, base_url, model }, { provider: "gemini", base_url: "https://new.example/v1", model: "m-old" });
  assert.equal(await url.inputValue(), "https://new.example/v1");
  assert.deepEqual(await watch.all(), []);
  await context.close();
});

test("import: a drop on the window picks the zip among the dropped paths", options, async () => {
  const { context, page, watch } = await openPage(env.browser, env.app);
  await openSettings(page);
  await page.getByRole("button", { name: new RegExp(T.settings.import) }).click();
  const zone = page.getByTestId("drop-zone");
  await zone.waitFor();
  await env.app.drag("main", { type: "enter", paths: ["/home/u/photos", "/home/u/BACKUP.ZIP"] });
  await page.locator('[data-testid="drop-zone"][data-over="yes"]').waitFor();
  assert.equal(await zone.innerText(), T.importBackup.release);
  await screenshot(page, "import-dragging");
  await env.app.drag("main", { type: "drop", paths: ["/home/u/photos", "/home/u/BACKUP.ZIP"] });
  await page.getByTestId("chosen-file").getByText(T.importBackup.chosen + "BACKUP.ZIP").waitFor();
  assert.equal(await zone.getAttribute("data-over"), "no");
  await env.app.drag("main", { type: "drop", paths: ["/home/u/notes.txt"] });
  await page.getByRole("alert").getByText(T.importBackup.notZip).waitFor();
  // A drag on another window is not this page's.
  await env.app.drag("toast", { type: "enter", paths: ["/x.zip"] });
  // Time for the drag to reach this page, to show that it does not.
  await page.waitForTimeout(300);
  assert.equal(await zone.getAttribute("data-over"), "no");
  await screenshot(page, "import-chosen");
  assert.deepEqual(await watch.all(), []);
  await context.close();
});
