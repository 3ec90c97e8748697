// The settings, the pet's quick settings and the login gate against the real
// back-end when a read or a step after a press fails: a read that fails is said
// where its part of the form is, which stays closed until 重试 has read it; a
// key whose save fails comes back; 提交 takes no typing while it is on its way
// and sends once; a register whose login failed is not sent again.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { fill, hostForFile, openPage, settlePage, T, until, untilEqual, watchPage } from "./harness.mjs";

const PT = JSON.parse(readFileSync(join(import.meta.dirname, "../../src/pet/texts.gen.json"), "utf8"));
const env = hostForFile({ ocName: "Mio" });
const { options } = env;
const REFUSED = "database is locked (test)";

/**
 * The page's requests of `command` whose arguments `match`, counted (`sent()`):
 * while `refuse(true)` they are answered with the back-end's refusal; `hold()`
 * holds those sent from then on until the function it returns is called.
 */
async function intercept(page, command, match = () => true) {
  const state = { refusing: false, held: null, sent: 0 };
  await page.route("**/ipc", async (route) => {
    const { command: c, args } = route.request().postDataJSON() ?? {};
    if (c !== command || !match(args ?? {})) return route.fallback();
    state.sent++;
    if (state.held) await state.held;
    if (!state.refusing) return route.fallback();
    await route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ err: REFUSED }) });
  });
  return {
    sent: () => state.sent,
    refuse: (on) => void (state.refusing = on),
    hold: () => {
      let release;
      state.held = new Promise((r) => (release = r));
      return () => {
        state.held = null;
        release();
      };
    },
  };
}
/** `intercept`, refusing from the start. */
async function refuse(page, command, match) {
  const i = await intercept(page, command, match);
  i.refuse(true);
  return i;
}

/** The page's logged problems are only those of the refused reads. */
async function onlyRefusals(watch) {
  const problems = await watch.all();
  assert.deepEqual(problems.filter((p) => !p.includes(REFUSED)), []);
}

async function openSettings(page) {
  await page.getByTestId("home-grid").getByRole("button", { name: new RegExp(`${T.settings.title}$`) }).click();
  await page.getByTestId("app-settings").waitFor();
  await settlePage(page);
}

test("settings: the picture config, the birthday and the account status that could not be read are said, closed, and read again by 重试", options, async () => {
  const stored = { provider: "openai", base_url: "https://kept.example/v1", model: "m-kept" };
  await env.app.ipc("save_image_gen_config", { provider: stored.provider, apiKey: "", baseUrl: stored.base_url, model: stored.model });
  await env.app.ipc("set_app_meta_cmd", { key: "birthday_md", value: "03-15" });
  // A status read answered refreshes the status in the background, and its event
  // brings it to the page: held, none comes in place of the read refused here.
  const releaseAccount = env.cloud.holdAccount();
  try {
    const { context, page, watch } = await openPage(env.browser, env.app);
    await page.getByTestId("home-grid").waitFor();
    const refusals = [await refuse(page, "get_image_gen_config"), await refuse(page, "get_app_meta_cmd", (a) => a.key === "birthday_md"), await refuse(page, "get_cloud_status")];
    await openSettings(page);
    const settings = page.getByTestId("app-settings");
    const failed = settings.getByTestId("read-failed");
    await untilEqual(() => failed.count(), 3, "the three failed reads said");
    for (const line of await failed.allInnerTexts()) assert.ok(line.includes(T.common.readFailed + REFUSED), line);
    const service = settings.getByRole("radiogroup", { name: T.settings.pictureService });
    const closed = async () => [
      ...(await Promise.all(Object.values(T.settings.providers).map((name) => service.getByRole("radio", { name }).isDisabled()))),
      await settings.getByTestId("birthday-row").getByRole("button", { name: T.birthday.set }).isDisabled(),
      await settings.getByLabel(T.account.email).isDisabled(),
    ];
    assert.deepEqual(await closed(), [true, true, true, true, true]);

    for (const r of refusals) r.refuse(false);
    for (let i = 0; i < 3; i++) {
      await failed.first().getByRole("button", { name: T.common.retry }).click();
      await untilEqual(() => failed.count(), 2 - i, "a read again by 重试");
    }
    // 重试 clears the line at once; what it reads comes after.
    await untilEqual(() => service.getByRole("radio", { name: T.settings.providers.openai }).getAttribute("aria-checked"), "true", "the stored service shown");
    assert.equal(await service.getByRole("radio", { name: T.settings.providers.openai }).isDisabled(), false);
    assert.equal(await settings.getByPlaceholder(T.settings.baseUrlPlaceholder).inputValue(), stored.base_url);
    await settings.getByTestId("birthday-row").getByText(`3${T.birthday.month}15${T.birthday.day}`).waitFor();
    assert.equal(await settings.getByRole("button", { name: T.birthday.change }).isDisabled(), false);
    await settings.getByTestId("account-email").waitFor();
    const { provider, base_url, model } = await env.app.ipc("get_image_gen_config");
    assert.deepEqual({ provider, base_url, model }, stored);
    assert.equal(await env.app.ipc("get_app_meta_cmd", { key: "birthday_md" }), "03-15");
    await onlyRefusals(watch);
    await context.close();
  } finally {
    releaseAccount();
  }
});

test("settings: picture fields left unchanged store nothing; a key whose save fails comes back into its field", options, async () => {
  await env.app.ipc("save_image_gen_config", { provider: "openai", apiKey: "", baseUrl: "https://kept.example/v1", model: "m-kept" });
  const { context, page, watch } = await openPage(env.browser, env.app);
  await page.getByTestId("home-grid").waitFor();
  const saves = await refuse(page, "save_image_gen_config");
  await openSettings(page);
  const url = page.getByPlaceholder(T.settings.baseUrlPlaceholder);
  await url.focus();
  await url.press("Tab");
  await page.getByPlaceholder(T.settings.defaultModels.openai).press("Tab");
  await settlePage(page);
  assert.equal(saves.sent(), 0, "a field left unchanged was saved");

  const key = page.getByPlaceholder(T.settings.keyEmpty);
  await key.fill("sk-e2e-1234");
  await key.press("Tab");
  await page.getByRole("status").getByText(T.settings.saveFailed + REFUSED).waitFor();
  await untilEqual(() => key.inputValue(), "sk-e2e-1234", "the key back in its field");
  assert.equal(saves.sent(), 1);
  // Refused, not logged as a page problem: the page shows it.
  assert.deepEqual(await watch.all(), []);
  await context.close();
});

test("帮助与反馈: 提交 takes no typing while it is on its way, and pressed again sends once", options, async () => {
  const { context, page, watch } = await openPage(env.browser, env.app);
  await page.getByTestId("home-grid").waitFor();
  await openSettings(page);
  await page.getByRole("button", { name: new RegExp(`^${T.settings.feedback}`) }).click();
  const form = page.getByTestId("feedback-form");
  const description = form.getByPlaceholder(T.feedback.placeholder);
  await description.fill("闪退了三次");
  const sending = await intercept(page, "submit_feedback");
  const release = sending.hold();
  await form.getByRole("button", { name: T.feedback.submit, exact: true }).click();
  await form.getByRole("button", { name: T.feedback.submitting }).waitFor();
  assert.deepEqual([await description.isDisabled(), await form.getByPlaceholder(T.feedback.contactPlaceholder).isDisabled()], [true, true]);
  // Pressed again, by the key: the button keeps the focus while it sends.
  await page.keyboard.press("Enter");
  release();
  // (The fake cloud has no feedback desk: it refuses, and the form keeps the text.)
  await page.getByTestId("settings-note").waitFor();
  await settlePage(page);
  assert.equal(sending.sent(), 1);
  assert.equal(env.cloud.requests.filter((r) => r.path === "/feedback" && r.body?.message === "闪退了三次").length, 1);
  assert.deepEqual([await description.isDisabled(), await description.inputValue()], [false, "闪退了三次"]);
  assert.deepEqual(await watch.all(), []);
  await context.close();
});

test("pet: quick settings whose configuration could not be read say so and take no size until 重试 has read it", options, async () => {
  await env.app.createWindow("pet");
  await env.app.ipc("set_pet_window_enabled", { enabled: true });
  const context = await env.browser.newContext({ viewport: { width: 360, height: 500 } });
  const page = await context.newPage();
  const watch = await watchPage(page, { app: env.app });
  const before = (await env.app.ipc("get_pet_config", {}, "pet")).scale;
  const refused = await refuse(page, "get_pet_config");
  const commits = await intercept(page, "set_pet_scale");
  await page.goto(`${env.app.host.origin}/pet.html?token=${env.app.host.tokens.pet}`);
  await page.getByTestId("pixel-pet").waitFor();
  await page.getByRole("button", { name: PT.openSettings }).click();
  const panel = page.getByRole("dialog", { name: PT.settings });
  const failed = panel.getByTestId("read-failed");
  await failed.getByText(T.common.readFailed + REFUSED).waitFor();
  const size = panel.getByRole("slider", { name: PT.modelSize });
  assert.deepEqual([await size.isDisabled(), await panel.getByRole("switch").isDisabled()], [true, true]);

  refused.refuse(false);
  await failed.getByRole("button", { name: T.common.retry }).click();
  await failed.waitFor({ state: "detached" });
  await until(async () => !(await size.isDisabled()), "the size slider open once read");
  await size.focus();
  await page.keyboard.press("ArrowRight");
  await untilEqual(() => commits.sent(), 1, "the size committed");
  await settlePage(page);
  await untilEqual(async () => (await env.app.ipc("get_pet_config", {}, "pet")).scale, Math.round((before + 0.1) * 10) / 10, "the size one step larger, stored for the active OC");
  await onlyRefusals(watch);
  await env.app.ipc("set_pet_window_enabled", { enabled: false });
  await context.close();
});

test("login gate: a register whose login failed is not sent again; the next press logs in", options, async () => {
  await env.app.ipc("cloud_logout");
  const { context, page, watch } = await openPage(env.browser, env.app);
  const gate = page.getByTestId("login-gate");
  await gate.waitFor();
  await gate.getByRole("tab", { name: "注册" }).click();
  await gate.getByLabel("邮箱").fill("again@example.com");
  await gate.getByRole("button", { name: "发送验证码" }).click();
  const code = await until(() => env.cloud.codes.get("again@example.com"), "the code sent");
  await gate.getByRole("textbox", { name: /^验证码/ }).fill(code);
  await gate.getByLabel("设置密码（≥8 位）").fill("password123");
  await gate.getByRole("checkbox", { name: "我已年满 18 周岁" }).check();
  await gate.getByRole("checkbox", { name: /我已阅读并同意/ }).check();
  const login = await refuse(page, "cloud_login");
  await gate.getByRole("button", { name: "注册并进入岚舟" }).click();
  await gate.getByRole("alert").getByText(fill(T.account.registeredNotIn, { error: REFUSED })).waitFor();

  login.refuse(false);
  await gate.getByRole("button", { name: "登录并进入岚舟" }).click();
  await gate.waitFor({ state: "detached" });
  const paths = env.cloud.requests.map((r) => r.path);
  assert.equal(paths.filter((p) => p === "/account/register").length, 1);
  assert.equal((await env.app.ipc("get_cloud_status")).logged_in, true);
  assert.deepEqual(await watch.all(), []);
  await context.close();
});
