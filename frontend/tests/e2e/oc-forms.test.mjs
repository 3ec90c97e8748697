// The OC forms keep what was typed on every way out but their own cancel, as a
// new user who mixes the mouse and the keys meets them, against the real
// back-end: text is typed, the form is left (Escape, a click beside it, another
// tab or world, the back arrow, 设置 opened from the tray, the chat asked for by
// the program), the user comes back to it, and the text is there again.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { describe, test } from "node:test";
import { fill, focusSeen, focusText, frames, hostForFile, leavePage, mainPage, screenshot, settle, settlePage, T, until } from "./harness.mjs";

const PHONE = { width: 480, height: 800 };
const P = T.npcProfiles;
const G = T.npcGraph;
const sql = (db, q) => execFileSync("sqlite3", ["-cmd", ".timeout 10000", db, q]);
const PENDING = ["戴眼镜的同学", "穿红衣服的人"];

// Mio and Ren of the world 青岚, beside the world 海; for Mio, two people wait for
// a name, 阿杰 and 白露 are related, 小满 not yet.
const env = hostForFile({
  prepare: async (env) => {
    const { app } = env;
    sql(app.db, "INSERT INTO worlds (world_id, name, shared_setting) VALUES ('w-lan', '青岚', '青岚的规矩'), ('w-sea', '海', '海的规矩')");
    const oc = (name) => app.ipc("create_oc", { ocName: name, corePersonality: "calm", backgroundStory: "", speakingStyle: "", worldId: "w-lan" });
    const mio = await oc("Mio");
    env.ocs = { Mio: mio, Ren: await oc("Ren") };
    await app.ipc("switch_active_oc", { ocId: mio });
    sql(
      app.db,
      `INSERT INTO npc_pending (user_id, descriptor, appearance_count) VALUES ('${mio}', '${PENDING[0]}', 2), ('${mio}', '${PENDING[1]}', 3);
       INSERT INTO npc_profiles (id, user_id, npc_name, personality, role, last_seen_at) VALUES
         ('n-jie', '${mio}', '阿杰', '开朗', '同桌', '2026-03-01 10:00:00'), ('n-lu', '${mio}', '白露', '安静', '邻居', '2026-03-02 10:00:00'),
         ('n-man', '${mio}', '小满', '爱笑', '表妹', '2026-03-03 10:00:00');
       INSERT INTO npc_rel_state (user_id, npc_id, affinity, tension) VALUES ('${mio}', 'n-jie', 60, 0), ('${mio}', 'n-lu', 40, 0), ('${mio}', 'n-man', 50, 0);
       INSERT INTO npc_npc_rel (user_id, npc_a_id, npc_b_id, relation) VALUES ('${mio}', 'n-jie', 'n-lu', '同学');`,
    );
  },
});
const { options } = env;

// ---- Reaching the screens (by mouse: it is not what is tested) ----------------------

const home = (page, label) => page.getByTestId("home-grid").getByRole("button", { name: new RegExp(`${label}$`) });
const button = (within, name) => within.getByRole("button", { name, exact: true });
const cardLabel = (field) => new RegExp(`编辑${field[0].replace(/ \*$/, "")}`);

/**
 * Whether the layer (a screen, panel, drawer or dialog) is there to stay, decided
 * once it has stopped moving: one sliding in is waited for until it rests as
 * settle() has it, one on its way out (inert or taking no presses, sliding off)
 * until it has gone. A layer drawn under another never rests: the test fails.
 */
let looks = 0;
async function staysShown(layer) {
  for (;;) {
    const [el] = await layer.elementHandles();
    if (!el) return false;
    const outcome = await layer.page().waitForFunction(([e, look]) => {
      if (!e.isConnected) return "gone";
      // Each look counts its own frames.
      if (e.__stayLook !== look) Object.assign(e, { __stayLook: look, __stayBox: null, __stayCount: 0 });
      const r = e.getBoundingClientRect();
      const box = [r.x, r.y, r.width, r.height].map((v) => Math.round(v * 2)).join();
      const hit = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
      const still = e.__stayBox === box && hit !== null && e.contains(hit) && e.closest("[inert]") === null;
      e.__stayBox = box;
      e.__stayCount = still ? e.__stayCount + 1 : 0;
      return e.__stayCount >= 3 && "shown";
    }, [el, ++looks], { polling: "raf", timeout: 15_000 }).catch((e) => assert.fail(`${layer} neither came to rest nor went: ${e.message.split("\n")[0]}`));
    if ((await outcome.jsonValue()) === "shown") return true;
    // Gone: the same screen may have been drawn anew (the app remounts for another OC).
  }
}

/** The app of `testId` open, 设置 opened by the tray left first by its back arrow. */
async function toApp(page, label, testId) {
  const settings = page.getByTestId("app-settings");
  if (testId !== "app-settings" && (await staysShown(settings))) {
    await button(settings, T.common.back).click();
    await settings.waitFor({ state: "detached" });
  }
  if (!(await staysShown(page.getByTestId(testId)))) await home(page, label).click();
  await settle(page.getByTestId(testId));
}

const setup = (page) => page.getByTestId("oc-setup");

/**
 * Waits for the creation draft, once the form has gone: it saves the draft a
 * moment after a change, or when it goes, and that request is answered first.
 */
async function storedDraft(page) {
  await settlePage(page);
  await until(() => env.app.ipc("load_oc_draft"), "the creation draft the form stores", { holds: (d) => d !== null });
}

/** 新建 OC on the tab `tab`, from the contacts screen; coming back, with the stored draft taken up again. */
async function showSetup(page, tab, { back = true } = {}) {
  // A field's sheet still open holds the form where it was.
  if (await staysShown(page.getByRole("dialog"))) return;
  if (!(await staysShown(setup(page)))) {
    await toApp(page, T.list.title, "app-messages");
    const contacts = page.getByTestId("contacts-screen");
    // The chat, drawn over the lists, goes first.
    if (await staysShown(chatScreen(page))) {
      await button(page, T.chat.backToList).click();
      await chatScreen(page).waitFor({ state: "detached" });
    }
    if (!(await staysShown(contacts))) {
      await button(page, T.tabs.contacts).click();
      await settle(contacts);
    }
    if (back) await storedDraft(page);
    await button(contacts, T.contacts.newOc).click();
    await setup(page).waitFor();
    if (back) {
      const question = page.getByRole("alertdialog");
      await button(question, T.setup.draftContinue).click();
      await question.waitFor({ state: "detached" });
    }
  }
  await setup(page).getByRole("tab", { name: T.setup.tabs[tab], exact: true }).click();
}

const panel = (page, key) => page.getByTestId(`editor-${key}`);
// The chat's drawer is named by its title (the OC's name): found by its own row.
const chatDrawer = (page) => page.getByRole("dialog").filter({ has: button(page, T.drawer.clear) });
const chatScreen = (page) => page.locator("div").filter({ has: button(page, T.chat.backToList) }).filter({ has: page.getByPlaceholder(T.chat.placeholder) }).last();

/** An editor panel of Mio, from the chat's drawer. */
async function showPanel(page, key) {
  // A dialog still open over the panel (a field's sheet, the relation dialog) holds it where it was.
  if (await staysShown(page.getByRole("dialog").filter({ hasNot: button(page, T.drawer.clear) }))) return;
  if (await staysShown(panel(page, key))) return;
  if (!(await staysShown(chatDrawer(page)))) {
    await toApp(page, T.list.title, "app-messages");
    if (!(await staysShown(chatScreen(page)))) await button(page, fill(T.list.open, { name: "Mio" })).click();
    // Clicks wait for the slides to end: a control still moving in would scroll the window's frame.
    await settle(chatScreen(page));
    await button(page, T.chat.openSettings).click();
    await settle(chatDrawer(page));
  }
  await button(chatDrawer(page), T.panels[key]).click();
  await settle(panel(page, key));
}

// ---- Reading the fields -----------------------------------------------------------

/** A field card's text: the open sheet's while it is open, else the card's. */
async function cardText(page, within, field) {
  const sheet = page.getByRole("dialog").locator("textarea, input");
  if (await sheet.isVisible()) return sheet.inputValue();
  return within.getByRole("button", { name: cardLabel(field) }).textContent();
}

/** Opens a field card's sheet and types `text` at the end of what it holds. */
async function typeIntoCard(page, within, field, text) {
  await within.getByRole("button", { name: cardLabel(field) }).click();
  const box = page.getByRole("dialog").locator("textarea, input");
  await box.waitFor();
  await box.press("End");
  await page.keyboard.type(text);
}

const pendingCard = (page, i) => page.getByTestId("npc-pending").filter({ hasText: PENDING[i] });
const nameField = (page, i) => pendingCard(page, i).getByLabel(P.nameField, { exact: true });
const relationDialog = (page) => page.getByRole("dialog", { name: G.dialogTitle });
const graphNode = (page, name) => page.getByTestId("npc-graph-node").filter({ hasText: name });

/** Drags a relation from one NPC's node to another's, as a user draws one. */
async function drawRelation(page, from, to) {
  // The lists above the graph come in with their reads and push it down: measured once they are in.
  await settlePage(page);
  await page.getByTestId("npc-graph").scrollIntoViewIfNeeded();
  await settle(page.getByTestId("npc-graph"));
  const a = await graphNode(page, from).boundingBox();
  const b = await graphNode(page, to).boundingBox();
  const centre = (r) => [r.x + r.width / 2, r.y + r.height / 2];
  await page.mouse.move(...centre(a));
  await frames(page);
  await page.mouse.down();
  await page.mouse.move(...centre(b), { steps: 12 });
  await page.mouse.up();
  await relationDialog(page).waitFor();
}

// ---- The forms and the ways out --------------------------------------------------

/**
 * `open` reaches the form, `type` types the text into it, `show` comes back to it
 * after a way out and `read` answers what it shows. `ways` are the ways out tried
 * on it; `outside` is a press beside it, `back` the screen's back arrow. The ways
 * of `closes` close its `screen`, which is waited out before coming back.
 */
const FORMS = [
  {
    name: "新建 OC › 基本信息: 角色名 typed into its open sheet",
    open: (p) => showSetup(p, "basic", { back: false }),
    type: (p, text) => typeIntoCard(p, setup(p), T.setup.fields.name, text),
    show: (p) => showSetup(p, "basic"),
    read: (p) => cardText(p, setup(p), T.setup.fields.name),
    outside: (p) => p.mouse.click(8, 790),
    ways: ["escape", "outside", "tray", "chat"],
  },
  {
    name: "新建 OC › 作息: the activity of a slot without a time",
    open: (p) => showSetup(p, "schedule", { back: false }),
    type: async (p, text) => {
      await button(setup(p), T.schedule.addRow).click();
      await setup(p).getByPlaceholder(T.schedule.activity, { exact: true }).fill(text);
    },
    show: (p) => showSetup(p, "schedule"),
    read: (p) => setup(p).getByPlaceholder(T.schedule.activity, { exact: true }).inputValue(),
    back: (p) => button(setup(p), T.common.cancel).click(),
    ways: ["escape", "tab", "back", "tray", "chat", "otherOc"],
    screen: setup,
    closes: ["back"],
  },
  {
    name: "新建 OC › 世界观: 共享设定 added to and confirmed with ✓",
    open: (p) => showSetup(p, "world", { back: false }),
    type: async (p, text) => {
      await typeIntoCard(p, setup(p), T.world.shared, text);
      await button(p.getByRole("dialog"), "完成").click();
      await p.getByRole("dialog").waitFor({ state: "detached" });
    },
    show: (p) => showSetup(p, "world"),
    read: (p) => cardText(p, setup(p), T.world.shared),
    back: (p) => button(setup(p), T.common.cancel).click(),
    ways: ["world", "newWorld", "tab", "back", "tray"],
    screen: setup,
    closes: ["back"],
  },
  {
    name: "新建 OC › 人物关系: the name of a person added by hand",
    open: (p) => showSetup(p, "npc", { back: false }),
    type: async (p, text) => {
      await button(setup(p), T.npc.add).click();
      await setup(p).getByPlaceholder(T.npc.name[1], { exact: true }).fill(text);
    },
    show: (p) => showSetup(p, "npc"),
    read: (p) => setup(p).getByPlaceholder(T.npc.name[1], { exact: true }).inputValue(),
    back: (p) => button(setup(p), T.common.cancel).click(),
    ways: ["tab", "back", "tray", "chat"],
    screen: setup,
    closes: ["back"],
  },
  {
    name: "基础资料: 核心性格 typed into its open sheet",
    open: (p) => showPanel(p, "basic"),
    type: (p, text) => typeIntoCard(p, panel(p, "basic"), T.setup.fields.core, text),
    show: (p) => showPanel(p, "basic"),
    read: (p) => cardText(p, panel(p, "basic"), T.setup.fields.core),
    outside: (p) => p.mouse.click(8, 790),
    back: async (p) => {
      await p.keyboard.press("Escape");
      await button(panel(p, "basic"), T.common.save).click();
    },
    ways: ["escape", "outside", "back", "tray", "chat", "otherOc"],
    screen: (p) => panel(p, "basic"),
    closes: ["back"],
  },
  {
    name: "作息编辑: the activity of a slot without a time",
    open: (p) => showPanel(p, "schedule"),
    type: async (p, text) => {
      await button(panel(p, "schedule"), T.schedule.addRow).click();
      await panel(p, "schedule").getByPlaceholder(T.schedule.activity, { exact: true }).last().fill(text);
    },
    show: (p) => showPanel(p, "schedule"),
    read: (p) => panel(p, "schedule").getByPlaceholder(T.schedule.activity, { exact: true }).last().inputValue(),
    ways: ["escape", "tray", "chat"],
  },
  {
    name: "作息编辑: the paste box",
    open: (p) => showPanel(p, "schedule"),
    type: (p, text) => panel(p, "schedule").getByPlaceholder(T.schedule.pastePlaceholder, { exact: true }).fill(text),
    show: (p) => showPanel(p, "schedule"),
    read: (p) => panel(p, "schedule").getByPlaceholder(T.schedule.pastePlaceholder, { exact: true }).inputValue(),
    ways: ["escape", "tray"],
  },
  {
    name: "世界观设定: 共享设定 added to and confirmed with ✓",
    open: (p) => showPanel(p, "world"),
    type: async (p, text) => {
      await typeIntoCard(p, panel(p, "world"), T.world.shared, text);
      await button(p.getByRole("dialog"), "完成").click();
      await p.getByRole("dialog").waitFor({ state: "detached" });
    },
    show: (p) => showPanel(p, "world"),
    read: (p) => cardText(p, panel(p, "world"), T.world.shared),
    back: (p) => button(panel(p, "world"), T.common.save).click(),
    ways: ["escape", "back", "tray", "chat"],
    screen: (p) => panel(p, "world"),
    closes: ["escape", "back"],
  },
  {
    name: "自定义 Prompt: the instructions",
    open: (p) => showPanel(p, "custom"),
    type: (p, text) => panel(p, "custom").getByPlaceholder(T.custom.placeholder).fill(text),
    show: (p) => showPanel(p, "custom"),
    read: (p) => panel(p, "custom").getByPlaceholder(T.custom.placeholder).inputValue(),
    back: (p) => button(panel(p, "custom"), T.common.save).click(),
    ways: ["escape", "back", "tray", "chat", "otherOc"],
    screen: (p) => panel(p, "custom"),
    closes: ["escape", "back"],
  },
  {
    name: "示例对话: a round added by hand",
    open: (p) => showPanel(p, "example"),
    type: async (p, text) => {
      await button(panel(p, "example"), T.example.addTurn).click();
      await p.getByTestId("example-turn").last().locator("textarea").first().fill(text);
    },
    show: (p) => showPanel(p, "example"),
    read: (p) => p.getByTestId("example-turn").last().locator("textarea").first().inputValue(),
    back: (p) => button(panel(p, "example"), T.common.back).click(),
    ways: ["escape", "back", "tray", "chat", "otherOc"],
    screen: (p) => panel(p, "example"),
    closes: ["back"],
  },
  {
    name: `NPC 关系 › 命名: the name typed for ${PENDING[0]}`,
    open: (p) => showPanel(p, "npc"),
    type: async (p, text) => {
      await button(pendingCard(p, 0), P.name).click();
      await nameField(p, 0).fill(text);
    },
    show: (p) => showPanel(p, "npc"),
    read: (p) => nameField(p, 0).inputValue(),
    outside: (p) => panel(p, "npc").getByRole("heading").click(),
    back: (p) => panel(p, "npc").getByRole("button").first().click(),
    ways: ["escape", "outside", "back", "tray", "chat", "otherOc"],
    screen: (p) => panel(p, "npc"),
    closes: ["back"],
  },
  {
    name: "NPC 关系 › the description of a relation drawn from 阿杰 to 小满",
    open: (p) => showPanel(p, "npc"),
    type: async (p, text) => {
      await drawRelation(p, "阿杰", "小满");
      await relationDialog(p).getByPlaceholder(G.descriptionPlaceholder).fill(text);
    },
    show: (p) => showPanel(p, "npc"),
    read: (p) => relationDialog(p).getByPlaceholder(G.descriptionPlaceholder).inputValue(),
    outside: (p) => p.mouse.click(8, 790),
    ways: ["escape", "outside", "tray", "chat", "otherOc"],
  },
  {
    name: "NPC 关系 › the label of the relation of 阿杰 and 白露, edited in the graph",
    open: (p) => showPanel(p, "npc"),
    type: async (p, text) => {
      await panel(p, "npc").getByTestId("npc-graph-relation").click();
      await panel(p, "npc").locator("input:focus").fill(text);
    },
    show: (p) => showPanel(p, "npc"),
    read: async (p) => {
      const editing = panel(p, "npc").getByTestId("npc-graph").locator("input");
      return (await editing.isVisible()) ? editing.inputValue() : panel(p, "npc").getByTestId("npc-graph-relation").textContent();
    },
    ways: ["tray", "chat"],
  },
];

/** Each way out, done on the form `f`; afterwards `f.show` comes back to it. */
const WAYS = {
  escape: { name: "Escape", run: (p) => p.keyboard.press("Escape") },
  outside: { name: "a click beside it", run: (p, f) => f.outside(p) },
  back: { name: "the back arrow", run: (p, f) => f.back(p) },
  tab: {
    name: "another tab and back",
    run: async (p) => {
      const tab = (key) => setup(p).getByRole("tab", { name: T.setup.tabs[key], exact: true });
      const now = await setup(p).getByRole("tab", { selected: true }).textContent();
      await tab(now === T.setup.tabs.basic ? "world" : "basic").click();
      await setup(p).getByRole("tab", { name: now, exact: true }).click();
    },
  },
  world: {
    name: "所属世界 switched to 海 and back",
    run: async (p) => {
      await setup(p).locator("select").selectOption({ label: "海" });
      await setup(p).getByText("海的规矩").waitFor();
      await setup(p).locator("select").selectOption({ label: "青岚" });
    },
  },
  newWorld: {
    name: `所属世界 switched to ${T.setup.newWorld} and back`,
    run: async (p) => {
      await setup(p).locator("select").selectOption({ label: T.setup.newWorld });
      await setup(p).getByText(T.world.shared[1]).waitFor();
      await setup(p).locator("select").selectOption({ label: "青岚" });
    },
  },
  tray: {
    name: "设置 opened from the tray, then the app again",
    run: async (p) => {
      await env.app.tray("settings");
      await settle(p.getByTestId("app-settings"));
      await p.getByTestId("app-messages").waitFor({ state: "detached" });
    },
  },
  otherOc: {
    name: "Ren's chat asked for by the program, then Mio's again",
    run: async (p) => {
      for (const name of ["Ren", "Mio"]) {
        await env.app.ipc("focus_main_chat", { ocId: env.ocs[name] });
        // The chat of her, by its button that turns to her side.
        await button(p, fill(T.chat.flipTo, { name })).waitFor();
      }
    },
  },
  chat: {
    name: "the chat asked for by the program",
    run: async (p) => {
      await env.app.ipc("focus_main_chat", {});
      // On top and at rest: what it came over (a drawer, a screen) has gone.
      await settle(chatScreen(p));
    },
  },
};

describe("the OC forms keep the typed text on every way out", options, () => {
  const main = mainPage(env, PHONE);
  let n = 0;
  for (const form of FORMS) {
    for (const way of form.ways) {
      const text = `还没保存的一段话${++n}`;
      test(`${form.name}: ${WAYS[way].name}`, async () => {
        await env.app.ipc("clear_oc_draft");
        const page = await main.fresh();
        await form.open(page);
        await form.type(page, text);
        await WAYS[way].run(page, form);
        if (form.closes?.includes(way)) await form.screen(page).waitFor({ state: "detached" });
        await frames(page, 10);
        await form.show(page);
        const shown = await form.read(page);
        if (!shown.includes(text)) await screenshot(page, `oc-forms-lost-${n}`);
        assert.ok(shown.includes(text), `after ${WAYS[way].name} the form shows 「${shown}」, not the typed 「${text}」`);
      });
    }
  }
});

describe("the OC forms: one form of their own, a stored draft asked for", options, () => {
  const main = mainPage(env, PHONE);

  test("命名: each waiting person keeps their own name, and a switch away brings back only that one", async () => {
    const page = await main.fresh();
    await showPanel(page, "npc");
    await button(pendingCard(page, 0), P.name).click();
    await nameField(page, 0).fill("小林");
    await WAYS.tray.run(page);
    await showPanel(page, "npc");
    assert.equal(await nameField(page, 0).inputValue(), "小林");
    assert.equal(await nameField(page, 1).count(), 0, `${PENDING[1]}'s form opened with the other's`);
    await button(pendingCard(page, 1), P.name).click();
    assert.equal(await nameField(page, 1).inputValue(), "", `${PENDING[1]}'s form holds the name typed for ${PENDING[0]}`);
    // 取消 ends the form: opened again, it is empty.
    await button(pendingCard(page, 0), P.cancel).click();
    await button(pendingCard(page, 0), P.name).click();
    assert.equal(await nameField(page, 0).inputValue(), "");
  });

  // A press beside the question leaves the focus on its control, not on the page,
  // from where Tab would reach 取消 (which throws the draft away).
  test("要继续上次的建卡吗？: after a click beside it the focus stays on 继续编辑, and Enter keeps the draft", async () => {
    await env.app.ipc("save_oc_draft", { json: JSON.stringify({ data: { oc_name: "Ren" } }) });
    const page = await main.fresh();
    await toApp(page, T.list.title, "app-messages");
    await button(page, T.tabs.contacts).click();
    await settle(page.getByTestId("contacts-screen"));
    await button(page.getByTestId("contacts-screen"), T.contacts.newOc).click();
    const question = page.getByRole("alertdialog");
    const keep = button(question, T.setup.draftContinue);
    await page.waitForFunction((el) => el === document.activeElement, await keep.elementHandle(), { timeout: 15_000 });
    await page.mouse.click(8, 790);
    await frames(page, 10);
    const f = await focusSeen(page, question);
    assert.ok(f.inside, `after a click beside the question the focus is ${focusText(f)}`);
    await page.keyboard.press("Enter");
    await question.waitFor({ state: "detached" });
    await setup(page).getByRole("button", { name: cardLabel(T.setup.fields.name) }).getByText("Ren").waitFor();
    // Whatever the answer sent (a clear would be one) is answered before the draft is read.
    await settlePage(page);
    assert.notEqual(await env.app.ipc("load_oc_draft"), null, "the draft was thrown away");
    await leavePage(page);
    await env.app.ipc("clear_oc_draft");
  });
});
