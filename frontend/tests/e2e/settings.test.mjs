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
