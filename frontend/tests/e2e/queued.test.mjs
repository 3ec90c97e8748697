// Queued replies against the real back-end: an OC past its first ten messages in
// the tier "real" answers later; switching to "instant" answers the due batch
// and the open chat shows it.  With the chat closed, a new message shows as an
// arrival note and unread marks until the chat is opened.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { test } from "node:test";
import { hostForFile, openPage, screenshot, settlePage, T, until, untilEqual } from "./harness.mjs";

const env = hostForFile({
  ocName: "Mio",
  prepare: () =>
    sql(`INSERT OR REPLACE INTO app_meta (key, value) VALUES ('${env.oc}:messages_sent', '10'), ('${env.oc}:reply_delay_tier', 'real')`),
});
const { options } = env;

const sql = (statement) => execFileSync("sqlite3", ["-cmd", ".timeout 10000", env.app.db, statement]);

test("queued: the notice shows, the instant tier answers the due batch, the open chat reveals it", options, async () => {
  const { context, page, watch } = await openPage(env.browser, env.app);
  await page.getByTestId("home-grid").getByRole("button", { name: new RegExp(T.list.title) }).click();
  await page.getByTestId("conversation-row").first().click();
  const box = page.getByPlaceholder(T.chat.placeholder);
  await box.fill("are you busy");
  await box.press("Enter");
  await page.getByTestId("queued-notice").getByText(T.chat.queued).waitFor();
  await screenshot(page, "chat-queued");
  await until(() => env.app.ipc("get_queue_status"), "the message waiting in the queue", { holds: (status) => status.pending === true });

  // The batch falls due; switching to "instant" answers it before returning.
  sql("UPDATE message_queue SET scheduled_at = datetime('now', '-1 second')");
  env.cloud.chatReplies.push("just saw this|||sorry");
  assert.equal(await env.app.ipc("set_reply_delay_tier", { tier: "instant" }), null);
  await page.getByTestId("queued-notice").waitFor({ state: "detached" });
  const assistant = page.getByTestId("bubble-assistant");
  await assistant.getByText("sorry").waitFor();
  assert.deepEqual((await assistant.allInnerTexts()).map((t) => t.split("\n").at(-1)), ["just saw this", "sorry"]);
  assert.equal(await env.app.ipc("get_reply_delay_tier"), "instant");
  // The open chat marks what it revealed as read.
  await untilEqual(() => env.app.ipc("get_unread_count"), 0, "the unread count once the open chat showed the replies");
  await screenshot(page, "chat-settled");
  assert.deepEqual(await watch.all(), []);
  await context.close();
});

test("queued: with the chat closed a new message shows an arrival note and unread marks", options, async () => {
  const { context, page, watch } = await openPage(env.browser, env.app);
  await page.getByTestId("home-grid").getByRole("button", { name: new RegExp(T.list.title) }).click();
  await page.getByTestId("conversation-row").first().waitFor();
  // The app knows its OC (its reads answered): an arrival is counted for her only then.
  await settlePage(page);
  sql(`INSERT INTO chat_history (user_id, role, content) VALUES ('${env.oc}', 'assistant', 'thinking of you')`);
  await env.app.ipc("shell.event_emit", { event: "proactive-message-arrived", payload: { oc_id: env.oc } });
  await page.getByTestId("arrival-note").waitFor();
  await page.getByTestId("unread-badge").waitFor();
  await page.getByTestId("tab-unread-dot").waitFor();
  await screenshot(page, "chat-arrival");
  await page.getByTestId("conversation-row").first().click();
  await page.getByTestId("bubble-assistant").getByText("thinking of you").waitFor();
  await untilEqual(() => env.app.ipc("get_unread_count"), 0, "the unread count once the chat is open");
  await page.getByRole("button", { name: T.chat.backToList }).click();
  await page.getByTestId("conversation-row").first().waitFor();
  // The list is read again after the chat marked it read: the badge goes with that answer.
  await page.getByTestId("unread-badge").waitFor({ state: "detached" });
  assert.equal(await page.getByTestId("arrival-note").count(), 0);
  await page.getByTestId("tab-unread-dot").waitFor({ state: "detached" });
  assert.deepEqual(await watch.all(), []);
  await context.close();
});

test("queued: the notice is there again when the chat is opened again while the batch waits", options, async () => {
  await env.app.ipc("set_reply_delay_tier", { tier: "real" });
  const { context, page, watch } = await openPage(env.browser, env.app);
  const messagesIcon = page.getByTestId("home-grid").getByRole("button", { name: new RegExp(T.list.title) });
  await messagesIcon.click();
  await page.getByTestId("conversation-row").first().click();
  const box = page.getByPlaceholder(T.chat.placeholder);
  await box.fill("still up?");
  await box.press("Enter");
  await page.getByTestId("queued-notice").getByText(T.chat.queued).waitFor();

  // Home, then the messages app and the chat again, before the batch settles.
  await page.getByRole("button", { name: T.chat.backToList }).click();
  await page.getByRole("button", { name: T.common.back, exact: true }).click();
  await messagesIcon.click();
  await page.getByTestId("conversation-row").first().getByText(T.list.busy).waitFor();
  await page.getByTestId("conversation-row").first().click();
  await page.getByTestId("queued-notice").getByText(T.chat.queued).waitFor();
  await until(() => env.app.ipc("get_queue_status"), "the message still waiting in the queue", { holds: (status) => status.pending === true });

  sql("UPDATE message_queue SET scheduled_at = datetime('now', '-1 second')");
  env.cloud.chatReplies.push("yes, reading");
  await env.app.ipc("set_reply_delay_tier", { tier: "instant" });
  await page.getByTestId("queued-notice").waitFor({ state: "detached" });
  await page.getByTestId("bubble-assistant").getByText("yes, reading").waitFor();
  assert.deepEqual(await watch.all(), []);
  await context.close();
});
