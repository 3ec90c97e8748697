// A moment's comment box with every answer late: two comments pressed one after
// the other are stored as two, and what was typed after them stays in the box.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { test } from "node:test";
import { answerLate, hostForFile, T, untilEqual, watchPage } from "./harness.mjs";

const M = T.moments;

const query = (db, text) => execFileSync("sqlite3", ["-cmd", ".timeout 10000", db, text], { encoding: "utf8" }).trim();

const env = hostForFile({
  ocName: "Mio",
  prepare: async ({ app, oc }) => {
    execFileSync("sqlite3", [
      "-cmd", ".timeout 10000", app.db,
      `INSERT INTO moments (id, user_id, author_type, author_id, author_name, text_content, image_path, image_status, posted_at, likes_json)
       VALUES (1, '${oc}', 'oc', NULL, 'Mio', '今天去看海了，风很大。', NULL, 'none', datetime('now', '-20 minutes'), '[]');`,
    ]);
  },
});
const { options } = env;

test("journal, answers 800 ms late: 评论一 and 评论二 pressed, 还在打 typed: two comments stored, 还在打 stays in the box", options, async () => {
  const { app } = env;
  const context = await env.browser.newContext({ viewport: { width: 480, height: 800 } });
  const page = await context.newPage();
  const watch = await watchPage(page, { app });
  await answerLate(page, 800);
  await page.goto(`${app.host.origin}/?token=${app.host.tokens.main}`);
  await page.getByTestId("home-grid").getByRole("button", { name: new RegExp(T.list.title) }).click();
  await page.getByRole("button", { name: T.tabs.moments, exact: true }).click();
  const card = page.getByTestId("moment-card").first();
  const box = card.getByPlaceholder(M.placeholder);
  await box.click();
  await page.keyboard.type("评论一");
  await page.keyboard.press("Enter");
  await page.keyboard.type("评论二");
  await page.keyboard.press("Enter");
  await page.keyboard.type("还在打");

  await untilEqual(
    () => query(app.db, "SELECT group_concat(text, '|') FROM (SELECT text FROM moment_comments WHERE moment_id = 1 AND author_type = 'user' ORDER BY id)"),
    "评论一|评论二",
    "the two comments stored, in order",
  );
  await untilEqual(() => card.getByTestId("moment-comments").locator("li:not([data-testid=moment-comment-pending])").allTextContents(), ["你：评论一", "你：评论二"], "the two comments listed");
  assert.equal(await card.getByTestId("moment-comment-pending").count(), 0);
  assert.equal(await box.inputValue(), "还在打");
  assert.deepEqual(await watch.all(), []);
  await context.close();
});
