// The developer life trigger against the real back-end: the OC's two lines show
// up in its open chat without a reload, and the toast page shows the first one
// with the OC's name.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { test } from "node:test";
import { hostForFile, openPage, screenshot, T } from "./harness.mjs";

const env = hostForFile({
  ocName: "Mio",
  prepare: async ({ app, oc }) => {
    const schedule = JSON.stringify({ "00:00": { location: "canteen", activity: "lunch break" } });
    execFileSync("sqlite3", ["-cmd", ".timeout 10000", app.db, `UPDATE oc_personas SET daily_schedule = '${schedule}' WHERE user_id = '${oc}'`]);
    await app.ipc("set_dev_unlocked", { enable: true });
  },
});
const { options } = env;

/**
 * Waits until the page's event stream is open (its listeners wait for that too):
 * the host sends a new stream only the events that come after it.
 */
const streamOpen = (page) =>
  page.evaluate(async () => {
    const ipc = window.__MIRELO_IPC__;
    ipc.unlisten(await ipc.listen("toast-show", () => {}));
  });

test("life trigger: the lines arrive in the open chat and the toast shows the first", options, async () => {
  const main = await openPage(env.browser, env.app);
  await main.page.getByTestId("home-grid").getByRole("button", { name: new RegExp(T.list.title) }).click();
  await main.page.getByTestId("conversation-row").first().click();
  await main.page.getByPlaceholder(T.chat.placeholder).waitFor();
  const toast = await openPage(env.browser, env.app, { label: "toast", path: "/toast.html", viewport: { width: 480, height: 220 } });
  await toast.page.waitForFunction(() => window.__MIRELO_IPC__ !== undefined);
  await streamOpen(toast.page);

  env.cloud.lifeReplies.push({ match: "lunch break", content: "the canteen is packed today|||saved you a seat" });
  assert.equal(await env.app.ipc("debug_trigger_life"), "the canteen is packed today\nsaved you a seat");

  const assistant = main.page.getByTestId("bubble-assistant");
  await assistant.getByText("saved you a seat").waitFor();
  assert.deepEqual((await assistant.allInnerTexts()).map((t) => t.split("\n").at(-1)), ["the canteen is packed today", "saved you a seat"]);
  const card = toast.page.getByTestId("toast");
  await card.getByText("the canteen is packed today").waitFor();
  await card.getByText("Mio").waitFor();
  await screenshot(main.page, "life-trigger-chat");
  await screenshot(toast.page, "life-trigger-toast");

  const asked = env.cloud.requests.filter((r) => r.path === "/chat" && JSON.stringify(r.body?.messages ?? []).includes("lunch break"));
  assert.equal(asked.length, 1);
  assert.equal(asked[0].body.request_kind, "life");
  assert.equal(asked[0].body.max_tokens, 150);
  assert.deepEqual(await main.watch.all(), []);
  assert.deepEqual(await toast.watch.all(), []);
  await main.context.close();
  await toast.context.close();
});
