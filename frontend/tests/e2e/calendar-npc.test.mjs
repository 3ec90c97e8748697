// The calendar app and the NPC panel against the real back-end: plans on both
// sides of a day, a refused range, and a pending NPC named into a card and a node.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { test } from "node:test";
import { hostForFile, openPage, screenshot, settle, settlePage, T, untilEqual } from "./harness.mjs";

const env = hostForFile({ ocName: "Mio" });
const { options } = env;
// The chat screen asks for these on opening; their back-end comes with later work.
const notBuilt = ["sync_conversation"];

const C = T.calendar;
const pad = (n) => String(n).padStart(2, "0");
const ymd = (d) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;

test("calendar: a plan on each side shows in the day and its ring; a 100-day range is refused", options, async () => {
  const { context, page, watch } = await openPage(env.browser, env.app);
  await page.getByTestId("home-grid").getByRole("button", { name: new RegExp(`${C.title}$`) }).click();
  await page.getByTestId("app-calendar").waitFor();
  const today = ymd(new Date());
  const detail = page.getByTestId("calendar-day-detail");
  assert.equal(await detail.getAttribute("aria-label"), C.detailLabel.replace("{date}", today));
  const ocCard = page.getByTestId("calendar-card-oc");
  const userCard = page.getByTestId("calendar-card-user");

  await ocCard.getByPlaceholder(C.addPlaceholder).fill("去海边散步");
  await ocCard.getByPlaceholder(C.addPlaceholder).press("Enter");
  await ocCard.getByText("去海边散步").waitFor();
  await page.locator(`[data-testid="calendar-day"][data-oc="true"][aria-label="${today}${C.todaySuffix}"]`).waitFor();
  await userCard.locator('input[type="time"]').first().fill("19:30");
  await userCard.getByPlaceholder(C.addPlaceholder).fill("给她打电话");
  await userCard.getByRole("button", { name: C.add, exact: true }).click();
  await userCard.getByText("给她打电话").waitFor();
  await userCard.getByText("19:30").waitFor();
  await ocCard.getByText(C.allDay).waitFor();
  // The ring follows the month's reload, a moment after the card shows the plan.
  await page.locator(`[data-testid="calendar-day"][data-user="true"][aria-label="${today}${C.todaySuffix}"]`).waitFor();
  await screenshot(page, "calendar-day");

  await ocCard.getByRole("button", { name: C.delete, exact: true }).click();
  await ocCard.getByText(C.empty).waitFor();
  await page.locator(`[data-testid="calendar-day"][data-oc="false"][aria-label="${today}${C.todaySuffix}"]`).waitFor();
  await untilEqual(() => env.app.ipc("list_oc_events", { from: today, to: today }), [], "the OC's plan deleted");

  await userCard.getByRole("button", { name: C.rangeLabel, exact: true }).click();
  const panel = page.getByTestId("calendar-range-user");
  const end = new Date();
  end.setDate(end.getDate() + 99);
  await panel.locator('input[type="date"]').nth(1).fill(ymd(end));
  await panel.getByPlaceholder(C.rangePlaceholder).fill("每天散步");
  await panel.getByRole("button", { name: C.rangeButton, exact: true }).click();
  await panel.getByRole("alert").getByText(C.rangeFailed, { exact: true }).waitFor();
  // Nothing stored: what the page sent is answered first.
  await settlePage(page);
  assert.equal((await env.app.ipc("list_user_events", { from: today, to: ymd(end) })).length, 1);
  await screenshot(page, "calendar-range-refused");

  // The refused range is logged by its hook, and only that.
  const problems = await watch.all();
  assert.equal(problems.length, 1, problems.join("\n"));
  assert.match(problems[0], /\[useUserEvents\] addEventsRange failed:/);
  await context.close();
});

test("calendar: the 批量 form opened at the window's lower edge comes into view with the focus in it, and Escape gives the focus back", options, async () => {
  const { context, page, watch } = await openPage(env.browser, env.app);
  await page.getByTestId("home-grid").getByRole("button", { name: new RegExp(`${C.title}$`) }).click();
  const app = page.getByTestId("app-calendar");
  await app.waitFor();
  const toggle = page.getByTestId("calendar-card-user").getByRole("button", { name: C.rangeLabel, exact: true });
  // Scrolled so that the toggle is the last thing shown, as a user reaching for it would.
  await toggle.evaluate((b) => (b.closest('[data-testid="app-calendar"]').scrollTop += b.getBoundingClientRect().bottom - innerHeight + 2));
  const at = await toggle.boundingBox();
  await page.mouse.click(at.x + at.width / 2, at.y + at.height / 2);
  const start = page.getByTestId("calendar-range-user").locator('input[type="date"]').first();
  await page.waitForFunction((el) => el === document.activeElement, await start.elementHandle());
  const r = await start.boundingBox();
  assert.ok(r.y >= 0 && r.y + r.height <= (await page.evaluate(() => innerHeight)), `the focused start date lies outside the window: ${r.y}..${r.y + r.height}`);
  await page.keyboard.press("Escape");
  await page.getByTestId("calendar-range-user").waitFor({ state: "detached" });
  assert.ok(await toggle.evaluate((b) => b === document.activeElement), "after Escape the focus is not back on 批量");
  assert.deepEqual(await watch.all(), []);
  await context.close();
});

test("NPC panel: a pending NPC seen twice is named into a card and a graph node", options, async () => {
  execFileSync("sqlite3", ["-cmd", ".timeout 10000", env.app.db, `INSERT INTO npc_pending (user_id, descriptor, appearance_count) VALUES ('${env.oc}', '戴眼镜的同学', 2)`]);
  const { context, page, watch } = await openPage(env.browser, env.app, { notBuilt });
  await page.getByTestId("home-grid").getByRole("button", { name: new RegExp(T.list.title) }).click();
  await page.getByTestId("conversation-row").first().click();
  await page.getByRole("button", { name: T.chat.openSettings }).click();
  await page.getByRole("button", { name: T.panels.npc, exact: true }).click();
  const pending = page.getByTestId("npc-pending");
  await pending.getByText("戴眼镜的同学").waitFor();
  await page.getByTestId("npc-graph-empty").waitFor();
  await pending.getByRole("button", { name: T.npcProfiles.name, exact: true }).click();
  await pending.getByLabel(T.npcProfiles.nameField, { exact: true }).fill("阿杰");
  await pending.getByRole("button", { name: T.npcProfiles.confirm, exact: true }).click();
  await page.getByTestId("npc-card").getByText("阿杰").waitFor();
  assert.equal(await pending.count(), 0);
  const card = page.getByTestId("npc-card");
  await card.getByText(T.npcProfiles.defaultRole).waitFor();

  // The graph loaded before the naming; opening the panel again shows the new node
  // (the panel opened before may still be sliding out beside it).
  await page.getByTestId("editor-npc").getByRole("button").first().click();
  await page.getByRole("button", { name: T.panels.npc, exact: true }).click();
  const reopened = page.getByTestId("editor-npc").filter({ has: page.getByTestId("npc-graph-node") });
  await reopened.getByTestId("npc-graph-node").getByText("阿杰").waitFor();
  await reopened.getByTestId("npc-graph-oc").getByText("Mio").waitFor();
  await settle(reopened);
  await screenshot(page, "npc-panel");
  assert.deepEqual(await watch.all(), []);
  await context.close();
});
