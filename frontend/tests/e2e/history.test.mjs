// The history documents app against the real back-end: a new document's typed
// title and body are saved on their own, and the export writes the Markdown ZIP.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { after, before, test } from "node:test";
import { launchBrowser, logIn, missing, openPage, programPath, screenshot, startFakeCloud, startMirelo, T } from "./harness.mjs";

const headless = programPath("mirelo-headless", "MIRELO_HEADLESS");
const skip = missing(headless);

let cloud;
let app;
let browser;

before(async () => {
  if (skip) return;
  cloud = await startFakeCloud();
  app = await startMirelo(headless, cloud);
  await logIn(app, cloud);
  const id = await app.ipc("create_oc", { ocName: "Mio", corePersonality: "calm", backgroundStory: "", speakingStyle: "", worldId: null });
  await app.ipc("switch_active_oc", { ocId: id });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await app?.stop();
  await cloud?.close();
});

test("history: typed text is saved on its own; the export writes the Markdown ZIP", { skip: skip ? `mirelo-headless is not built yet (${skip})` : false }, async () => {
  const { context, page, watch } = await openPage(browser, app, { viewport: { width: 960, height: 720 } });
  await page.getByTestId("home-grid").getByRole("button", { name: new RegExp(`${T.history.title}$`) }).click();
  await page.getByTestId("app-history").waitFor();
  await page.getByRole("button", { name: T.history.create, exact: true }).click();
  const title = page.getByLabel(T.history.untitled, { exact: true });
  await title.waitFor();
  await title.fill("Harbor");
  await page.getByLabel(T.history.bodyPlaceholder).fill("She grew up by the harbor.");
  await page.waitForTimeout(1200);
  const [listed] = await app.ipc("list_histories");
  const doc = await app.ipc("get_history", { id: listed.id });
  assert.equal(doc.title, "Harbor");
  assert.equal(doc.body, "She grew up by the harbor.");
  await screenshot(page, "history-doc");

  await page.getByRole("button", { name: T.history.exportAria }).click();
  const prefix = T.history.exported.replace("{path}", "");
  const note = page.getByText(prefix, { exact: false });
  await note.waitFor();
  const path = (await note.innerText()).slice((await note.innerText()).indexOf(prefix) + prefix.length).trim();
  const entries = execFileSync("unzip", ["-Z1", path], { encoding: "utf8" }).trim().split("\n").sort();
  assert.deepEqual(entries, ["01-Harbor.md", "index.md"]);
  await screenshot(page, "history-exported");
  assert.deepEqual(await watch.all(), []);
  await context.close();
});
