// The group chat screens against the real back-end: a group of two OCs of one
// world made through 发起群聊, a message answered by both under their names, the
// relation card an extraction proposed, the drawer's rename and dissolution,
// lines sent with Enter one after another while every answer is late (stored one
// message each, in the order sent, none merged with the next), lines refused at
// once while the user types on (each listed whole under the box, never joined to
// what is typed next), messages that could not be read said in the chat (a line
// sent meanwhile shown where it went), and the note of a topic the scheduler started.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { test } from "node:test";
import { answerLate, fill, hostForFile, leavePage, openPage, refuse, screenshot, settlePage, T, typeLinesOn, until, untilEqual, watchPage } from "./harness.mjs";

const G = T.group;
/** The refusal the tests make the back-end give; the screens log it, and that line alone is let through. */
const REFUSAL = "数据库被锁";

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
// Only the memory extraction's instructions name this key.
const EXTRACT_MARK = "suggestion";

async function openMessages(page) {
  await page.getByTestId("home-grid").getByRole("button", { name: new RegExp(T.list.title) }).click();
  await page.getByRole("button", { name: T.list.newGroup }).waitFor();
}

test("groups: create, talk, the suggestion card, rename and dissolve", options, async () => {
  const { context, page, watch } = await openPage(env.browser, env.app);
  await openMessages(page);

  // Member step: two OCs of one world; confirm step: the canon switch is on.
  await page.getByRole("button", { name: T.list.newGroup }).click();
  assert.equal(await page.getByRole("button", { name: G.create.next }).isDisabled(), true);
  await page.getByLabel(fill(G.create.pick, { name: "Mio" })).check();
  await page.getByLabel(fill(G.create.pick, { name: "Ren" })).check();
  await page.getByText(fill(G.create.picked, { n: 2, max: 3, m: 3 })).waitFor();
  await page.getByRole("button", { name: G.create.next }).click();
  await page.getByText(G.create.canonCard).waitFor();
  const canonSwitch = page.getByRole("switch", { name: G.create.canonSwitch });
  assert.equal(await canonSwitch.getAttribute("aria-checked"), "true");
  await page.getByText("Mio、Ren" + G.create.nameSuffix).waitFor();
  await screenshot(page, "group-confirm");
  await page.getByRole("button", { name: G.create.create, exact: true }).click();

  // The chat opens; a message naming both is answered by both, read by polling.
  await page.getByTestId("group-chat").waitFor();
  await page.getByText(G.kindHeader.canon).waitFor();
  const [group] = await until(() => env.app.ipc("list_groups"), "the group 创建 stored", { holds: (groups) => groups.length > 0 });
  assert.equal(group.canon, true);
  assert.equal(group.name, "Mio、Ren" + G.create.nameSuffix);
  env.cloud.chatReplies.push("我在呢");
  env.cloud.lifeReplies.push({ match: group.name, content: "我也在" });
  env.cloud.lifeReplies.push({
    match: EXTRACT_MARK,
    content: JSON.stringify({ memories: [{ memory: "大家约好周末见", speaker: "Mio", importance: 6 }], suggestion: { oc_a: "Mio", oc_b: "Ren", direction: "closer", reason: "一起约了周末" } }),
  });
  const box = page.getByPlaceholder(G.chat.placeholder);
  await box.fill("Mio Ren 在吗");
  await box.press("Enter");
  await page.getByTestId("group-bubble-user").getByText("Mio Ren 在吗").waitFor();
  const oc = page.getByTestId("group-bubble-oc");
  await oc.filter({ hasText: "我在呢" }).waitFor({ timeout: 15_000 });
  await oc.filter({ hasText: "我也在" }).waitFor({ timeout: 15_000 });
  const authors = (await page.getByTestId("group-author").allInnerTexts()).sort();
  assert.deepEqual(authors, ["Mio", "Ren"]);
  await screenshot(page, "group-chat");

  // The extraction proposed a change: the card shows when the group is opened again.
  await until(() => env.app.ipc("list_pending_suggestions"), "the extraction's suggestion stored", { holds: (s) => s.length > 0, timeoutMs: 20_000 });
  await page.getByRole("button", { name: G.chat.back }).click();
  const row = page.getByRole("button", { name: fill(G.openGroup, { name: group.name }) });
  await row.getByText(G.youAnd + "Mio" + G.joiner + "Ren").waitFor();
  await page.getByTestId("group-chat").waitFor({ state: "detached" });
  await screenshot(page, "group-list");
  await row.click();
  const card = page.getByTestId("suggestion-card");
  await card.waitFor();
  await card.getByText(G.card.title).waitFor();
  await card.getByText(G.card.closer).waitFor();
  assert.equal(await card.locator("textarea").inputValue(), "一起约了周末");
  await screenshot(page, "group-suggestion");
  await card.getByRole("button", { name: G.card.accept }).click();
  await card.waitFor({ state: "detached" });
  await untilEqual(() => env.app.ipc("list_pending_suggestions"), [], "no pending suggestion once it is accepted");
  await untilEqual(() => sql("SELECT affinity || ' ' || summary FROM rel_edges"), "60.0 一起约了周末", "the relation the accepted suggestion stored");

  // The drawer: rename, then dissolve.
  await page.getByRole("button", { name: G.chat.settings }).click();
  const drawer = page.getByRole("dialog", { name: G.drawer.title });
  await drawer.getByText(fill(G.drawer.members, { n: 3 })).waitFor();
  await drawer.getByText(G.kindDrawer.canon).waitFor();
  await screenshot(page, "group-drawer");
  await drawer.getByRole("button", { name: "编辑" + G.drawer.nameLabel }).click();
  const nameBox = page.getByRole("dialog", { name: G.drawer.nameLabel }).locator("input");
  await nameBox.fill("周末小分队");
  await page.getByRole("button", { name: "完成" }).click();
  await page.getByTestId("group-chat").getByText("周末小分队").waitFor();
  await untilEqual(async () => (await env.app.ipc("list_groups"))[0]?.name, "周末小分队", "the stored name of the group after the rename");
  await drawer.getByRole("button", { name: G.drawer.dissolve }).click();
  await page.getByText(G.drawer.dissolveTitle).waitFor();
  await page.getByText(fill(G.drawer.dissolveMessage, { name: "周末小分队" })).waitFor();
  await page.getByRole("button", { name: G.drawer.dissolveConfirm, exact: true }).click();
  await page.getByTestId("group-chat").waitFor({ state: "detached" });
  await untilEqual(() => env.app.ipc("list_groups"), [], "the stored groups after the dissolution");
  assert.equal(await page.getByTestId("group-row").count(), 0);

  assert.deepEqual(await watch.all(), []);
  await context.close();
});

test("groups: what the open chat showed is read; a refused message waits listed under the box, and 放回 takes it in", options, async () => {
  const name = "海边小队";
  const groupId = await env.app.ipc("create_group", { name, ocIds: [env.mio, env.ren], canon: false });
  const unread = async () => (await env.app.ipc("list_group_unread")).find((u) => u.group_id === groupId)?.unread;
  const ocLine = (content) =>
    sql(`INSERT INTO group_messages (group_id, author_type, author_id, content) VALUES ('${groupId}', 'oc', '${env.mio}', '${content}')`);
  const { page, watch } = await openPage(env.browser, env.app);
  await openMessages(page);
  const row = page.getByRole("button", { name: fill(G.openGroup, { name }) });
  await row.click();
  await page.getByTestId("group-chat").waitFor();

  // Both replies come in by polling while the chat is open: each is read as it shows.
  env.cloud.chatReplies.push("我在呢");
  env.cloud.lifeReplies.push({ match: name, content: "我也在" });
  const box = page.getByPlaceholder(G.chat.placeholder);
  await box.fill("Mio Ren 在吗");
  await box.press("Enter");
  const oc = page.getByTestId("group-bubble-oc");
  await oc.filter({ hasText: "我在呢" }).waitFor({ timeout: 15_000 });
  await oc.filter({ hasText: "我也在" }).waitFor({ timeout: 15_000 });
  await untilEqual(unread, 0, "the group's unread count with both replies shown in the open chat");

  // A line stored just before the chat closes is read with the close; the row shows no count.
  ocLine("先走啦");
  await page.getByRole("button", { name: G.chat.back }).click();
  await page.getByTestId("group-chat").waitFor({ state: "detached" });
  await row.getByText(G.youAnd + "Mio" + G.joiner + "Ren").waitFor();
  // The chat leaves before the close's mark and the list read after it are answered.
  await untilEqual(unread, 0, "the group's unread count after the close");
  await settlePage(page);
  assert.equal(await row.getByTestId("unread-badge").count(), 0);

  // What arrives while it is closed is what the list counts: stored once the page has left.
  const url = page.url();
  await leavePage(page);
  ocLine("到家了");
  await page.goto(url);
  await openMessages(page);
  await row.getByTestId("unread-badge").getByText("1", { exact: true }).waitFor();
  assert.equal(await unread(), 1);

  // A send the database refuses: the error shows and the line waits listed under the box, whole; 放回 takes it in.
  await row.click();
  const chat = page.getByTestId("group-chat");
  await chat.getByText("到家了").waitFor();
  const typed = "周末一起去看海吧";
  const userLines = () => sql(`SELECT COUNT(*) FROM group_messages WHERE group_id = '${groupId}' AND author_type = 'user'`);
  sql(`CREATE TRIGGER refuse_send BEFORE INSERT ON group_messages WHEN NEW.content = '${typed}' BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END`);
  try {
    await box.fill(typed);
    await box.press("Enter");
    await chat.getByRole("alert").getByText("disk I/O error", { exact: false }).waitFor();
    assert.deepEqual([await box.inputValue(), await chat.getByTestId("given-back-item").allTextContents()], ["", [typed]]);
  } finally {
    sql("DROP TRIGGER refuse_send");
  }
  await screenshot(page, "group-send-refused");
  await settlePage(page);
  assert.equal(userLines(), "1");
  await chat.getByRole("button", { name: T.common.putBack + T.common.colon + typed, exact: true }).click();
  assert.equal(await box.inputValue(), typed);
  await page.keyboard.press("Enter");
  await chat.getByTestId("group-bubble-user").getByText(typed).waitFor();
  await untilEqual(userLines, "2", "the user's lines stored once the line put back is sent");
  await settlePage(page);
  assert.deepEqual([await box.inputValue(), await chat.getByTestId("given-back-item").count(), await chat.getByRole("alert").count()], ["", 0, 0]);

  assert.deepEqual(await watch.all(), []);
  await leavePage(page);
  await env.app.ipc("delete_group", { groupId });
});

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

test("groups: lines typed on at a user's pace, each send refused at once, are never joined to what is typed next: each waits listed whole, and 放回 with Enter sends each once", options, async () => {
  const name = "雨天小队";
  const groupId = await env.app.ipc("create_group", { name, ocIds: [env.mio, env.ren], canon: false });
  const stored = () => sql(`SELECT content FROM group_messages WHERE group_id = '${groupId}' AND author_type = 'user' ORDER BY id`).split("\n").filter(Boolean);
  const { context, page, watch } = await openPage(env.browser, env.app);
  const refusal = await refuse(page, "send_group_message", REFUSAL, Infinity);
  await openMessages(page);
  await page.getByRole("button", { name: fill(G.openGroup, { name }) }).click();
  const chat = page.getByTestId("group-chat");
  const box = chat.getByPlaceholder(G.chat.placeholder);
  const listed = () => chat.getByTestId("given-back-item").allTextContents();

  // Typed on as a user types: the next keys come a moment after each Enter, as its refusal comes back.
  const lines = ["甲一", "乙二", "丙三"];
  await box.click();
  await typeLinesOn(page, lines);
  await page.keyboard.type("丁四", { delay: 30 });
  // A line pressed while the one before is on its way comes back with it, unsent.
  await untilEqual(() => chat.getByTestId("group-bubble-pending").count(), 0, "no line on its way once the refusals are in");
  await settlePage(page);
  assert.ok(refusal.refused() >= 1);
  // Nothing joined: the box holds only what was typed after the last Enter, each refused line waits listed whole.
  assert.deepEqual([await box.inputValue(), await listed()], ["丁四", lines]);
  assert.deepEqual(stored(), []);
  await chat.getByRole("alert").getByText(REFUSAL, { exact: false }).waitFor();
  await screenshot(page, "group-lines-given-back");

  // Sent again: what the box holds, then each line put back with 放回, which leaves the focus in the box for Enter.
  refusal.stop();
  await page.keyboard.press("Enter");
  await untilEqual(stored, ["丁四"], "the line typed last, stored");
  for (const [i, line] of lines.entries()) {
    await chat.getByRole("button", { name: T.common.putBack + T.common.colon + line, exact: true }).click();
    await untilEqual(async () => [await box.inputValue(), await listed()], [line, lines.slice(i + 1)], `${line} in the box, put back, and those after it still listed`);
    await page.keyboard.press("Enter");
    await untilEqual(stored, ["丁四", ...lines.slice(0, i + 1)], `the lines stored once ${line} was put back and sent`);
  }
  await untilEqual(() => chat.getByTestId("group-bubble-user").allInnerTexts(), ["丁四", ...lines], "the lines the chat shows as stored");
  await settlePage(page);
  assert.deepEqual([stored(), await box.inputValue(), await listed(), await chat.getByRole("alert").count()], [["丁四", ...lines], "", [], 0]);

  assert.deepEqual((await watch.all()).filter((p) => !p.includes(REFUSAL)), []);
  await leavePage(page);
  await context.close();
  await env.app.ipc("delete_group", { groupId });
});

test("groups: messages that could not be read are said in the chat with 重试; a line sent meanwhile shows on its way, then as stored; 重试 shows them", options, async () => {
  const name = "晚风小队";
  const groupId = await env.app.ipc("create_group", { name, ocIds: [env.mio, env.ren], canon: false });
  sql(`INSERT INTO group_messages (group_id, author_type, author_id, content) VALUES ('${groupId}', 'oc', '${env.mio}', '晚上好')`);
  const context = await env.browser.newContext({ viewport: { width: 480, height: 800 } });
  const page = await context.newPage();
  const watch = await watchPage(page, { app: env.app });
  await answerLate(page, 300);
  const refusal = await refuse(page, "get_group_messages", REFUSAL, Infinity);
  await page.goto(`${env.app.host.origin}/?token=${env.app.host.tokens.main}`);
  await openMessages(page);
  await page.getByRole("button", { name: fill(G.openGroup, { name }) }).click();
  const chat = page.getByTestId("group-chat");
  await chat.getByTestId("read-failed").getByText(REFUSAL).waitFor();
  assert.equal(await chat.getByText(G.chat.empty).count(), 0);

  // Sent while the list cannot be read: greyed on its way, then shown as stored.
  const box = page.getByPlaceholder(G.chat.placeholder);
  await box.fill("有人在吗");
  await box.press("Enter");
  await chat.getByTestId("group-bubble-pending").getByText("有人在吗").waitFor();
  await chat.getByTestId("group-bubble-user").getByText("有人在吗").waitFor();
  assert.equal(sql(`SELECT COUNT(*) FROM group_messages WHERE group_id = '${groupId}' AND author_type = 'user' AND content = '有人在吗'`), "1");
  assert.deepEqual([await chat.getByTestId("group-bubble-pending").count(), await chat.getByTestId("read-failed").count(), await box.inputValue()], [0, 1, ""]);
  await screenshot(page, "group-messages-unread");

  refusal.stop();
  await chat.getByRole("button", { name: T.common.retry, exact: true }).click();
  await chat.getByTestId("group-bubble-oc").getByText("晚上好").waitFor();
  await settlePage(page);
  assert.deepEqual([await chat.getByTestId("group-bubble-user").allInnerTexts(), await chat.getByTestId("read-failed").count()], [["有人在吗"], 0]);

  assert.deepEqual((await watch.all()).filter((p) => !p.includes(REFUSAL)), []);
  await leavePage(page);
  await context.close();
  await env.app.ipc("delete_group", { groupId });
});

// SipHash-1-3 with the zero key, as the scheduler's topic roll uses it.
const M = (1n << 64n) - 1n;
const rotl = (x, b) => ((x << BigInt(b)) | (x >> BigInt(64 - b))) & M;
function siphash13(bytes) {
  let v0 = 0x736f6d6570736575n, v1 = 0x646f72616e646f6dn, v2 = 0x6c7967656e657261n, v3 = 0x7465646279746573n;
  const round = () => {
    v0 = (v0 + v1) & M; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 = (v2 + v3) & M; v3 = rotl(v3, 16); v3 ^= v2;
    v0 = (v0 + v3) & M; v3 = rotl(v3, 21); v3 ^= v0;
    v2 = (v2 + v1) & M; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  };
  const word = (i, n) => {
    let m = 0n;
    for (let j = n - 1; j >= 0; j--) m = (m << 8n) | BigInt(bytes[i + j]);
    return m;
  };
  const end = bytes.length - (bytes.length % 8);
  for (let i = 0; i < end; i += 8) {
    const m = word(i, 8);
    v3 ^= m; round(); v0 ^= m;
  }
  const b = (BigInt(bytes.length & 0xff) << 56n) | word(end, bytes.length % 8);
  v3 ^= b; round(); v0 ^= b;
  v2 ^= 0xffn; round(); round(); round();
  return (v0 ^ v1 ^ v2 ^ v3) & M;
}
function rollPasses(date, groupId, tick) {
  const text = (s) => [...new TextEncoder().encode(s), 0xff];
  const t = [];
  for (let i = 0; i < 8; i++) t.push(Number((BigInt(tick) >> BigInt(8 * i)) & 0xffn));
  return siphash13(Uint8Array.from([...text(date), ...text(groupId), ...t])) % 100n < 15n;
}

test("groups: a topic the scheduler started shows its note", options, async () => {
  // A group whose roll first passes at the fourth run: the page is ready by then.
  const d = new Date();
  const today = `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
  let id = "";
  for (let i = 0; ; i++) {
    id = `group-note-${i}`;
    if (![1, 2, 3].some((t) => rollPasses(today, id, t)) && rollPasses(today, id, 4)) break;
  }
  // Today's start-up catch-ups are used up: only the scheduler speaks here.
  sql(`INSERT INTO groups (group_id, name, world_id) VALUES ('${id}', '夜聊', NULL);
       INSERT INTO group_members (group_id, member_type, member_id) VALUES ('${id}', 'user', 'user'), ('${id}', 'oc', '${env.mio}'), ('${id}', 'oc', '${env.ren}');
       INSERT INTO app_meta (key, value) VALUES ('group_backfill:${id}:${today}', '2');`);
  // The opening names both, so the other one answers.
  env.cloud.lifeReplies.push({ match: "夜聊", content: "Mio Ren 出来看星星" });
  env.cloud.lifeReplies.push({ match: "出来看星星", content: "好呀" });
  await env.app.restart(["--group-scheduler-period-s", "1"]);

  const { context, page, watch } = await openPage(env.browser, env.app);
  await openMessages(page);
  await page.getByRole("button", { name: fill(G.openGroup, { name: "夜聊" }) }).waitFor();
  const note = page.getByTestId("group-activity-note");
  await note.waitFor({ timeout: 30_000 });
  const text = await note.innerText();
  assert.ok(
    [fill(G.note.live, { group: "夜聊", a: "Mio", b: "Ren" }), fill(G.note.live, { group: "夜聊", a: "Ren", b: "Mio" })].includes(text),
    text,
  );
  await screenshot(page, "group-activity-note");
  await note.click();
  await page.getByTestId("group-chat").getByText("出来看星星").waitFor();
  assert.deepEqual(await watch.all(), []);
  await context.close();
});
