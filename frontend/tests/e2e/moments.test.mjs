// The messages app's journal and contacts tabs against the real back-end: seeded
// moments with their picture states, a like and a comment stored, the scripted
// answers shown after the back-end's event; the OCs grouped by world, the NPCs
// listed and one opened.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { hostForFile, openPage, screenshot, settle, T, untilEqual } from "./harness.mjs";

const M = T.moments;
const C = T.contacts;

// The demo's own evening-sea photo (320 x 220).
const SEA = join(import.meta.dirname, "../../public/mock/photo-2.png");

const sql = (db, text) => execFileSync("sqlite3", ["-cmd", ".timeout 10000", db, text]);
const query = (db, text) => execFileSync("sqlite3", ["-cmd", ".timeout 10000", db, text], { encoding: "utf8" }).trim();

async function ocIn(app, name, worldId) {
  return app.ipc("create_oc", { ocName: name, corePersonality: "calm", backgroundStory: "", speakingStyle: "", worldId });
}

// Mio's moment 3 takes the user's comment 2 (comment 1 is seeded): its draws let
// Mio answer and choose 阿杰 (affinity 100) but not 白露 (affinity 0).
const env = hostForFile({
  ocName: "Mio",
  prepare: async ({ app, oc }) => {
    const zhang = await ocIn(app, "张三", null);
    const world = query(app.db, `SELECT world_id FROM oc_registry WHERE oc_id = '${zhang}'`);
    await app.ipc("rename_world", { worldId: world, name: "世界A" });
    const awu = await ocIn(app, "阿五", world);
    const lisi = await ocIn(app, "李四", null);
    sql(app.db, `UPDATE oc_registry SET world_id = NULL WHERE oc_id = '${lisi}'`);

    mkdirSync(join(app.appData, "moments"), { recursive: true });
    copyFileSync(SEA, join(app.appData, "moments", "sea.png"));
    sql(
      app.db,
      `INSERT INTO moments (id, user_id, author_type, author_id, author_name, text_content, image_path, image_status, posted_at, likes_json) VALUES
        (3, '${oc}', 'oc', NULL, 'Mio', '今天去看海了，风很大。', 'moments/sea.png', 'done', datetime('now', '-20 minutes'), '[]'),
        (2, '${oc}', 'npc', 'n-jie', '阿杰', '新买的相机到了', NULL, 'pending', datetime('now', '-2 hours'), '["Mio"]'),
        (1, '${oc}', 'oc', NULL, 'Mio', '画了一张画，可惜没保存好', NULL, 'failed', datetime('now', '-1 day'), '["阿杰","白露"]');
      INSERT INTO moment_comments (user_id, moment_id, author_type, author_name, text) VALUES ('${oc}', 1, 'npc', '白露', '下次一定能画好');
      INSERT INTO npc_profiles (id, user_id, npc_name, personality, role, last_seen_at) VALUES
        ('n-jie', '${oc}', '阿杰', '开朗话多', '同桌', '2026-03-01 10:00:00'),
        ('n-lu', '${oc}', '白露', '安静', '邻居', '2026-03-02 10:00:00'),
        ('n-lin', '${zhang}', '小林', '认真', '同学', '2026-03-02 10:00:00'),
        ('n-zhou', '${awu}', '周末', '爱笑', '表妹', '2026-03-02 10:00:00');
      INSERT INTO npc_rel_state (user_id, npc_id, affinity, tension, last_event) VALUES
        ('${oc}', 'n-jie', 100, 20, '一起去看了海'), ('${oc}', 'n-lu', 0, 0, ''), ('${zhang}', 'n-lin', 59, 0, '');`,
    );
  },
});
const { options } = env;

async function openTab(page, label) {
  await page.getByTestId("home-grid").getByRole("button", { name: new RegExp(T.list.title) }).click();
  await page.getByRole("button", { name: label, exact: true }).click();
}

/** Waits until the elements of `testId` have faded in and stand still for three frames: a screenshot shows them in place. */
function arrived(page, testId) {
  return page.waitForFunction((id) => {
    const els = [...document.querySelectorAll(`[data-testid="${id}"]`)];
    const now = els.map((e) => [getComputedStyle(e).opacity, ...Object.values(e.getBoundingClientRect().toJSON())].join()).join(";");
    const seen = (window.__arrived ??= {});
    const still = els.length > 0 && now === seen[id]?.now && els.every((e) => getComputedStyle(e).opacity === "1");
    seen[id] = { now, frames: still ? seen[id].frames + 1 : 0 };
    return seen[id].frames >= 3;
  }, testId, { polling: "raf" });
}

test("journal: seeded cards, a stored like and comment, and the answers after the event", options, async () => {
  const { app, cloud, oc } = env;
  cloud.lifeReplies.push({ match: "今天去看海了", content: JSON.stringify({ host: "谢谢你～风真的好大", npcs: [{ name: "阿杰", text: "下次带上我！" }, { name: "白露", text: "我没被选中" }] }) });
  const { context, page, watch } = await openPage(env.browser, app);
  await openTab(page, T.tabs.moments);
  const cards = page.getByTestId("moment-card");
  await cards.nth(2).waitFor();
  assert.equal(await cards.count(), 3);
  const [sea, camera, drawing] = [cards.nth(0), cards.nth(1), cards.nth(2)];
  const photo = sea.getByTestId("moment-photo").locator("img");
  await photo.waitFor();
  await page.waitForFunction((img) => img.complete && img.naturalWidth === 320, await photo.elementHandle());
  await camera.getByText(M.pending, { exact: true }).waitFor();
  await drawing.getByText(M.failed, { exact: true }).waitFor();
  assert.equal(await drawing.getByTestId("moment-likes").textContent(), "阿杰、白露");
  assert.equal(await camera.getByLabel(`作者：阿杰`).textContent(), "阿杰");
  await arrived(page, "moment-card");
  await screenshot(page, "moments-feed");
  await drawing.scrollIntoViewIfNeeded();
  await screenshot(page, "moments-feed-lower");

  await sea.getByRole("button", { name: M.like, exact: true }).click();
  await sea.getByRole("button", { name: M.unlike, exact: true }).waitFor();
  await untilEqual(() => query(app.db, "SELECT user_liked FROM moments WHERE id = 3"), "1", "the like stored");

  const box = sea.getByPlaceholder(M.placeholder);
  await box.fill("  看起来好舒服  ");
  await box.press("Enter");
  await sea.getByTestId("moment-comments").getByText("看起来好舒服").waitFor();
  // The box empties as the card takes the stored comment.
  await untilEqual(() => box.inputValue(), "", "the box emptied");
  await untilEqual(() => query(app.db, "SELECT id || '|' || author_name || '|' || text FROM moment_comments WHERE moment_id = 3 ORDER BY id LIMIT 1"), "2|你|看起来好舒服", "the first stored comment of the moment");

  await sea.getByText("谢谢你～风真的好大").waitFor();
  await sea.getByText("下次带上我！").waitFor();
  assert.equal(await sea.getByTestId("moment-comments").locator("li").count(), 3);
  assert.equal(await sea.getByText("我没被选中").count(), 0);
  await untilEqual(
    () => query(app.db, "SELECT group_concat(author_type || ':' || author_name, ',') FROM (SELECT * FROM moment_comments WHERE moment_id = 3 ORDER BY id)"),
    "user:你,oc:Mio,npc:阿杰",
    "the stored comments of the moment, in order",
  );
  await screenshot(page, "moments-after-reply");
  assert.deepEqual(await watch.all(), []);
  await context.close();
});

test("contacts: OCs grouped by world, the NPCs listed, one opened", options, async () => {
  const { context, page, watch } = await openPage(env.browser, env.app);
  await openTab(page, T.tabs.contacts);
  const groups = page.getByTestId("oc-group");
  await groups.nth(2).waitFor();
  // The OCs and their worlds' names are read apart (a group is headed as without a
  // world until its world's name is in): the groups are read once 世界A heads its own.
  await groups.locator(".j-label", { hasText: /^世界A$/ }).waitFor();
  const headings = await groups.locator(".j-label").allTextContents();
  const cards = await Promise.all((await groups.all()).map((g) => g.getByTestId("oc-name").allTextContents()));
  const byHeading = Object.fromEntries(headings.map((h, i) => [h, cards[i]]));
  assert.deepEqual(byHeading["世界A"], ["阿五", "张三"]);
  assert.deepEqual(byHeading[C.noWorld], ["李四"]);
  assert.ok(headings.indexOf("世界A") < headings.indexOf(C.noWorld), headings.join(","));

  const rows = page.getByTestId("npc-row");
  await rows.nth(3).waitFor();
  const worldA = page.getByLabel(`世界分组：世界A`);
  await worldA.waitFor();
  await page.getByRole("button", { name: `查看 小林 的资料` }).getByText("张三·同学").waitFor();
  assert.equal(await page.getByRole("button", { name: `查看 小林 的资料` }).locator("[data-testid=npc-cups] svg").count(), 2);
  assert.equal(await page.getByRole("button", { name: `查看 阿杰 的资料` }).locator("[data-testid=npc-cups] svg").count(), 5);
  await arrived(page, "oc-card");
  await arrived(page, "npc-row");
  await screenshot(page, "contacts");

  await page.getByRole("button", { name: `查看 阿杰 的资料` }).click();
  const detail = page.getByTestId("npc-detail");
  await detail.getByText("一起去看了海").waitFor();
  await detail.getByText("20/100").waitFor();
  await settle(detail);
  await screenshot(page, "npc-detail");
  await detail.getByRole("button", { name: C.closeNpc }).click();
  await detail.waitFor({ state: "detached" });
  assert.deepEqual(await watch.all(), []);
  await context.close();
});
