// Every screen of the main and toast pages with scripted answers, in Chromium under
// the hosts' policy: each must render without a console error or a policy
// violation. With MIRELO_SCREENSHOT_DIR set, each is saved there to be looked at.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { bundleForSuite, frames, missing, programPath, screenshot, settle, T, watchPage } from "./harness.mjs";
import { ipcDoubleScript } from "./ipcDouble.mjs";

const server = programPath("mirelo-bundle-server", "MIRELO_BUNDLE_SERVER");
const skip = missing(server);

const at = (min) => `2026-03-01 0${Math.floor(min / 60)}:${String(min % 60).padStart(2, "0")}:00`;
const message = (id, role, content, min, extra = {}) => ({
  id, role, content, msg_type: "text", image_abs_path: null, image_status: "none", timestamp: at(min), used_fallback: false, authored_by_user: false, ...extra,
});
const schedule = Object.fromEntries(T.schedule.templates.student.slots.map((s) => [s.time, s.end_time ? { location: s.location, activity: s.activity, end_time: s.end_time } : { location: s.location, activity: s.activity }]));

const ANSWERS = {
  get_cloud_status: { logged_in: true, email_masked: "m***@example.com" },
  list_ocs: [{ oc_id: "o1", display_name: "Mio", world_id: "w1" }],
  get_app_meta_cmd: null,
  set_window_mode: null,
  get_oc_persona: {
    user_id: "o1", oc_name: "Mio", core_personality: "Quiet and stubborn, kind to stray cats; speaks in short sentences and hums when she thinks.",
    background_story: "Grew up by the sea.", speaking_style: "short", daily_schedule: JSON.stringify(schedule), world_type: "", world_description: "A harbour town.",
    oc_location: "A flat above the bakery.", communication_theme: "", npc_relationships: JSON.stringify([{ name: "Ren", relationship: "neighbour", personality: "loud", shared_experience: "a storm" }]),
    schedule_description: "", example_dialogue: JSON.stringify([{ user: "Morning!", assistant: "Mm. Morning." }, { user: "Tea?", assistant: "Always." }]), emotion_profile: "",
  },
  sync_conversation: { delivered: 0, queue_pending: false, scheduled_at: null, unread: 0 },
  list_conversations: [
    { oc_id: "o1", display_name: "Mio", last_message: "See you at the harbour.", last_ts: "2026-03-01 08:00:00", unread: 3, queue_pending: false },
    { oc_id: "o2", display_name: "Ren", last_message: null, last_ts: null, unread: 0, queue_pending: true },
  ],
  get_chat_history_cmd: [
    message(1, "user", "Good morning! Did you sleep well?", 0),
    message(2, "assistant", "Mm. The gulls woke me.", 1),
    message(3, "assistant", "Come to the harbour later?", 1, { used_fallback: true }),
    message(4, "user", "Sure, after lunch.", 30),
    message(5, "assistant", "[img]", 31, { msg_type: "image", image_status: "pending" }),
    message(6, "assistant", "[img]", 31, { msg_type: "image", image_status: "failed" }),
    message(7, "assistant", "I wrote this one for her.", 32, { authored_by_user: true }),
  ],
  get_emotion_state: { mood_label: "calm" },
  get_queue_status: { pending: false, scheduled_at: null },
  get_unread_count: 0,
  get_relationship_info: { days: 12, bond_label: "close" },
  get_world_of_active_oc: { world_id: "w1", name: "Harbour", shared_setting: "Magic is rare." },
  list_worlds: [{ world_id: "w1", name: "Harbour", shared_setting: "Magic is rare." }],
  get_memories_cmd: [{ id: 1, memory_content: "Likes jasmine tea.", tags: "tea", importance_score: 7 }],
  get_memory_embedding_coverage: { embedded: 1, total: 1 },
  get_app_state: { version: "0.2.2" },
  get_cloud_endpoint_display: { url: "https://cloud.example.org", is_default: true },
  get_goose_enabled: false,
  get_image_gen_config: { provider: "openai", base_url: "", model: "", has_key: true },
  get_reply_delay_tier: "relaxed",
  get_npc_mode: "semi-auto",
  get_npc_profiles: [
    { id: "n1", npc_name: "Ren", personality: "loud", role: "neighbour", world_context: "", affinity: 72, tension: 10, last_event: "a storm", active: true },
    { id: "n2", npc_name: "Kai", personality: "shy", role: "baker", world_context: "", affinity: 15, tension: 0, last_event: "", active: true },
  ],
  get_pending_npcs_cmd: [{ id: 1, descriptor: "the girl with the red scarf", appearance_count: 3 }],
  get_npc_npc_rels_cmd: [{ id: 1, npc_a_name: "Ren", npc_b_name: "Kai", npc_a_id: "n1", npc_b_id: "n2", relation: "rivals" }],
  list_histories: [
    { id: 1, title: "The storm year", summary: "She lost her boat and found Ren.", body_len: 420 },
    { id: 2, title: "", summary: "", body_len: 12 },
  ],
  get_history: { id: 1, title: "The storm year", body: "The storm came in late autumn.\nShe was twelve.", summary: "She lost her boat and found Ren.", summary_source: "ai" },
};

describe("screens", { skip: skip ?? false }, () => {
  const bundle = bundleForSuite(server);

  async function open(path, answers, { viewport = { width: 480, height: 800 }, label = "main" } = {}) {
    const context = await bundle.browser.newContext({ viewport });
    const page = await context.newPage();
    const watch = await watchPage(page);
    await page.addInitScript(() => localStorage.setItem("mirelo:tutorial_done", "1"));
    await page.addInitScript(ipcDoubleScript(answers, label));
    await page.goto(bundle.host.origin + path);
    return { page, watch, context };
  }

  // Each screen is shown at rest (slid in), as a user sees it.
  test("messages, chat, drawer and the editor panels", async () => {
    const { page, watch, context } = await open("/", ANSWERS);
    await page.getByTestId("home-grid").getByRole("button", { name: new RegExp(T.list.title) }).click();
    await page.getByTestId("conversation-row").first().waitFor();
    await settle(page.getByTestId("app-messages"));
    await screenshot(page, "messages-list");
    await page.getByTestId("conversation-row").first().click();
    await page.getByTestId("bubble-user").first().waitFor();
    await settle(page.getByTestId("chat-column"));
    await screenshot(page, "chat");
    await page.getByRole("button", { name: T.chat.openSettings }).click();
    const drawer = page.getByRole("dialog").filter({ has: page.getByRole("button", { name: T.drawer.clear, exact: true }) });
    await settle(drawer);
    await screenshot(page, "chat-drawer");
    for (const key of ["basic", "schedule", "world", "npc", "memory", "custom", "example"]) {
      await page.getByRole("button", { name: T.panels[key], exact: true }).click();
      if (key === "npc") await page.getByTestId("npc-graph").waitFor();
      await settle(page.getByTestId(`editor-${key}`));
      await screenshot(page, `panel-${key}`);
      await page.getByTestId(`editor-${key}`).getByRole("button").first().click();
      await page.getByTestId(`editor-${key}`).waitFor({ state: "detached" });
      await settle(drawer);
    }
    assert.deepEqual(await watch.all(), []);
    await context.close();
  });

  test("the creation form's tabs", async () => {
    const { page, watch, context } = await open("/", { ...ANSWERS, list_ocs: [], load_oc_draft: null });
    await page.getByTestId("oc-setup").waitFor();
    for (const tab of ["basic", "schedule", "world", "npc"]) {
      await page.getByRole("tab", { name: T.setup.tabs[tab] }).click();
      await page.getByRole("tab", { name: T.setup.tabs[tab], selected: true }).waitFor();
      await settle(page.getByTestId("oc-setup"));
      await screenshot(page, `setup-${tab}`);
    }
    await page.getByRole("tab", { name: T.setup.tabs.schedule }).click();
    await page.getByRole("button", { name: T.schedule.templates.freelance.label }).click();
    await page.getByTestId("day-bar").waitFor();
    await screenshot(page, "setup-schedule-template");
    assert.deepEqual(await watch.all(), []);
    await context.close();
  });

  test("settings and its screens", async () => {
    const { page, watch, context } = await open("/", ANSWERS);
    await page.getByTestId("home-grid").getByRole("button", { name: new RegExp(`${T.settings.title}$`) }).click();
    await settle(page.getByTestId("app-settings"));
    await screenshot(page, "settings-1");
    for (const [n, text] of [[2, T.settings.pictureService], [3, T.settings.buddy], [4, T.settings.about]]) {
      await page.getByText(text, { exact: true }).scrollIntoViewIfNeeded();
      await frames(page);
      await screenshot(page, `settings-${n}`);
    }
    const screens = [[T.settings.feedback, "feedback", "feedback-form"], [T.settings.terms, "terms", "legal-viewer"], [T.settings.privacyPolicy, "privacy", "legal-viewer"], [T.settings.import, "import", "import-backup"]];
    for (const [row, name, testId] of screens) {
      await page.getByRole("button", { name: new RegExp(row) }).first().click();
      await settle(page.getByTestId(testId));
      await screenshot(page, `settings-${name}`);
      await page.getByRole("button", { name: T.common.back }).last().click();
      await page.getByTestId(testId).waitFor({ state: "detached" });
      await settle(page.getByTestId("app-settings"));
    }
    assert.deepEqual(await watch.all(), []);
    await context.close();
  });

  test("the history app in the desktop form", async () => {
    const { page, watch, context } = await open("/", ANSWERS, { viewport: { width: 1100, height: 760 } });
    await page.getByTestId("home-grid").getByRole("button", { name: new RegExp(T.history.title) }).click();
    await page.getByTestId("history-summary-card").waitFor();
    await settle(page.getByTestId("app-history"));
    await screenshot(page, "history");
    assert.deepEqual(await watch.all(), []);
    await context.close();
  });

  test("the toast card with a long message", async () => {
    const { page, watch, context } = await open("/toast.html", {}, { viewport: { width: 480, height: 220 }, label: "toast" });
    await page.waitForFunction(() => window.__ipcListening("toast-show"));
    const text = Array.from({ length: 10 }, (_, i) => `line ${i + 1}`).join("\n");
    await page.evaluate((t) => window.__ipcEmit("toast-show", { text: t, oc_name: "Mio", oc_id: "o1" }), text);
    await page.locator('[data-shown="yes"]').waitFor();
    await settle(page.getByTestId("toast-text"));
    await screenshot(page, "toast-long");
    const box = await page.getByTestId("toast-text").boundingBox();
    assert.ok(box.height <= 4 * 14 * 1.55 + 1, `four lines at most, got ${box.height}px`);
    assert.deepEqual(await watch.all(), []);
    await context.close();
  });
});

if (skip) test(`screens: skipped, ${skip}`, { skip }, () => {});
