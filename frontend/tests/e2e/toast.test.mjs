// The toast window against the real back-end: a message card on toast-show; a
// click opens that OC's chat in the main window and hides the toast window.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { launchBrowser, logIn, missing, openPage, programPath, screenshot, startFakeCloud, startMirelo, showHostLogOnFailure, T, untilEqual } from "./harness.mjs";

const headless = programPath("mirelo-headless", "MIRELO_HEADLESS");
const skip = missing(headless);
// The chat screen's sync; its back-end comes with the chat road.
const chatNotBuilt = ["sync_conversation"];

let cloud;
let app;
let browser;
showHostLogOnFailure(() => app);
const ids = {};

before(async () => {
  if (skip) return;
  cloud = await startFakeCloud();
  app = await startMirelo(headless, cloud);
  await logIn(app, cloud);
  for (const name of ["Mio", "Ren"]) {
    ids[name] = await app.ipc("create_oc", { ocName: name, corePersonality: "calm", backgroundStory: "", speakingStyle: "", worldId: null });
  }
  await app.ipc("switch_active_oc", { ocId: ids.Ren });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await app?.stop();
  await cloud?.close();
});

/**
 * Waits until the page's event stream is open (its listeners wait for that too):
 * the host sends a new stream only the events that come after it.
 */
const streamOpen = (page) =>
  page.evaluate(async () => {
    const ipc = window.__MIRELO_IPC__;
    ipc.unlisten(await ipc.listen("toast-show", () => {}));
  });

const visible = async (label) => (await app.windows()).find((w) => w.label === label)?.visible;

test("toast: the card shows, a click opens that OC's chat and hides the toast window", { skip: skip ? `mirelo-headless is not built yet (${skip})` : false }, async () => {
  const main = await openPage(browser, app, { notBuilt: chatNotBuilt });
  await main.page.getByTestId("home-grid").waitFor();
  const toast = await openPage(browser, app, { label: "toast", path: "/toast.html", viewport: { width: 480, height: 220 } });
  await toast.page.waitForFunction(() => window.__MIRELO_IPC__ !== undefined);
  // The back-end shows the window before it sends the message.
  await toast.page.evaluate(() => window.__MIRELO_IPC__.invoke("shell.window_show", {}));
  assert.equal(await visible("toast"), true);
  await streamOpen(toast.page);

  const text = "I saw a cat on the way home and thought of you.";
  await app.ipc("shell.event_emit", { event: "toast-show", target: "toast", payload: { text, oc_name: "Mio", oc_id: ids.Mio } });
  const card = toast.page.getByTestId("toast");
  await card.getByText(text).waitFor();
  await card.getByText("Mio").waitFor();
  await toast.page.locator('[data-shown="yes"]').waitFor();
  await screenshot(toast.page, "toast");
  await card.click();
  await card.waitFor({ state: "detached" });
  await untilEqual(() => visible("toast"), false, "the toast window's visibility after the click");

  // The main window switched to Mio and opened her chat.
  await main.page.getByPlaceholder(T.chat.placeholder).waitFor();
  await main.page.getByRole("button", { name: T.chat.openSettings }).waitFor();
  assert.match(await main.page.getByTestId("app-messages").innerText(), /Mio/);
  await untilEqual(async () => (await app.ipc("get_oc_persona")).oc_name, "Mio", "the active OC after the click");
  await screenshot(main.page, "toast-opened-chat");
  assert.deepEqual(await main.watch.all(), []);
  assert.deepEqual(await toast.watch.all(), []);
  await main.context.close();
  await toast.context.close();
});
