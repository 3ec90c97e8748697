// A new user's first minutes with the guided tour, by the keyboard: what the tour
// dims is out of reach of Tab and Enter as it is of the mouse, the focus never
// rests on the page itself between steps, and a screen the program opens over
// the tour's target (the tray's 设置) is used as usual while the tour waits.
import assert from "node:assert/strict";
import { test } from "node:test";
import { hostForFile, leavePage, openPage, screenshot, T } from "./harness.mjs";

const env = hostForFile();
const { options } = env;

const overlay = (page) => page.getByTestId("tutorial-overlay");
const bubble = (page) => page.getByRole("dialog", { name: "新手引导" });

/** Waits for the tour to show step `step`. */
async function shown(page, step) {
  await page.locator(`[data-testid="tutorial-overlay"][data-step="${step}"][data-spotlight="shown"]`).waitFor();
}

/** Where the focus is: in the tour's target, its bubble, the window's chrome, elsewhere, on the page itself, or out of it. */
function whereFocus(page, target) {
  return page.evaluate((name) => {
    const el = document.activeElement;
    // Tab past the last control leaves the page for the browser's own controls.
    if (!el || el === document.body) return { where: document.hasFocus() ? "body" : "outside", name: "" };
    const label = (el.getAttribute("aria-label") || el.textContent || el.tagName).trim().slice(0, 20);
    if (el.closest(`[data-tour="${name}"]`)) return { where: "target", name: label };
    if (el.closest('[aria-label="新手引导"]')) return { where: "bubble", name: label };
    if (el.closest("[data-chrome]")) return { where: "chrome", name: label };
    return { where: "dimmed", name: label };
  }, target);
}

/** Tab and Shift+Tab `n` times each: every stop is in the target, the bubble or the chrome. */
async function tabsStayLit(page, target, n = 14) {
  const stops = [];
  for (const key of ["Tab", "Shift+Tab"]) {
    for (let i = 0; i < n; i++) {
      await page.keyboard.press(key);
      stops.push(await whereFocus(page, target));
    }
  }
  const astray = stops.filter((s) => s.where === "dimmed" || s.where === "body");
  assert.deepEqual(astray, [], `Tab left the tour's spotlight on ${target}`);
  return stops;
}

/** Presses the bubble's control by the keyboard. */
async function pressInBubble(page, name) {
  await bubble(page).getByRole("button", { name, exact: true }).focus();
  await page.keyboard.press("Enter");
}

/** The focus, once the tour's next step shows, is on one of its controls or its target, not the page. */
async function focusLit(page, target) {
  const f = await whereFocus(page, target);
  assert.ok(f.where === "target" || f.where === "bubble", `the focus rests ${f.where === "body" ? "on the page itself" : `on ${f.name} (${f.where})`}`);
}

test("the tour by the keyboard: only the spotlight is reached, and the focus follows each step", options, async () => {
  const { context, page, watch } = await openPage(env.browser, env.app);
  await page.getByTestId("oc-setup").waitFor();

  // First step: the basic fields. The tabs and 创建并开始 are dimmed.
  await shown(page, "s1");
  const s1 = await tabsStayLit(page, "oc-basic-fields");
  assert.ok(s1.some((s) => s.where === "target"), "Tab reaches the basic fields");
  await pressInBubble(page, T.tour.next);

  // Second step: the tabs, which may be used; the fields and 创建并开始 are dimmed.
  await shown(page, "s2");
  await focusLit(page, "oc-setup-tabs");
  await tabsStayLit(page, "oc-setup-tabs");
  assert.equal(await page.locator("[data-tour=oc-basic-fields]").count() > 0, true);
  await pressInBubble(page, T.tour.next);
  await page.locator('[data-testid="tutorial-overlay"][data-spotlight="hidden"]').waitFor();
  assert.notEqual((await whereFocus(page, "none")).where, "body", "after the second step the focus rests on the page itself");

  // Home, with an OC: the step that points at 消息. The step is stored while the
  // page is here (it waits for a target that is not there); the OC once it is left.
  await page.evaluate(() => localStorage.setItem("mirelo:tutorial_step", "s3"));
  const url = page.url();
  await leavePage(page);
  const oc = await env.app.ipc("create_oc", { ocName: "Mio", corePersonality: "calm", backgroundStory: "", speakingStyle: "", worldId: null });
  await env.app.ipc("switch_active_oc", { ocId: oc });
  await page.goto(url);
  await shown(page, "s3");
  await focusLit(page, "dock-messages");
  const s3 = await tabsStayLit(page, "dock-messages");
  assert.ok(!s3.some((s) => s.name.includes(T.settings.title)), "Tab reached 打开设置 under the dim");
  await screenshot(page, "tour-s3");

  // The tray's 设置 covers the target: the tour steps aside, the screen works, and
  // the tour comes back when the screen goes.
  await env.app.tray("settings");
  await page.getByTestId("app-settings").waitFor();
  await page.locator('[data-testid="tutorial-overlay"][data-spotlight="hidden"]').waitFor();
  assert.equal(await page.getByTestId("app-settings").evaluate((el) => el.closest("[inert]") === null), true, "the settings under the tour are inert");
  await page.getByTestId("app-settings").getByRole("button", { name: T.common.back, exact: true }).first().click();
  await page.getByTestId("app-settings").waitFor({ state: "detached" });
  await shown(page, "s3");

  // Enter on the lit 消息 opens the messages; the next step waits for the chat.
  await page.locator("[data-tour=dock-messages]").focus();
  await page.keyboard.press("Enter");
  await page.getByTestId("app-messages").waitFor();
  await page.getByTestId("conversation-row").first().click();
  await shown(page, "s4");
  await focusLit(page, "chat-input-bar");
  await tabsStayLit(page, "chat-input-bar");
  await pressInBubble(page, "确定");
  // The next steps point at the list's tabs, behind the chat.
  await page.getByRole("button", { name: T.chat.backToList, exact: true }).click();

  for (const [step, target, button] of [["s5a", "tab-moments", T.tour.next], ["s5b", "tab-contacts", "完成"]]) {
    await shown(page, step);
    await focusLit(page, target);
    await pressInBubble(page, button);
  }
  await page.waitForFunction(() => localStorage.getItem("mirelo:tutorial_done") === "1");
  await overlay(page).waitFor({ state: "detached" });
  assert.notEqual((await whereFocus(page, "none")).where, "body", "after the tour's last step the focus rests on the page itself");
  assert.deepEqual(await watch.all(), []);
  await context.close();
});
