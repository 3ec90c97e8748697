// Escape and the focus in the messages app and the settings, as a user who works
// with the mouse and the keyboard together meets them: Escape in a field never
// throws the typed text away, a menu or an inline form takes the focus and closes
// alone on Escape, the focus stays on a control that can be seen after every
// action (also while a page slides in) and comes back to what opened a page, and
// the side drawers do not scroll sideways. Every case starts from a freshly
// loaded page.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { describe, test } from "node:test";
import { fill, focusNow, frames, hostForFile, mainPage, screenshot, settle, T, until } from "./harness.mjs";

const C = T.contacts;
const G = T.group;
const P = T.npcProfiles;
const sql = (db, q) => execFileSync("sqlite3", ["-cmd", ".timeout 10000", db, q]);

const GROUP = "海边小队";
const PENDING = "戴眼镜的同学";
const MOMENT = "今天去看海了";
const TYPED = "还没保存的一段话";

// Two OCs of one world and a group of both; for Mio: a person waiting for a name,
// two NPCs with a relation between them, memories and a moment.
const env = hostForFile({
  prepare: async ({ app }) => {
    sql(app.db, "INSERT INTO worlds (world_id, name) VALUES ('w-lan', '青岚')");
    const oc = (name) => app.ipc("create_oc", { ocName: name, corePersonality: "calm", backgroundStory: "", speakingStyle: "", worldId: "w-lan" });
    const mio = await oc("Mio");
    const ren = await oc("Ren");
    await app.ipc("switch_active_oc", { ocId: mio });
    await app.ipc("create_group", { name: GROUP, ocIds: [mio, ren], canon: false });
    sql(
      app.db,
      `INSERT INTO npc_pending (user_id, descriptor, appearance_count) VALUES ('${mio}', '${PENDING}', 2);
       INSERT INTO npc_profiles (id, user_id, npc_name, personality, role, last_seen_at) VALUES
         ('n-jie', '${mio}', '阿杰', '开朗', '同桌', '2026-03-01 10:00:00'), ('n-lu', '${mio}', '白露', '安静', '邻居', '2026-03-02 10:00:00');
       INSERT INTO npc_rel_state (user_id, npc_id, affinity, tension) VALUES ('${mio}', 'n-jie', 60, 0), ('${mio}', 'n-lu', 40, 0);
       INSERT INTO npc_npc_rel (user_id, npc_a_id, npc_b_id, relation) VALUES ('${mio}', 'n-jie', 'n-lu', '同学');
       INSERT INTO moments (user_id, author_type, author_name, text_content, posted_at) VALUES ('${mio}', 'oc', 'Mio', '${MOMENT}', datetime('now', '-20 minutes'));`,
    );
    // The memory table's search index needs the program's own functions: stored through it.
    for (const [content, tags, importance] of [["喜欢下雨天", "喜好", 6], ["养了一只猫", "生活", 5], ["怕打雷", "喜好", 4]]) {
      await app.ipc("save_memory_cmd", { content, tags, importance });
    }
  },
});
const { options } = env;

// ---- Reaching the screens (by mouse: it is not what is tested) ------------------------

const home = (page, label) => page.getByTestId("home-grid").getByRole("button", { name: new RegExp(`${label}$`) });
const button = (within, name, exact = true) => within.getByRole("button", { name, exact });

async function openApp(page, label, testId) {
  await home(page, label).click();
  await settle(page.getByTestId(testId));
}
async function openTab(page, tab, testId) {
  await openApp(page, T.list.title, "app-messages");
  await button(page, tab).click();
  await settle(page.getByTestId(testId));
}
// The chat's drawer is named by its title (the OC's name): found by its own row.
const chatDrawer = (page) => page.getByRole("dialog").filter({ has: button(page, T.drawer.clear) });
const panelRow = (page, key) => button(chatDrawer(page), T.panels[key]);
const panel = (page, key) => page.getByTestId(`editor-${key}`);
// Clicks wait for the slides to end: a click on a control still moving in would
// scroll the window's frame sideways to reach it.
const chatScreen = (page) => page.locator("div").filter({ has: button(page, T.chat.backToList) }).filter({ has: page.getByPlaceholder(T.chat.placeholder) }).last();
async function openChatDrawer(page) {
  await openApp(page, T.list.title, "app-messages");
  await button(page, fill(T.list.open, { name: "Mio" })).click();
  await settle(chatScreen(page));
  await button(page, T.chat.openSettings).click();
  await settle(chatDrawer(page));
}
async function openPanel(page, key) {
  await openChatDrawer(page);
  await panelRow(page, key).click();
  await settle(panel(page, key));
}
const pendingCard = (page) => page.getByTestId("npc-pending").filter({ hasText: PENDING });
async function openNaming(page) {
  await openPanel(page, "npc");
  await button(pendingCard(page), P.name).click();
  await pendingCard(page).getByLabel(P.nameField, { exact: true }).waitFor();
}
const relationLabel = (page) => page.getByTestId("editor-npc").getByTestId("npc-graph-relation");
async function editRelationLabel(page) {
  await openPanel(page, "npc");
  await relationLabel(page).click();
  await page.getByTestId("editor-npc").locator("input:focus").fill("老同学");
}
async function openSettings(page) {
  await openApp(page, T.settings.title, "app-settings");
}
const feedbackRow = (page) => button(page.getByTestId("app-settings"), new RegExp(`^${T.settings.feedback}`), false);
async function openFeedback(page) {
  await openSettings(page);
  await feedbackRow(page).click();
  await settle(page.getByTestId("feedback-form"));
}
const feedbackText = (page) => page.getByTestId("feedback-form").getByPlaceholder(T.feedback.placeholder);
const birthdayRow = (page) => page.getByTestId("birthday-row");
// The inline form: the box around the month and day selects.
const birthdayForm = (page) => birthdayRow(page).locator("div").filter({ has: page.locator("select") }).last();
const manageButton = (page, name) => page.getByTestId("oc-card").filter({ hasText: name }).getByRole("button", { name: C.manage, exact: true });
async function openGroupCreate(page) {
  await openApp(page, T.list.title, "app-messages");
  await button(page, T.list.newGroup).click();
  await settle(page.getByTestId("group-create"));
  await page.getByLabel(fill(G.create.pick, { name: "Mio" })).check();
  await page.getByLabel(fill(G.create.pick, { name: "Ren" })).check();
}
const groupDrawer = (page) => page.getByRole("dialog", { name: G.drawer.title });
const momentCard = (page) => page.getByTestId("moment-card").filter({ hasText: MOMENT });

// ---- Reading the page ---------------------------------------------------------------

/** Where the focus is (`top`: the screen that should hold it), the control scrolled into its box when needed. */
async function focusIn(page, top = null) {
  return page.evaluate(focusNow, { top: top && (await top.elementHandle()), scroll: true });
}
function says(f) {
  if (f.where === "body") return "the page itself (<body>)";
  if (f.where === "outside") return "nothing (the page lost the focus)";
  return f.where === "visible" ? `「${f.name}」` : `${f.where} 「${f.name}」`;
}
const isFocused = (locator) => locator.evaluate((el) => el === document.activeElement, null, { timeout: 15_000 }).catch(() => false);

/** Waits for `control` to take the focus (it may come back after an animation); true when it did. */
async function focusArrives(page, control) {
  const el = await control.elementHandle({ timeout: 15_000 }).catch(() => null);
  if (!el) return false;
  return page
    .waitForFunction((e) => e === document.activeElement, el, { polling: "raf", timeout: 15_000 })
    .then(() => true, () => false);
}

/** Readings in a row that say the same, as one span of time. */
function spans(readings) {
  const out = [];
  for (const r of readings) {
    const text = says(r);
    const last = out.at(-1);
    if (last?.text === text) last.to = r.ms;
    else out.push({ text, from: r.ms, to: r.ms });
  }
  return out.map((s) => `${s.text} (${s.from}–${s.to} ms)`).join(" → ");
}

// ---- Escape in a field that holds typed text -----------------------------------------

/**
 * `reach` opens the page up to the field; `field` is where the user types,
 * `screen` the page around it that Escape must leave open, `what` how the user
 * names the page and the text.
 */
const TEXT_KEPT = [
  {
    name: "NPC 关系 › 命名 on a pending NPC: the name typed into 名字",
    on: "npc",
    reach: openNaming,
    field: (p) => pendingCard(p).getByLabel(P.nameField, { exact: true }),
    screen: (p) => panel(p, "npc"),
    what: ["NPC 关系", "the name typed for the pending NPC"],
  },
  {
    name: "示例对话 › + 手动添加一轮: the line typed into the new round",
    on: "npc",
    reach: async (p) => {
      await openPanel(p, "example");
      await button(panel(p, "example"), T.example.addTurn).click();
    },
    field: (p) => p.getByTestId("example-turn").last().locator("textarea").first(),
    screen: (p) => panel(p, "example"),
    what: ["示例对话", "the round typed by hand"],
  },
  {
    name: "设置 › 帮助与反馈: the description",
    on: "settings",
    reach: openFeedback,
    field: feedbackText,
    screen: (p) => p.getByTestId("feedback-form"),
    what: ["帮助与反馈", "the typed description"],
  },
  {
    // The draft keeps the rest of the form and the paste boxes; a slot without a time it cannot.
    name: "新建 OC › 作息: the activity of a slot without a time",
    on: "contacts",
    reach: async (p) => {
      await openTab(p, T.tabs.contacts, "contacts-screen");
      await button(p, C.newOc).click();
      await settle(p.getByTestId("oc-setup"));
      await p.getByRole("tab", { name: T.setup.tabs.schedule, exact: true }).click();
      await button(p.getByTestId("oc-setup"), T.schedule.addRow).click();
    },
    field: (p) => p.getByTestId("oc-setup").getByPlaceholder(T.schedule.activity, { exact: true }),
    screen: (p) => p.getByTestId("oc-setup"),
    what: ["新建 OC", "the slot's activity"],
  },
];

/** The element's box in the page now, or null when it is gone (read at once, without waiting for it). */
const boxNow = (locator) =>
  locator.evaluateAll((els) => {
    const r = els[0]?.getBoundingClientRect();
    return r ? [r.x, r.y, r.width, r.height] : null;
  });

async function checkTextKept(page, row) {
  await row.reach(page);
  const field = row.field(page);
  await field.fill(TYPED);
  // Measured at rest: a page still sliding in would look like one closing.
  await settle(row.screen(page));
  const box = await boxNow(row.screen(page));
  await page.keyboard.press("Escape");
  await frames(page, 10);
  await screenshot(page, `escape-text-${row.on}-${TEXT_KEPT.indexOf(row)}`);
  const [where, text] = row.what;
  // A page on its way out (sliding away) is closing too.
  const closed = JSON.stringify(await boxNow(row.screen(page))) !== JSON.stringify(box);
  assert.equal(closed, false, `Escape closed ${where} and lost ${text}`);
  assert.equal(await field.count(), 1, `Escape left ${where} open but took away the field with ${text}`);
  assert.equal(await field.inputValue(), TYPED, `Escape left ${where} open but emptied ${text}`);
}

// ---- A menu or an inline form and Escape -------------------------------------------

/**
 * `from` shows the screen, `opener` opens the menu or form, `inside` is it, and
 * `first` the control that should take the focus when it opens. `screen` must
 * stay open when Escape closes it. `menu`: a click outside closes it too.
 */
const POPUPS = [
  {
    name: "通讯录 › 管理 (⋯) on an OC row",
    on: "contacts",
    from: (p) => openTab(p, T.tabs.contacts, "contacts-screen"),
    opener: (p) => manageButton(p, "Mio"),
    inside: (p) => p.getByRole("menu"),
    first: (p) => p.getByRole("menuitem", { name: C.moveWorld }),
    screen: (p) => p.getByTestId("contacts-screen"),
    what: ["the 管理 menu", "通讯录"],
    menu: true,
    outside: (p) => p.getByTestId("contacts-screen").getByRole("heading", { name: C.title }),
  },
  {
    name: "设置 › the birthday form",
    on: "settings",
    from: openSettings,
    opener: (p) => button(birthdayRow(p), T.birthday.set),
    inside: birthdayForm,
    first: (p) => birthdayForm(p).locator("select").first(),
    screen: (p) => p.getByTestId("app-settings"),
    what: ["the birthday form", "设置"],
  },
];

async function openPopupByKeyboard(page, row) {
  await row.from(page);
  // An opener held off until what it opens on is read (设置 of the birthday) takes no focus before.
  await until(() => row.opener(page).isEnabled(), `${row.what[0]}'s opener to be usable`);
  await row.opener(page).focus();
  await page.keyboard.press("Enter");
  await row.inside(page).waitFor();
  await frames(page);
}

async function checkPopupTakesFocus(page, row) {
  await openPopupByKeyboard(page, row);
  const f = await focusIn(page, row.inside(page));
  assert.ok(await isFocused(row.first(page)), `${row.what[0]} opened by Enter with the focus on ${says(f)}, not on its first control`);
}

async function checkPopupEscape(page, row) {
  await openPopupByKeyboard(page, row);
  // From inside it, as a user who tabbed in.
  await row.first(page).focus();
  await page.keyboard.press("Escape");
  // Frames for a wrong close of the screen below to begin.
  await frames(page);
  const [what, around] = row.what;
  assert.equal(await row.screen(page).count(), 1, `Escape closed ${around} along with ${what}`);
  await row.inside(page).waitFor({ state: "detached", timeout: 15_000 }).catch(() => assert.fail(`Escape left ${what} open`));
  const back = await focusArrives(page, row.opener(page));
  const f = await focusIn(page);
  assert.ok(back, `Escape closed ${what} with the focus on ${says(f)}, not back on what opened it`);
}

async function checkMenuOutsideClick(page, row) {
  await row.from(page);
  await row.opener(page).click();
  await row.inside(page).waitFor();
  await row.outside(page).click();
  await row.inside(page).waitFor({ state: "detached", timeout: 15_000 }).catch(() => assert.fail(`a click outside ${row.what[0]} left it open`));
}

// ---- Where the focus goes after an action -------------------------------------------

/**
 * `from` shows the screen, `act` is what the user does by keyboard and `done`
 * waits for its result to show. Afterwards the focus must be on a visible control
 * of `top` (named `topName`), and on `expect` (named `expectName`) when given: the
 * opener, shown again.
 */
const AFTER = [
  {
    name: "NPC 关系 › Enter on 命名: the form that replaces it takes the focus",
    on: "npc",
    from: (p) => openPanel(p, "npc"),
    act: async (p) => {
      await button(pendingCard(p), P.name).focus();
      await p.keyboard.press("Enter");
    },
    done: (p) => pendingCard(p).getByLabel(P.nameField, { exact: true }).waitFor(),
    top: pendingCard,
    topName: "the naming form",
    what: "after Enter on 命名",
  },
  ...[
    ["Enter", "saves it"],
    ["Escape", "drops it"],
  ].map(([key, effect]) => ({
    name: `NPC 关系 › a relation label edited in the graph, ${key} ${effect}`,
    on: "npc",
    from: editRelationLabel,
    act: (p) => p.keyboard.press(key),
    done: (p) => relationLabel(p).waitFor(),
    top: (p) => panel(p, "npc"),
    topName: "NPC 关系",
    what: `after ${key} ended the relation label's edit`,
  })),
  {
    name: "记忆管理 › Enter on a memory's 删除",
    on: "npc",
    from: (p) => openPanel(p, "memory"),
    act: async (p) => {
      await p.getByTestId("memory-card").first().getByRole("button", { name: T.common.delete }).focus();
      await p.keyboard.press("Enter");
    },
    done: (p) => p.getByTestId("memory-card").nth(2).waitFor({ state: "detached" }),
    top: (p) => panel(p, "memory"),
    topName: "记忆管理",
    what: "after a memory was deleted",
  },
  {
    name: "发起群聊 › Enter on 下一步",
    on: "groups",
    from: openGroupCreate,
    act: async (p) => {
      await button(p, G.create.next).focus();
      await p.keyboard.press("Enter");
    },
    done: (p) => p.getByText(G.create.canonCard).waitFor(),
    top: (p) => p.getByTestId("group-create"),
    topName: "the group's second step",
    what: "after Enter on 下一步",
  },
  {
    name: "发起群聊 › Escape on the second step, back to the first",
    on: "groups",
    from: async (p) => {
      await openGroupCreate(p);
      await button(p, G.create.next).click();
      await p.getByText(G.create.canonCard).waitFor();
    },
    // From the switch, which the first step does not have.
    act: async (p) => {
      await p.getByRole("switch", { name: G.create.canonSwitch }).focus();
      await p.keyboard.press("Escape");
    },
    done: (p) => button(p, G.create.next).waitFor(),
    top: (p) => p.getByTestId("group-create"),
    topName: "the group's first step",
    what: "after Escape back to the first step",
  },
  {
    name: "手账 › a comment sent with Enter on 发送评论",
    on: "groups",
    from: async (p) => {
      await openTab(p, T.tabs.moments, "moments-journal");
      await momentCard(p).getByPlaceholder(T.moments.placeholder).fill("看起来好舒服");
    },
    act: async (p) => {
      await button(momentCard(p), T.moments.send).focus();
      await p.keyboard.press("Enter");
    },
    done: (p) => momentCard(p).getByTestId("moment-comments").getByText("看起来好舒服").waitFor(),
    top: (p) => p.getByTestId("moments-journal"),
    topName: "手账",
    what: "after a comment was sent",
  },
  {
    name: "设置 › 取消 of the birthday form",
    on: "settings",
    from: async (p) => {
      await openSettings(p);
      await button(birthdayRow(p), T.birthday.set).click();
      await birthdayForm(p).waitFor();
    },
    act: async (p) => {
      await button(birthdayRow(p), T.common.cancel).focus();
      await p.keyboard.press("Enter");
    },
    done: (p) => birthdayForm(p).waitFor({ state: "detached" }),
    top: (p) => p.getByTestId("app-settings"),
    topName: "设置",
    expect: (p) => button(birthdayRow(p), T.birthday.set),
    expectName: "设置 of the birthday row, which opened the form",
    what: "after 取消 closed the birthday form",
  },
  {
    name: "设置 › 帮助与反馈: Enter on 提交",
    on: "settings",
    from: async (p) => {
      await openFeedback(p);
      await feedbackText(p).fill(TYPED);
    },
    act: async (p) => {
      await button(p.getByTestId("feedback-form"), T.feedback.submit).focus();
      await p.keyboard.press("Enter");
    },
    // Thanked or refused (the fake cloud has no feedback address): either way a note shows.
    done: (p) => p.getByTestId("settings-note").waitFor(),
    top: (p) => p.getByTestId("feedback-form"),
    topName: "帮助与反馈",
    what: "after 提交 in 帮助与反馈",
  },
  {
    name: "通讯录 › Escape on 所属世界 opened from the 管理 menu",
    on: "contacts",
    from: async (p) => {
      await openTab(p, T.tabs.contacts, "contacts-screen");
      await manageButton(p, "Mio").click();
    },
    act: async (p) => {
      await p.getByRole("menuitem", { name: C.moveWorld }).focus();
      await p.keyboard.press("Enter");
      await settle(p.getByRole("alertdialog"));
      await p.keyboard.press("Escape");
    },
    done: (p) => p.getByRole("alertdialog").waitFor({ state: "detached" }),
    top: (p) => p.getByTestId("contacts-screen"),
    topName: "通讯录",
    expect: (p) => manageButton(p, "Mio"),
    expectName: "管理 (⋯) of Mio's row, which opened it",
    what: "after Escape closed 所属世界",
  },
  {
    name: "chat drawer › Escape on the 清空聊天记录 confirmation",
    on: "drawer",
    from: openChatDrawer,
    act: async (p) => {
      await button(chatDrawer(p), T.drawer.clear).focus();
      await p.keyboard.press("Enter");
      await settle(p.getByRole("alertdialog"));
      await p.keyboard.press("Escape");
    },
    done: (p) => p.getByRole("alertdialog").waitFor({ state: "detached" }),
    top: (p) => p.getByTestId("app-messages"),
    topName: "the messages app",
    // The drawer closed as the confirmation opened: the focus goes back to what opened the drawer.
    expect: (p) => button(p, T.chat.openSettings),
    expectName: "打开聊天设置 in the chat, which opened the drawer",
    what: "after Escape closed the 清空聊天记录 confirmation",
  },
];

async function checkFocusAfter(page, row) {
  await row.from(page);
  await row.act(page);
  await row.done(page);
  if (row.expect) {
    const back = await focusArrives(page, row.expect(page));
    await frames(page);
    const f = await focusIn(page, row.top(page));
    assert.ok(back && (await isFocused(row.expect(page))) && f.where === "visible", `${row.what} the focus is on ${says(f)}, not on ${row.expectName}`);
    return;
  }
  await frames(page);
  const f = await focusIn(page, row.top(page));
  assert.ok(f.where === "visible" && f.inside, `${row.what} the focus is on ${says(f)}, not on a visible control of ${row.topName}`);
}

// ---- The drawer's pages, while they slide in and when they close ----------------------

const DRAWER_PAGES = ["schedule", "world", "memory", "custom"];

/** Enter on the page's row in the drawer; the focus is read on every frame until the page is at rest. */
async function checkSlideIn(page, key) {
  await openChatDrawer(page);
  await panelRow(page, key).focus();
  await page.evaluate(focusNow, { everyFrame: { atRest: `editor-${key}`, minMs: 400, maxMs: 10_000 } });
  await page.keyboard.press("Enter");
  const { readings, atRest } = await page.evaluate(() => window.__focusFrames);
  assert.ok(atRest, `${T.panels[key]} did not come to rest within 10 s of Enter on its row`);
  const bad = readings.filter((r) => r.where !== "visible");
  assert.ok(bad.length === 0, `while ${T.panels[key]} slid in, the focus went ${spans(readings)}`);
}

/** The page's header button (保存 or 返回) by Enter: the drawer comes back with the focus on the page's row. */
async function checkCloseReturns(page, key) {
  await openPanel(page, key);
  await panel(page, key).getByRole("button").first().focus();
  await page.keyboard.press("Enter");
  await panel(page, key).waitFor({ state: "detached" });
  await settle(chatDrawer(page));
  const back = await focusArrives(page, panelRow(page, key));
  const f = await focusIn(page, chatDrawer(page));
  assert.ok(back, `closing ${T.panels[key]} put the focus on ${says(f)}, not back on its row ${T.panels[key]} in the drawer`);
}

// ---- The side drawers and a sideways wheel ---------------------------------------------

const DRAWERS = [
  { name: "the chat settings drawer", on: "slide", from: openChatDrawer, drawer: chatDrawer },
  {
    name: "the group settings drawer",
    on: "groups",
    from: async (p) => {
      await openApp(p, T.list.title, "app-messages");
      await button(p, fill(G.openGroup, { name: GROUP })).click();
      await settle(p.getByTestId("group-chat"));
      await button(p, G.chat.settings).click();
      await settle(groupDrawer(p));
    },
    drawer: groupDrawer,
  },
];

/** Every scroll box in the drawer (the drawer too) with its scrollLeft, and the left edge of the drawer's first child. */
function sideways(drawer) {
  const scrolled = [drawer, ...drawer.querySelectorAll("*")]
    .filter((e) => e.scrollLeft !== 0)
    .map((e) => `${e === drawer ? "the drawer" : e.tagName.toLowerCase()} ${e.scrollLeft} px (of ${e.scrollWidth} px in ${e.clientWidth} px)`);
  return { scrolled, left: Math.round(drawer.firstElementChild.getBoundingClientRect().left) };
}

async function checkNoSideways(page, row) {
  await row.from(page);
  const drawer = row.drawer(page);
  const before = await drawer.evaluate(sideways);
  const box = await drawer.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.wheel(400, 0);
  await frames(page, 20);
  await screenshot(page, `escape-wheel-${row.on}`);
  const after = await drawer.evaluate(sideways);
  assert.deepEqual(after.scrolled, [], `a sideways wheel over ${row.name} scrolled it: ${after.scrolled.join("; ")}`);
  assert.equal(after.left, before.left, `a sideways wheel over ${row.name} moved its content from x ${before.left} to x ${after.left}`);
}

// ---- The tests ---------------------------------------------------------------------------

const PHONE = { width: 480, height: 800 };
// The pages that run side by side, each with its share of the cases (a row's `on`).
const PAGES = {
  slide: "the chat's drawer: its pages sliding in",
  drawer: "the chat's drawer: its pages closing, 清空聊天记录",
  npc: "NPC 关系, 示例对话 and 记忆管理",
  contacts: "通讯录 and 新建 OC",
  groups: "发起群聊, the group drawer and 手账",
  settings: "设置",
};

describe("escape and focus: messages and settings", { ...options, concurrency: true }, () => {
  for (const [on, title] of Object.entries(PAGES)) {
    describe(title, { concurrency: 1 }, () => {
      const main = mainPage(env, PHONE);
      for (const row of TEXT_KEPT.filter((r) => r.on === on)) {
        test(`${row.name}: Escape keeps the page open and the text in its field`, async () => checkTextKept(await main.fresh(), row));
      }
      for (const row of POPUPS.filter((r) => r.on === on)) {
        test(`${row.name}: Enter on its opener puts the focus on its first control`, async () => checkPopupTakesFocus(await main.fresh(), row));
        test(`${row.name}: Escape closes it alone and gives the focus back to its opener`, async () => checkPopupEscape(await main.fresh(), row));
        if (row.menu) test(`${row.name}: a click outside closes it`, async () => checkMenuOutsideClick(await main.fresh(), row));
      }
      for (const row of AFTER.filter((r) => r.on === on)) {
        const outcome = row.expect ? "the focus comes back to what opened it" : "the focus lands on a visible control";
        test(`${row.name}: ${outcome}`, async () => checkFocusAfter(await main.fresh(), row));
      }
      if (on === "slide") {
        for (const key of DRAWER_PAGES) {
          test(`chat drawer › ${T.panels[key]}: while it slides in, the focus is never on a covered or off-screen control`, async () => checkSlideIn(await main.fresh(), key));
        }
      }
      if (on === "drawer") {
        for (const key of DRAWER_PAGES) {
          test(`chat drawer › ${T.panels[key]}: closing it gives the focus back to its row`, async () => checkCloseReturns(await main.fresh(), key));
        }
      }
      for (const row of DRAWERS.filter((r) => r.on === on)) {
        test(`${row.name}: a sideways wheel leaves its content in place`, async () => checkNoSideways(await main.fresh(), row));
      }
    });
  }
});

// Last of the file's tests: it logs the program out.
describe("escape and focus: 退出登录", options, () => {
  const main = mainPage(env, PHONE);
  test("设置 › Enter on 退出登录: the focus stays on a visible control of 设置", async () => {
    const page = await main.fresh();
    await openSettings(page);
    await button(page, T.account.logout).focus();
    await page.keyboard.press("Enter");
    await page.getByTestId("account-email").waitFor({ state: "detached" });
    await frames(page);
    const settings = page.getByTestId("app-settings");
    const f = await focusIn(page, settings);
    assert.ok(f.where === "visible" && f.inside, `after 退出登录 the focus is on ${says(f)}, not on a visible control of 设置`);
  });
});
