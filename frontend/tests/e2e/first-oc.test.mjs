// The first OC of a logged-in user against the real back-end: the draft survives a
// reload, the tour steps on, creation with the schedule template, then home.
import assert from "node:assert/strict";
import { test } from "node:test";
import { fill, hostForFile, openPage, screenshot, settlePage, T, until, untilEqual } from "./harness.mjs";

const env = hostForFile();
const { options } = env;

const label = (field) => field[0].replace(/ \*$/, "");

async function type(page, field, value) {
  await page.getByRole("button", { name: new RegExp(label(field)) }).click();
  await page.getByPlaceholder(field[1]).fill(value);
  await page.keyboard.press("Escape");
  await page.getByPlaceholder(field[1]).waitFor({ state: "detached" });
}

test("first OC: the draft comes back after a reload, the template fills the schedule, home follows", options, async () => {
  const { context, page, watch } = await openPage(env.browser, env.app);
  await page.getByTestId("oc-setup").waitFor();
  await page.locator('[data-testid="tutorial-overlay"][data-spotlight="shown"]').waitFor();
  await type(page, T.setup.fields.name, "Mio");
  await type(page, T.setup.fields.core, "quiet, stubborn, kind to cats");
  // The draft is saved a moment after the last change: wait until it holds the text.
  await until(() => env.app.ipc("load_oc_draft"), "the draft stored with the typed text", { holds: (d) => String(d).includes("kind to cats") });

  await page.reload();
  await page.getByRole("button", { name: T.setup.draftContinue }).click();
  const nameCard = page.getByRole("button", { name: new RegExp(label(T.setup.fields.name)) });
  await nameCard.getByText("Mio").waitFor();
  await page.getByRole("button", { name: new RegExp(label(T.setup.fields.core)) }).getByText("quiet, stubborn, kind to cats").waitFor();

  // The tour's first two steps sit on this screen; the third waits for home.
  const overlay = page.getByTestId("tutorial-overlay");
  await page.locator('[data-testid="tutorial-overlay"][data-spotlight="shown"]').waitFor();
  await overlay.getByRole("button", { name: T.tour.next }).click();
  await page.waitForFunction(() => localStorage.getItem("mirelo:tutorial_step") === "s2");
  await page.locator('[data-testid="tutorial-overlay"][data-spotlight="shown"]').waitFor();
  await overlay.getByRole("button", { name: T.tour.next }).click();
  await page.locator('[data-testid="tutorial-overlay"][data-spotlight="hidden"]').waitFor();

  await page.getByRole("button", { name: T.setup.create }).click();
  await page.getByText(T.setup.noScheduleTitle).waitFor();
  await screenshot(page, "first-oc-no-schedule");
  await page.getByRole("button", { name: T.setup.useTemplate }).click();
  // Creation ends in the example step, or in a status line that says why it failed.
  const failed = page.getByText(T.setup.createFailed).or(page.getByText(fill(T.setup.createdNotActive, { name: "Mio", reason: "" })));
  await Promise.race([
    page.getByText(T.setup.exampleNote).waitFor(),
    failed.waitFor().then(async () => assert.fail(await failed.textContent())),
  ]);
  await screenshot(page, "first-oc-example-step");
  await page.getByRole("button", { name: T.setup.finish }).click();
  await page.getByTestId("home-grid").waitFor();

  await untilEqual(async () => (await env.app.ipc("list_ocs")).map((o) => o.display_name), ["Mio"], "the OCs stored");
  const freelance = Object.fromEntries(
    T.schedule.templates.freelance.slots.map((s) => [s.time, s.end_time ? { location: s.location, activity: s.activity, end_time: s.end_time } : { location: s.location, activity: s.activity }]),
  );
  const persona = async () => {
    const p = await env.app.ipc("get_oc_persona");
    return { core: p.core_personality, schedule: JSON.parse(p.daily_schedule) };
  };
  await untilEqual(persona, { core: "quiet, stubborn, kind to cats", schedule: freelance }, "the persona made with the schedule template");
  // Time for a late save of the draft (it is saved a moment after a change) to
  // show that none comes; what the page sent is answered before the read.
  await page.waitForTimeout(1000);
  await settlePage(page);
  assert.equal(await env.app.ipc("load_oc_draft"), null, "no draft is saved after the OC was made");
  assert.deepEqual(await watch.all(), []);
  await context.close();
});
