// A moment's comment box with every answer late: two comments pressed one after
// the other are stored as two, and what was typed after them stays in the box.
// With each send refused at once while the user types on, no comment is joined to
// what is typed next: each waits listed whole under the box, to be put back and sent.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { test } from "node:test";
import { answerLate, hostForFile, leavePage, openPage, refuse, settlePage, T, typeLinesOn, untilEqual, watchPage } from "./harness.mjs";

const M = T.moments;

const query = (db, text) => execFileSync("sqlite3", ["-cmd", ".timeout 10000", db, text], { encoding: "utf8" }).trim();

const env = hostForFile({
  ocName: "Mio",
  prepare: async ({ app, oc }) => {
    execFileSync("sqlite3", [
      "-cmd", ".timeout 10000", app.db,
      `INSERT INTO moments (id, user_id, author_type, author_id, author_name, text_content, image_path, image_status, posted_at, likes_json)
       VALUES (1, '${oc}', 'oc', NULL, 'Mio', '今天去看海了，风很大。', NULL, 'none', datetime('now', '-20 minutes'), '[]'),
              (2, '${oc}', 'oc', NULL, 'Mio', '雨停了，去买了面包。', NULL, 'none', datetime('now', '-1 day'), '[]');`,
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

/** The refusal the test makes the back-end give. */
const REFUSAL = "数据库被锁";

test("journal, each comment refused at once while the user types on at a user's pace: none joined to what is typed next, each listed whole; 放回 with Enter sends each once", options, async () => {
  const { app } = env;
  const stored = () => query(app.db, "SELECT group_concat(text, '|') FROM (SELECT text FROM moment_comments WHERE moment_id = 2 AND author_type = 'user' ORDER BY id)");
  const { context, page, watch } = await openPage(env.browser, app);
  const refusal = await refuse(page, "add_moment_comment", REFUSAL, Infinity);
  await page.getByTestId("home-grid").getByRole("button", { name: new RegExp(T.list.title) }).click();
  await page.getByRole("button", { name: T.tabs.moments, exact: true }).click();
  const card = page.getByTestId("moment-card").filter({ hasText: "雨停了，去买了面包。" });
  const box = card.getByPlaceholder(M.placeholder);
  const listed = () => card.getByTestId("given-back-item").allTextContents();

  // Typed on as a user types: the next keys come a moment after each Enter, as its refusal comes back.
  const comments = ["评论一", "评论二", "评论三"];
  await box.click();
  await typeLinesOn(page, comments);
  await page.keyboard.type("还在打", { delay: 30 });
  // A comment pressed while the one before is on its way comes back with it, unsent.
  await untilEqual(() => card.getByTestId("moment-comment-pending").count(), 0, "no comment on its way once the refusals are in");
  await settlePage(page);
  assert.ok(refusal.refused() >= 1);
  // Nothing joined: the box holds only what was typed after the last Enter, each refused comment waits listed whole.
  assert.deepEqual([await box.inputValue(), await listed()], ["还在打", comments]);
  assert.equal(stored(), "");
  await card.getByRole("alert").getByText(REFUSAL, { exact: false }).waitFor();

  // Sent again: what the box holds, then each comment put back with 放回, which leaves the focus in the box for Enter.
  refusal.stop();
  await page.keyboard.press("Enter");
  await untilEqual(stored, "还在打", "the comment typed last, stored");
  for (const [i, text] of comments.entries()) {
    await card.getByRole("button", { name: T.common.putBack + T.common.colon + text, exact: true }).click();
    await untilEqual(async () => [await box.inputValue(), await listed()], [text, comments.slice(i + 1)], `${text} in the box, put back, and those after it still listed`);
    await page.keyboard.press("Enter");
    await untilEqual(stored, ["还在打", ...comments.slice(0, i + 1)].join("|"), `the comments stored once ${text} was put back and sent`);
  }
  await untilEqual(
    () => card.getByTestId("moment-comments").locator("li:not([data-testid=moment-comment-pending])").allTextContents(),
    ["还在打", ...comments].map((t) => `你：${t}`),
    "the comments listed as stored",
  );
  await settlePage(page);
  assert.deepEqual([stored(), await box.inputValue(), await listed(), await card.getByRole("alert").count()], [["还在打", ...comments].join("|"), "", [], 0]);

  assert.deepEqual((await watch.all()).filter((p) => !p.includes(REFUSAL)), []);
  await leavePage(page);
  await context.close();
});
