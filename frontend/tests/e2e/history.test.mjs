// The history documents app against the real back-end: a new document's typed
// title and body are saved on their own, and the export writes the Markdown ZIP.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { test } from "node:test";
import { hostForFile, openPage, screenshot, T, untilEqual } from "./harness.mjs";

const env = hostForFile({ ocName: "Mio" });
const { options } = env;

test("history: typed text is saved on its own; the export writes the Markdown ZIP", options, async () => {
  const { context, page, watch } = await openPage(env.browser, env.app, { viewport: { width: 960, height: 720 } });
  await page.getByTestId("home-grid").getByRole("button", { name: new RegExp(`${T.history.title}$`) }).click();
  await page.getByTestId("app-history").waitFor();
  await page.getByRole("button", { name: T.history.create, exact: true }).click();
  const title = page.getByLabel(T.history.untitled, { exact: true });
  await title.waitFor();
  await title.fill("Harbor");
  await page.getByLabel(T.history.bodyPlaceholder).fill("She grew up by the harbor.");
  // Saved on its own a moment after the typing stops.
  const stored = async () => {
    const [listed] = await env.app.ipc("list_histories");
    const doc = listed ? await env.app.ipc("get_history", { id: listed.id }) : null;
    return doc && { title: doc.title, body: doc.body };
  };
  await untilEqual(stored, { title: "Harbor", body: "She grew up by the harbor." }, "the typed document saved on its own");
  await screenshot(page, "history-doc");

  await page.getByRole("button", { name: T.history.exportAria }).click();
  const prefix = T.history.exported.replace("{path}", "");
  const note = page.getByText(prefix, { exact: false });
  await note.waitFor();
  const path = (await note.innerText()).slice((await note.innerText()).indexOf(prefix) + prefix.length).trim();
  const entries = () => execFileSync("unzip", ["-Z1", path], { encoding: "utf8", stdio: "pipe" }).trim().split("\n").sort();
  await untilEqual(entries, ["01-Harbor.md", "index.md"], `the Markdown ZIP written at ${path}`);
  await screenshot(page, "history-exported");
  assert.deepEqual(await watch.all(), []);
  await context.close();
});
