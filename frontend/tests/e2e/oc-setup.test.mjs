// The creation form as a new user meets it, against the real back-end: a tapped
// field card takes the keyboard, pasted text (kept in the draft too) and an
// unapplied preview outlive a tab switch, the 24-hour bar's labels stay inside
// their blocks, the example step keeps generated turns when it is finished, and
// a new OC the host would not make active is whole and goes on from the draft.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { test } from "node:test";
import { fill, hostForFile, refuse, screenshot, settle, settlePage, T, untilEqual, watchPage } from "./harness.mjs";

const env = hostForFile();
const { options } = env;

// Examples a user would type; the schedule slot and the NPC line of the report.
const LONG_SLOT = "19:00-21:00 家 看书听雨写日记";
const NPC_LINE = "苏妍（室友）：话多，爱追剧";

const label = (field) => field[0].replace(/ \*$/, "");
const tab = (page, key) => page.getByRole("tab", { name: T.setup.tabs[key], exact: true });

/** The first-OC screen of a user without OCs (a stored draft is restored when given). */
async function openSetup(draft = null) {
  for (const oc of await env.app.ipc("list_ocs")) await env.app.ipc("delete_oc", { ocId: oc.oc_id });
  await env.app.ipc("clear_oc_draft");
  if (draft) await env.app.ipc("save_oc_draft", { json: JSON.stringify(draft) });
  const context = await env.browser.newContext({ viewport: { width: 480, height: 800 } });
  const page = await context.newPage();
  const watch = await watchPage(page, { app: env.app });
  await page.addInitScript(() => localStorage.setItem("mirelo:tutorial_done", "1"));
  await page.goto(`${env.app.host.origin}/?token=${env.app.host.tokens.main}`);
  await page.getByTestId("oc-setup").waitFor();
  if (draft) await page.getByRole("button", { name: T.setup.draftContinue }).click();
  return { context, page, watch };
}

const card = (page, field) => page.getByRole("button", { name: new RegExp(label(field)) });

test("creation form: typing right after tapping a card lands in its field, after the text it holds", options, async () => {
  const { context, page, watch } = await openSetup();
  const cards = [
    ["basic", T.setup.fields.name],
    ["basic", T.setup.fields.core],
    ["basic", T.setup.fields.background],
    ["basic", T.setup.fields.style],
    ["world", T.world.description],
    ["world", T.world.location],
    ["world", T.world.shared],
  ];
  for (const [key, field] of cards) {
    await tab(page, key).click();
    const sheet = page.getByRole("dialog");
    for (const [typed, shown] of [["Mio", "Mio"], [" Lan", "Mio Lan"]]) {
      await card(page, field).click();
      await sheet.waitFor();
      await page.keyboard.type(typed);
      // The sheet's close button is still reachable from the keyboard.
      await page.keyboard.press("Tab");
      assert.equal(await page.evaluate(() => document.activeElement?.matches('[role="dialog"] button')), true, field[0]);
      await page.keyboard.press("Enter");
      await sheet.waitFor({ state: "detached" });
      const shownText = await card(page, field).textContent();
      assert.ok(shownText.includes(shown), `${field[0]}: ${shownText}`);
    }
  }
  assert.deepEqual(await watch.all(), []);
  await context.close();
});

test("creation form: pasted text and an unapplied preview outlive a switch to another tab", options, async () => {
  const { context, page, watch } = await openSetup();
  const scheduleLines = T.schedule.pastePlaceholder.split("\n").slice(1);
  const cases = [
    { key: "npc", away: "schedule", placeholder: T.npc.pastePlaceholder, text: [NPC_LINE, ...T.npc.pastePlaceholder.split("\n").slice(1, 2)].join("\n"), recognize: null },
    { key: "schedule", away: "world", placeholder: T.schedule.pastePlaceholder, text: scheduleLines.join("\n"), recognize: T.schedule.recognizeAria },
  ];
  for (const c of cases) {
    await tab(page, c.key).click();
    const box = page.getByPlaceholder(c.placeholder, { exact: true });
    await box.fill(c.text);
    let before = null;
    if (c.recognize) {
      await page.getByRole("button", { name: c.recognize, exact: true }).click();
      await page.getByRole("button", { name: T.schedule.applyPreview.replace("{n}", String(scheduleLines.length)) }).waitFor();
      before = { preview: await page.getByTestId("schedule-preview").innerText(), status: await page.getByRole("status").innerText() };
    }
    await tab(page, c.away).click();
    await box.waitFor({ state: "hidden" });
    await tab(page, c.key).click();
    assert.equal(await box.inputValue(), c.text, c.key);
    if (before) {
      assert.deepEqual({ preview: await page.getByTestId("schedule-preview").innerText(), status: await page.getByRole("status").innerText() }, before);
      assert.match(before.status, new RegExp(T.schedule.replacesNote.replace(/[（）]/g, ".")));
    }
  }
  // The paste boxes' text is part of the draft, saved a moment after the last change.
  const stored = async () => {
    const d = JSON.parse((await env.app.ipc("load_oc_draft")) ?? "{}");
    return [d.npcPaste, d.schedulePaste];
  };
  await untilEqual(stored, cases.map((c) => c.text), "the paste boxes' text in the stored draft");
  assert.deepEqual(await watch.all(), []);
  await context.close();
});

test("creation form: the 24-hour bar writes each activity only as far as it fits its block", options, async () => {
  const [time, end] = LONG_SLOT.split(" ")[0].split("-");
  const [, location, activity] = LONG_SLOT.split(" ");
  const slots = { ...Object.fromEntries(T.schedule.templates.student.slots.filter((s) => s.time !== "20:00").map(({ time, ...e }) => [time, e])), [time]: { location, activity, end_time: end } };
  const { context, page, watch } = await openSetup({ data: { daily_schedule: JSON.stringify(slots) } });
  await tab(page, "schedule").click();
  await page.getByTestId("day-bar").waitFor();
  await page.getByTestId("day-label").first().waitFor();
  const blocks = await page.getByTestId("day-block").evaluateAll((els) =>
    els.map((b) => {
      const span = b.querySelector('[data-testid="day-label"]');
      const style = getComputedStyle(b);
      const inner = b.getBoundingClientRect().width - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
      return { title: b.title, text: span?.textContent ?? null, width: span ? span.getBoundingClientRect().width : 0, inner };
    }),
  );
  const activityOf = new Map(Object.values(slots).map((s) => [`${s.location} · ${s.activity}`, s.activity]));
  for (const b of blocks) {
    assert.ok(activityOf.has(b.title), `the block's title is the whole "location · activity": ${b.title}`);
    if (b.text === null) continue;
    assert.ok(b.width <= b.inner + 0.5, `${b.text}: ${b.width} px in a block of ${b.inner} px`);
    const whole = activityOf.get(b.title);
    assert.ok(b.text === whole || (b.text.endsWith("…") && whole.startsWith(b.text.slice(0, -1))), `${b.text} of ${whole}`);
  }
  const long = blocks.find((b) => b.title === `${location} · ${activity}`);
  assert.ok(long.text?.endsWith("…"), `the 2-hour block is cut with "…": ${long.text}`);
  // Wide blocks keep their whole text: 08:00-12:00 and the night from 23:00 to 07:00.
  assert.ok(blocks.filter((b) => b.text === activityOf.get(b.title)).length >= 3, JSON.stringify(blocks));
  await screenshot(page, "setup-day-bar");
  assert.deepEqual(await watch.all(), []);
  await context.close();
});

/** Fills the required fields and creates with the schedule template, up to the example step. */
async function createUpToExamples(page, name) {
  for (const [field, value] of [[T.setup.fields.name, name], [T.setup.fields.core, "quiet, stubborn, kind to cats"]]) {
    await card(page, field).click();
    await page.getByPlaceholder(field[1]).fill(value);
    await page.keyboard.press("Escape");
    await page.getByRole("dialog").waitFor({ state: "detached" });
  }
  await page.getByRole("button", { name: T.setup.create }).click();
  await page.getByRole("button", { name: T.setup.useTemplate }).click();
  await page.getByText(T.setup.exampleNote).waitFor();
}

test("example step: generated turns and the emotion profile are kept by the finish button; a refused save keeps the step", options, async () => {
  const profile = { decay_mult: { a: 1, t: 0.8, v: 1.2 }, mood_decay_mult: {} };
  const turns = [{ user: "Lunch yet?", assistant: "Just done." }, { user: "So tired today.", assistant: "Sleep early." }, { user: "It's raining.", assistant: "Umbrella?" }];
  env.cloud.lifeReplies.push({ match: "example_dialogue", content: JSON.stringify({ example_dialogue: turns, emotion_profile: profile }) });
  const { context, page, watch } = await openSetup();
  await createUpToExamples(page, "Mio");
  await page.getByRole("button", { name: T.setup.exampleTitle, exact: true }).click();
  await page.getByRole("button", { name: T.example.confirm, exact: true }).click();
  await page.getByText(T.example.generated).waitFor();
  assert.equal(await page.getByTestId("example-turn").count(), 3);

  // A turn left blank is refused by the back-end: the step stays and says why.
  const reply = page.getByTestId("example-turn").nth(2).locator("textarea").nth(1);
  await reply.fill("");
  await page.getByRole("button", { name: T.setup.finish }).click();
  await page.getByRole("status").getByText(T.example.saveFailed).waitFor();
  assert.equal(await page.getByTestId("home-grid").count(), 0);
  // Nothing stored: what the page sent is answered first.
  await settlePage(page);
  assert.equal((await env.app.ipc("get_oc_persona")).example_dialogue, "");
  await reply.fill("Got one.");

  await page.getByRole("button", { name: T.setup.finish }).click();
  await page.getByTestId("home-grid").waitFor();
  const kept = async () => {
    const persona = await env.app.ipc("get_oc_persona");
    return { turns: JSON.parse(persona.example_dialogue), profile: JSON.parse(persona.emotion_profile) };
  };
  await untilEqual(kept, { turns: [...turns.slice(0, 2), { user: "It's raining.", assistant: "Got one." }], profile }, "the turns and the emotion profile kept by the finish button");
  assert.deepEqual(await watch.all(), []);
  await context.close();
});

test("example step: finishing without generating stores nothing and finishes at once", options, async () => {
  const { context, page, watch } = await openSetup();
  await createUpToExamples(page, "Lan");
  await page.getByText(T.example.empty).waitFor();
  await page.getByRole("button", { name: T.setup.finish }).click();
  await page.getByTestId("home-grid").waitFor();
  // Nothing stored by the finish: what the page sent is answered first.
  await settlePage(page);
  const persona = await env.app.ipc("get_oc_persona");
  assert.deepEqual([persona.oc_name, persona.example_dialogue, persona.emotion_profile], ["Lan", "", ""]);
  assert.deepEqual(await watch.all(), []);
  await context.close();
});

/** What the database holds of the OCs named `name`: their ids and schedules. */
function storedOcs(name) {
  const rows = execFileSync("sqlite3", ["-json", "-cmd", ".timeout 10000", env.app.db, `SELECT r.oc_id AS id, p.daily_schedule AS schedule FROM oc_registry r LEFT JOIN oc_personas p ON p.user_id = r.oc_id WHERE r.display_name = '${name}'`], { encoding: "utf8" });
  return rows.trim() === "" ? [] : JSON.parse(rows);
}

test("新建 OC from 通讯录: with the switch refused she is whole; 取消, then 继续编辑 goes on as her and makes her active", options, async () => {
  for (const oc of await env.app.ipc("list_ocs")) await env.app.ipc("delete_oc", { ocId: oc.oc_id });
  await env.app.ipc("clear_oc_draft");
  const first = await env.app.ipc("create_oc", { ocName: "沐雨", corePersonality: "calm", backgroundStory: "", speakingStyle: "", worldId: null });
  await env.app.ipc("switch_active_oc", { ocId: first });
  const freelance = Object.fromEntries(
    T.schedule.templates.freelance.slots.map(({ time, end_time, ...slot }) => [time, end_time ? { ...slot, end_time } : slot]),
  );

  const context = await env.browser.newContext({ viewport: { width: 480, height: 800 } });
  const page = await context.newPage();
  const watch = await watchPage(page, { app: env.app });
  await page.addInitScript(() => localStorage.setItem("mirelo:tutorial_done", "1"));
  await page.goto(`${env.app.host.origin}/?token=${env.app.host.tokens.main}`);
  await page.getByTestId("home-grid").getByRole("button", { name: new RegExp(`${T.list.title}$`) }).click();
  await settle(page.getByTestId("app-messages"));
  await page.getByRole("button", { name: T.tabs.contacts, exact: true }).click();
  const contacts = page.getByTestId("contacts-screen");
  await settle(contacts);
  const newOc = () => contacts.getByRole("button", { name: T.contacts.newOc, exact: true }).click();

  await newOc();
  const setup = page.getByTestId("oc-setup");
  for (const [field, value] of [[T.setup.fields.name, "青禾"], [T.setup.fields.core, "quiet"]]) {
    await card(setup, field).click();
    await page.getByPlaceholder(field[1]).fill(value);
    await page.keyboard.press("Escape");
    await page.getByRole("dialog").waitFor({ state: "detached" });
  }
  await tab(setup, "schedule").click();
  await setup.getByRole("button", { name: T.schedule.templates.freelance.label, exact: true }).click();
  await setup.getByPlaceholder(T.schedule.activity).first().waitFor();

  const refusal = await refuse(page, "switch_active_oc", "database is locked");
  await setup.getByRole("button", { name: T.setup.create, exact: true }).click();
  await setup.getByRole("status").getByText(fill(T.setup.createdNotActive, { name: "青禾", reason: "database is locked" })).waitFor();
  assert.equal(refusal.refused(), 1);
  // Made and not active, yet whole: her schedule is the template's, and the draft names her.
  const made = storedOcs("青禾");
  assert.deepEqual(made.map((oc) => JSON.parse(oc.schedule)), [freelance], "her stored schedule");
  assert.equal(JSON.parse(await env.app.ipc("load_oc_draft")).ocId, made[0].id, "the draft names the OC made from it");
  assert.equal((await env.app.ipc("get_oc_persona")).oc_name, "沐雨");
  await setup.getByRole("button", { name: T.setup.retrySwitch, exact: true }).waitFor();

  await setup.getByRole("button", { name: T.common.cancel, exact: true }).click();
  await setup.waitFor({ state: "detached" });
  await newOc();
  await page.getByRole("alertdialog").getByRole("button", { name: T.setup.draftContinue, exact: true }).click();
  await setup.getByRole("button", { name: T.setup.retrySwitch, exact: true }).click();
  await page.getByText(T.setup.exampleNote).waitFor();
  assert.equal(await page.getByText(T.setup.duplicate).count(), 0);

  await untilEqual(async () => (await env.app.ipc("list_ocs")).map((o) => o.display_name).sort(), ["沐雨", "青禾"].sort(), "the OCs stored: 青禾 made once");
  await untilEqual(async () => {
    const p = await env.app.ipc("get_oc_persona");
    return { name: p.oc_name, schedule: JSON.parse(p.daily_schedule) };
  }, { name: "青禾", schedule: freelance }, "青禾 active, with the template's schedule");
  assert.deepEqual(storedOcs("青禾").map((oc) => oc.id), [made[0].id]);
  await setup.getByRole("button", { name: T.setup.finish }).click();
  await setup.waitFor({ state: "detached" });
  await settlePage(page);
  assert.equal(await env.app.ipc("load_oc_draft"), null, "the draft is cleared once she is active");
  assert.deepEqual(await watch.all(), []);
  await context.close();
});
