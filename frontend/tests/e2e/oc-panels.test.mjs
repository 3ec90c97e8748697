// The OC editor's panels as a new user meets them, against the real back-end: a
// save the back-end refuses keeps the panel with its message and lets go on the
// second press, and the NPC graph's buttons leave its legend free.
import assert from "node:assert/strict";
import { test } from "node:test";
import { hostForFile, openPage, screenshot, T } from "./harness.mjs";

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
  assert.equal((await env.app.ipc("get_oc_persona")).oc_name, "Mio");

  // A name within the limit is saved by the first press.
  await page.getByRole("button", { name: T.panels.basic, exact: true }).click();
  await typeName(page, "n".repeat(50));
  await page.getByTestId("editor-basic").getByRole("button", { name: T.common.save }).click();
  await page.getByTestId("editor-basic").waitFor({ state: "detached" });
  assert.equal((await env.app.ipc("get_oc_persona")).oc_name, "n".repeat(50));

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
  await page.waitForTimeout(400);
  await screenshot(page, "npc-graph-legend");
  assert.deepEqual(await watch.all(), []);
  await context.close();
});
