// The calendar's add row with every answer late: plans typed and pressed one after
// another are each stored once, on the day they were typed for, none merged.
import assert from "node:assert/strict";
import { test } from "node:test";
import { answerLate, hostForFile, T, untilEqual, watchPage } from "./harness.mjs";

const env = hostForFile({ ocName: "Mio" });
const { options } = env;

const C = T.calendar;
const pad = (n) => String(n).padStart(2, "0");
const ymd = (d) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
const now = new Date();
const TODAY = ymd(now);
/** Two other days of this month. */
const [OTHER, THIRD] = [now.getDate() - 1, now.getDate() - 2, now.getDate() + 1, now.getDate() + 2]
  .filter((d) => d >= 1 && d <= 28)
  .slice(0, 2)
  .map((d) => ymd(new Date(now.getFullYear(), now.getMonth(), d)));
const FIRST = [TODAY, OTHER, THIRD].sort()[0];
const LAST = [TODAY, OTHER, THIRD].sort()[2];

/** The calendar on a page whose every answer comes `ms` late. */
async function calendarAnswering(ms) {
  const context = await env.browser.newContext({ viewport: { width: 480, height: 800 } });
  const page = await context.newPage();
  const watch = await watchPage(page, { app: env.app });
  await answerLate(page, ms);
  await page.goto(`${env.app.host.origin}/?token=${env.app.host.tokens.main}`);
  await page.getByTestId("home-grid").getByRole("button", { name: new RegExp(`${C.title}$`) }).click();
  await page.getByTestId("app-calendar").waitFor();
  return { context, page, watch };
}

/** The user's plans stored with one of `texts`, as [date, text], in the order stored. */
async function storedPlans(texts) {
  const all = await env.app.ipc("list_user_events", { from: FIRST, to: LAST });
  return all
    .filter((e) => texts.includes(e.text))
    .sort((a, b) => a.id - b.id)
    .map((e) => [e.date, e.text]);
}

const dayButton = (page, date) => page.getByRole("button", { name: date === TODAY ? date + C.todaySuffix : date, exact: true });

test("calendar, answers 300 ms late: three plans typed with Enter at once are stored as three, none merged", options, async () => {
  const { context, page, watch } = await calendarAnswering(300);
  const card = page.getByTestId("calendar-card-user");
  const field = card.getByPlaceholder(C.addPlaceholder);
  await field.click();
  for (const text of ["甲一", "乙二", "丙三"]) {
    await page.keyboard.type(text);
    await page.keyboard.press("Enter");
  }
  assert.equal(await field.inputValue(), "");
  await untilEqual(() => storedPlans(["甲一", "乙二", "丙三"]), [[TODAY, "甲一"], [TODAY, "乙二"], [TODAY, "丙三"]], "the three plans stored");
  await untilEqual(() => card.getByTestId("calendar-item").allTextContents(), [`${C.allDay}甲一`, `${C.allDay}乙二`, `${C.allDay}丙三`], "the three plans listed");
  assert.equal(await card.getByTestId("calendar-item-pending").count(), 0);
  assert.deepEqual(await watch.all(), []);
  await context.close();
});

test("calendar, answers 300 ms late: with the day switched between presses, one plan is stored on each day", options, async () => {
  const { context, page, watch } = await calendarAnswering(300);
  const field = page.getByTestId("calendar-card-user").getByPlaceholder(C.addPlaceholder);
  const plans = [[TODAY, "丁四"], [OTHER, "戊五"], [THIRD, "己六"]];
  for (const [date, text] of plans) {
    await dayButton(page, date).click();
    await field.click();
    await page.keyboard.type(text);
    await page.keyboard.press("Enter");
  }
  assert.equal(await field.inputValue(), "");
  await untilEqual(() => storedPlans(plans.map(([, t]) => t)), plans, "one plan stored on each day");
  for (const [date, text] of plans) {
    await dayButton(page, date).click();
    await page.getByTestId("calendar-card-user").getByTestId("calendar-item").getByText(text, { exact: true }).waitFor();
  }
  assert.deepEqual(await watch.all(), []);
  await context.close();
});
