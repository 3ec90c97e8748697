// A new OC in a world that another OC already has, against the real back-end: the
// form shows the world's own description, and creating the OC there leaves the
// world's type, description and shared setting as stored unless they were
// changed in the form.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { describe, test } from "node:test";
import { fill, hostForFile, mainPage, screenshot, settle, T, until, untilEqual } from "./harness.mjs";

const sql = (db, q) => execFileSync("sqlite3", ["-cmd", ".timeout 10000", db, q]);
const WORLD = "w-rain";
const STORED = { world_type: "现实", world_description: "现代都市，下班后的便利店和地铁站是常见的见面地点。", shared_setting: "下雨天大家都带伞。" };

// 沐雨 lives in the world 沐雨的世界, which has a type, a description and a shared setting.
const env = hostForFile({
  prepare: async ({ app }) => {
    sql(app.db, `INSERT INTO worlds (world_id, name, world_type, world_description, shared_setting)
                 VALUES ('${WORLD}', '沐雨的世界', '${STORED.world_type}', '${STORED.world_description}', '${STORED.shared_setting}')`);
    const id = await app.ipc("create_oc", { ocName: "沐雨", corePersonality: "calm", backgroundStory: "", speakingStyle: "", worldId: WORLD });
    await app.ipc("switch_active_oc", { ocId: id });
  },
});
const { options } = env;

const button = (within, name) => within.getByRole("button", { name, exact: true });
const card = (within, field) => within.getByRole("button", { name: new RegExp(`编辑${field[0].replace(/ \*$/, "")}`) });

/** What the world stores now. */
async function storedWorld() {
  const w = (await env.app.ipc("list_worlds")).find((x) => x.world_id === WORLD);
  return { world_type: w.world_type, world_description: w.world_description, shared_setting: w.shared_setting };
}

/** 新建 OC from the contacts screen of 消息. */
async function openSetup(page) {
  await page.getByTestId("home-grid").getByRole("button", { name: new RegExp(`${T.list.title}$`) }).click();
  await settle(page.getByTestId("app-messages"));
  await button(page, T.tabs.contacts).click();
  const contacts = page.getByTestId("contacts-screen");
  await settle(contacts);
  await button(contacts, T.contacts.newOc).click();
  const setup = page.getByTestId("oc-setup");
  await setup.waitFor();
  return setup;
}

/** Replaces what a field card holds with `text`, in its sheet. */
async function fillCard(page, within, field, text) {
  await card(within, field).click();
  const box = page.getByRole("dialog").locator("textarea, input");
  await box.fill(text);
  await page.keyboard.press("Escape");
  await box.waitFor({ state: "detached" });
}

/** Names the OC, puts it in the seeded world (typing its description when given) and creates it. */
async function createIn(page, name, description = null) {
  const setup = await openSetup(page);
  await fillCard(page, setup, T.setup.fields.name, name);
  await fillCard(page, setup, T.setup.fields.core, "quiet");
  await chooseWorld(setup);
  // The world's own description is what the form shows for it.
  assert.match(await card(setup, T.world.description).textContent(), new RegExp(STORED.world_description));
  if (description !== null) await fillCard(page, setup, T.world.description, description);
  await button(setup, T.setup.create).click();
  await button(page, T.setup.useTemplate).click();
  // Creation ends at the example step, its draft cleared, the new OC active and saved with the template.
  await page.getByText(T.setup.exampleNote).waitFor();
  await until(() => env.app.ipc("get_oc_persona"), `${name} saved with the schedule template`, { holds: (p) => p?.oc_name === name && p.daily_schedule !== "{}" });
}

/** The form's world tab, with the seeded world chosen. */
async function chooseWorld(setup) {
  await setup.getByRole("tab", { name: T.setup.tabs.world, exact: true }).click();
  await setup.getByRole("combobox", { name: T.setup.worldSelect }).selectOption(WORLD);
}

describe("a new OC in an existing world", options, () => {
  const main = mainPage(env, { width: 480, height: 800 });

  test("a new OC in a world another OC has leaves the world's type, description and shared setting as stored", options, async () => {
    const page = await main.fresh();
    await createIn(page, "阿离");
    await screenshot(page, "oc-world-created");
    await untilEqual(storedWorld, STORED, "the world as stored before");
    // The new OC reads its world's description, as its 世界观设定 panel shows it.
    const persona = await env.app.ipc("get_oc_persona");
    assert.deepEqual([persona.oc_name, persona.world_type, persona.world_description], ["阿离", STORED.world_type, STORED.world_description]);
  });

  test("a description typed in the form for that world is stored; its type and shared setting stay", options, async () => {
    const page = await main.fresh();
    await createIn(page, "小满", "雨季很长的海边城市。");
    await untilEqual(storedWorld, { ...STORED, world_description: "雨季很长的海边城市。" }, "the world with the typed description");
  });

  test("creating it from 通讯录 reaches the example step while the new OC becomes the active one; finishing lands back on 通讯录", options, async () => {
    const before = (await env.app.ipc("get_oc_persona")).oc_name;
    const page = await main.fresh();
    const setup = await openSetup(page);
    await fillCard(page, setup, T.setup.fields.name, "青禾");
    await fillCard(page, setup, T.setup.fields.core, "quiet");
    await button(setup, T.setup.create).click();
    await button(page, T.setup.useTemplate).click();
    // The switch to the new OC reloads the windows' apps, but not this flow under way.
    await page.getByText(T.setup.exampleNote).waitFor();
    await screenshot(page, "oc-world-example-step");
    await until(() => env.app.ipc("get_oc_persona"), "青禾 active, saved with the schedule template", { holds: (p) => p?.oc_name === "青禾" && p.daily_schedule !== "{}" });
    await button(page, T.setup.finish).click();
    await page.getByTestId("oc-setup").waitFor({ state: "detached" });
    const contacts = page.getByTestId("contacts-screen");
    await contacts.getByTestId("oc-name").filter({ hasText: "青禾" }).waitFor();
    const names = (await env.app.ipc("list_ocs")).map((o) => o.display_name);
    assert.deepEqual((await contacts.getByTestId("oc-name").allTextContents()).sort(), names.sort());
    // The app came back loaded for 青禾: the chat of the OC active before switches to that OC again.
    await button(page, T.tabs.messages).click();
    await button(page, fill(T.list.open, { name: before })).click();
    await page.getByPlaceholder(T.chat.placeholder).waitFor();
    await until(() => env.app.ipc("get_oc_persona"), `${before} active again`, { holds: (p) => p?.oc_name === before });
  });

  test("a draft resumed after the world's shared setting changed elsewhere shows the newer one, and creating keeps it", options, async () => {
    const NEWER = "下雨天大家都带伞，也带一把给别人。";
    const before = await storedWorld();
    const page = await main.fresh();
    try {
      const setup = await openSetup(page);
      await fillCard(page, setup, T.setup.fields.name, "远山");
      await chooseWorld(setup);
      await until(() => env.app.ipc("load_oc_draft"), "the draft with 远山 in the world", {
        holds: (text) => typeof text === "string" && JSON.parse(text).data.oc_name === "远山" && JSON.parse(text).worldChoice === WORLD,
      });
      await button(setup, T.common.cancel).click();
      await setup.waitFor({ state: "detached" });

      // Another screen saves the world's shared setting meanwhile.
      sql(env.app.db, `UPDATE worlds SET shared_setting = '${NEWER}' WHERE world_id = '${WORLD}'`);

      // 新建 OC again from 通讯录, where 取消 left the user.
      await button(page.getByTestId("contacts-screen"), T.contacts.newOc).click();
      await button(page.getByRole("alertdialog"), T.setup.draftContinue).click();
      await setup.getByRole("tab", { name: T.setup.tabs.world, exact: true }).click();
      await card(setup, T.world.shared).getByText(NEWER).waitFor();
      await screenshot(page, "oc-world-resumed-draft");
      await setup.getByRole("tab", { name: T.setup.tabs.basic, exact: true }).click();
      await fillCard(page, setup, T.setup.fields.core, "quiet");
      await button(setup, T.setup.create).click();
      await button(page, T.setup.useTemplate).click();
      await until(() => env.app.ipc("get_oc_persona"), "远山 saved with the schedule template", { holds: (p) => p?.oc_name === "远山" && p.daily_schedule !== "{}" });
      await untilEqual(storedWorld, { ...before, shared_setting: NEWER }, "the world with its newer shared setting");
    } finally {
      sql(env.app.db, `UPDATE worlds SET shared_setting = '${before.shared_setting}' WHERE world_id = '${WORLD}'`);
    }
  });
});
