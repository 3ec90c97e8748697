// The creation form as a new user meets it, against the real back-end: a tapped
// field card takes the keyboard, pasted text (kept in the draft too) and an
// unapplied preview outlive a tab switch, the 24-hour bar's labels stay inside
// their blocks, and the example step keeps generated turns when it is finished.
import assert from "node:assert/strict";
import { test } from "node:test";
import { hostForFile, screenshot, settlePage, T, untilEqual, watchPage } from "./harness.mjs";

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
