// Every form of the messages app that holds typed text, against every way out a
// user takes, mouse and keys mixed: Escape, a click beside it, the back arrow,
// another chat, closing the app, and the switches the desktop program asks for
// (a toast's click, the tray's 设置). Each way comes back to the form, which must
// show the text again; the last way of each form then saves it, and the text is
// where it belongs. Every case starts from a freshly loaded page.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { describe, test } from "node:test";
import { fill, focusSeen, focusText, frames, hostForFile, leavePage, mainPage, screenshot, settle, T, until, untilEqual } from "./harness.mjs";

const C = T.contacts;
const G = T.group;
const M = T.moments;
const sql = (db, q) => execFileSync("sqlite3", ["-cmd", ".timeout 10000", db, q]).toString().trim();

const GROUP = "海边小队";
const MOMENT = "今天去看海了";
const ids = {};

// Mio and Ren in 青岚, 澄 in 海; a group of Mio and 澄 (across worlds); a moment of Mio's.
const env = hostForFile({
  prepare: async ({ app }) => {
    sql(app.db, "INSERT INTO worlds (world_id, name) VALUES ('w-lan', '青岚'), ('w-hai', '海')");
    const oc = (name, worldId) => app.ipc("create_oc", { ocName: name, corePersonality: "calm", backgroundStory: "", speakingStyle: "", worldId });
    ids.Mio = await oc("Mio", "w-lan");
    ids.Ren = await oc("Ren", "w-lan");
    ids.Cheng = await oc("澄", "w-hai");
    ids.group = await app.ipc("create_group", { name: GROUP, ocIds: [ids.Mio, ids.Cheng], canon: false });
    sql(app.db, `INSERT INTO moments (user_id, author_type, author_name, text_content, posted_at) VALUES ('${ids.Mio}', 'oc', 'Mio', '${MOMENT}', datetime('now', '-20 minutes'))`);
  },
});
const { options } = env;

// ---- Getting around ------------------------------------------------------------------

const home = (page, label) => page.getByTestId("home-grid").getByRole("button", { name: new RegExp(`${label}$`) });
const button = (within, name) => within.getByRole("button", { name, exact: true });
const chatBack = (p) => p.getByRole("button", { name: T.chat.backToList, exact: true });

async function openMessages(page) {
  await home(page, T.list.title).click();
  await settle(page.getByTestId("app-messages"));
}

/** Back to the conversation list from the chat laid over it, once it has slid away. */
async function toList(page) {
  if ((await chatBack(page).count()) === 0) return;
  await chatBack(page).click();
  await chatBack(page).waitFor({ state: "detached" });
}

async function openConversation(page, name) {
  await button(page, fill(T.list.open, { name })).click();
  await page.getByTestId("chat-column").waitFor();
  await page.getByTestId("app-messages").getByText(name, { exact: true }).first().waitFor();
  // Her chat is up at once; while the switch to her is on its way the app is put up
  // again for her, her chat with it: the box to watch is the one of that app.
  await until(async () => (await page.getByTestId("chat-send-waits").count()) === 0, `${name}'s chat hers`);
  await settle(page.getByPlaceholder(T.chat.placeholder));
}

async function toTab(page, tab, testId) {
  await button(page, tab).click();
  await settle(page.getByTestId(testId));
}

/** The active OC, once the program has switched to `name`. */
async function activeIs(name) {
  await untilEqual(async () => (await env.app.ipc("get_oc_persona")).oc_name, name, "the active OC");
}

// ---- The forms -----------------------------------------------------------------------
// open: from the home grid to the form, first time. reach: from the messages app
// as a switch left it, back to the form (its draft may bring it back by itself).
// resume: back to the form from where its own Escape left it. value: its text.
// save: its own button, then what was stored.

const chatField = (p) => p.getByPlaceholder(T.chat.placeholder);
const groupField = (p) => p.getByTestId("group-chat").getByPlaceholder(G.chat.placeholder);
const flow = (p) => p.getByTestId("group-create");
const nameCard = (p) => button(flow(p), "编辑" + G.create.nameLabel);
const renameDialog = (p) => p.getByRole("alertdialog", { name: C.renameTitle });
const worldField = (p) => renameDialog(p).getByPlaceholder(C.worldPlaceholder);
const card = (p) => p.getByTestId("suggestion-card");
const commentField = (p) => p.getByTestId("moment-card").filter({ hasText: MOMENT }).getByPlaceholder(M.placeholder);

async function openGroup(page) {
  await button(page, fill(G.openGroup, { name: GROUP })).click();
  await settle(groupField(page));
}

async function toFlowName(page) {
  // A flow a switch took down is inert while it slides out: decide once it is gone or stays.
  await page.waitForFunction(() => !document.querySelector('[data-testid="group-create"]')?.closest("[inert]"));
  if (!(await flow(page).isVisible())) await button(page, T.list.newGroup).click();
  await settle(flow(page));
  const next = button(flow(page), G.create.next);
  if (await next.isVisible()) {
    assert.ok(await next.isEnabled(), "the flow came back without its members");
    await next.click();
  }
  await settle(nameCard(page));
}

async function pendingSuggestion() {
  const [a, b] = [ids.Mio, ids.Cheng].sort();
  const s = JSON.stringify({ oc_a: a, oc_b: b, direction: "closer", reason: "一起看了海" });
  sql(env.app.db, `INSERT OR REPLACE INTO group_relations (group_id, oc_a, oc_b, pending_suggestion) VALUES ('${ids.group}', '${a}', '${b}', '${s}')`);
}

const FORMS = {
  chat: {
    label: "Mio 的聊天框",
    open: async (p) => {
      await openMessages(p);
      await openConversation(p, "Mio");
    },
    type: (p, text) => chatField(p).fill(text),
    reach: async (p) => {
      await toList(p);
      await openConversation(p, "Mio");
    },
    value: (p) => chatField(p).inputValue(),
    save: async (p, text) => {
      env.cloud.chatReplies.push("收到");
      await chatField(p).press("Enter");
      await p.getByTestId("bubble-user").getByText(text).waitFor();
      assert.equal(await chatField(p).inputValue(), "", "the sent text stayed in the box");
      // The bubble shows before send_chat is answered.
      await until(() => env.app.ipc("get_chat_history_cmd"), "the sent message in the stored history", {
        holds: (history) => history.some((m) => m.role === "user" && m.content === text),
      });
    },
  },
  group: {
    label: `群聊 ${GROUP} 的输入框`,
    open: async (p) => {
      await openMessages(p);
      await openGroup(p);
    },
    type: (p, text) => groupField(p).fill(text),
    reach: async (p) => {
      await toList(p);
      await openGroup(p);
    },
    value: (p) => groupField(p).inputValue(),
    save: async (p, text) => {
      await button(p.getByTestId("group-chat"), G.chat.send).click();
      await p.getByTestId("group-bubble-user").getByText(text).waitFor();
      assert.equal(await groupField(p).inputValue(), "");
      await until(() => env.app.ipc("get_group_messages", { groupId: ids.group, limit: 50 }), "the sent message in the group's stored messages", {
        holds: (stored) => stored.some((m) => m.author_type === "user" && m.content === text),
      });
    },
  },
  flow: {
    label: "发起群聊 › 群名",
    open: async (p) => {
      await openMessages(p);
      await button(p, T.list.newGroup).click();
      await settle(flow(p));
      for (const name of ["Mio", "Ren"]) await flow(p).getByRole("checkbox", { name: fill(G.create.pick, { name }) }).check();
      await button(flow(p), G.create.next).click();
      await settle(nameCard(p));
    },
    type: async (p, text) => {
      await nameCard(p).click();
      const sheet = p.getByRole("dialog", { name: G.create.nameLabel });
      await sheet.locator("input").fill(text);
      await button(sheet, "完成").click();
      await sheet.waitFor({ state: "detached" });
      await nameCard(p).getByText(text).waitFor();
    },
    reach: async (p) => {
      await toList(p);
      await toFlowName(p);
    },
    resume: toFlowName,
    // The card shows the name typed, or the default in its place.
    value: async (p) => {
      const shown = nameCard(p).locator(".j-clamp-4");
      return (await shown.count()) > 0 ? shown.innerText() : "";
    },
    save: async (p, text) => {
      await button(flow(p), G.create.create).click();
      await p.getByTestId("group-chat").waitFor();
      const groups = await until(() => env.app.ipc("list_groups"), "a group stored with the kept name", { holds: (gs) => gs.some((g) => g.name === text) });
      const made = groups.find((g) => g.name === text);
      await env.app.ipc("delete_group", { groupId: made.group_id });
    },
  },
  rename: {
    label: "通讯录 › 改世界名",
    open: async (p) => {
      await openMessages(p);
      await toTab(p, T.tabs.contacts, "contacts-screen");
      await button(p.getByTestId("contacts-screen"), C.renameWorld).first().click();
      await worldField(p).waitFor();
      await frames(p);
    },
    type: (p, text) => worldField(p).fill(text),
    // The dialog comes back over the tab: the tab itself never comes to rest uncovered.
    reach: async (p) => {
      await toList(p);
      await button(p, T.tabs.contacts).click();
      await worldField(p).waitFor();
    },
    value: (p) => worldField(p).inputValue(),
    save: async (p, text) => {
      const before = await env.app.ipc("list_worlds");
      await button(renameDialog(p), C.save).click();
      await renameDialog(p).waitFor({ state: "detached" });
      const after = await until(() => env.app.ipc("list_worlds"), "a world stored under the kept name", { holds: (worlds) => worlds.some((w) => w.name === text) });
      const renamed = after.find((w) => w.name === text);
      await env.app.ipc("rename_world", { worldId: renamed.world_id, name: before.find((w) => w.world_id === renamed.world_id).name });
    },
  },
  suggestion: {
    label: "关系似乎有了变化 › 说明",
    open: async (p) => {
      await pendingSuggestion();
      await openMessages(p);
      await card(p).locator("textarea").waitFor();
    },
    type: (p, text) => card(p).locator("textarea").fill(text),
    reach: (p) => card(p).locator("textarea").waitFor(),
    cleanUp: () => sql(env.app.db, "UPDATE group_relations SET pending_suggestion = NULL, summary = ''"),
    value: (p) => card(p).locator("textarea").inputValue(),
    save: async (p, text) => {
      await button(card(p), G.card.accept).click();
      await card(p).waitFor({ state: "detached" });
      await untilEqual(() => sql(env.app.db, `SELECT summary FROM group_relations WHERE group_id = '${ids.group}'`), text, "the accepted suggestion's stored summary");
    },
  },
  comment: {
    label: "手账 › 评论",
    open: async (p) => {
      await openMessages(p);
      await toTab(p, T.tabs.moments, "moments-journal");
    },
    type: (p, text) => commentField(p).fill(text),
    reach: async (p) => {
      await toList(p);
      await toTab(p, T.tabs.moments, "moments-journal");
    },
    value: (p) => commentField(p).inputValue(),
    save: async (p, text) => {
      await button(p.getByTestId("moment-card").filter({ hasText: MOMENT }), M.send).click();
      await p.getByTestId("moment-comments").getByText(text).waitFor();
      assert.equal(await commentField(p).inputValue(), "");
    },
  },
};

// ---- The ways out --------------------------------------------------------------------
// leave: how the user goes; back: how the user comes back to the form.

/**
 * The toast window's click on a message of `name`: the main window opens her
 * chat, in an app mounted anew when she was not the active OC.
 */
async function toastFor(page, name) {
  const remounts = (await env.app.ipc("get_oc_persona")).oc_name !== name;
  const app = await page.getByTestId("app-messages").elementHandle();
  await env.app.ipc("focus_main_chat", { ocId: ids[name] }, "toast");
  await activeIs(name);
  if (remounts) await page.waitForFunction((el) => !el.isConnected, app);
  await page.getByTestId("chat-column").waitFor({ state: "attached" });
}

const WAYS = {
  escape: {
    label: "Escape twice",
    leave: async (p) => {
      for (let i = 0; i < 2; i++) {
        await p.keyboard.press("Escape");
        // Time for a close to begin, were the key to close the form.
        await frames(p, 10);
      }
    },
    back: (p, f) => f.resume?.(p),
  },
  outside: {
    label: "a click beside it, then Escape",
    leave: async (p) => {
      const { height } = p.viewportSize();
      // Time after each for a close to begin, were it to close the form.
      await p.mouse.click(8, height - 8);
      await frames(p, 10);
      await p.keyboard.press("Escape");
      await frames(p, 10);
    },
    back: (p, f) => f.resume?.(p),
  },
  backArrow: {
    label: "the back arrow",
    leave: toList,
    back: (p, f) => f.reach(p),
  },
  otherChat: {
    label: "another chat opened",
    leave: async (p) => {
      await toList(p);
      await openConversation(p, "Ren");
    },
    back: (p, f) => f.reach(p),
  },
  closeApp: {
    label: "the app closed and opened again",
    leave: async (p) => {
      await toList(p);
      await button(p.getByTestId("app-messages"), T.common.back).first().click();
      await p.getByTestId("app-messages").waitFor({ state: "detached" });
    },
    back: async (p, f) => {
      await openMessages(p);
      await f.reach(p);
    },
  },
  toastSame: {
    label: "a toast of Mio's clicked",
    leave: (p) => toastFor(p, "Mio"),
    back: (p, f) => f.reach(p),
  },
  toastOther: {
    label: "a toast of the other OC's clicked (the app remounts for her)",
    leave: async (p) => toastFor(p, (await env.app.ipc("get_oc_persona")).oc_name === "Mio" ? "Ren" : "Mio"),
    back: (p, f) => f.reach(p),
  },
  tray: {
    label: "the tray's 设置",
    leave: async (p) => {
      await env.app.tray("settings");
      await settle(p.getByTestId("app-settings"));
    },
    back: async (p, f) => {
      await button(p.getByTestId("app-settings"), T.common.back).click();
      await p.getByTestId("home-grid").waitFor();
      await openMessages(p);
      await f.reach(p);
    },
  },
};

// Each form with the ways out it has; the last one saves.
const TABLE = [
  ["chat", ["escape", "outside", "backArrow", "otherChat", "closeApp", "toastOther", "tray"]],
  ["group", ["escape", "outside", "backArrow", "otherChat", "closeApp", "toastOther", "tray"]],
  ["flow", ["escape", "outside", "toastSame", "toastOther", "tray"]],
  ["rename", ["escape", "outside", "toastOther", "tray"]],
  ["suggestion", ["escape", "outside", "toastOther", "tray"]],
  ["comment", ["closeApp", "toastOther", "tray"]],
];

describe("typed text in 消息 survives every way out", options, () => {
  const main = mainPage(env, { width: 480, height: 800 });
  for (const [formKey, ways] of TABLE) {
    const form = FORMS[formKey];
    for (const wayKey of ways) {
      const way = WAYS[wayKey];
      const saves = wayKey === ways.at(-1);
      test(`${form.label}: ${way.label}${saves ? ", then saved" : ""}`, async () => {
        const page = await main.fresh();
        const text = `${formKey}·${wayKey} 还没保存`;
        try {
          await form.open(page);
          await form.type(page, text);
          await way.leave(page);
          await way.back(page, form);
          await screenshot(page, `messages-forms-${formKey}-${wayKey}`);
          assert.equal(await form.value(page), text, `${form.label} lost its text on ${way.label}`);
          if (saves) await form.save(page, text);
        } finally {
          form.cleanUp?.();
        }
      });
    }
  }
});

// ---- A chat the program asks for, over what is open ---------------------------------

const setupScreen = (p) => p.getByTestId("oc-setup");
const setupName = T.setup.fields.name[0].replace(/ \*$/, "");

// 新建 OC of 通讯录, with 角色名 typed into its sheet, still open.
const NEW_OC = {
  label: "通讯录 › 新建 OC, 角色名 typed in its open sheet",
  open: async (p) => {
    await openMessages(p);
    await toTab(p, T.tabs.contacts, "contacts-screen");
    await button(p.getByTestId("contacts-screen"), C.newOc).click();
    await settle(setupScreen(p));
    await button(setupScreen(p), "编辑" + setupName).click();
  },
  type: (p, text) => p.getByRole("dialog").getByPlaceholder(T.setup.fields.name[1]).fill(text),
  // The form went with the tab; its stored draft brings it back once asked to.
  reach: async (p) => {
    await until(() => env.app.ipc("load_oc_draft"), "the creation form's stored draft");
    await toTab(p, T.tabs.contacts, "contacts-screen");
    await button(p.getByTestId("contacts-screen"), C.newOc).click();
    await button(p.getByRole("alertdialog"), T.setup.draftContinue).click();
    await settle(setupScreen(p));
  },
  value: (p) => button(setupScreen(p), "编辑" + setupName).innerText(),
  // Cleared once the page is gone: its form saves the draft a moment after a change.
  cleanUp: async (p) => {
    await leavePage(p);
    await env.app.ipc("clear_oc_draft");
  },
};

/**
 * Mio's chat is shown, uncovered and not inert, in the app mounted before (`app`),
 * with the focus in its box; a click and keys go there. Back on the list, `form`
 * comes back with its `text`.
 */
async function chatOnTopThenForm(page, { app, form, text, shot }) {
  await settle(chatField(page));
  await screenshot(page, shot);
  const focus = await focusSeen(page, chatField(page));
  assert.deepEqual([focus.where, focus.inside], ["shown", true], `the focus is ${focusText(focus)}, not in Mio's box`);
  assert.equal(await chatField(page).evaluate((el) => el.closest("[inert]") === null), true, "the chat's box is inert");
  await chatField(page).click();
  await page.keyboard.type("在呢");
  assert.equal(await chatField(page).inputValue(), "在呢");
  assert.equal(await app.evaluate((el) => el.isConnected), true, "the app was mounted anew");

  await toList(page);
  await form.reach(page);
  assert.ok((await form.value(page)).includes(text), `${form.label} lost its text: 「${await form.value(page)}」`);
}

describe("a chat the program asks for shows on top of what is open in 消息", options, () => {
  const main = mainPage(env, { width: 480, height: 800 });
  for (const [key, form] of [["group", FORMS.group], ["flow", FORMS.flow], ["newOc", NEW_OC]]) {
    test(`${form.label}: the active OC's chat asked for by a toast is on top and takes what is typed; that comes back with its text`, async () => {
      await env.app.ipc("switch_active_oc", { ocId: ids.Mio });
      const page = await main.fresh();
      const text = "还没发出去的一句";
      try {
        await form.open(page);
        await form.type(page, text);
        // The active OC's chat: the app stays as it is, no remount.
        const app = await page.getByTestId("app-messages").elementHandle();
        await env.app.ipc("focus_main_chat", { ocId: ids.Mio }, "toast");
        await chatOnTopThenForm(page, { app, form, text, shot: `messages-asked-chat-${key}` });
      } finally {
        await form.cleanUp?.(page);
      }
    });
  }
});

// ---- A note's tap, over what is open --------------------------------------------------

/** A message of Mio's arrives with her chat closed; its note is tapped (again, should it have faded first). */
async function tapArrivalNote(page, message) {
  sql(env.app.db, `INSERT INTO chat_history (user_id, role, content) VALUES ('${ids.Mio}', 'assistant', '${message}')`);
  const note = page.getByTestId("arrival-note");
  await until(async () => {
    if ((await note.count()) === 0) await env.app.ipc("shell.event_emit", { event: "proactive-message-arrived", payload: { oc_id: ids.Mio } });
    await note.click({ timeout: 3000 });
    return true;
  }, "a tap on Mio's arrival note");
}

describe("a tap on the arrival note shows the chat on top of what is open in 消息", options, () => {
  const main = mainPage(env, { width: 480, height: 800 });
  for (const [key, form] of [["group", FORMS.group], ["flow", FORMS.flow]]) {
    test(`${form.label}: Mio's chat is on top and takes what is typed; that comes back with its text`, async () => {
      await env.app.ipc("switch_active_oc", { ocId: ids.Mio });
      const page = await main.fresh();
      const text = "还没发出去的一句";
      await form.open(page);
      await form.type(page, text);
      const app = await page.getByTestId("app-messages").elementHandle();
      const message = `想你了（${key}）`;
      await tapArrivalNote(page, message);
      // Her chat, with the message that came.
      await page.getByTestId("bubble-assistant").getByText(message).waitFor();
      await chatOnTopThenForm(page, { app, form, text, shot: `messages-note-chat-${key}` });
    });
  }
});
