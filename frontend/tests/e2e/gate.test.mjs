// A new user against the real back-end: mirelo-headless on an empty data folder,
// the cloud service faked on loopback.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { launchBrowser, missing, programPath, startFakeCloud, startHost, tempDir, watchPage } from "./harness.mjs";

const headless = programPath("mirelo-headless", "MIRELO_HEADLESS");
const skip = missing(headless);
const LABELS = ["main", "pet", "toast"];

let cloud;
let data;
let host;
let browser;

before(async () => {
  if (skip) return;
  cloud = await startFakeCloud();
  data = tempDir("mirelo-e2e-");
  const env = { XDG_DATA_HOME: data.dir };
  // First start creates the database; the cloud address is a setting of the
  // system, pointed at the fake before the second start.
  const first = await startHost(headless, ["--port", "0"], { env, labels: LABELS });
  await fetch(`${first.origin}/__test/tray/quit`, { method: "POST" });
  await first.stop();
  execFileSync("sqlite3", [
    join(data.dir, "com.mirelo.desktop", "mirelo.db"),
    `INSERT OR REPLACE INTO app_meta(key, value) VALUES ('cloud_base_url', '${cloud.url}')`,
  ]);
  host = await startHost(headless, ["--port", "0"], { env, labels: LABELS });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await host?.stop();
  await cloud?.close();
  data?.remove();
});

test("a new user registers, logs in and lands on the first-OC screen at tour step s1", { skip: skip ? `mirelo-headless is not built yet (${skip})` : false }, async () => {
  const context = await browser.newContext({ viewport: { width: 480, height: 800 } });
  const page = await context.newPage();
  const watch = await watchPage(page);
  await page.goto(`${host.origin}/`);
  const gate = page.getByTestId("login-gate");
  await gate.waitFor();

  await gate.getByRole("tab", { name: "注册" }).click();
  await gate.getByLabel("邮箱").fill(" new@example.com ");
  await gate.getByRole("button", { name: "发送验证码" }).click();
  await gate.getByRole("button", { name: /^\d+s$/ }).waitFor();
  const code = cloud.codes.get("new@example.com");
  assert.ok(code, "the code was requested for the trimmed address");
  await gate.getByLabel("验证码").fill(code);
  await gate.getByLabel("设置密码（≥8 位）").fill("password123");

  const submit = gate.getByRole("button", { name: "注册并进入岚舟" });
  assert.equal(await submit.isDisabled(), true);
  await gate.getByRole("checkbox", { name: "我已年满 18 周岁" }).check();
  assert.equal(await submit.isDisabled(), true);
  await gate.getByRole("checkbox", { name: /我已阅读并同意/ }).check();
  assert.equal(await submit.isDisabled(), false);
  await submit.click();

  await page.getByText("先把你的 OC 请进来，之后随时可以再建新的").waitFor({ timeout: 20_000 });
  assert.deepEqual(
    cloud.requests.map((r) => r.path),
    ["/account/send_code", "/account/register", "/account/login"],
  );
  assert.equal(cloud.requests[2].body.email, "new@example.com");
  assert.equal(await page.evaluate(() => localStorage.getItem("mirelo:tutorial_step")), "s1");
  assert.equal(await page.getByTestId("tutorial-overlay").getAttribute("data-spotlight"), "hidden");
  assert.deepEqual(await watch.all(), []);
  await context.close();
});
