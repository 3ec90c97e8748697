// The main page in a plain browser: the demo's in-page IPC over a local-storage
// store (served by mirelo-bundle-server, no token), and the same page served by
// mirelo-headless with its token, which must talk to the host and never fall into
// the demo.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { bundleForSuite, launchBrowser, logIn, missing, openPage, programPath, screenshot, showHostLogOnFailure, startFakeCloud, startMirelo, T, until, watchPage } from "./harness.mjs";

const server = programPath("mirelo-bundle-server", "MIRELO_BUNDLE_SERVER");
const headless = programPath("mirelo-headless", "MIRELO_HEADLESS");
const demoTexts = JSON.parse(readFileSync(join(import.meta.dirname, "../../src/demo/texts.gen.json"), "utf8"));
// The demo's own replies of the "tired" group (its content module is TypeScript).
const content = readFileSync(join(import.meta.dirname, "../../src/demo/content.ts"), "utf8");
const tiredReplies = /tired: \["([^"]+)", "([^"]+)"\]/.exec(content).slice(1).flatMap((v) => v.split("|"));
const STORE = "mirelo-mock-v1";
const firstOc = demoTexts.data.firstOc;

describe("browser demo", { skip: missing(server) ?? false }, () => {
  const bundle = bundleForSuite(server);

  async function openChat(page) {
    await page.getByTestId("home-grid").getByRole("button", { name: new RegExp(T.list.title) }).click();
    await page.getByRole("button", { name: `打开与 ${firstOc} 的会话` }).click();
    await page.getByPlaceholder(T.chat.placeholder).waitFor();
  }
  const bubbleTexts = (page) => page.locator('[data-testid^="bubble-"]').allInnerTexts();

  test("home, a chat answered by the demo, kept over a reload and dropped by fresh", async () => {
    const context = await bundle.browser.newContext({ viewport: { width: 480, height: 800 } });
    const page = await context.newPage();
    const watch = await watchPage(page);
    const infos = [];
    page.on("console", (m) => m.type() === "info" && infos.push(m.text()));
    const requests = [];
    page.on("request", (r) => requests.push({ method: r.method(), url: r.url() }));

    await page.goto(`${bundle.host.origin}/`);
    await page.getByTestId("home-grid").waitFor();
    assert.ok(infos.some((t) => t.startsWith(demoTexts.log.prefix) && t.includes("__MIRELO_MOCK__.reset()")), infos.join("\n"));
    assert.equal(await page.evaluate(() => typeof window.__MIRELO_MOCK__?.reset), "function");
    assert.equal(await page.getByTestId("login-gate").count(), 0, "the demo account is logged in");
    await page.waitForFunction(() => document.querySelectorAll("img").length > 0 && [...document.images].every((i) => i.complete));
    await screenshot(page, "demo-home");

    await openChat(page);
    const box = page.getByPlaceholder(T.chat.placeholder);
    await box.fill("今天加班好累");
    await box.press("Enter");
    await page.getByTestId("bubble-user").getByText("今天加班好累").waitFor();
    const reply = page.getByTestId("bubble-assistant").filter({ hasText: tiredReplies[0] });
    await reply.last().waitFor();
    let texts = await bubbleTexts(page);
    const mine = texts.findLastIndex((t) => t.includes("今天加班好累"));
    const answer = texts.findLastIndex((t) => tiredReplies.some((r) => t.includes(r)));
    assert.ok(mine >= 0 && answer > mine, texts.join("\n"));
    // Pacing shows the rest of the reply before the screenshot.
    await page.getByTestId("bubble-assistant").filter({ hasText: tiredReplies[1] }).last().waitFor();
    await screenshot(page, "demo-chat");

    await page.reload();
    await openChat(page);
    await page.getByTestId("bubble-user").getByText("今天加班好累").waitFor();
    texts = await bubbleTexts(page);
    assert.ok(texts.some((t) => t.includes(tiredReplies[0])), "the reply is kept over the reload");

    await page.goto(`${bundle.host.origin}/?fresh`);
    await page.getByTestId("home-grid").waitFor();
    assert.equal(new URL(page.url()).search, "", "the address loses fresh");
    await openChat(page);
    await page.getByTestId("bubble-assistant").first().waitFor();
    assert.equal(await page.getByTestId("bubble-user").getByText("今天加班好累").count(), 0);
    // The store is written a moment after a change.
    await until(() => page.evaluate((k) => localStorage.getItem(k), STORE), "the new store in place of the old one (without the old chat)", {
      holds: (kept) => kept !== null && !kept.includes("今天加班好累"),
    });

    const foreign = requests.filter((r) => r.method !== "GET" || !(r.url.startsWith(bundle.host.origin + "/") || r.url.startsWith("blob:") || r.url.startsWith("data:")));
    assert.deepEqual(foreign, []);
    assert.deepEqual(await watch.all(), []);
    await context.close();
  });
});

describe("hosted page never falls into the demo", { skip: missing(headless) ?? false }, () => {
  let cloud;
  let app;
  let browser;
  showHostLogOnFailure(() => app);
  before(async () => {
    cloud = await startFakeCloud();
    app = await startMirelo(headless, cloud);
    await logIn(app, cloud);
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await app?.stop();
    await cloud?.close();
  });

  test("with its token the page talks to the host", async () => {
    const { context, page, watch } = await openPage(browser, app);
    const infos = [];
    page.on("console", (m) => m.type() === "info" && infos.push(m.text()));
    await page.getByText("先把你的 OC 请进来，之后随时可以再建新的").waitFor();
    assert.equal(await page.evaluate(() => window.__MIRELO_MOCK__ === undefined), true);
    assert.equal(await page.evaluate((k) => localStorage.getItem(k), STORE), null);
    assert.deepEqual(infos.filter((t) => t.startsWith(demoTexts.log.prefix)), []);
    assert.deepEqual(await watch.all(), []);
    await context.close();
  });

  test("when the bridge does not load, the page says it cannot reach the program", async () => {
    const context = await browser.newContext({ viewport: { width: 480, height: 800 } });
    const page = await context.newPage();
    await watchPage(page, { app });
    await page.route("**/__bridge.js*", (r) => r.abort());
    await page.goto(`${app.host.origin}/?token=${app.host.tokens.main}`);
    await page.getByTestId("no-shell-notice").waitFor();
    assert.match(await page.getByTestId("no-shell-notice").innerText(), /桌面程序/);
    assert.equal(await page.evaluate(() => window.__MIRELO_MOCK__ === undefined && window.__MIRELO_IPC__ === undefined), true);
    assert.equal(await page.evaluate((k) => localStorage.getItem(k), STORE), null);
    await context.close();
  });
});
