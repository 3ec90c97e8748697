// Enter and Space in the browser demo, as a user who works from the keyboard
// meets them: Enter in a one-line name dialog or sheet saves and closes it, and
// the button the focus goes back to does not take the key as a click (which
// would open it again); a calendar day reached by Tab takes Space as a button
// does, and the page does not scroll under it. Each case on a fresh page. Against
// the real back-end: an OC deleted by keys in 通讯录 leaves the user on the next
// card's 管理, else the previous one's, where Enter opens that card's menu.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { bundleForSuite, fill, focusSeen, focusText, frames, hostForFile, mainPage, missing, programPath, screenshot, settle, settlePage, T, until, untilEqual, watchPage } from "./harness.mjs";

const server = programPath("mirelo-bundle-server", "MIRELO_BUNDLE_SERVER");
const STORE = "mirelo-mock-v1";
const C = T.contacts;
const G = T.group;
const K = T.calendar;

const home = (page, label) => page.getByTestId("home-grid").getByRole("button", { name: new RegExp(`${label}$`) });
const button = (within, name) => within.getByRole("button", { name, exact: true });
/** The accessible name of the control that has the focus. */
const focused = (page) => page.evaluate(() => document.activeElement?.getAttribute("aria-label") ?? document.activeElement?.tagName ?? "");

describe("Enter and Space in the browser demo", { skip: missing(server) ?? false }, () => {
  const bundle = bundleForSuite(server);

  /** A fresh demo (its own storage) at the home grid; `check()` at the end: nothing went wrong on the page. */
  async function fresh(viewport = { width: 480, height: 800 }) {
    const context = await bundle.browser.newContext({ viewport });
    const page = await context.newPage();
    const watch = await watchPage(page);
    await page.goto(`${bundle.host.origin}/`);
    await page.getByTestId("home-grid").waitFor();
    const check = async () => {
      assert.deepEqual(await watch.all(), []);
      await context.close();
    };
    return { page, check };
  }

  async function openApp(page, label, testId) {
    await home(page, label).click();
    await settle(page.getByTestId(testId));
  }

  test("Enter in 改世界名's field saves the name; the dialog stays closed, the focus back on its button", async () => {
    const { page, check } = await fresh();
    await openApp(page, T.list.title, "app-messages");
    await button(page, T.tabs.contacts).click();
    await settle(page.getByTestId("contacts-screen"));
    await button(page.getByTestId("contacts-screen"), C.renameWorld).first().click();
    const dialog = page.getByRole("alertdialog", { name: C.renameTitle });
    const field = dialog.getByPlaceholder(C.worldPlaceholder);
    await field.fill("远方");
    await field.press("Enter");
    await dialog.waitFor({ state: "detached" });
    await frames(page, 10);
    await screenshot(page, "keys-rename-enter");
    assert.equal(await dialog.count(), 0, "the key's press reached 改世界名 and opened the dialog again");
    assert.equal(await focused(page), C.renameWorld);
    const names = (store) => Object.values(JSON.parse(localStorage.getItem(store) ?? "{}").worlds ?? {}).map((w) => w.name);
    await untilEqual(async () => (await page.evaluate(names, STORE)).includes("远方"), true, "the world's new name stored by the demo");
    await check();
  });

  test("Enter in 发起群聊's 编辑群名 closes the sheet with the name, which 创建 uses", async () => {
    const { page, check } = await fresh();
    await openApp(page, T.list.title, "app-messages");
    await button(page, T.list.newGroup).click();
    await page.getByRole("checkbox").first().check();
    await button(page, G.create.next).click();
    const card = button(page, "编辑" + G.create.nameLabel);
    await card.click();
    const sheet = page.getByRole("dialog", { name: G.create.nameLabel });
    await sheet.locator("input").fill("海边小队");
    await sheet.locator("input").press("Enter");
    await sheet.waitFor({ state: "detached" });
    await frames(page, 10);
    await screenshot(page, "keys-group-name-enter");
    assert.equal(await sheet.count(), 0, "the key's press reached 编辑群名 and opened the sheet again");
    assert.equal(await focused(page), "编辑" + G.create.nameLabel);
    assert.match(await card.innerText(), /海边小队/);
    await button(page, G.create.create).click();
    await page.getByTestId("group-create").waitFor({ state: "detached" });
    const groups = (store) => Object.values(JSON.parse(localStorage.getItem(store) ?? "{}").groups ?? {}).map((g) => g.name);
    await untilEqual(async () => (await page.evaluate(groups, STORE)).includes("海边小队"), true, "the group stored by the demo with the name");
    await check();
  });

  test("a calendar day reached by Tab takes Space: it is chosen, and the page does not scroll", async () => {
    // Low enough that the calendar scrolls.
    const { page, check } = await fresh({ width: 480, height: 520 });
    await openApp(page, K.title, "app-calendar");
    const scroller = page.getByTestId("app-calendar");
    assert.ok(await scroller.evaluate((el) => el.scrollHeight > el.clientHeight + 100), "the calendar does not scroll at this size");
    // Tab to the first day that is not the day shown.
    let day = "";
    for (let i = 0; i < 40 && !day; i++) {
      await page.keyboard.press("Tab");
      day = await page.evaluate((today) => {
        const el = document.activeElement;
        return el?.getAttribute("data-testid") === "calendar-day" && !el.getAttribute("aria-label").endsWith(today) ? el.getAttribute("aria-label") : "";
      }, K.todaySuffix);
    }
    assert.ok(day, "Tab reached no day of the calendar");
    const top = await scroller.evaluate((el) => el.scrollTop);
    await page.keyboard.press(" ");
    await untilEqual(() => page.getByTestId("calendar-day-detail").getAttribute("aria-label"), fill(K.detailLabel, { date: day }), "the day chosen by Space");
    await frames(page, 10);
    assert.equal(await scroller.evaluate((el) => el.scrollTop), top, "Space scrolled the calendar");
    assert.equal(await focused(page), day);
    await check();
  });
});

describe("Enter after an OC deleted by keys in 通讯录, against the real back-end", () => {
  const env = hostForFile({ ocName: "Mio" });
  const { options } = env;
  const main = mainPage(env, { width: 480, height: 800 });
  const isFocused = (locator) => locator.evaluate((el) => el === document.activeElement).catch(() => false);

  // Ren and Yui share a world, listed after Mio's (the active OC, who is kept):
  // the cards go Mio, Ren, Yui under two world headings, which stay after the
  // delete, each with its 改世界名: a button the next Enter must not reach.
  for (const { which, gone, left } of [
    { which: "the first", gone: "Ren", left: "Yui" },
    { which: "the last", gone: "Yui", left: "Ren" },
  ]) {
    test(`通讯录: ${which} of two OCs of a world deleted by keys through 管理 › 删除 › the dialog's 删除 leaves the user on the other one's 管理, where Enter opens her menu and 通讯录 stays up`, options, async () => {
      for (const oc of await env.app.ipc("list_ocs")) if (oc.oc_id !== env.oc) await env.app.ipc("delete_oc", { ocId: oc.oc_id });
      const make = (ocName, worldId) => env.app.ipc("create_oc", { ocName, corePersonality: "calm", backgroundStory: "", speakingStyle: "", worldId });
      const ren = await make("Ren", null);
      await make("Yui", (await env.app.ipc("list_ocs")).find((o) => o.oc_id === ren).world_id);
      const page = await main.fresh();
      await home(page, T.list.title).click();
      await button(page, T.tabs.contacts).click();
      const screen = page.getByTestId("contacts-screen");
      await settle(screen);
      const names = screen.getByTestId("oc-name");
      await untilEqual(() => names.allTextContents(), ["Mio", "Ren", "Yui"], "the three OCs listed");
      const manage = (name) => screen.getByTestId("oc-card").filter({ hasText: name }).getByRole("button", { name: C.manage, exact: true });

      // 管理 › Enter opens the menu on 所属世界; Tab to 删除, Enter; the dialog opens on 取消; Tab to 删除, Enter.
      await manage(gone).focus();
      await page.keyboard.press("Enter");
      const menu = page.getByRole("menu");
      await untilEqual(() => isFocused(menu.getByRole("menuitem", { name: C.moveWorld })), true, "the menu open on 所属世界");
      await page.keyboard.press("Tab");
      assert.ok(await isFocused(menu.getByRole("menuitem", { name: C.delete })), "Tab in the menu did not reach 删除");
      await page.keyboard.press("Enter");
      const dialog = page.getByRole("alertdialog", { name: fill(C.deleteTitle, { name: gone }) });
      await settle(dialog);
      await untilEqual(() => isFocused(button(dialog, T.common.cancel)), true, "the dialog open on 取消");
      await page.keyboard.press("Tab");
      assert.ok(await isFocused(button(dialog, C.delete)), "Tab in the dialog did not reach 删除");
      await page.keyboard.press("Enter");
      await dialog.waitFor({ state: "detached" });
      await untilEqual(() => names.allTextContents(), ["Mio", left], `${gone} gone from the list`);
      await settlePage(page);
      assert.deepEqual((await env.app.ipc("list_ocs")).map((o) => o.display_name).sort(), ["Mio", left]);

      // Once the dialog has faded out, the focus is seen on the other one's 管理.
      await settle(screen);
      const focus = async () => ({ onHerManage: await isFocused(manage(left)), ...(await focusSeen(page, screen)) });
      await until(focus, `the focus on ${left}'s ${C.manage} after ${gone} was deleted`, { holds: (f) => f.onHerManage && f.where === "shown" });
      // Enter there opens her menu, and nothing else: no dialog, 通讯录 up.
      await page.keyboard.press("Enter");
      await untilEqual(() => isFocused(menu.getByRole("menuitem", { name: C.moveWorld })), true, `${left}'s menu open on 所属世界`);
      await frames(page, 10);
      assert.deepEqual([await screen.isVisible(), await page.getByRole("alertdialog").count(), await manage(left).getAttribute("aria-expanded")], [true, 0, "true"]);
      await page.keyboard.press("Escape");
      await menu.waitFor({ state: "detached" });
      assert.deepEqual(await main.watch.all(), []);
    });
  }
});
