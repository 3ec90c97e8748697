// What a user sends in 关系链, 地图 and 历史 while the back-end answers late or
// refuses: a name pressed leaves its form at once and shows as on its way, each
// press is stored once and in order, and one that was refused waits listed by its
// form with why, whole, for 放回 (names, pins and brushes never come in under the
// user's typing, nor stand in the way of the next; 放回 leaves the user at the end
// of the name it filled); a graph, a map or its terrain that could not
// be read says so and is read again by 重试;
// 新建 pressed twice makes one document. Every answer reaches the page 300 ms
// late (answerLate), on top of the slow mode's own delay.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { describe, test } from "node:test";
import { answerLate, fill, hostForFile, refuse, screenshot, settlePage, T, until, untilEqual, watchPage } from "./harness.mjs";
import { LAND, M, notBuilt, openSteadyMap, steadyCanvas } from "./mapSetup.mjs";
import { canvas, R, restingNodes } from "./relgraphSetup.mjs";

const LATE_MS = 300;
/** A user's pause between pressing one name and typing the next. */
const USER_PAUSE_MS = 150;
/** The refusal the tests make the back-end give; the screens log it, and that line alone is let through. */
const REFUSAL = "数据库被锁";

const env = hostForFile({
  prepare: async ({ app }) => {
    execFileSync("sqlite3", ["-cmd", ".timeout 10000", app.db, "INSERT INTO worlds (world_id, name) VALUES ('w-lan', '青岚')"]);
    const lan = await app.ipc("create_oc", { ocName: "阿岚", corePersonality: "calm", backgroundStory: "", speakingStyle: "", worldId: "w-lan" });
    await app.ipc("switch_active_oc", { ocId: lan });
    const { map_id: mapId } = await app.ipc("get_map_meta", { worldId: "w-lan" });
    await app.ipc("save_map_chunks", { mapId, chunks: [{ cx: 0, cy: 0, heights: new Array(1024).fill(LAND), overlay: new Array(1024).fill(0) }] });
  },
});
const { options } = env;

/** A fresh page at the home grid whose answers come `LATE_MS` late; `problems()` are its faults but the refusals the test made. */
async function latePage() {
  const context = await env.browser.newContext({ viewport: { width: 1100, height: 760 } });
  const page = await context.newPage();
  const watch = await watchPage(page, { notBuilt, app: env.app });
  await answerLate(page, LATE_MS);
  await page.goto(`${env.app.host.origin}/?token=${env.app.host.tokens.main}`);
  await page.getByTestId("home-grid").waitFor();
  const problems = async () => (await watch.all()).filter((p) => !p.includes(REFUSAL));
  return { context, page, problems };
}

/** Holds the page's calls of `command` until `release()`; `sent()` resolves once the first has gone out, `count()` tells how many went. */
async function hold(page, command) {
  let release;
  const released = new Promise((r) => (release = r));
  let wentOut;
  const first = new Promise((r) => (wentOut = r));
  let count = 0;
  const handler = async (route) => {
    if ((route.request().postData() ?? "").includes(`"command":"${command}"`)) {
      count++;
      wentOut();
      await released;
    }
    await route.fallback();
  };
  await page.route("**/ipc", handler);
  return { sent: () => first, release, count: () => count };
}

const home = (page, label) => page.getByTestId("home-grid").getByRole("button", { name: new RegExp(`${label}$`) });
const button = (within, name) => within.getByRole("button", { name, exact: true });

describe("关系链's light nodes", options, () => {
  const graphOf = () => env.app.ipc("get_rel_graph", { worldId: "w-lan" });
  const lights = async () => (await graphOf()).nodes.filter((n) => n.node_type === "light").map((n) => n.name);

  test("two names pressed one after the other leave the form at once, show on their way, and are stored once each, in order", async () => {
    const before = await lights();
    const { context, page, problems } = await latePage();
    await home(page, R.title).click();
    const app = page.getByTestId("app-relgraph");
    await button(app, R.lightNode).waitFor();
    const field = app.getByLabel(R.lightNodeName, { exact: true });
    // The first name is held on its way until both were pressed and looked at: on a
    // busy machine the presses can take longer than the late answers.
    const adding = await hold(page, "add_rel_light_node");
    for (const name of ["樵夫", "渔夫"]) {
      await button(app, R.lightNode).click();
      await field.fill(name);
      await page.keyboard.press("Enter");
      // Taken out at the press: the form is gone before any answer came.
      await field.waitFor({ state: "detached" });
    }
    await adding.sent();
    assert.deepEqual(await app.getByTestId("relgraph-node-pending").allTextContents(), ["樵夫", "渔夫"], "both names on their way");
    assert.equal(adding.count(), 1, "the second waits for the first");
    adding.release();
    await untilEqual(lights, [...before, "樵夫", "渔夫"], "both nodes stored once, in the order pressed");
    await app.getByTestId("relgraph-node-pending").first().waitFor({ state: "detached" });
    assert.deepEqual(await problems(), []);
    await context.close();
  });

  /** The names the page holds as given back: in the form named `label` (null while it is closed), and listed, each as shown. */
  const heldNames = (app, label) =>
    app.evaluate(
      (el, field) => ({
        form: el.querySelector(`input[aria-label="${field}"]`)?.value ?? null,
        listed: [...el.querySelectorAll('[data-testid="given-back-waiting"] li > span > span:first-child')].map((s) => s.textContent),
      }),
      label,
    );
  const putBack = (app, label) => app.getByRole("button", { name: `${T.common.putBack}${T.common.colon}${label}`, exact: true });

  test("a name refused waits listed under 轻节点 with why, the form closed; 放回 takes it into the form, and 确定 stores it once", async () => {
    const before = await lights();
    const { context, page, problems } = await latePage();
    await refuse(page, "add_rel_light_node", REFUSAL);
    await home(page, R.title).click();
    const app = page.getByTestId("app-relgraph");
    await button(app, R.lightNode).click();
    const field = app.getByLabel(R.lightNodeName, { exact: true });
    await field.fill("山民");
    await page.keyboard.press("Enter");
    await app.getByRole("alert").getByText(R.nodeFailed).waitFor();
    assert.deepEqual(await heldNames(app, R.lightNodeName), { form: null, listed: ["山民"] });
    await putBack(app, "山民").click();
    assert.equal(await field.inputValue(), "山民");
    await button(app, R.ok).click();
    await untilEqual(lights, [...before, "山民"], "the node stored by the press after 放回");
    await settlePage(page);
    assert.deepEqual([await lights(), await heldNames(app, R.lightNodeName), await app.getByRole("alert").count()], [[...before, "山民"], { form: null, listed: [] }, 0]);
    assert.deepEqual(await problems(), []);
    await context.close();
  });

  test("names typed on at a user's pace while each is refused are listed whole, none joined and none in the form; 放回 and 确定 make one node each", async () => {
    const before = await lights();
    const names = ["货郎", "船娘", "更夫"];
    const { context, page, problems } = await latePage();
    const refusal = await refuse(page, "add_rel_light_node", REFUSAL, Infinity);
    await home(page, R.title).click();
    const app = page.getByTestId("app-relgraph");
    const opener = button(app, R.lightNode);
    const field = app.getByLabel(R.lightNodeName, { exact: true });
    await opener.waitFor();
    for (const name of names) {
      // On to the next name: the form opened by its button, or clicked into where it is open.
      if (await opener.isVisible()) await opener.click();
      else await field.click();
      await page.keyboard.type(name, { delay: 40 });
      await page.keyboard.press("Enter");
      await page.waitForTimeout(USER_PAUSE_MS);
    }
    await untilEqual(() => heldNames(app, R.lightNodeName), { form: null, listed: names }, "each name listed whole, in the order typed: none joined, none in the form");
    await app.getByRole("alert").getByText(R.nodeFailed).waitFor();
    assert.deepEqual(await lights(), before, "nothing stored while refused");
    // Every name is back: none is on its way.
    refusal.stop();
    for (const [i, name] of names.entries()) {
      await putBack(app, name).click();
      assert.equal(await field.inputValue(), name, `${name} put back into the form whole`);
      // Why stays until the next press.
      if (i === 0) assert.equal(await app.getByRole("alert").count(), 1);
      await button(app, R.ok).click();
      await field.waitFor({ state: "detached" });
    }
    await untilEqual(lights, [...before, ...names], "one node each, in the order put back");
    await settlePage(page);
    assert.deepEqual([await lights(), await heldNames(app, R.lightNodeName), await app.getByRole("alert").count()], [[...before, ...names], { form: null, listed: [] }, 0], "nothing sent twice, nothing left");
    assert.deepEqual(await problems(), []);
    await context.close();
  });

  test("a name asked on the canvas and refused waits listed with where it was asked; 放回 opens the prompt there; a double click elsewhere sets it aside and asks there", async () => {
    const before = await lights();
    const { context, page, problems } = await latePage();
    await refuse(page, "add_rel_light_node", REFUSAL);
    await home(page, R.title).click();
    const app = page.getByTestId("app-relgraph");
    await restingNodes(page, ["阿岚"]);
    const field = app.getByLabel(R.newNodeName, { exact: true });
    // Points of the canvas well away from its nodes, which rest about its middle: the left and right of its lower part.
    const pointOf = async (side) => {
      const box = await canvas(page).boundingBox();
      return { x: side === "left" ? 60 : box.width - 320, y: box.height - 160 };
    };
    const dblclickAt = async (at) => {
      const box = await canvas(page).boundingBox();
      await page.mouse.dblclick(box.x + at.x, box.y + at.y);
    };
    /** The name in the prompt, and whether it stands at `at` of the canvas (to the pixel: the page may place it a fraction off). */
    const promptAt = async (at) => {
      const [p, c] = [await field.locator("xpath=..").boundingBox(), await canvas(page).boundingBox()];
      return { name: await field.inputValue(), there: Math.abs(p.x - c.x - at.x) <= 1 && Math.abs(p.y - c.y - at.y) <= 1 };
    };
    /** A listed name's point of the canvas, from its label. */
    const askedPoint = (label, name) => {
      const [, x, y] = label.match(new RegExp(`^${fill(R.promptGivenBack, { name, x: "(\\d+)", y: "(\\d+)" })}$`)) ?? [];
      return x === undefined ? null : { x: Number(x), y: Number(y) };
    };
    const asked = await pointOf("left");

    await dblclickAt(asked);
    await field.fill("挑夫");
    await page.keyboard.press("Enter");
    await app.getByRole("alert").getByText(R.nodeFailed).waitFor();
    const held = await heldNames(app, R.newNodeName);
    const listed = held.listed[0] ?? "";
    const listedPoint = askedPoint(listed, "挑夫");
    assert.deepEqual([held.form, held.listed.length, listedPoint && Math.abs(listedPoint.x - asked.x) <= 1 && Math.abs(listedPoint.y - asked.y) <= 1], [null, 1, true], `listed whole with where it was asked: ${listed}`);
    await putBack(app, listed).click();
    assert.deepEqual(await promptAt(asked), { name: "挑夫", there: true }, "put back where it was asked, with its name");

    // The user asks for another node elsewhere: the name put back steps aside, listed again.
    const other = await pointOf("right");
    await dblclickAt(other);
    await untilEqual(() => promptAt(other), { name: "", there: true }, "a new prompt where the user asked");
    assert.deepEqual(await heldNames(app, R.newNodeName), { form: "", listed: [listed] });
    await field.fill("脚夫");
    await page.keyboard.press("Enter");
    await untilEqual(lights, [...before, "脚夫"], "the new node stored");
    await putBack(app, listed).click();
    assert.deepEqual(await promptAt(asked), { name: "挑夫", there: true });
    await page.keyboard.press("Enter");
    await untilEqual(lights, [...before, "脚夫", "挑夫"], "the name put back stored once");
    await settlePage(page);
    assert.deepEqual([await lights(), await heldNames(app, R.newNodeName)], [[...before, "脚夫", "挑夫"], { form: null, listed: [] }]);
    assert.deepEqual(await problems(), []);
    await context.close();
  });
});

describe("关系链's graph", options, () => {
  test("a graph that could not be read says so where the graph goes, offers nothing to edit, and 重试 shows it", async () => {
    const { context, page, problems } = await latePage();
    const refusal = await refuse(page, "get_rel_graph", REFUSAL);
    await home(page, R.title).click();
    const app = page.getByTestId("app-relgraph");
    await app.getByTestId("read-failed").getByText(REFUSAL).waitFor();
    assert.equal(refusal.refused(), 1);
    assert.deepEqual(
      [await app.getByText(R.noWorld).count(), await app.getByTestId("relgraph-canvas").count(), await button(app, R.lightNode).count(), await button(app, R.export).count()],
      [0, 0, 0, 0],
    );
    await button(app, T.common.retry).click();
    await app.getByTestId("relgraph-canvas").waitFor();
    await button(app, R.lightNode).waitFor();
    assert.equal(await app.getByTestId("read-failed").count(), 0);
    assert.deepEqual(await problems(), []);
    await context.close();
  });
});

describe("地图's sends and its load", options, () => {
  const meta = () => env.app.ipc("get_map_meta", { worldId: "w-lan" });

  /** Opens the map from the home grid and waits until its canvas holds still. */
  async function openMap(page) {
    await home(page, M.title).click();
    await page.getByRole("button", { name: M.toolRaise, exact: true }).waitFor();
    await steadyCanvas(page);
    return page.getByTestId("app-map");
  }

  test("two brushes added one after the other are stored in order, the second onto the first", async () => {
    const { context, page, problems } = await latePage();
    const app = await openMap(page);
    // The first brush is held on its way until both were pressed and looked at.
    const saving = await hold(page, "save_map_palette");
    for (const name of ["河", "湖"]) {
      await button(app, M.customOpen).click();
      await app.getByLabel(M.brushName, { exact: true }).fill(name);
      await page.keyboard.press("Enter");
      await app.getByLabel(M.brushName, { exact: true }).waitFor({ state: "detached" });
    }
    await saving.sent();
    assert.deepEqual(await app.getByTestId("map-brush-pending").allTextContents(), ["河", "湖"], "the brushes show on their way");
    assert.equal(saving.count(), 1, "the second waits for the first");
    saving.release();
    await untilEqual(async () => (await meta()).palette.filter((b) => b.slot >= 9).map((b) => [b.slot, b.label]), [[9, "河"], [10, "湖"]], "both brushes stored, in order");
    await button(app, "湖").waitFor();
    assert.deepEqual(await problems(), []);
    await context.close();
  });

  test("a pin refused waits listed on the map with its place and why; 放回 opens its prompt with it, and placed again it is stored once", async () => {
    const { context, page, problems } = await latePage();
    await refuse(page, "add_map_pin", REFUSAL);
    const app = await openMap(page);
    await button(app, M.toolPin).click();
    const box = await page.getByTestId("map-canvas").boundingBox();
    // The canvas's centre is the middle of the one chunk: the cell (16, 16).
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    const prompt = page.getByTestId("map-pin-prompt");
    await prompt.getByLabel(M.pinName, { exact: true }).fill("灯塔");
    await button(prompt, M.pinPlace).click();
    await prompt.waitFor({ state: "detached" });
    const listed = app.getByTestId("map-pins-given-back");
    await listed.getByRole("alert").getByText(T.map.pinFailed).waitFor();
    assert.deepEqual([await listed.getByTestId("given-back-item").allTextContents(), await prompt.count()], [["灯塔（16, 16）"], 0], "listed with its place, the prompt not opened by itself");
    await button(listed, `${T.common.putBack}${T.common.colon}灯塔（16, 16）`).click();
    assert.equal(await prompt.getByLabel(M.pinName, { exact: true }).inputValue(), "灯塔");
    await button(prompt, M.pinPlace).click();
    await until(async () => (await meta()).pins.map((p) => p.name), "the pin stored", { holds: (names) => names.includes("灯塔") });
    assert.deepEqual((await meta()).pins.filter((p) => p.name === "灯塔").map((p) => [p.cell_x, p.cell_y]), [[16, 16]]);
    assert.deepEqual(await problems(), []);
    await context.close();
  });

  test("three pins refused while the next is placed wait listed, none joined, each with its place; a click while one is back in its prompt opens a new pin's; 放回 and 落钉 store each once at its own cell", async () => {
    const { context, page, problems } = await latePage();
    const refusal = await refuse(page, "add_map_pin", REFUSAL, 10);
    const at = await openSteadyMap(page);
    const app = page.getByTestId("app-map");
    // The page point of the cell (x, y): a world point addresses the cell it rounds to.
    const cell = (x, y) => at(x - 0.5, y - 0.5);
    const prompt = page.getByTestId("map-pin-prompt");
    const name = prompt.getByLabel(M.pinName, { exact: true });
    const note = prompt.getByLabel(M.pinNote, { exact: true });
    const listed = app.getByTestId("map-pins-given-back");
    /** What the user sees of the pins: the name in the prompt (null without one), and those listed as given back. */
    const seen = async () => ({ prompt: (await prompt.count()) ? await name.inputValue() : null, listed: await app.getByTestId("given-back-item").allTextContents() });
    /** Opens a new pin's prompt at `at` and types into it key by key, as a user does. */
    const typeAt = async (where, pinName, pinNote) => {
      await page.mouse.click(where.x, where.y);
      await name.click();
      await page.keyboard.type(pinName, { delay: 80 });
      await note.click();
      await page.keyboard.type(pinNote, { delay: 80 });
    };
    const PINS = [
      { pin: "甲", note: "东", x: 20, y: 6 },
      { pin: "乙", note: "西", x: 6, y: 14 },
      { pin: "丙", note: "南", x: 24, y: 22 },
    ];
    const label = ({ pin, note, x, y }) => `${pin}（${x}, ${y}）${T.map.listSep}${note}`;
    await button(app, M.toolPin).click();
    // 甲's send is held until 乙's prompt is open and empty: its refusal comes back while the user is about to type.
    const sending = await hold(page, "add_map_pin");
    const [甲, 乙, 丙] = PINS;
    await typeAt(cell(甲.x, 甲.y), 甲.pin, 甲.note);
    await page.keyboard.press("Enter");
    await prompt.waitFor({ state: "detached" });
    await sending.sent();
    await page.mouse.click(cell(乙.x, 乙.y).x, cell(乙.x, 乙.y).y);
    await name.waitFor();
    sending.release();
    await prompt.getByRole("alert").getByText(T.map.pinFailed).waitFor();
    await name.click();
    await page.keyboard.type(乙.pin, { delay: 80 });
    await note.click();
    await page.keyboard.type(乙.note, { delay: 80 });
    /** The prompt holds only what the user typed into it: no pin given back came in under the keys. */
    const holdsTyped = async ({ pin, note: pinNote }) => assert.deepEqual([await name.inputValue(), await note.inputValue()], [pin, pinNote], `${pin}'s prompt holds only what was typed`);
    await holdsTyped(乙);
    await page.keyboard.press("Enter");
    await prompt.waitFor({ state: "detached" });
    await typeAt(cell(丙.x, 丙.y), 丙.pin, 丙.note);
    await holdsTyped(丙);
    await page.keyboard.press("Enter");
    await prompt.waitFor({ state: "detached" });
    await untilEqual(seen, { prompt: null, listed: PINS.map(label) }, "the three pins listed, each whole with its place, none in a prompt");
    assert.deepEqual((await meta()).pins.filter((p) => /[甲乙丙]/.test(p.name)), [], "none stored");
    await screenshot(page, "map-pins-given-back");
    refusal.stop();

    // 甲 put back into its prompt does not block a click for a new pin: it is set aside, first among those waiting.
    await button(listed, `${T.common.putBack}${T.common.colon}${label(甲)}`).click();
    assert.deepEqual([await name.inputValue(), await note.inputValue()], [甲.pin, 甲.note]);
    await typeAt(cell(4, 28), "丁", "北");
    assert.deepEqual(await seen(), { prompt: "丁", listed: PINS.map(label) }, "the new pin's prompt, with 甲 set aside");
    await page.keyboard.press("Enter");
    await prompt.waitFor({ state: "detached" });
    for (const p of PINS) {
      await button(listed, `${T.common.putBack}${T.common.colon}${label(p)}`).click();
      assert.deepEqual([await name.inputValue(), await note.inputValue()], [p.pin, p.note], `${p.pin} put back whole`);
      await button(prompt, M.pinPlace).click();
      await prompt.waitFor({ state: "detached" });
    }
    const stored = async () => (await meta()).pins.filter((p) => /[甲乙丙丁]/.test(p.name)).map((p) => [p.name, p.note, p.cell_x, p.cell_y]).sort();
    await untilEqual(stored, [...PINS.map((p) => [p.pin, p.note, p.x, p.y]), ["丁", "北", 4, 28]].sort(), "each pin stored once, at its own cell");
    await settlePage(page);
    assert.deepEqual([await stored(), await listed.count()], [[...PINS.map((p) => [p.pin, p.note, p.x, p.y]), ["丁", "北", 4, 28]].sort(), 0], "none stored twice, none left");
    assert.deepEqual(await problems(), []);
    await context.close();
  });

  test("two pins refused, a new prompt opened below them and the adds working again: 放回 pressed by keys leaves the caret at the end of the name, where the next keys go, and Enter stores that pin alone", async () => {
    const { context, page, problems } = await latePage();
    const refusal = await refuse(page, "add_map_pin", REFUSAL, Infinity);
    const at = await openSteadyMap(page);
    const app = page.getByTestId("app-map");
    const cell = (x, y) => at(x - 0.5, y - 0.5);
    const clickCell = async (x, y) => page.mouse.click(cell(x, y).x, cell(x, y).y);
    const prompt = page.getByTestId("map-pin-prompt");
    const name = prompt.getByLabel(M.pinName, { exact: true });
    const [一, 二] = [{ pin: "钉一", x: 8, y: 8 }, { pin: "钉二", x: 22, y: 10 }];
    const label = ({ pin, x, y }) => `${pin}（${x}, ${y}）`;
    /** The name in the prompt (null without one), and the pins listed as given back. */
    const seen = async () => ({ prompt: (await prompt.count()) ? await name.inputValue() : null, listed: await app.getByTestId("given-back-item").allTextContents() });
    const stored = async () => (await meta()).pins.filter((p) => p.name.startsWith("钉")).map((p) => [p.name, p.cell_x, p.cell_y]);

    await button(app, M.toolPin).click();
    for (const [i, p] of [一, 二].entries()) {
      await clickCell(p.x, p.y);
      await name.click();
      await page.keyboard.type(p.pin, { delay: 80 });
      await page.keyboard.press("Enter");
      await prompt.waitFor({ state: "detached" });
      await untilEqual(seen, { prompt: null, listed: [一, 二].slice(0, i + 1).map(label) }, `${p.pin} refused and listed`);
    }
    // A click elsewhere asks for a new pin: its prompt opens empty, both still listed in it.
    await clickCell(16, 24);
    await untilEqual(seen, { prompt: "", listed: [label(一), label(二)] }, "a new pin's prompt, the refused pins listed");
    assert.equal(refusal.refused(), 2);
    assert.deepEqual(await stored(), [], "nothing stored while refused");
    refusal.stop();

    // 放回 of 钉一 reached by the keyboard and pressed with Enter, then the user goes on typing.
    await button(app, `${T.common.putBack}${T.common.colon}${label(一)}`).focus();
    await page.keyboard.press("Enter");
    await page.waitForTimeout(USER_PAUSE_MS);
    await page.keyboard.type("X", { delay: 80 });
    assert.deepEqual(await seen(), { prompt: "钉一X", listed: [label(二)] }, "the keys typed after 放回 went on 钉一's name");
    await page.keyboard.press("Enter");
    await prompt.waitFor({ state: "detached" });
    await untilEqual(stored, [["钉一X", 一.x, 一.y]], "钉一X stored at 钉一's cell");
    await settlePage(page);
    assert.deepEqual([await stored(), await seen()], [[["钉一X", 一.x, 一.y]], { prompt: null, listed: [label(二)] }], "one pin stored, 钉二 still listed");
    assert.deepEqual(await problems(), []);
    await context.close();
  });

  test("a map that could not be read says so, offers nothing to edit, and 重试 shows it", async () => {
    const { context, page, problems } = await latePage();
    const refusal = await refuse(page, "get_map_meta", REFUSAL);
    await home(page, M.title).click();
    const app = page.getByTestId("app-map");
    await app.getByTestId("read-failed").waitFor();
    assert.equal(refusal.refused(), 1);
    assert.deepEqual([await app.getByTestId("map-canvas").count(), await button(app, M.toolRaise).count()], [0, 0]);
    await button(app, T.common.retry).click();
    await button(app, M.toolRaise).waitFor();
    await steadyCanvas(page);
    assert.equal(await app.getByTestId("read-failed").count(), 0);
    assert.deepEqual(await problems(), []);
    await context.close();
  });

  test("a terrain that could not be read says so in place of the map: no pins on an empty sea, nothing to paint, no 真实化; 重试 shows it", async () => {
    await env.app.ipc("add_map_pin", { mapId: (await meta()).map_id, cellX: 3, cellY: 4, name: "望海塔", note: "", ocId: null });
    const { context, page, problems } = await latePage();
    const refusal = await refuse(page, "get_map", REFUSAL);
    await home(page, M.title).click();
    const app = page.getByTestId("app-map");
    await app.getByTestId("read-failed").getByText(T.map.terrainUnread).waitFor();
    assert.equal(refusal.refused(), 1);
    assert.deepEqual(
      [await app.getByTestId("map-canvas").count(), await button(app, M.toolRaise).count(), await button(app, M.customOpen).count(), await button(app, M.realize).isDisabled()],
      [0, 0, 0, true],
    );
    await button(app, T.common.retry).click();
    await button(app, M.toolRaise).waitFor();
    await steadyCanvas(page);
    assert.deepEqual([await app.getByTestId("read-failed").count(), await button(app, M.realize).isDisabled()], [0, false]);
    assert.deepEqual(await problems(), []);
    await context.close();
  });
});

describe("历史's 新建", options, () => {
  test("pressed twice while the first is on its way makes one document", async () => {
    const before = (await env.app.ipc("list_histories")).length;
    const { context, page, problems } = await latePage();
    await home(page, T.history.title).click();
    const create = page.getByRole("button", { name: T.history.create, exact: true });
    // The first 新建 is held on its way until the second press has been made.
    const creating = await hold(page, "create_history");
    await create.click();
    await creating.sent();
    await create.click();
    creating.release();
    await page.getByLabel(T.history.untitled, { exact: true }).waitFor();
    // Every request the page sent is answered: a second 创建 would be among them.
    await settlePage(page);
    assert.equal(creating.count(), 1);
    assert.equal((await env.app.ipc("list_histories")).length, before + 1);
    assert.deepEqual(await problems(), []);
    await context.close();
  });
});
