// The group chat's sends against the real back-end with every answer late: lines
// typed and sent with Enter one after another are stored one message each, in
// the order sent, none merged with the next.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { test } from "node:test";
import { answerLate, fill, hostForFile, leavePage, screenshot, settlePage, T, untilEqual, watchPage } from "./harness.mjs";

const G = T.group;

const env = hostForFile({
  prepare: async (e) => {
    e.mio = await e.app.ipc("create_oc", { ocName: "Mio", corePersonality: "calm", backgroundStory: "", speakingStyle: "", worldId: null });
    const world = execFileSync("sqlite3", [e.app.db, `SELECT world_id FROM oc_registry WHERE oc_id = '${e.mio}'`]).toString().trim();
    e.ren = await e.app.ipc("create_oc", { ocName: "Ren", corePersonality: "calm", backgroundStory: "", speakingStyle: "", worldId: world });
    await e.app.ipc("switch_active_oc", { ocId: e.mio });
  },
});
const { options } = env;

const sql = (q) => execFileSync("sqlite3", ["-cmd", ".timeout 10000", env.app.db, q]).toString().trim();

test("groups: three lines sent with Enter at once, each answer late, are stored as three messages in order", options, async () => {
  const name = "夜聊小队";
  const groupId = await env.app.ipc("create_group", { name, ocIds: [env.mio, env.ren], canon: false });
  const context = await env.browser.newContext({ viewport: { width: 480, height: 800 } });
  const page = await context.newPage();
  const watch = await watchPage(page, { app: env.app });
  await answerLate(page, 300);
  await page.goto(`${env.app.host.origin}/?token=${env.app.host.tokens.main}`);

  await page.getByTestId("home-grid").getByRole("button", { name: new RegExp(T.list.title) }).click();
  await page.getByRole("button", { name: fill(G.openGroup, { name }) }).click();
  await page.getByTestId("group-chat").waitFor();

  // Typed on as a user types, each Enter while the line before is still on its way.
  const lines = ["甲一", "乙二", "丙三"];
  const box = page.getByPlaceholder(G.chat.placeholder);
  for (const line of lines) {
    await box.pressSequentially(line);
    await box.press("Enter");
  }
  assert.equal(await box.inputValue(), "");
  await screenshot(page, "group-sends-pending");

  const stored = () => sql(`SELECT content FROM group_messages WHERE group_id = '${groupId}' AND author_type = 'user' ORDER BY id`).split("\n").filter(Boolean);
  await untilEqual(stored, lines, "the user's stored lines, one message each, in the order sent");
  await untilEqual(() => page.getByTestId("group-bubble-user").allInnerTexts(), lines, "the lines the chat shows as stored");
  await settlePage(page);
  assert.equal(await page.getByTestId("group-bubble-pending").count(), 0);
  assert.equal(await box.inputValue(), "");
  assert.deepEqual(stored(), lines);

  assert.deepEqual(await watch.all(), []);
  await leavePage(page);
  await context.close();
  await env.app.ipc("delete_group", { groupId });
});
