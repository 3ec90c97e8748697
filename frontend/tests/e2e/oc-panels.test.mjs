// The OC editor's panels as a new user meets them, against the real back-end: a
// save the back-end refuses keeps the panel with its message and lets go on the
// second press, the NPC graph's buttons leave its legend free, and with the
// keyboard the naming form is an inline form of its own, a refused save keeps
// the focus where it was pressed, and once the last memory is deleted the keys
// that follow reach no switch.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { test } from "node:test";
import { focusSeen, focusText, frames, hostForFile, openPage, screenshot, settle, settlePage, T, until, untilEqual } from "./harness.mjs";

const env = hostForFile({ ocName: "Mio" });
const { options } = env;

// The back-end's refusal of a name over 50 characters.
const NAME_TOO_LONG = "角色名超出长度上限";

async function openPanel(page, key) {
  await page.getByTestId("home-grid").getByRole("button", { name: new RegExp(T.list.title) }).click();
  await page.getByTestId("conversation-row").first().click();
  await page.getByRole("button", { name: T.chat.openSettings }).click();
  await page.getByRole("button", { name: T.panels[key], exact: true }).click();
  return page.getByTestId(`editor-${key}`);
}

async function typeName(page, name) {
  await page.getByRole("button", { name: new RegExp(T.setup.fields.name[0].replace(/ \*$/, "")) }).click();
  await page.getByPlaceholder(T.setup.fields.name[1]).fill(name);
  await page.keyboard.press("Escape");
  await page.getByRole("dialog").waitFor({ state: "detached" });
}

test("basic panel: a refused save keeps the panel and the text; pressing again leaves without saving", options, async () => {
  const { context, page, watch } = await openPage(env.browser, env.app);
  const panel = await openPanel(page, "basic");
  const save = panel.getByRole("button", { name: T.common.save });
  await typeName(page, "m".repeat(51));
  await save.click();
  await page.getByRole("status").getByText(NAME_TOO_LONG, { exact: true }).waitFor();
  await screenshot(page, "panel-basic-refused");
  assert.equal(await panel.isVisible(), true);
  assert.ok((await panel.textContent()).includes("m".repeat(51)), "the typed name stays");

  await save.click();
  await panel.waitFor({ state: "detached" });
  // Nothing was sent by the second press: what the page sent is answered first.
  await settlePage(page);
  assert.equal((await env.app.ipc("get_oc_persona")).oc_name, "Mio");

  // A name within the limit is saved by the first press.
  await page.getByRole("button", { name: T.panels.basic, exact: true }).click();
  await typeName(page, "n".repeat(50));
  await page.getByTestId("editor-basic").getByRole("button", { name: T.common.save }).click();
  await page.getByTestId("editor-basic").waitFor({ state: "detached" });
  await untilEqual(async () => (await env.app.ipc("get_oc_persona")).oc_name, "n".repeat(50), "the name saved by the first press");

  // The refusal is logged by the panel, and only that.
  const problems = await watch.all();
  assert.equal(problems.length, 1, problems.join("\n"));
  assert.match(problems[0], /\[EditorPanel\] save failed:/);
  await context.close();
});

test("NPC panel: the graph's zoom buttons do not cover the affinity legend", options, async () => {
  const persona = await env.app.ipc("get_oc_persona");
  const args = Object.fromEntries(
    ["oc_name", "core_personality", "background_story", "speaking_style", "daily_schedule", "world_type", "world_description", "oc_location", "communication_theme", "schedule_description"].map((k) => [k, persona[k]]),
  );
  const npcs = [{ name: "Ren", relationship: "neighbour", personality: "loud" }, { name: "Kai", relationship: "baker", personality: "shy" }];
  await env.app.ipc("update_current_oc", { args: { ...args, npc_relationships: JSON.stringify(npcs), shared_setting: "" } });
  const { context, page, watch } = await openPage(env.browser, env.app);
  await openPanel(page, "npc");
  await page.getByTestId("npc-graph-node").nth(1).waitFor();
  const legend = await page.getByTestId("npc-graph-legend").boundingBox();
  const buttons = await page.locator('[data-testid="npc-graph"] .react-flow__controls button').evaluateAll((els) =>
    els.map((b) => {
      const r = b.getBoundingClientRect();
      return { x: r.x, y: r.y, width: r.width, height: r.height };
    }),
  );
  assert.ok(buttons.length >= 3, "zoom in, zoom out and fit view are there");
  const meet = (a, b) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
  for (const b of buttons) assert.equal(meet(b, legend), false, `button ${JSON.stringify(b)} meets the legend ${JSON.stringify(legend)}`);
  await page.getByTestId("npc-graph").scrollIntoViewIfNeeded();
  await settle(page.getByTestId("editor-npc"));
  await screenshot(page, "npc-graph-legend");
  assert.deepEqual(await watch.all(), []);
  await context.close();
});

const isFocused = (locator) => locator.evaluate((el) => el === document.activeElement);

test("NPC panel by keyboard: 命名 opens its form on 名字; Escape closes the form alone, back on 命名, and keeps it open once a name is typed", options, async () => {
  execFileSync("sqlite3", ["-cmd", ".timeout 10000", env.app.db, `INSERT INTO npc_pending (user_id, descriptor, appearance_count) VALUES ('${env.oc}', '戴眼镜的同学', 2)`]);
  const { context, page, watch } = await openPage(env.browser, env.app);
  const panel = await openPanel(page, "npc");
  await settle(panel);
  const naming = panel.getByRole("button", { name: T.npcProfiles.name, exact: true });
  const name = panel.getByRole("textbox", { name: T.npcProfiles.nameField, exact: true });
  await naming.focus();
  await page.keyboard.press("Enter");
  await name.waitFor();
  assert.ok(await isFocused(name), "the form opens with the focus on 名字");

  await page.keyboard.press("Escape");
  await name.waitFor({ state: "detached" });
  await frames(page);
  assert.equal(await panel.count(), 1, "Escape closed the panel along with the form");
  assert.ok(await isFocused(naming), "the focus is back on 命名");

  await page.keyboard.press("Enter");
  await name.waitFor();
  await page.keyboard.type("小林");
  await page.keyboard.press("Escape");
  await frames(page);
  assert.equal(await name.inputValue(), "小林", "Escape kept the form and the name");
  await screenshot(page, "npc-naming-kept");
  assert.deepEqual(await watch.all(), []);
  await context.close();
});

test("示例对话 by keyboard: Enter on a 保存 the back-end refuses keeps the focus on it; once saved, Escape closes the panel", options, async () => {
  const { context, page, watch } = await openPage(env.browser, env.app);
  const panel = await openPanel(page, "example");
  await settle(panel);
  const turn = (i) => panel.getByTestId("example-turn").nth(i).locator("textarea");
  const save = panel.getByRole("button", { name: T.common.save, exact: true });
  await panel.getByRole("button", { name: T.example.addTurn }).click();
  await turn(0).first().fill("下雨了");
  await turn(0).last().fill("带伞了吗？");
  // One round is refused: at least two are needed.
  await save.focus();
  await page.keyboard.press("Enter");
  await panel.getByRole("status").waitFor();
  await frames(page);
  assert.match(await panel.getByRole("status").textContent(), new RegExp(T.example.saveFailed));
  assert.ok(await isFocused(save), "after the refused save the focus is still on 保存");
  await page.keyboard.press("Escape");
  await frames(page);
  assert.equal(await turn(0).first().inputValue(), "下雨了", "Escape closed the panel with its unsaved round");

  await panel.getByRole("button", { name: T.example.addTurn }).click();
  await turn(1).first().fill("在吗");
  await turn(1).last().fill("在呢");
  await save.focus();
  await page.keyboard.press("Enter");
  await panel.getByRole("status").getByText(T.setup.saved, { exact: true }).waitFor();
  assert.ok(await isFocused(save), "after the save the focus is still on 保存");
  await page.keyboard.press("Escape");
  await panel.waitFor({ state: "detached", timeout: 15_000 }).catch(() => assert.fail("Escape left the saved panel open"));
  await untilEqual(async () => JSON.parse((await env.app.ipc("get_oc_persona")).example_dialogue || "[]").length, 2, "the rounds saved by 保存");
  // The refusal is the panel's own status, not an error of the page.
  assert.deepEqual(await watch.all(), []);
  await context.close();
});

test("记忆管理 by keyboard: Enter on each memory's 删除 goes down the list; once the last is gone the focus rests on 暂无记忆, where Enter and Space leave 云端向量检索 as stored", options, async () => {
  for (const content of ["喜欢下雨天", "养了一只猫"]) await env.app.ipc("save_memory_cmd", { content, tags: "生活", importance: 5 });
  const storedSetting = () => env.app.ipc("get_app_meta_cmd", { key: "memory_embedding_enabled" });
  const { context, page, watch } = await openPage(env.browser, env.app);
  const panel = await openPanel(page, "memory");
  await settle(panel);
  const cards = panel.getByTestId("memory-card");
  await cards.nth(1).waitFor();
  // The switch shows what is stored once the page's reads are answered.
  await settlePage(page);
  const cloud = panel.getByRole("switch", { name: T.memory.switchTitle });
  const setting = { stored: await storedSetting(), shown: await cloud.getAttribute("aria-checked") };
  const deleteOf = (card) => card.getByRole("button", { name: T.common.delete, exact: true });

  await deleteOf(cards.first()).focus();
  await page.keyboard.press("Enter");
  await untilEqual(async () => [await cards.count(), await isFocused(deleteOf(cards.first()))], [1, true], "one memory left, its 删除 focused");
  await page.keyboard.press("Enter");
  const empty = panel.getByText(T.memory.empty, { exact: true });
  await empty.waitFor();
  await settlePage(page);
  // The 删除 went with its memory: the user goes on once the focus is back on the panel.
  await until(() => page.evaluate(() => document.activeElement !== null && document.activeElement !== document.body), "the focus back on the panel");
  assert.deepEqual(await env.app.ipc("get_memories_cmd"), []);

  // Keys pressed where the user was left change nothing: what is stored, what the switch shows.
  for (const key of ["Enter", " "]) {
    await page.keyboard.press(key);
    await frames(page);
    await settlePage(page);
    const now = { stored: await storedSetting(), shown: await cloud.getAttribute("aria-checked") };
    assert.deepEqual(now, setting, `${JSON.stringify(key)} after the last memory was deleted changed ${T.memory.switchTitle}`);
  }
  const f = await focusSeen(page, panel);
  assert.ok(!(await isFocused(cloud)) && (await isFocused(empty)), `after the last memory was deleted the focus is ${focusText(f)}, not on ${T.memory.empty}`);
  assert.deepEqual(await watch.all(), []);
  await context.close();
});
