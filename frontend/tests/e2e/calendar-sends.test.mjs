// The calendar's add row with every answer late: plans typed and pressed one after
// another are each stored once, on the day they were typed for, none merged; those
// of the OC's card still waiting when another OC is made active are not stored for
// her, but go back to the row they were typed in. Plans given back (refused, or at
// a switch of the OC) never come into the row the user types in: each waits listed
// under it, whole, with its own time, until put back (放回) and pressed; only a row
// put up again empty (her calendar back after the switch) takes the first by itself.
import assert from "node:assert/strict";
import { test } from "node:test";
import { answerLate, fill, hostForFile, pagesTookEvents, settlePage, T, untilEqual, watchPage } from "./harness.mjs";

const env = hostForFile({
  ocName: "八千代",
  prepare: async (env) => {
    env.other = await env.app.ipc("create_oc", { ocName: "沐雨", corePersonality: "calm", backgroundStory: "", speakingStyle: "", worldId: null });
    await env.app.ipc("switch_active_oc", { ocId: env.oc });
  },
});
const { options } = env;

const C = T.calendar;
const pad = (n) => String(n).padStart(2, "0");
const ymd = (d) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
const now = new Date();
const TODAY = ymd(now);
/** Three other days of this month. */
const [OTHER, THIRD, FOURTH] = [now.getDate() - 1, now.getDate() - 2, now.getDate() + 1, now.getDate() + 2, now.getDate() - 3, now.getDate() + 3]
  .filter((d) => d >= 1 && d <= 28)
  .slice(0, 3)
  .map((d) => ymd(new Date(now.getFullYear(), now.getMonth(), d)));
const FIRST = [TODAY, OTHER, THIRD].sort()[0];
const LAST = [TODAY, OTHER, THIRD].sort()[2];

const openCalendar = async (page) => {
  await page.getByTestId("home-grid").getByRole("button", { name: new RegExp(`${C.title}$`) }).click();
  await page.getByTestId("app-calendar").waitFor();
};
/** 返回 from the calendar, once it has slid away. */
const closeCalendar = async (page) => {
  await page.getByTestId("app-calendar").getByRole("button", { name: T.common.back }).click();
  await page.getByTestId("app-calendar").waitFor({ state: "detached" });
};

/** The calendar on a page whose every answer comes `ms` late (0: as the host answers); `before(page)` runs before it loads. */
async function calendarAnswering(ms, before = async () => {}) {
  const context = await env.browser.newContext({ viewport: { width: 480, height: 800 } });
  const page = await context.newPage();
  const watch = await watchPage(page, { app: env.app });
  if (ms > 0) await answerLate(page, ms);
  await before(page);
  await page.goto(`${env.app.host.origin}/?token=${env.app.host.tokens.main}`);
  await openCalendar(page);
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

/** The plans given back that wait behind a card's row, as listed under it: each is named by the button that drops it. */
async function waitingBack(cardBox) {
  const prefix = T.common.dropGivenBack + T.common.colon;
  const names = await cardBox.getByRole("button").evaluateAll((bs) => bs.map((b) => b.getAttribute("aria-label") ?? ""));
  return names.filter((n) => n.startsWith(prefix)).map((n) => n.slice(prefix.length));
}

/** What the row of a card holds: its time and its text. */
const rowOf = async (cardBox) => [await cardBox.locator('input[type="time"]').first().inputValue(), await cardBox.getByPlaceholder(C.addPlaceholder).inputValue()];

/**
 * Puts the plan listed as `label` back into the card's row with its 放回, and waits for the focus in the row's text (Enter then stores it).
 * The click waits until the page has its answers: a plan stored leaves its greyed line before the day's read lists it, and a mouse
 * pressed on 放回 while the card moved under it would be let go beside it.
 */
async function putBack(page, cardBox, label) {
  await settlePage(page);
  await cardBox.getByRole("button", { name: T.common.putBack + T.common.colon + label, exact: true }).click({ timeout: 15_000 });
  const field = await cardBox.getByPlaceholder(C.addPlaceholder).elementHandle();
  await page.waitForFunction((el) => el === document.activeElement, field, { timeout: 15_000 });
}

/** The refusal the tests make the host give; the calendar logs it, and that line alone is let through. */
const REFUSAL = "数据库被锁";

/**
 * Holds the page's first call of `command` until `release(refuse)`: then it goes
 * on to the host, or with `refuse` it is answered with REFUSAL. `sent()` resolves
 * once it has gone out.
 */
async function holdFirst(page, command) {
  let release;
  const released = new Promise((r) => (release = r));
  let wentOut;
  const sent = new Promise((r) => (wentOut = r));
  let first = true;
  await page.route("**/ipc", async (route) => {
    if (first && (route.request().postData() ?? "").includes(`"command":"${command}"`)) {
      first = false;
      wentOut();
      if (await released) {
        await route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ err: REFUSAL }) });
        return;
      }
    }
    await route.fallback();
  });
  return { sent: () => sent, release };
}

/**
 * Refuses the page's first `times` calls of `command`, each with REFUSAL `ms` after
 * it was asked, as a busy back-end would; the calls after them go on to the host.
 * Answers the arguments of the calls refused, in the order asked.
 */
async function refuseAfter(page, command, ms, times) {
  const asked = [];
  await page.route("**/ipc", async (route) => {
    const call = JSON.parse(route.request().postData() ?? "{}");
    if (call.command !== command || asked.length >= times) return route.fallback();
    asked.push(call.args);
    await new Promise((r) => setTimeout(r, ms));
    await route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ err: REFUSAL }) });
  });
  return asked;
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

test("calendar, answers 800 ms late: six plans pressed on her card, then at once another OC's chat: none is stored for the other OC, those not stored are back in her row", options, async () => {
  const plans = ["她的一", "她的二", "她的三", "她的四", "她的五", "她的六"];
  const { context, page, watch } = await calendarAnswering(800);
  const ocCard = page.getByTestId("calendar-card-oc");
  const field = ocCard.getByPlaceholder(C.addPlaceholder);
  // A click waits until the card knows whose plans it holds.
  await field.click();
  for (const text of plans) {
    await page.keyboard.type(text);
    await page.keyboard.press("Enter");
  }
  await page.getByTestId("app-calendar").getByRole("button", { name: T.common.back }).click();
  await page.getByTestId("home-grid").getByRole("button", { name: new RegExp(T.list.title) }).click();
  await page.getByRole("button", { name: fill(T.list.open, { name: "沐雨" }) }).click();
  await page.getByPlaceholder(T.chat.placeholder).waitFor();
  await settlePage(page);
  const ocPlans = async () => (await env.app.ipc("list_oc_events", { from: TODAY, to: TODAY })).map((e) => e.text);

  // 沐雨 is active: nothing typed for 八千代 is hers, on the calendar or in her row.
  assert.equal((await env.app.ipc("get_oc_persona")).user_id, env.other);
  assert.deepEqual(await ocPlans(), []);
  await page.getByRole("button", { name: T.chat.backToList }).click();
  await page.getByRole("button", { name: T.common.back, exact: true }).click();
  await openCalendar(page);
  await settlePage(page);
  assert.equal(await field.inputValue(), "");
  assert.equal(await ocCard.getByRole("alert").count(), 0);
  assert.equal(await ocCard.getByTestId("calendar-item").count(), 0);

  // 八千代 again: what was stored is on her calendar, the rest back in her row with why.
  await closeCalendar(page);
  await env.app.ipc("switch_active_oc", { ocId: env.oc });
  await openCalendar(page);
  await settlePage(page);
  const stored = await ocPlans();
  assert.ok(stored.length >= 1 && stored.length < plans.length, `stored: ${JSON.stringify(stored)}`);
  assert.deepEqual(stored, plans.slice(0, stored.length));
  // Each one back whole: her row, put up again empty, takes the first in; the others are listed under it.
  const back = plans.slice(stored.length);
  const listed = (from) => back.slice(from).map((t) => `${C.allDay} ${t}`);
  assert.equal(await field.inputValue(), back[0]);
  assert.deepEqual(await waitingBack(ocCard), listed(1));
  assert.equal(await ocCard.getByRole("alert").textContent(), T.common.sendFailed + T.common.ocSwitched);
  assert.deepEqual(await ocCard.getByTestId("calendar-item").allTextContents(), stored.map((t) => C.allDay + t));

  // Enter stores the one in the row and takes nothing in; each other one is put back and stored in turn, as it was typed.
  await field.click();
  for (let i = 0; i < back.length; i++) {
    if (i > 0) await putBack(page, ocCard, `${C.allDay} ${back[i]}`);
    assert.equal(await field.inputValue(), back[i]);
    await page.keyboard.press("Enter");
    assert.deepEqual([await field.inputValue(), await waitingBack(ocCard)], ["", listed(i + 1)]);
  }
  await untilEqual(ocPlans, plans, "each of her plans stored once, in order");
  assert.deepEqual(await watch.all(), []);
  await context.close();
});

for (const way of ["refused", "given back at a switch of the OC"]) {
  test(`calendar, answers 300 ms late: 她的这天, three plans with their times ${way} are listed each with its own time; put back and pressed, each is stored once`, options, async () => {
    const plans = [["09:00", "计划早"], ["14:30", "计划午"], ["20:00", "计划晚"]];
    const { context, page, watch } = await calendarAnswering(300);
    const first = await holdFirst(page, "add_oc_event");
    const ocCard = page.getByTestId("calendar-card-oc");
    const field = ocCard.getByPlaceholder(C.addPlaceholder);
    const time = ocCard.locator('input[type="time"]').first();
    // A day of her own for each way: no other test of the file stores plans for her on it.
    const day = way === "refused" ? OTHER : THIRD;
    const ocPlans = async () => (await env.app.ipc("list_oc_events", { from: day, to: day })).sort((a, b) => a.id - b.id).map((e) => [e.time, e.text]);
    await dayButton(page, day).click();
    // A click waits until the card knows whose plans it holds.
    await field.click();
    for (const [at, text] of plans) {
      await time.fill(at);
      await field.fill(text);
      await field.press("Enter");
    }
    await first.sent();
    let back = plans;
    if (way === "refused") {
      first.release(true);
    } else {
      // The first is on its way and names her: it is stored for her; those behind it come back.
      await env.app.ipc("switch_active_oc", { ocId: env.other });
      await pagesTookEvents(env.app);
      first.release(false);
      await env.app.ipc("switch_active_oc", { ocId: env.oc });
      await pagesTookEvents(env.app);
      await untilEqual(ocPlans, [plans[0]], "the plan on its way stored for her");
      back = plans.slice(1);
    }
    const labels = back.map(([at, text]) => `${at} ${text}`);
    // Refused while her row is up, all wait under it. At the switch her row went with
    // her: it comes back empty with her, and takes the first in.
    const firstIn = way !== "refused";
    const why = T.common.sendFailed + (way === "refused" ? REFUSAL : T.common.ocSwitched);
    await untilEqual(() => waitingBack(ocCard), labels.slice(firstIn ? 1 : 0), "the plans given back listed under her row, each with its time");
    assert.deepEqual(await rowOf(ocCard), firstIn ? back[0] : ["", ""]);
    assert.equal(await ocCard.getByRole("alert").textContent(), why);

    await field.click();
    for (let i = 0; i < back.length; i++) {
      if (i > 0 || !firstIn) await putBack(page, ocCard, labels[i]);
      assert.deepEqual(await rowOf(ocCard), back[i]);
      await page.keyboard.press("Enter");
      // The press takes nothing in: the others stay listed.
      assert.deepEqual([await rowOf(ocCard), await waitingBack(ocCard)], [["", ""], labels.slice(i + 1)]);
    }
    await untilEqual(ocPlans, plans, "three plans stored, each at its own time, none joined");
    await untilEqual(() => ocCard.getByTestId("calendar-item").allTextContents(), plans.map(([at, text]) => at + text), "the three listed on her card");
    assert.deepEqual((await watch.all()).filter((p) => !p.includes(REFUSAL)), []);
    await context.close();
  });
}

// As a user reported it: each plan typed about 150 ms after the last press, each
// add refused about 100 ms after it was asked. What comes back waits under the
// row: the next plan is typed into an empty row, and no plan joins another.
test("calendar: 她的这天, three plans typed one after another, each add refused a moment after it is asked: none joins the next, each is listed with its own time; put back and pressed, the three are stored once each", options, async () => {
  const plans = [["09:00", "计划早"], ["14:30", "计划午"], ["20:00", "计划晚"]];
  const labels = plans.map(([at, text]) => `${at} ${text}`);
  let asked;
  const { context, page, watch } = await calendarAnswering(0, async (page) => void (asked = await refuseAfter(page, "add_oc_event", 100, plans.length)));
  const ocCard = page.getByTestId("calendar-card-oc");
  const field = ocCard.getByPlaceholder(C.addPlaceholder);
  const time = ocCard.locator('input[type="time"]').first();
  const ocPlans = async () => (await env.app.ipc("list_oc_events", { from: FOURTH, to: FOURTH })).sort((a, b) => a.id - b.id).map((e) => [e.time, e.text]);
  await dayButton(page, FOURTH).click();
  // A click waits until the card knows whose plans it holds.
  await field.click();
  for (const [at, text] of plans) {
    await time.fill(at);
    // Typed key by key after whatever the row holds, as the user does.
    await field.focus();
    await page.keyboard.press("End");
    await page.keyboard.type(text);
    await page.keyboard.press("Enter");
    // The next keys a moment after the press, once its refusal has reached the page.
    await page.waitForTimeout(150);
    await settlePage(page);
  }
  // Each press sent what was typed for it, and nothing was stored.
  assert.deepEqual(asked.map((a) => [a.time, a.text]), plans);
  assert.deepEqual(await rowOf(ocCard), ["", ""]);
  assert.deepEqual(await waitingBack(ocCard), labels);
  assert.equal(await ocCard.getByRole("alert").textContent(), T.common.sendFailed + REFUSAL);
  assert.deepEqual(await ocPlans(), []);

  for (let i = 0; i < plans.length; i++) {
    await putBack(page, ocCard, labels[i]);
    assert.deepEqual(await rowOf(ocCard), plans[i]);
    await page.keyboard.press("Enter");
    assert.deepEqual([await rowOf(ocCard), await waitingBack(ocCard)], [["", ""], labels.slice(i + 1)]);
  }
  await untilEqual(ocPlans, plans, "three plans stored, each once, with its own time and text");
  await untilEqual(() => ocCard.getByTestId("calendar-item").allTextContents(), plans.map(([at, text]) => at + text), "the three listed on her card");
  assert.equal(asked.length, plans.length);
  assert.deepEqual((await watch.all()).filter((p) => !p.includes(REFUSAL)), []);
  await context.close();
});
