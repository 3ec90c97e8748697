// The offline life against the real back-end: a batch of things the OC lived
// through, stored while the program was closed, is delivered when the messages
// screen syncs after an absence; it counts as unread in the list and shows in the
// chat as an OC bubble at the moment it was placed.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { test } from "node:test";
import { hostForFile, openPage, screenshot, T, until, untilEqual } from "./harness.mjs";

const EVENT = "went to the flower market";
// Only the prompt that lives through an absence says this.
const ABSENCE_PROMPT = "现在把这段时间你经历的事讲给用户听";
const HOUR = 3_600_000;

const pad2 = (n) => String(n).padStart(2, "0");
/** A date as the local wall-clock text the program stores offline windows in. */
const localText = (d) =>
  `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())} ${pad2(d.getHours())}:${pad2(d.getMinutes())}:${pad2(d.getSeconds())}`;
const fromUtcText = (t) => new Date(`${t.replace(" ", "T")}Z`);

const env = hostForFile({
  ocName: "Mio",
  prepare: () => {
    const now = Date.now();
    sql(`INSERT INTO chat_history (user_id, role, content, timestamp) VALUES ('${env.oc}', 'assistant', 'see you tonight', datetime('now', '-6 hours'))`);
    sql(
      `INSERT INTO offline_events (user_id, offline_start, offline_end, events) VALUES ('${env.oc}', ` +
        `'${localText(new Date(now - 5 * HOUR))}', '${localText(new Date(now - HOUR))}', '["${EVENT}"]')`,
    );
    // Closed six hours ago: the sync first asks the model what the OC lived through.
    sql(`INSERT INTO app_meta (key, value) VALUES ('${env.oc}:last_close_time', '${localText(new Date(now - 6 * HOUR))}')`);
  },
});
const { options } = env;

const sql = (statement) => execFileSync("sqlite3", ["-cmd", ".timeout 10000", env.app.db, statement]).toString().trim();

test("offline: a stored batch shows as an unread OC bubble at its placed time", options, async () => {
  const { context, page, watch } = await openPage(env.browser, env.app);
  // The model answers the absence with nothing new once the list beside the sync was read.
  let answer;
  env.cloud.lifeReplies.push({ match: ABSENCE_PROMPT, content: new Promise((r) => (answer = r)) });
  const listed = page.waitForResponse((r) => r.request().postData()?.includes(`"command":"list_conversations"`) ?? false);
  await page.getByTestId("home-grid").getByRole("button", { name: new RegExp(T.list.title) }).click();
  await listed;
  answer("");
  // The screen's sync delivers the batch while the chat is closed.
  await page.getByTestId("tab-unread-dot").waitFor();
  assert.ok(env.cloud.requests.some((r) => JSON.stringify(r.body?.messages ?? []).includes(ABSENCE_PROMPT)));
  await untilEqual(() => env.app.ipc("get_unread_count"), 1, "the unread count after the sync delivered the batch");
  const timestamps = () => sql(`SELECT timestamp FROM chat_history WHERE user_id = '${env.oc}' ORDER BY id`).split("\n");
  const [before, placed] = await until(timestamps, "the delivered line stored after the one before it", { holds: (t) => t.length >= 2 });
  const at = fromUtcText(placed);
  assert.ok(at.getTime() >= Date.now() - 5 * HOUR - 60_000 && at.getTime() <= Date.now() - HOUR, placed);
  await untilEqual(() => sql("SELECT delivered FROM offline_events"), "1", "the batch marked delivered");
  // The list is read again after the sync: the delivered line, counted unread.
  const row = page.getByTestId("conversation-row").first();
  await row.getByText(EVENT).waitFor();
  assert.equal(await row.getByTestId("unread-badge").innerText(), "1");
  await screenshot(page, "offline-unread");

  await page.getByTestId("conversation-row").first().click();
  await page.getByTestId("bubble-assistant").getByText(EVENT).waitFor();
  const texts = await page.getByTestId("bubble-assistant").allInnerTexts();
  assert.deepEqual(texts.map((t) => t.split("\n").at(-1)), ["see you tonight", EVENT]);
  // Hours after the message before it: the time line above the bubble shows the placed moment.
  const prev = fromUtcText(before);
  const hm = `${pad2(at.getHours())}:${pad2(at.getMinutes())}`;
  const sameDay = prev.toDateString() === at.toDateString();
  await page.getByText(sameDay ? hm : `${pad2(at.getMonth() + 1)}-${pad2(at.getDate())} ${hm}`, { exact: true }).waitFor();
  await screenshot(page, "offline-bubble");
  // The open chat marks it read.
  await untilEqual(() => env.app.ipc("get_unread_count"), 0, "the unread count once the chat showed the line");
  assert.deepEqual(await watch.all(), []);
  await context.close();
});
