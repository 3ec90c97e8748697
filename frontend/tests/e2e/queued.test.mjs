// Queued replies against the real back-end: an OC past its first ten messages in
// the tier "real" answers later; switching to "instant" answers the due batch
// and the open chat shows it.  With the chat closed, a new message shows as an
// arrival note and unread marks until the chat is opened.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { after, before, test } from "node:test";
import { launchBrowser, logIn, missing, openPage, programPath, screenshot, startFakeCloud, startMirelo, T } from "./harness.mjs";

const headless = programPath("mirelo-headless", "MIRELO_HEADLESS");
const skip = missing(headless);

let cloud;
let app;
let browser;
let oc;

const sql = (statement) => execFileSync("sqlite3", ["-cmd", ".timeout 10000", app.db, statement]);

before(async () => {
  if (skip) return;
  cloud = await startFakeCloud();
  app = await startMirelo(headless, cloud);
  await logIn(app, cloud);
  oc = await app.ipc("create_oc", { ocName: "Mio", corePersonality: "calm", backgroundStory: "", speakingStyle: "", worldId: null });
  await app.ipc("switch_active_oc", { ocId: oc });
  sql(`INSERT OR REPLACE INTO app_meta (key, value) VALUES ('${oc}:messages_sent', '10'), ('${oc}:reply_delay_tier', 'real')`);
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await app?.stop();
  await cloud?.close();
});

const options = { skip: skip ? `mirelo-headless is not built yet (${skip})` : false };

test("queued: the notice shows, the instant tier answers the due batch, the open chat reveals it", options, async () => {
  const { context, page, watch } = await openPage(browser, app);
  await page.getByTestId("home-grid").getByRole("button", { name: new RegExp(T.list.title) }).click();
  await page.getByTestId("conversation-row").first().click();
  const box = page.getByPlaceholder(T.chat.placeholder);
  await box.fill("are you busy");
  await box.press("Enter");
  await page.getByTestId("queued-notice").getByText(T.chat.queued).waitFor();
  await screenshot(page, "chat-queued");
  const status = await app.ipc("get_queue_status");
  assert.equal(status.pending, true);

  // The batch falls due; switching to "instant" answers it before returning.
  sql("UPDATE message_queue SET scheduled_at = datetime('now', '-1 second')");
  cloud.chatReplies.push("just saw this|||sorry");
  assert.equal(await app.ipc("set_reply_delay_tier", { tier: "instant" }), null);
  await page.getByTestId("queued-notice").waitFor({ state: "detached" });
  const assistant = page.getByTestId("bubble-assistant");
  await assistant.getByText("sorry").waitFor();
  assert.deepEqual((await assistant.allInnerTexts()).map((t) => t.split("\n").at(-1)), ["just saw this", "sorry"]);
  assert.equal(await app.ipc("get_reply_delay_tier"), "instant");
  // The open chat marks what it revealed as read.
  for (let i = 0; i < 50 && (await app.ipc("get_unread_count")) !== 0; i++) await page.waitForTimeout(100);
  assert.equal(await app.ipc("get_unread_count"), 0);
  await screenshot(page, "chat-settled");
  assert.deepEqual(await watch.all(), []);
  await context.close();
});

test("queued: with the chat closed a new message shows an arrival note and unread marks", options, async () => {
  const { context, page, watch } = await openPage(browser, app);
  await page.getByTestId("home-grid").getByRole("button", { name: new RegExp(T.list.title) }).click();
  await page.getByTestId("conversation-row").first().waitFor();
  sql(`INSERT INTO chat_history (user_id, role, content) VALUES ('${oc}', 'assistant', 'thinking of you')`);
  await app.ipc("shell.event_emit", { event: "proactive-message-arrived", payload: { oc_id: oc } });
  await page.getByTestId("arrival-note").waitFor();
  await page.getByTestId("unread-badge").waitFor();
  await page.getByTestId("tab-unread-dot").waitFor();
  await screenshot(page, "chat-arrival");
  await page.getByTestId("conversation-row").first().click();
  await page.getByTestId("bubble-assistant").getByText("thinking of you").waitFor();
  for (let i = 0; i < 50 && (await app.ipc("get_unread_count")) !== 0; i++) await page.waitForTimeout(100);
  assert.equal(await app.ipc("get_unread_count"), 0);
  await page.getByRole("button", { name: T.chat.backToList }).click();
  await page.getByTestId("conversation-row").first().waitFor();
  assert.equal(await page.getByTestId("unread-badge").count(), 0);
  assert.equal(await page.getByTestId("arrival-note").count(), 0);
  await page.getByTestId("tab-unread-dot").waitFor({ state: "detached" });
  assert.deepEqual(await watch.all(), []);
  await context.close();
});
