// The built pages in Chromium, served by mirelo-bundle-server with the hosts' own
// lookup and policies, with a scripted IPC object in place of the back-end.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { bundleForSuite, missing, programPath, screenshot, T, untilEqual, watchPage } from "./harness.mjs";
import { ipcDoubleScript } from "./ipcDouble.mjs";

const server = programPath("mirelo-bundle-server", "MIRELO_BUNDLE_SERVER");
const skip = missing(server);

describe("pages under the hosts' policy", { skip: skip ?? false }, () => {
  const bundle = bundleForSuite(server);

  async function open(path, answers, { storage = {} } = {}) {
    const context = await bundle.browser.newContext({ viewport: { width: 480, height: 800 } });
    const page = await context.newPage();
    const watch = await watchPage(page);
    if (Object.keys(storage).length) {
      await page.addInitScript((items) => {
        for (const [k, v] of Object.entries(items)) localStorage.setItem(k, v);
      }, storage);
    }
    if (answers) await page.addInitScript(ipcDoubleScript(answers));
    const response = await page.goto(bundle.host.origin + path);
    return { page, watch, response, context };
  }

  const calls = (page) => page.evaluate(() => window.__ipcCalls);

  test("pet and toast pages apply their nonce-carrying inline style", async () => {
    for (const [path, root] of [["/pet", "pet-root"], ["/toast", "toast-root"]]) {
      const { page, watch, response, context } = await open(path, {});
      const csp = response.headers()["content-security-policy"];
      const nonce = /'nonce-([^']+)'/.exec(csp)?.[1];
      assert.ok(nonce, `${path}: policy carries a style nonce`);
      assert.equal(await page.evaluate(() => document.querySelector("style").nonce), nonce, `${path}: the page's nonce is the policy's`);
      assert.equal(await page.evaluate(() => getComputedStyle(document.body).overflow), "hidden", `${path}: inline style applied`);
      assert.equal(await page.evaluate((id) => getComputedStyle(document.getElementById(id)).height, root), "800px");
      assert.deepEqual(await watch.all(), [], path);
      await context.close();
    }
  });

  test("an unknown path is answered with the main page", async () => {
    const { page, response, context } = await open("/no/such/screen", null);
    assert.equal(response.status(), 200);
    assert.match(response.headers()["content-type"], /^text\/html/);
    assert.equal(await page.title(), "岚舟 Mirelo");
    await context.close();
  });

  test("the login gate: submit only with both boxes checked, then the first-OC screen", async () => {
    const answers = {
      get_cloud_status: { logged_in: false },
      list_ocs: [],
      get_app_meta_cmd: null,
      cloud_login: { logged_in: true, email_masked: "a***@example.com" },
      set_app_meta_cmd: null,
    };
    const { page, watch, context } = await open("/", answers);
    const gate = page.getByTestId("login-gate");
    await gate.waitFor();
    for (const text of [
      "本产品由人工智能提供互动服务，所有角色回复均由 AI 生成，并非自然人。",
      "本产品仅面向年满 18 周岁的用户。",
      "如您为老年用户，请注意甄别 AI 生成内容，谨慎对待涉及财产、健康的建议。",
    ])
      await gate.getByText(text).waitFor();
    await screenshot(page, "gate");

    const submit = gate.getByRole("button", { name: "登录并进入岚舟" });
    const adult = gate.getByRole("checkbox", { name: "我已年满 18 周岁" });
    const agree = gate.getByRole("checkbox", { name: /我已阅读并同意/ });
    await gate.getByLabel("邮箱").fill("  me@example.com ");
    await gate.getByLabel("密码").fill("password123");
    assert.equal(await submit.isDisabled(), true, "no box checked");
    await adult.check();
    assert.equal(await submit.isDisabled(), true, "only the age box");
    await gate.getByRole("button", { name: "《用户协议》" }).click();
    await page.getByTestId("legal-viewer").getByRole("button", { name: T.common.back }).click();
    await page.getByTestId("legal-viewer").waitFor({ state: "detached" });
    assert.equal(await agree.isChecked(), false, "the document title does not toggle the box");
    await agree.check();
    await adult.uncheck();
    assert.equal(await submit.isDisabled(), true, "only the agreement box");
    await adult.check();
    assert.equal(await submit.isDisabled(), false);

    await gate.getByRole("tab", { name: "注册" }).click();
    const register = gate.getByRole("button", { name: "注册并进入岚舟" });
    assert.equal(await register.isDisabled(), true, "register needs the code");
    await gate.getByRole("tab", { name: "登录" }).click();

    await submit.click();
    await page.getByText("先把你的 OC 请进来，之后随时可以再建新的").waitFor();
    const accountCalls = async () => (await calls(page)).filter((c) => c.command.startsWith("cloud_") || c.command === "set_app_meta_cmd");
    await untilEqual(async () => (await accountCalls()).map((c) => c.command), ["cloud_login", "set_app_meta_cmd"], "the login, then the notice's acknowledgement stored");
    const made = await accountCalls();
    assert.deepEqual(made[0].args, { email: "me@example.com", password: "password123" });
    assert.equal(made[1].args.key, "compliance_notice_ack");
    assert.match(made[1].args.value, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);

    const overlay = page.getByTestId("tutorial-overlay");
    await overlay.waitFor({ state: "attached" });
    await untilEqual(() => page.evaluate(() => localStorage.getItem("mirelo:tutorial_step")), "s1", "the tour's first step stored");
    await page.locator('[data-testid="tutorial-overlay"][data-spotlight="shown"]').waitFor();
    await screenshot(page, "first-oc");
    assert.deepEqual(await watch.all(), []);
    await context.close();
  });

  test("a failed login keeps the gate and shows the back-end's text", async () => {
    const { page, context } = await open("/", {
      get_cloud_status: { logged_in: false },
      list_ocs: [],
      cloud_login: { __err: "邮箱或密码不正确" },
    });
    const gate = page.getByTestId("login-gate");
    await gate.getByLabel("邮箱").fill("me@example.com");
    await gate.getByLabel("密码").fill("wrong");
    await gate.getByRole("checkbox", { name: "我已年满 18 周岁" }).check();
    await gate.getByRole("checkbox", { name: /我已阅读并同意/ }).check();
    await gate.getByRole("button", { name: "登录并进入岚舟" }).click();
    await gate.getByRole("alert").getByText("邮箱或密码不正确").waitFor();
    assert.equal((await calls(page)).some((c) => c.command === "set_app_meta_cmd"), false);
    await context.close();
  });

  test("home: six apps, form switch for the map, reporting latch", async () => {
    const { page, watch, context } = await open(
      "/",
      { get_cloud_status: { logged_in: true }, list_ocs: [{ oc_id: "o1", display_name: "八千代", world_id: null }], get_app_meta_cmd: "true", set_window_mode: null, report_frontend_error: null },
      { storage: { "mirelo:home_icon_order": JSON.stringify(["map", "map", "messages", "settings", "calendar", "history"]) } },
    );
    const grid = page.getByTestId("home-grid");
    await grid.waitFor();
    const labels = await grid.getByRole("button").evaluateAll((els) => els.map((e) => e.getAttribute("aria-label")));
    assert.deepEqual(labels, ["打开消息", "打开设置", "打开日历", "打开地图", "打开关系链", "打开历史"], "a repeated id falls back to the default order");
    assert.equal(await grid.locator('[data-tour="dock-messages"]').getAttribute("aria-label"), "打开消息");
    await untilEqual(() => page.evaluate(() => localStorage.getItem("mirelo:tutorial_done")), "1", "the tour stored as done: an existing OC ends it silently");
    await screenshot(page, "home");

    await grid.getByRole("button", { name: "打开地图" }).click();
    await page.getByTestId("app-map").waitFor();
    await page.getByRole("button", { name: "返回" }).click();
    await page.getByTestId("app-map").waitFor({ state: "detached" });
    await page.waitForFunction(() => window.__ipcCalls.filter((c) => c.command === "set_window_mode").length >= 2);
    const modes = (await calls(page)).filter((c) => c.command === "set_window_mode").map((c) => c.args.mode);
    assert.deepEqual(modes, ["desktop", "phone"]);

    await page.waitForFunction(() => window.__ipcListening("tray-open-settings"));
    await page.evaluate(() => window.__ipcEmit("tray-open-settings", null));
    await page.getByTestId("app-settings").waitFor();

    await page.evaluate(() => {
      for (let i = 0; i < 10; i++) window.dispatchEvent(new ErrorEvent("error", { message: `boom ${i}` }));
    });
    const reports = (await calls(page)).filter((c) => c.command === "report_frontend_error");
    assert.equal(reports.length, 1);
    assert.equal(reports[0].args.errorKind, "frontend_exception");
    assert.equal(JSON.parse(reports[0].args.context).window, "main");
    assert.deepEqual(await watch.all(), []);
    await context.close();
  });
});

if (skip) test(`pages under the hosts' policy: skipped, ${skip}`, { skip }, () => {});
