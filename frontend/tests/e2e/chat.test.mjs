// The chat screen against the real back-end: a message is answered through the
// fake cloud's scripted reply, bubble by bubble; a refused message waits under
// the box until 放回 brings it in; a stored picture shows; her row opens her chat also before the
// page knows she is the active OC, and nothing else in the window goes.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { hostForFile, openPage, pagesTookEvents, screenshot, settlePage, T } from "./harness.mjs";

const env = hostForFile({ ocName: "Mio" });
const { options } = env;

// A 2 x 2 PNG of our own.
const PNG = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAEElEQVR4nGNwaDgARAwQCgAoDgYBQzpj2gAAAABJRU5ErkJggg==",
  "base64",
);

async function openChat(page) {
  await page.getByTestId("home-grid").getByRole("button", { name: new RegExp(T.list.title) }).click();
  await page.getByTestId("conversation-row").first().click();
  await page.getByPlaceholder(T.chat.placeholder).waitFor();
}

test("chat: the message, the typing dots, then the scripted bubbles one at a time", options, async () => {
  const { context, page, watch } = await openPage(env.browser, env.app);
  await openChat(page);
  env.cloud.chatReplies.push("first bubble|||second bubble|||third bubble");
  const box = page.getByPlaceholder(T.chat.placeholder);
  await box.fill("hello there");
  // The number of the OC's bubbles, recorded in the page at each change: read
  // from here, a count could be late by a bubble on a busy machine.
  await page.evaluate(() => {
    const count = () => document.querySelectorAll('[data-testid="bubble-assistant"]').length;
    const counts = (window.__bubbleCounts = [count()]);
    new MutationObserver(() => count() !== counts.at(-1) && counts.push(count())).observe(document.body, { childList: true, subtree: true });
  });
  await box.press("Enter");
  await page.getByTestId("bubble-user").getByText("hello there").waitFor();
  await page.getByTestId("typing").waitFor();
  const assistant = page.getByTestId("bubble-assistant");
  await assistant.getByText("first bubble").waitFor();
  await assistant.getByText("second bubble").waitFor();
  await assistant.getByText("third bubble").waitFor();
  assert.deepEqual((await page.evaluate(() => window.__bubbleCounts)).slice(0, 4), [0, 1, 2, 3], "the bubbles did not come one at a time");
  assert.deepEqual((await assistant.allInnerTexts()).map((t) => t.split("\n").at(-1)), ["first bubble", "second bubble", "third bubble"]);
  await screenshot(page, "chat-live");
  const sent = env.cloud.requests.filter((r) => r.path === "/chat" && r.body?.request_kind === "chat");
  assert.equal(sent.length, 1);
  assert.deepEqual(sent[0].body.messages.at(-1), { role: "user", content: "hello there" });

  // Too long: refused before anything is stored; the text waits listed under the
  // box, which stays empty for the next line, and 放回 brings it in whole.
  const long = "x".repeat(3001);
  await box.fill(long);
  await box.press("Enter");
  await page.getByTestId("chat-banner").getByText("3000", { exact: false }).waitFor();
  assert.deepEqual([await box.inputValue(), await page.getByTestId("given-back-item").allInnerTexts()], ["", [long]]);
  await page.getByRole("button", { name: T.common.putBack + T.common.colon + long }).click();
  assert.deepEqual([await box.inputValue(), await page.getByTestId("given-back-item").count()], [long, 0]);
  // Every request of the page answered: the refused text is not on its way to the store either.
  await settlePage(page);
  assert.equal((await env.app.ipc("get_chat_history_cmd")).length, 4);
  // The screen logs the refused send once; nothing else may show up.
  const problems = await watch.all();
  assert.equal(problems.filter((p) => p.startsWith("console: [useChat] sendMessage failed:")).length, 1, problems.join("\n"));
  assert.deepEqual(problems.filter((p) => !p.startsWith("console: [useChat] sendMessage failed:")), []);
  await context.close();
});

test("chat: a stored picture shows as a loaded image", options, async () => {
  mkdirSync(join(env.app.appData, "chat_images"), { recursive: true });
  writeFileSync(join(env.app.appData, "chat_images", "sea.png"), PNG);
  execFileSync("sqlite3", [
    "-cmd",
    ".timeout 10000",
    env.app.db,
    `INSERT INTO chat_history (user_id, role, content, msg_type, image_path, image_status) VALUES ('${env.oc}', 'assistant', '${T.chat.imagePlaceholder}', 'image', 'chat_images/sea.png', 'done')`,
  ]);
  const { context, page, watch } = await openPage(env.browser, env.app);
  await openChat(page);
  const image = page.getByTestId("chat-image");
  await image.waitFor();
  await page.waitForFunction(() => {
    const img = document.querySelector('[data-testid="chat-image"]');
    return img && img.complete && img.naturalWidth === 2;
  });
  await screenshot(page, "chat-picture");
  assert.deepEqual(await watch.all(), []);
  await context.close();
});

// A switch, even to the OC already active, is announced to every page of the
// window, and each puts its apps up again: what they show goes.
test("chat: her row clicked before the page knows she is the active OC opens her chat with no switch; the privacy policy open in another page of the window stays", options, async () => {
  const other = await openPage(env.browser, env.app);
  await other.page.getByTestId("home-grid").getByRole("button", { name: new RegExp(`${T.settings.title}$`) }).click();
  await other.page.getByTestId("app-settings").getByRole("button", { name: T.settings.privacyPolicy, exact: true }).click();
  const policy = other.page.getByTestId("legal-viewer");
  await policy.waitFor();

  const { context, page, watch } = await openPage(env.browser, env.app);
  // The active OC is read as the messages app opens: held until her row is clicked.
  const sent = [];
  let release;
  const released = new Promise((r) => (release = r));
  await page.route("**/ipc", async (route) => {
    const { command } = JSON.parse(route.request().postData() ?? "{}");
    sent.push(command);
    if (command === "get_oc_persona") await released;
    await route.fallback();
  });
  await page.getByTestId("home-grid").getByRole("button", { name: new RegExp(T.list.title) }).click();
  await page.getByTestId("conversation-row").first().click();
  assert.ok(sent.includes("get_oc_persona"), "the active OC was not asked for as the app opened");
  release();
  await page.getByPlaceholder(T.chat.placeholder).waitFor();
  await settlePage(page);
  await pagesTookEvents(env.app);
  assert.equal(await policy.count(), 1, "the privacy policy in the other page closed");
  assert.deepEqual(sent.filter((c) => c === "switch_active_oc"), []);
  assert.deepEqual([...(await watch.all()), ...(await other.watch.all())], []);
  await other.context.close();
  await context.close();
});
