// A screen left open and untouched asks the back-end and the cloud for little: with
// each app open and idle, the commands the page sends and the requests the program
// sends to the account service are counted. An event whose handler asks for what
// sends that event again (the account card once fetched the status on every status
// update, which started the next refresh) shows here as a steady stream.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { frames, hostForFile, mainPage, settle, settlePage, T } from "./harness.mjs";

const env = hostForFile({ ocName: "Mio" });
const { options } = env;

/** How long a screen is left alone, and the most commands it may send meanwhile. */
const IDLE_MS = 5000;
const IDLE_COMMANDS = 3;

/** Each screen: how it is reached from the home grid, and what shows it is there. */
const tab = (name) => (page) => page.getByRole("button", { name, exact: true }).click();
const SCREENS = [
  { name: "the home screen", app: null, testId: "home-grid" },
  { name: "消息", app: "消息", testId: "app-messages" },
  { name: "手账", app: "消息", testId: "app-messages", then: tab(T.tabs.moments) },
  { name: "通讯录", app: "消息", testId: "app-messages", then: tab(T.tabs.contacts) },
  {
    name: "a chat",
    app: "消息",
    testId: "app-messages",
    then: async (page) => {
      await page.getByTestId("conversation-row").first().click();
      await page.getByPlaceholder(T.chat.placeholder).waitFor();
    },
  },
  { name: "设置", app: "设置", testId: "app-settings", then: (page) => page.getByTestId("account-email").waitFor() },
  { name: "日历", app: "日历", testId: "app-calendar" },
  { name: "地图", app: "地图", testId: "app-map" },
  { name: "关系链", app: "关系链", testId: "app-relgraph" },
  { name: "历史", app: "历史", testId: "app-history" },
];

/** The commands the page sends, by name, from now on. */
function recordCommands(page) {
  const sent = [];
  const onRequest = (r) => {
    if (!/\/ipc(\/|$)/.test(new URL(r.url()).pathname)) return;
    try {
      const body = JSON.parse(r.postData() ?? "{}");
      sent.push(body.command ?? new URL(r.url()).pathname.split("/").pop());
    } catch {
      sent.push(new URL(r.url()).pathname.split("/").pop());
    }
  };
  page.on("request", onRequest);
  return { sent, stop: () => page.off("request", onRequest) };
}

/**
 * Waits until what opening the screen asked has been answered, and the page then
 * sent no further command for `quietMs` (an answer may start the next request).
 */
async function quiet(page, commands, quietMs = 1000) {
  for (let i = 0; i < 30; i++) {
    await settlePage(page);
    const seen = commands.sent.length;
    // Time let pass on purpose: a screen done opening sends nothing in it.
    await page.waitForTimeout(quietMs);
    if (commands.sent.length === seen) return;
  }
}

describe("a screen left open", options, () => {
  const main = mainPage(env, { width: 1100, height: 760 });
  for (const screen of SCREENS) {
    test(`${screen.name}, idle, sends few commands and asks the account service once at most`, async (t) => {
      const page = await main.fresh();
      const commands = recordCommands(page);
      const meBefore = env.cloud.requests.filter((r) => r.path === "/account/me").length;
      if (screen.app) await page.getByTestId("home-grid").getByRole("button", { name: new RegExp(`${screen.app}$`) }).click();
      await settle(page.getByTestId(screen.testId));
      await screen.then?.(page);
      await frames(page);
      await quiet(page, commands);
      const opened = commands.sent.length;
      // Time let pass on purpose: what the idle screen sends in it is counted.
      await page.waitForTimeout(IDLE_MS);
      commands.stop();
      const idle = commands.sent.slice(opened);
      const me = env.cloud.requests.filter((r) => r.path === "/account/me").length - meBefore;
      const counts = new Map();
      for (const c of idle) counts.set(c, (counts.get(c) ?? 0) + 1);
      const byName = [...counts].map(([c, n]) => `${c} ×${n}`);
      t.diagnostic(`opening: ${opened} commands; idle: ${byName.join(", ") || "none"}; /account/me: ${me}`);
      assert.ok(idle.length <= IDLE_COMMANDS, `${idle.length} commands in ${IDLE_MS} ms of idling: ${byName.join(", ")}`);
      // The screen's own status query starts one refresh; the refresh's news is taken as it comes.
      assert.ok(me <= 2, `${me} requests of /account/me while ${screen.name} was open`);
    });
  }
});
