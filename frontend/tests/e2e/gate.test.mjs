// A new user against the real back-end: mirelo-headless on an empty data folder,
// the cloud service faked on loopback.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { frames, launchBrowser, missing, pagesTookEvents, programPath, screenshot, startFakeCloud, startMirelo, showHostLogOnFailure, T, until, untilEqual, watchPage } from "./harness.mjs";

const headless = programPath("mirelo-headless", "MIRELO_HEADLESS");
const skip = missing(headless);

let cloud;
let app;
let host;
let data;
let browser;
showHostLogOnFailure(() => app);

before(async () => {
  if (skip) return;
  cloud = await startFakeCloud();
  app = await startMirelo(headless, cloud);
  host = app.host;
  data = app.data;
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await app?.stop();
  await cloud?.close();
});

test("a new user registers, logs in and lands on the first-OC screen at tour step s1", { skip: skip ? `mirelo-headless is not built yet (${skip})` : false }, async () => {
  const context = await browser.newContext({ viewport: { width: 480, height: 800 } });
  const page = await context.newPage();
  const watch = await watchPage(page, { app });
  await page.goto(`${host.origin}/?token=${host.tokens.main}`);
  const gate = page.getByTestId("login-gate");
  await gate.waitFor();

  await gate.getByRole("tab", { name: "注册" }).click();
  await gate.getByLabel("邮箱").fill(" new@example.com ");
  await gate.getByRole("button", { name: "发送验证码" }).click();
  await gate.getByRole("button", { name: /^\d+s$/ }).waitFor();
  const code = await until(() => cloud.codes.get("new@example.com"), "the code requested for the trimmed address");
  await gate.getByRole("textbox", { name: /^验证码/ }).fill(code);
  await gate.getByLabel("设置密码（≥8 位）").fill("password123");

  // The terms open over the gate; the box beside the title stays as it was.
  const agree = gate.getByRole("checkbox", { name: /我已阅读并同意/ });
  await gate.getByRole("button", { name: "《用户协议》" }).click();
  const viewer = page.getByTestId("legal-viewer");
  await viewer.getByText(T.legal.banner).waitFor();
  for (const item of T.legal.terms) await viewer.getByText(item.title, { exact: true }).waitFor();
  await screenshot(page, "legal-terms");
  await viewer.getByRole("button", { name: T.common.back }).click();
  await viewer.waitFor({ state: "detached" });
  assert.equal(await agree.isChecked(), false);

  const submit = gate.getByRole("button", { name: "注册并进入岚舟" });
  assert.equal(await submit.isDisabled(), true);
  await gate.getByRole("checkbox", { name: "我已年满 18 周岁" }).check();
  assert.equal(await submit.isDisabled(), true);
  await agree.check();
  assert.equal(await submit.isDisabled(), false);
  await submit.click();

  await page.getByText("先把你的 OC 请进来，之后随时可以再建新的").waitFor({ timeout: 20_000 });
  await untilEqual(() => cloud.requests.map((r) => r.path), ["/account/send_code", "/account/register", "/account/login"], "the cloud asked for a code, then to register and log in");
  assert.equal(cloud.requests[2].body.email, "new@example.com");
  const overlay = page.getByTestId("tutorial-overlay");
  await overlay.waitFor({ state: "attached" });
  await untilEqual(() => page.evaluate(() => localStorage.getItem("mirelo:tutorial_step")), "s1", "the tour's first step stored");
  // Step s1 spotlights the creation form's basic fields.
  await page.locator('[data-testid="tutorial-overlay"][data-spotlight="shown"]').waitFor();
  const target = await page.locator('[data-tour="oc-basic-fields"]').boundingBox();
  assert.ok(target && target.width > 100, "the basic fields are on screen");
  await page.getByText(T.setup.fields.name[1]).waitFor();
  await screenshot(page, "first-oc-tour");
  assert.deepEqual(await watch.all(), []);
  await context.close();
});

test("pages open only with their own window's token; files only from the allowed folders", { skip: skip ? `mirelo-headless is not built yet (${skip})` : false }, async () => {
  const get = (path) => fetch(`${host.origin}${path}`);
  const { main, pet } = host.tokens;

  const page = await get(`/?token=${main}`);
  assert.equal(page.status, 200);
  assert.match(await page.text(), new RegExp(`<script src="/__bridge\\.js\\?token=${main}"></script>\\s*<script type="module"`));
  assert.equal((await get(`/pet.html?token=${pet}`)).status, 200);
  assert.equal((await get(`/pet.html?token=${main}`)).status, 403);
  assert.equal((await get(`/?token=${"0".repeat(64)}`)).status, 401);
  const plain = await get("/pet.html");
  assert.equal(plain.status, 200);
  assert.doesNotMatch(await plain.text(), /__bridge/);

  assert.equal((await get("/__bridge.js")).status, 401);
  assert.equal((await get(`/__bridge.js?token=${"f".repeat(64)}`)).status, 401);
  const bridge = await get(`/__bridge.js?token=${pet}`);
  assert.equal(bridge.status, 200);
  assert.match(await bridge.text(), /label: "pet"/);

  // The database is never a file of the bundle: the main page answers instead.
  const db = await get("/mirelo.db");
  assert.match(await db.text(), /^<!doctype html>/);

  const moments = join(data.dir, "com.mirelo.desktop", "moments");
  mkdirSync(moments, { recursive: true });
  writeFileSync(join(moments, "a b.png"), "picture bytes");
  const asset = (path, token = main) => get(`/asset/${token}/${encodeURIComponent(path)}`);
  const picture = await asset(join(moments, "a b.png"));
  assert.equal(picture.status, 200);
  assert.equal(picture.headers.get("content-type"), "image/png");
  assert.equal(await picture.text(), "picture bytes");
  assert.equal((await asset(join(moments, "..", "mirelo.db"))).status, 404);
  assert.equal((await asset("/etc/passwd")).status, 404);
  assert.equal((await asset(join(moments, "a b.png"), "0".repeat(64))).status, 401);
});

test("a page hears the events sent to it through its stream", { skip: skip ? `mirelo-headless is not built yet (${skip})` : false }, async () => {
  const context = await browser.newContext();
  const page = await context.newPage();
  const watch = await watchPage(page, { app });
  await page.goto(`${host.origin}/toast.html?token=${host.tokens.toast}`);
  const heard = await page.evaluate(async () => {
    const ipc = window.__MIRELO_IPC__;
    const got = [];
    await ipc.listen("ping", (e) => got.push(e.payload));
    await ipc.invoke("shell.event_emit", { event: "ping", payload: { n: 1 }, target: "toast" });
    await ipc.invoke("shell.event_emit", { event: "ping", payload: { n: 2 }, target: "main" });
    await ipc.invoke("shell.event_emit", { event: "ping", payload: { n: 3 } });
    for (let i = 0; i < 300 && got.length < 2; i++) await new Promise((r) => setTimeout(r, 50));
    return { label: ipc.label, got };
  });
  assert.deepEqual(heard, { label: "toast", got: [{ n: 1 }, { n: 3 }] });
  assert.deepEqual(await watch.all(), []);
  await context.close();
});

test("a page tells how far it has taken the host's events and which requests their listeners still wait for", { skip: skip ? `mirelo-headless is not built yet (${skip})` : false }, async () => {
  const context = await browser.newContext();
  const page = await context.newPage();
  const watch = await watchPage(page, { app });
  await page.goto(`${host.origin}/toast.html?token=${host.tokens.toast}`);
  await pagesTookEvents(app);
  const since = (after) => page.evaluate((a) => window.__MIRELO_IPC_TRAFFIC__.since(a), after);
  const emit = async (args) => {
    const r = await fetch(`${host.origin}/ipc/shell.event_emit`, { method: "POST", headers: { authorization: `Bearer ${host.tokens.main}` }, body: JSON.stringify(args) });
    assert.deepEqual(await r.json(), { ok: null });
    return (await (await fetch(`${host.origin}/__test/events`)).json()).ok;
  };
  // An event meant for another window still moves the page's count on.
  const start = (await since(0)).heard;
  const other = await emit({ event: "ping", payload: 1, target: "main" });
  assert.ok(other > start);
  // (A start-up task of the host may send more meanwhile.)
  const tookUpTo = (n, caused) => (now) => now.heard >= n && now.caused.join() === caused.join();
  await until(() => since(start), "the toast page past the main window's event", { holds: tookUpTo(other, []) });

  // A listener's request, held on its way, is the event's work: it is waited for;
  // one the page sent before the event is not.
  await page.evaluate(() => {
    const ipc = window.__MIRELO_IPC__;
    return ipc.listen("ping", () => void ipc.invoke("get_cloud_status"));
  });
  let release;
  let held = new Promise((r) => (release = r));
  await page.route("**/ipc", async (route) => {
    await held;
    await route.continue();
  });
  const before = page.evaluate(() => window.__MIRELO_IPC__.invoke("get_app_state"));
  await frames(page, 5);
  const mine = await emit({ event: "ping", payload: 2, target: "toast" });
  await until(() => since(other), "the listener's request waited for", { holds: tookUpTo(mine, ["get_cloud_status"]) });
  let took = false;
  const taking = pagesTookEvents(app).then(() => (took = true));
  await frames(page, 10);
  assert.equal(took, false, "the harness went on before the listener's request was answered");
  release();
  await Promise.all([taking, before]);
  const now = await since(other);
  // An event the host sent by itself after the harness's wait began has work of
  // its own, which the harness was not asked to wait for.
  const later = now.heard > mine;
  assert.ok(tookUpTo(mine, [])(now) && (!now.working || later), `the page after the harness's wait: ${JSON.stringify(now)}`);

  // Once an event's work is done, what the page sends later is the user's: a
  // request held then does not hold up the harness.
  const last = await emit({ event: "ping", payload: 3, target: "toast" });
  await until(() => since(mine), "the third event's work done", { holds: (t) => tookUpTo(last, [])(t) && !t.working });
  held = new Promise((r) => (release = r));
  const users = page.evaluate(() => window.__MIRELO_IPC__.invoke("get_app_state"));
  await until(() => since(0), "the user's request on its way", { holds: (t) => t.waiting.includes("get_app_state") });
  await pagesTookEvents(app);
  assert.deepEqual((await since(0)).waiting, ["get_app_state"]);
  release();
  await users;
  assert.deepEqual(await watch.all(), []);
  await context.close();
});
