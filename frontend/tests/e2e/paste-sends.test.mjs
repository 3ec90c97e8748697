// The paste boxes of 新建 OC (作息, 人物关系) with every answer reaching the page
// late, against the real back-end: the box takes no input while the model reads
// it, lines typed after a preview drop the preview rather than being emptied
// unread by 应用, and 应用 leaves in the box the lines the preview did not take,
// also those a model's answer left out.
import assert from "node:assert/strict";
import { test } from "node:test";
import { answerLate, fill, hostForFile, T, watchPage } from "./harness.mjs";

const env = hostForFile();
const { options } = env;
const LATE_MS = 800;

/** The first-OC screen of a user without OCs, every answer reaching it LATE_MS late. */
async function openSetup() {
  for (const oc of await env.app.ipc("list_ocs")) await env.app.ipc("delete_oc", { ocId: oc.oc_id });
  await env.app.ipc("clear_oc_draft");
  const context = await env.browser.newContext({ viewport: { width: 480, height: 800 } });
  const page = await context.newPage();
  const watch = await watchPage(page, { app: env.app });
  await answerLate(page, LATE_MS);
  await page.addInitScript(() => localStorage.setItem("mirelo:tutorial_done", "1"));
  await page.goto(`${env.app.host.origin}/?token=${env.app.host.tokens.main}`);
  await page.getByTestId("oc-setup").waitFor();
  return { context, page, watch };
}

const tab = (page, key) => page.getByRole("tab", { name: T.setup.tabs[key], exact: true });
const button = (page, name) => page.getByRole("button", { name, exact: true });
const slot = (location, activity, end_time) => ({ location, activity, ...(end_time ? { end_time } : {}) });

/** Types `lines` at the end of the box, each on a line of its own. */
async function typeAtEnd(page, box, lines) {
  await box.click();
  await page.keyboard.press("Control+End");
  for (const line of lines) {
    await page.keyboard.press("Enter");
    await page.keyboard.type(line);
  }
}

test("作息 paste box: it takes no input while the model reads it; lines typed after the preview are read again, not emptied", options, async () => {
  const { context, page, watch } = await openSetup();
  const first = ["早上七点在宿舍起床", "八点到十二点在学校上课"];
  const more = ["18:00-19:00  食堂  吃晚饭", "23:00  宿舍  睡觉"];
  let answer;
  env.cloud.lifeReplies.push({ match: first[0], content: new Promise((r) => (answer = r)) });
  await tab(page, "schedule").click();
  const box = page.getByPlaceholder(T.schedule.pastePlaceholder, { exact: true });
  await box.fill(first.join("\n"));
  await button(page, T.schedule.recognizeAria).click();

  // The model reads: the box is locked, and keys meant for it go nowhere.
  assert.equal(await box.isDisabled(), true);
  await page.keyboard.type("x");
  answer(JSON.stringify({ "07:00": slot("宿舍", "起床"), "08:00": slot("学校", "上课", "12:00") }));
  await button(page, fill(T.schedule.applyPreview, { n: 2 })).waitFor();
  assert.equal(await box.inputValue(), first.join("\n"));

  // Two more lines: the preview of the two before them goes.
  await typeAtEnd(page, box, more);
  assert.equal(await button(page, fill(T.schedule.applyPreview, { n: 2 })).count(), 0);
  assert.equal(await page.getByTestId("schedule-preview").count(), 0);

  env.cloud.lifeReplies.push({ match: more[0], content: JSON.stringify({ "07:00": slot("宿舍", "起床"), "08:00": slot("学校", "上课", "12:00"), "18:00": slot("食堂", "吃晚饭", "19:00"), "23:00": slot("宿舍", "睡觉") }) });
  await button(page, T.schedule.recognizeAria).click();
  await button(page, fill(T.schedule.applyPreview, { n: 4 })).click();
  await page.getByTestId("schedule-row").nth(3).waitFor();
  assert.equal(await page.getByTestId("schedule-row").count(), 4);
  assert.equal(await box.inputValue(), "");
  assert.deepEqual(await watch.all(), []);
  await context.close();
});

test("作息 paste box: 应用 leaves in the box the lines it could not read", options, async () => {
  const { context, page, watch } = await openSetup();
  const read = T.schedule.pastePlaceholder.split("\n").slice(1);
  const unread = ["早上跑步", "中午午睡一会", "晚上看书"];
  await tab(page, "schedule").click();
  const box = page.getByPlaceholder(T.schedule.pastePlaceholder, { exact: true });
  await box.fill([unread[0], read[0], unread[1], read[1], read[2], unread[2]].join("\n"));
  await button(page, T.schedule.recognizeAria).click();
  await page.getByRole("status").getByText(fill(T.schedule.unreadNote, { n: 3 })).waitFor();
  await button(page, fill(T.schedule.applyPreview, { n: 3 })).click();
  await page.getByTestId("schedule-row").nth(2).waitFor();
  assert.equal(await page.getByTestId("schedule-row").count(), 3);
  assert.equal(await box.inputValue(), unread.join("\n"));
  assert.deepEqual(await watch.all(), []);
  await context.close();
});

// Lines the model's slots did not carry whole stay in the box: one it gave no
// slot (its times are its own), and one that shares a place with a slot but says
// more than it.
for (const [name, lines, slots, activities, left] of [
  ["the line none of its slots came from", ["10:00 去图书馆", "买菜", "打扫房间"], { "08:00": slot("", "买菜"), "10:00": slot("", "打扫房间") }, ["买菜", "打扫房间"], ["10:00 去图书馆"]],
  [
    "a line that shares a place with a slot but says more than it",
    ["每天早上七点起床", "在院子里扫地", "在院子里发呆", "晚上看书", "08:00 洗漱"],
    { "09:00": slot("院子", "扫地"), "20:00": slot("", "看书") },
    ["扫地", "看书"],
    ["每天早上七点起床", "在院子里发呆", "08:00 洗漱"],
  ],
]) {
  test(`作息 paste box: after the model read it, 应用 leaves in the box ${name}`, options, async () => {
    const { context, page, watch } = await openSetup();
    env.cloud.lifeReplies.push({ match: lines.at(-1), content: JSON.stringify(slots) });
    await tab(page, "schedule").click();
    const box = page.getByPlaceholder(T.schedule.pastePlaceholder, { exact: true });
    await box.fill(lines.join("\n"));
    await button(page, T.schedule.recognizeAria).click();
    await page.getByRole("status").getByText(fill(T.schedule.unreadNote, { n: left.length })).waitFor();
    await button(page, fill(T.schedule.applyPreview, { n: activities.length })).click();
    await page.getByTestId("schedule-row").nth(activities.length - 1).waitFor();
    const shown = await page.getByPlaceholder(T.schedule.activity, { exact: true }).evaluateAll((els) => els.map((e) => e.value));
    assert.deepEqual(shown, activities);
    assert.equal(await box.inputValue(), left.join("\n"));
    assert.deepEqual(await watch.all(), []);
    await context.close();
  });
}

test("人物关系 paste box: after the model read it, 应用 leaves in the box the line none of its people came from", options, async () => {
  const { context, page, watch } = await openSetup();
  const lines = ["阿明是她哥哥", "小雨是她表妹", "房东老周很啰嗦"];
  const found = [
    { name: "阿明", relationship: "哥哥", personality: "照顾人" },
    { name: "小雨", relationship: "表妹", personality: "爱哭" },
  ];
  env.cloud.lifeReplies.push({ match: lines[2], content: JSON.stringify(found) });
  await tab(page, "npc").click();
  const box = page.getByPlaceholder(T.npc.pastePlaceholder, { exact: true });
  await box.fill(lines.join("\n"));
  await button(page, T.schedule.recognize).click();
  await page.getByRole("status").getByText(fill(T.npc.unreadNote, { n: 1 })).waitFor();
  await button(page, fill(T.npc.apply, { n: 2 })).click();
  await page.getByTestId("npc-card").nth(1).waitFor();
  assert.equal(await page.getByTestId("npc-card").count(), 2);
  assert.equal(await box.inputValue(), lines[2]);
  assert.deepEqual(await watch.all(), []);
  await context.close();
});

test("人物关系 paste box: a line typed after 识别 drops the preview; read again, both lines make cards", options, async () => {
  const { context, page, watch } = await openSetup();
  const lines = T.npc.pastePlaceholder.split("\n").slice(1, 3);
  await tab(page, "npc").click();
  const box = page.getByPlaceholder(T.npc.pastePlaceholder, { exact: true });
  await box.fill(lines[0]);
  await button(page, T.schedule.recognize).click();
  await button(page, fill(T.npc.apply, { n: 1 })).waitFor();

  await typeAtEnd(page, box, [lines[1]]);
  assert.equal(await button(page, fill(T.npc.apply, { n: 1 })).count(), 0);
  await button(page, T.schedule.recognize).click();
  await button(page, fill(T.npc.apply, { n: 2 })).click();
  await page.getByTestId("npc-card").nth(1).waitFor();
  assert.equal(await page.getByTestId("npc-card").count(), 2);
  assert.equal(await box.inputValue(), "");
  assert.deepEqual(await watch.all(), []);
  await context.close();
});
