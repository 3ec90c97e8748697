// The forms of the settings, the calendar and the history against the real
// back-end: whatever way the user leaves one (Escape, a press beside it, the back
// arrow, a day switch, a toast's chat, the tray's 设置), the text typed in it is
// there again on coming back and is stored where it belongs. Also: Enter in the
// 批量 form adds once and leaves the focus on 批量; Enter twice on the account
// card logs in and stays logged in.
import assert from "node:assert/strict";
import { before, beforeEach, describe, test } from "node:test";
import { hostForFile, mainPage, settlePage, T, until, untilEqual } from "./harness.mjs";

const env = hostForFile({ ocName: "Mio" });
const { options } = env;
const C = T.calendar;

const pad = (n) => String(n).padStart(2, "0");
const ymd = (d) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
const today = ymd(new Date());
// A range of days of next month, away from the day shown.
const next = new Date();
next.setDate(1);
next.setMonth(next.getMonth() + 1);
const rangeStart = `${next.getFullYear()}-${pad(next.getMonth() + 1)}-10`;
const rangeEnd = `${next.getFullYear()}-${pad(next.getMonth() + 1)}-14`;
// A day of this month other than today.
const otherDay = (() => {
  const d = new Date();
  d.setDate(d.getDate() === 1 ? 2 : d.getDate() - 1);
  return ymd(d);
})();

/** The back arrow of the screen on top: the last one outside what the layers made inert. */
const topBack = (page) => page.locator(`button:not([inert] *):is(:has-text("${T.common.back}"), [aria-label="${T.history.home}"])`).last();

/** The app screens and the pages laid over the settings. */
const SCREENS = '[data-testid^="app-"], [data-testid="feedback-form"], [data-testid="import-backup"]';
const screensGoneTo = (page, n) => page.waitForFunction(([count, sel]) => document.querySelectorAll(sel).length <= count, [n, SCREENS]);

/** Presses the back arrow of the screen on top and waits until that screen has gone. */
async function back(page) {
  const count = await page.locator(SCREENS).count();
  await topBack(page).click();
  await screensGoneTo(page, count - 1);
}

/** Closes screens by their back arrows until the home grid is shown; a chat gives way to the tray's 设置 first. */
async function goHome(page) {
  if (await page.getByTestId("app-messages").isVisible()) await traySettings(page);
  for (let i = 0; i < 4 && (await page.locator(SCREENS).count()) > 0; i++) await back(page);
}

/** The tray's 设置: the settings take the place of the screen shown, which goes. */
async function traySettings(page) {
  await env.app.tray("settings");
  await page.getByTestId("app-settings").waitFor();
  if ((await page.locator('[data-testid^="app-"]').count()) > 1) await page.waitForFunction(() => document.querySelectorAll('[data-testid^="app-"]').length === 1);
}

/** Logs out by the account card, when logged in (the card shows its login form disabled until it knows). */
async function logOutOnCard(page) {
  if (!(await env.app.ipc("get_cloud_status")).logged_in) return;
  await page.getByRole("button", { name: T.account.logout, exact: true }).click();
  await page.getByLabel(T.account.email).waitFor();
}

const APPS = { settings: T.settings.title, calendar: C.title, history: T.history.title };

/**
 * The forms, each with: the app and the settings row that lead to it, what must
 * be shown before typing (`reveal`), its field, a place beside the field to press,
 * what to type, and `finish`, which stores or sends the text and checks where it went.
 */
const forms = [
  {
    name: "帮助与反馈",
    app: "settings",
    row: T.settings.feedback,
    field: (page) => page.getByPlaceholder(T.feedback.placeholder),
    beside: (page) => page.getByTestId("feedback-form").getByText(T.feedback.note),
    text: (i) => `第${i}次闪退`,
    finish: async (page, text) => {
      await page.getByTestId("feedback-form").getByRole("button", { name: T.feedback.submit, exact: true }).click();
      await page.getByTestId("settings-note").waitFor();
      const sent = () => env.cloud.requests.filter((r) => r.path === "/feedback").map((r) => r.body?.message);
      await until(sent, "the feedback sent to the cloud with its text", { holds: (messages) => messages.includes(text) });
    },
  },
  {
    name: "导入备份",
    app: "settings",
    row: T.settings.import,
    field: (page) => page.getByPlaceholder(T.importBackup.placeholder),
    beside: (page) => page.getByTestId("import-backup").getByText(T.importBackup.intro),
    text: (i) => `/home/u/backup_${i}.zip`,
    // Nothing stores a path: clearing it is the form's own way to drop it.
    finish: async (page) => page.getByPlaceholder(T.importBackup.placeholder).fill(""),
  },
  {
    name: "Base URL",
    app: "settings",
    field: (page) => page.getByPlaceholder(T.settings.baseUrlPlaceholder),
    beside: (page) => page.getByText(T.settings.pictureNote),
    text: (i) => `https://relay${i}.example/v1`,
    finish: async (page, text) => {
      await page.getByPlaceholder(T.settings.baseUrlPlaceholder).press("Tab");
      await until(() => env.app.ipc("get_image_gen_config"), "the Base URL stored", { holds: (c) => c.base_url === text });
    },
  },
  {
    name: "the account's e-mail",
    app: "settings",
    reveal: logOutOnCard,
    field: (page) => page.getByLabel(T.account.email),
    beside: (page) => page.getByTestId("app-settings").getByRole("heading", { name: T.settings.title, exact: true }),
    text: () => "me@example.com",
    finish: async (page) => {
      await page.getByLabel(T.account.password).fill("password123");
      await page.getByLabel(T.account.password).press("Enter");
      await page.getByTestId("account-email").waitFor();
    },
  },
  {
    name: "the day's add row",
    app: "calendar",
    field: (page) => page.getByTestId("calendar-card-user").getByPlaceholder(C.addPlaceholder),
    beside: (page) => page.getByTestId("app-calendar").getByRole("heading", { name: C.title, exact: true }),
    text: (i) => `安排${i}`,
    finish: async (page, text) => {
      const field = page.getByTestId("calendar-card-user").getByPlaceholder(C.addPlaceholder);
      await field.press("Enter");
      await until(() => env.app.ipc("list_user_events", { from: today, to: today }), "the plan of the day stored", { holds: (l) => l.some((e) => e.text === text) });
      // Added, the row is empty again.
      await page.waitForFunction((el) => el.value === "", await field.elementHandle());
      // Emptied, it still reads the day and the month again before it takes the next
      // plan (an Enter meanwhile adds nothing): those reads are answered first.
      await settlePage(page);
    },
  },
  {
    name: "批量",
    app: "calendar",
    reveal: async (page) => {
      const panel = page.getByTestId("calendar-range-user");
      if (await usable(panel)) return;
      await page.getByTestId("calendar-card-user").getByRole("button", { name: C.rangeLabel, exact: true }).click();
      const [start, end] = [panel.locator('input[type="date"]').first(), panel.locator('input[type="date"]').nth(1)];
      await start.fill(rangeStart);
      await end.fill(rangeEnd);
    },
    field: (page) => page.getByTestId("calendar-range-user").getByPlaceholder(C.rangePlaceholder),
    beside: (page) => page.getByTestId("app-calendar").getByRole("heading", { name: C.title, exact: true }),
    text: (i) => `每天背单词${i}`,
    finish: async (page, text) => {
      const panel = page.getByTestId("calendar-range-user");
      const dates = await panel.locator('input[type="date"]').evaluateAll((els) => els.map((e) => e.value));
      assert.deepEqual(dates, [rangeStart, rangeEnd], "the 批量 form lost its days");
      await panel.getByRole("button", { name: C.rangeButton, exact: true }).click();
      await panel.waitFor({ state: "detached" });
      const days = async () => (await env.app.ipc("list_user_events", { from: today < rangeStart ? today : rangeStart, to: rangeEnd })).filter((e) => e.text === text).map((e) => e.date).sort();
      await untilEqual(days, [10, 11, 12, 13, 14].map((d) => rangeStart.slice(0, 8) + d), "the plan stored on each day of the range");
    },
  },
  {
    name: "the history's summary",
    app: "history",
    field: (page) => page.getByPlaceholder(T.history.summaryPlaceholder),
    beside: (page) => page.getByTestId("app-history").getByText(T.history.title, { exact: true }),
    text: (i) => `那年春天${i}`,
    finish: async (page, text) => {
      await page.getByPlaceholder(T.history.summaryPlaceholder).press("Tab");
      await until(() => env.app.ipc("get_history", { id: env.historyId }), "the summary stored", { holds: (d) => d?.summary === text });
    },
  },
];

/** Shown and not covered by another screen. */
const usable = async (field) => (await field.isVisible()) && (await field.evaluate((el) => el.closest("[inert]") === null));

/** Brings the form up from wherever the page is, unless it is still shown. */
async function openForm(page, f) {
  if (await usable(f.field(page))) return;
  await goHome(page);
  await page.getByTestId("home-grid").getByRole("button", { name: new RegExp(`${APPS[f.app]}$`) }).click();
  await page.getByTestId(`app-${f.app}`).waitFor();
  if (f.row) await page.getByRole("button", { name: new RegExp(`^${f.row}`) }).click();
  if (f.reveal) await f.reveal(page);
  await f.field(page).waitFor();
}

/** The ways out: each leaves the form as a user or the desktop program would. */
const ways = {
  Escape: async (page, f) => f.field(page).press("Escape"),
  "a press beside it": async (page, f) => f.beside(page).click(),
  "the back arrow": async (page) => back(page),
  "a toast's chat": async (page) => {
    await env.app.ipc("focus_main_chat", { ocId: env.oc }, "toast");
    await page.getByTestId("app-messages").waitFor();
    await screensGoneTo(page, 1);
  },
  "the tray's 设置": async (page) => traySettings(page),
  "another day": async (page) => {
    await page.locator(`[data-testid="calendar-day"][aria-label="${otherDay}"]`).click();
    await page.locator(`[data-testid="calendar-day"][aria-label="${today}${C.todaySuffix}"]`).click();
  },
  "its toggle, opened again on another day": async (page) => {
    const toggle = page.getByTestId("calendar-card-user").getByRole("button", { name: C.rangeLabel, exact: true }).first();
    await toggle.click();
    await page.getByTestId("calendar-range-user").waitFor({ state: "detached" });
    await page.locator(`[data-testid="calendar-day"][aria-label="${otherDay}"]`).click();
    await toggle.click();
  },
};
/** The ways out that only some forms have. */
const onlyFor = { "another day": ["calendar"], "its toggle, opened again on another day": ["批量"] };

describe("what is typed in a form", () => {
  const shown = mainPage(env, { width: 480, height: 800 });
  before(async () => {
    if (options.skip) return;
    env.historyId = await env.app.ipc("create_history", { title: "春" });
    await env.app.ipc("save_image_gen_config", { provider: "openai", apiKey: "", baseUrl: "", model: "" });
  });

  const cases = forms.flatMap((f) => Object.keys(ways).filter((w) => !onlyFor[w] || onlyFor[w].includes(f.app) || onlyFor[w].includes(f.name)).map((w) => [f, w]));
  test("is there again after every way out, and is stored where it belongs", options, async () => {
    const page = await shown.fresh();
    // Every case is tried; the failures are told together, each by its form and its way out.
    const failures = [];
    let i = 0;
    for (const [f, way] of cases) {
      const text = f.text(++i);
      try {
        await openForm(page, f);
        await f.field(page).fill(text);
        await ways[way](page, f);
        await openForm(page, f);
        assert.equal(await f.field(page).inputValue(), text);
        await f.finish(page, text);
      } catch (e) {
        failures.push(`${f.name}, after ${way}: ${e.message.split("\n").filter(Boolean).slice(0, 3).join(" ")}`);
      }
    }
    assert.deepEqual(failures, []);
  });
});

describe("Enter", () => {
  const shown = mainPage(env, { width: 480, height: 800 });
  // Logged out, the page would open on the login gate.
  beforeEach(async () => {
    if (!options.skip && !(await env.app.ipc("get_cloud_status")).logged_in) await env.app.ipc("cloud_login", { email: "me@example.com", password: "password123" });
  });

  test("in the 批量 form adds once, on its own days, and leaves the focus on 批量 in view", options, async () => {
    const page = await shown.fresh();
    await page.getByTestId("home-grid").getByRole("button", { name: new RegExp(`${C.title}$`) }).click();
    const card = page.getByTestId("calendar-card-user");
    const toggle = card.getByRole("button", { name: C.rangeLabel, exact: true }).first();
    await toggle.click();
    const panel = page.getByTestId("calendar-range-user");
    await panel.locator('input[type="date"]').first().fill(rangeStart);
    await panel.locator('input[type="date"]').nth(1).fill(rangeEnd);
    await panel.getByPlaceholder(C.rangePlaceholder).fill("回车添加");
    // The key stays down while the plans are stored and the form goes.
    await page.keyboard.down("Enter");
    await panel.waitFor({ state: "detached" });
    await page.waitForFunction((el) => el === document.activeElement, await toggle.elementHandle());
    // Held on: the key repeats, now on 批量.
    await page.keyboard.down("Enter");
    await page.keyboard.up("Enter");
    assert.equal(await panel.count(), 0, "the 批量 form opened again");
    const r = await toggle.boundingBox();
    assert.ok(r && r.y >= 0 && r.y + r.height <= 800, "批量 holds the focus out of view");
    // Added once: a second add would be among what the page sent, answered first.
    await settlePage(page);
    const stored = await env.app.ipc("list_user_events", { from: today < rangeStart ? today : rangeStart, to: rangeEnd });
    assert.equal(stored.filter((e) => e.text === "回车添加").length, 5);
  });

  test("pressed twice on the account card, 100 ms apart, logs in and stays logged in", options, async () => {
    const page = await shown.fresh();
    await page.getByTestId("home-grid").getByRole("button", { name: new RegExp(`${T.settings.title}$`) }).click();
    await page.getByTestId("app-settings").waitFor();
    await logOutOnCard(page);
    await page.getByLabel(T.account.email).fill("me@example.com");
    await page.getByLabel(T.account.password).fill("password123");
    await page.keyboard.press("Enter");
    // The second press comes 100 ms after the first, as the user's did.
    await page.waitForTimeout(100);
    await page.keyboard.press("Enter");
    const line = page.getByTestId("account-email");
    await line.waitFor();
    await page.waitForFunction((el) => el === document.activeElement, await line.elementHandle());
    // A press on 退出登录 would show it running at once.
    assert.equal(await page.getByRole("button", { name: T.account.logout, exact: true }).count(), 1);
    // Still logged in: a logout would be among what the page sent, answered first.
    await settlePage(page);
    assert.equal((await env.app.ipc("get_cloud_status")).logged_in, true);
  });
});
