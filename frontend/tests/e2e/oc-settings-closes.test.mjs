// 新建 OC's draft and the settings page as a new user meets them, with the mouse
// and the keyboard together, against the real back-end: the draft question opens
// on the answer that keeps the draft, the paste boxes' text comes back with the
// draft, the settings' choices are radio groups for the keyboard, Enter in the
// login password logs in, and the browser demo keeps the chosen reply delay.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { focusSeen, focusText, hostForFile, leavePage, mainPage, missing, programPath, screenshot, settle, settlePage, startHost, T, until, untilEqual, watchPage } from "./harness.mjs";

const PHONE = { width: 480, height: 800 };
const SCHEDULE_PASTE = "7:00 起床\n8:00-12:00 学校 上课";
const NPC_PASTE = "苏妍（室友）：话多，爱追剧";

const env = hostForFile({ ocName: "Mio" });
const { options } = env;

const home = (page, label) => page.getByTestId("home-grid").getByRole("button", { name: new RegExp(`${label}$`) });
const button = (within, name) => within.getByRole("button", { name, exact: true });
const setupScreen = (page) => page.getByTestId("oc-setup");
const tab = (page, key) => setupScreen(page).getByRole("tab", { name: T.setup.tabs[key], exact: true });
const nameCard = (page) => setupScreen(page).getByRole("button", { name: new RegExp(T.setup.fields.name[0].replace(/ \*$/, "")) });
const pasteBox = (page, placeholder) => setupScreen(page).getByPlaceholder(placeholder, { exact: true });
const isFocused = (locator) => locator.evaluate((el) => el === document.activeElement).catch(() => false);

/** The stored draft, read (null while there is none). */
async function storedDraft() {
  const text = await env.app.ipc("load_oc_draft");
  return text === null ? null : JSON.parse(text);
}

/** Waits until the stored draft passes `check` (`what` says how): it is saved a moment after the last change. */
function draftWhere(check, what) {
  return until(storedDraft, `the draft stored ${what}`, { holds: (d) => d !== null && check(d) });
}

/** 新建 OC from the contacts screen of the messages app. */
async function openNewOc(page) {
  if ((await page.getByTestId("contacts-screen").count()) === 0) {
    await home(page, T.list.title).click();
    await settle(page.getByTestId("app-messages"));
    await button(page, T.tabs.contacts).click();
    await settle(page.getByTestId("contacts-screen"));
  }
  await button(page.getByTestId("contacts-screen"), T.contacts.newOc).click();
  await setupScreen(page).waitFor();
}

/** Leaves 新建 OC by its own 取消, back on the contacts screen. */
async function cancelSetup(page) {
  await button(setupScreen(page), T.common.cancel).click();
  await setupScreen(page).waitFor({ state: "detached" });
}

/** The draft question, once its answer holds the focus (it slides in first). */
async function draftQuestion(page) {
  const dialog = page.getByRole("alertdialog");
  await dialog.waitFor();
  const keep = button(dialog, T.setup.draftContinue);
  await page.waitForFunction((name) => document.activeElement?.textContent === name, T.setup.draftContinue, { timeout: 15_000 }).catch(() => {});
  return { dialog, keep };
}

describe("新建 OC: the draft", options, () => {
  const main = mainPage(env, PHONE);
  test("the question opens with the focus on 继续编辑, and Enter keeps the draft", async () => {
    await env.app.ipc("clear_oc_draft");
    const page = await main.fresh();
    await openNewOc(page);
    await nameCard(page).click();
    await page.getByPlaceholder(T.setup.fields.name[1]).fill("Lan");
    await page.keyboard.press("Escape");
    await page.getByPlaceholder(T.setup.fields.name[1]).waitFor({ state: "detached" });
    await draftWhere((d) => d.data.oc_name === "Lan", "with the name typed");
    await cancelSetup(page);

    // Three times over, as the user tried it: the draft must survive each.
    for (let round = 1; round <= 3; round++) {
      await openNewOc(page);
      const { dialog, keep } = await draftQuestion(page);
      const f = await focusSeen(page, dialog);
      assert.ok(await isFocused(keep), `round ${round}: the draft question opened with the focus ${focusText(f)}, not on ${T.setup.draftContinue}`);
      if (round === 1) await screenshot(page, "oc-draft-question");
      await page.keyboard.press("Enter");
      await dialog.waitFor({ state: "detached" });
      await nameCard(page).getByText("Lan").waitFor();
      // Kept: a clear would be among what the page sent, answered first.
      await settlePage(page);
      assert.equal((await storedDraft())?.data.oc_name, "Lan", `round ${round}: Enter threw the draft away`);
      await cancelSetup(page);
    }
    await leavePage(page);
    await env.app.ipc("clear_oc_draft");
  });

  test("text in the 作息 and 人物关系 paste boxes comes back with 继续编辑 after 取消", async () => {
    await env.app.ipc("clear_oc_draft");
    const page = await main.fresh();
    await openNewOc(page);
    const boxes = [
      { key: "schedule", placeholder: T.schedule.pastePlaceholder, text: SCHEDULE_PASTE },
      { key: "npc", placeholder: T.npc.pastePlaceholder, text: NPC_PASTE },
    ];
    for (const b of boxes) {
      await tab(page, b.key).click();
      await pasteBox(page, b.placeholder).fill(b.text);
    }
    await draftWhere((d) => d.schedulePaste === SCHEDULE_PASTE && d.npcPaste === NPC_PASTE, "with both paste boxes' text");
    await cancelSetup(page);

    await openNewOc(page);
    const { dialog, keep } = await draftQuestion(page);
    await keep.click();
    await dialog.waitFor({ state: "detached" });
    for (const b of boxes) {
      await tab(page, b.key).click();
      assert.equal(await pasteBox(page, b.placeholder).inputValue(), b.text, `the ${T.setup.tabs[b.key]} paste box after 继续编辑`);
      if (b.key === "schedule") await screenshot(page, "oc-draft-paste-back");
    }
    await cancelSetup(page);
    await leavePage(page);
    await env.app.ipc("clear_oc_draft");
  });

  test("a draft stored before the paste boxes were kept still comes back, with them empty", async () => {
    await env.app.ipc("save_oc_draft", { json: JSON.stringify({ data: { oc_name: "Ren" }, worldChoice: "__new__", sharedSetting: "" }) });
    const page = await main.fresh();
    await openNewOc(page);
    const { dialog, keep } = await draftQuestion(page);
    await keep.click();
    await dialog.waitFor({ state: "detached" });
    await nameCard(page).getByText("Ren").waitFor();
    await tab(page, "schedule").click();
    assert.equal(await pasteBox(page, T.schedule.pastePlaceholder).inputValue(), "");
    await cancelSetup(page);
    await leavePage(page);
    await env.app.ipc("clear_oc_draft");
  });
});

// ---- Settings -----------------------------------------------------------------------

async function openSettings(page) {
  await home(page, T.settings.title).click();
  await settle(page.getByTestId("app-settings"));
}

/** Each choice of the settings page, with its values in order and how the back-end reports the stored one. */
const GROUPS = [
  { name: T.settings.npcMode, options: T.settings.npcModes, stored: () => env.app.ipc("get_npc_mode") },
  { name: T.settings.replyDelay, options: T.settings.tiers, stored: () => env.app.ipc("get_reply_delay_tier") },
  { name: T.settings.pictureService, options: T.settings.providers, stored: async () => (await env.app.ipc("get_image_gen_config")).provider },
];

/** Waits until the back-end reports `want` as stored. */
function storedAs(group, want) {
  return untilEqual(group.stored, want, `${group.name}: the value chosen stored`);
}

describe("设置: the choices and the login", options, () => {
  const main = mainPage(env, PHONE);
  for (const group of GROUPS) {
    test(`${group.name}: one Tab stop on the chosen value; the arrow keys move and choose`, async () => {
      const page = await main.fresh();
      await openSettings(page);
      const radios = page.getByRole("radiogroup", { name: group.name });
      const keys = Object.keys(group.options);
      const radio = (key) => radios.getByRole("radio", { name: group.options[key], exact: true });
      const start = keys.indexOf(await group.stored());
      assert.ok(start >= 0, `${group.name} starts on one of its values`);
      const chosen = radio(keys[start]);
      // The page shows the stored value once it has read it.
      await untilEqual(() => chosen.getAttribute("aria-checked"), "true", `${group.name} showing the stored value`);
      await chosen.scrollIntoViewIfNeeded();

      // One Tab stop: Tab leaves the group, Shift+Tab comes back to the chosen value.
      await chosen.focus();
      await page.keyboard.press("Tab");
      assert.equal(await radios.evaluate((g) => g.contains(document.activeElement)), false, `Tab from ${group.options[keys[start]]} stayed in ${group.name}`);
      await page.keyboard.press("Shift+Tab");
      assert.ok(await isFocused(chosen), `Shift+Tab came back into ${group.name} ${focusText(await focusSeen(page))}, not on the chosen value`);

      const moves = [
        ["ArrowRight", (start + 1) % keys.length],
        ["ArrowLeft", start],
        ["ArrowLeft", (start - 1 + keys.length) % keys.length],
        ["ArrowDown", start],
      ];
      for (const [key, at] of moves) {
        await page.keyboard.press(key);
        const now = radio(keys[at]);
        await page.waitForFunction((el) => el.getAttribute("aria-checked") === "true", await now.elementHandle(), { timeout: 15_000 }).catch(() => {});
        assert.equal(await now.getAttribute("aria-checked"), "true", `${key} in ${group.name}: ${group.options[keys[at]]} is not chosen`);
        assert.ok(await isFocused(now), `${key} in ${group.name} left the focus ${focusText(await focusSeen(page))}`);
        await storedAs(group, keys[at]);
        if (group.name === T.settings.replyDelay && key === "ArrowRight") await screenshot(page, "settings-choice-by-arrow");
      }
    });
  }

  test("account: 登录/注册/忘记密码 follow the arrow keys; Enter in the password logs in as 登录 does, once while it runs", async () => {
    const page = await main.fresh();
    await openSettings(page);
    const settings = page.getByTestId("app-settings");
    await button(settings, T.account.logout).click();
    const loginRadio = settings.getByRole("radio", { name: T.account.forms.login, exact: true });
    await loginRadio.waitFor();

    await loginRadio.focus();
    await page.keyboard.press("ArrowRight");
    await settings.getByText(T.account.code, { exact: true }).waitFor();
    assert.ok(await isFocused(settings.getByRole("radio", { name: T.account.forms.register, exact: true })), "ArrowRight on 登录 did not move to 注册");
    await page.keyboard.press("ArrowLeft");
    await settings.getByText(T.account.code, { exact: true }).waitFor({ state: "detached" });
    assert.equal(await loginRadio.getAttribute("aria-checked"), "true");

    // The login is held on its way to the program, so that Enter can be pressed again while it runs.
    let logins = 0;
    let release;
    const held = new Promise((r) => (release = r));
    const ipcCall = (url) => url.pathname === "/ipc";
    await page.route(ipcCall, async (route) => {
      if (route.request().postDataJSON()?.command === "cloud_login") {
        logins++;
        await held;
      }
      await route.fallback();
    });
    await settings.getByLabel(T.account.email, { exact: true }).fill("me@example.com");
    const password = settings.getByLabel(T.account.password, { exact: true });
    await password.fill("password123");
    await password.press("Enter");
    await button(settings, T.account.busy).waitFor();
    await password.press("Enter");
    // Time for a second login to be sent, to show that none is.
    await page.waitForTimeout(300);
    await screenshot(page, "settings-login-busy");
    release();
    await settings.getByTestId("account-email").waitFor();
    assert.equal(logins, 1, "Enter pressed while the login ran sent it again");
    await untilEqual(async () => (await env.app.ipc("get_cloud_status")).logged_in, true, "logged in");
    await page.unroute(ipcCall);
  });
});

// ---- The browser demo ---------------------------------------------------------------

const server = programPath("mirelo-bundle-server", "MIRELO_BUNDLE_SERVER");

describe("the demo: 回复延迟", { skip: options.skip || (missing(server) ?? false) }, () => {
  let demo;
  before(async () => {
    demo = await startHost(server);
  });
  after(() => demo?.stop());

  test("stays as chosen when the settings open again and after a reload", async () => {
    const context = await env.browser.newContext({ viewport: PHONE });
    const page = await context.newPage();
    await watchPage(page);
    await page.goto(`${demo.origin}/?fresh`);
    await page.getByTestId("home-grid").waitFor();
    const tier = (name) => page.getByRole("radiogroup", { name: T.settings.replyDelay }).getByRole("radio", { name, exact: true });
    await openSettings(page);
    const initial = (await tier(T.settings.tiers.relaxed).getAttribute("aria-checked")) === "true" ? "real" : "relaxed";
    await tier(T.settings.tiers[initial]).click();
    await page.waitForFunction((el) => el.getAttribute("aria-checked") === "true", await tier(T.settings.tiers[initial]).elementHandle());

    await button(page.getByTestId("app-settings"), T.common.back).click();
    await page.getByTestId("app-settings").waitFor({ state: "detached" });
    await openSettings(page);
    await untilEqual(() => tier(T.settings.tiers[initial]).getAttribute("aria-checked"), "true", "the tier chosen, shown when the settings open again");

    // At once: a reload writes what the demo had not written yet.
    await page.reload();
    await page.getByTestId("home-grid").waitFor();
    await openSettings(page);
    await untilEqual(() => tier(T.settings.tiers[initial]).getAttribute("aria-checked"), "true", "the tier chosen, shown after a reload");
    await screenshot(page, "demo-settings-tier");
    await context.close();
  });
});
