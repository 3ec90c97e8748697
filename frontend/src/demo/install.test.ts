import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { MireloIpc } from "../shell/contract";
import { convertFileSrc } from "../shell/convert";
import { fakeStorage, fakeWindow, type FakeWindow } from "../test/browserWindow";
import { KEYWORD_REPLIES, OFFLINE_TEXTS, PHOTO_LINE } from "./content";
import { FIRST_OC, SECOND_OC, SECOND_WORLD } from "./data";
import { installMock } from "./install";
import { STORE_KEY } from "./store";
import { D, fill } from "./texts";

const NOW = Date.UTC(2026, 5, 1, 12, 0, 0);

let win: FakeWindow;
let warn: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
  warn = vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "info").mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

/** A demo page at `href` over `storage`; returns its IPC object. */
function start(href = "http://127.0.0.1:5173/", storage = fakeStorage()): MireloIpc {
  win = fakeWindow(href, storage);
  installMock();
  return win.__MIRELO_IPC__!;
}

const stored = () => JSON.parse(win.localStorage.items.get(STORE_KEY)!);
const rejection = (p: Promise<unknown>) => p.then(() => "resolved", (e) => e);

describe("names the screens call", () => {
  const here = fileURLToPath(new URL(".", import.meta.url));
  const srcDir = join(here, "..");
  const files = (dir: string): string[] =>
    readdirSync(dir).flatMap((n) => {
      const p = join(dir, n);
      if (statSync(p).isDirectory()) return n === "demo" || n === "test" ? [] : files(p);
      return /\.tsx?$/.test(n) && !/\.test\.tsx?$/.test(n) ? [p] : [];
    });
  // The back-end's own table: a literal equal to one of its names is a command
  // passed on through a variable (the calendar hooks do that).
  const backend = readdirSync(join(srcDir, "../../src/app"))
    .filter((n) => n.startsWith("commands_") && n.endsWith(".cpp"))
    .flatMap((n) => [...readFileSync(join(srcDir, "../../src/app", n), "utf8").matchAll(/\basync\("([a-z0-9_]+)"|\bsync\("([a-z0-9_]+)"/g)].map((m) => m[1] ?? m[2]));
  const names = new Set<string>();
  for (const f of files(srcDir)) {
    const text = readFileSync(f, "utf8");
    for (const m of text.matchAll(/\binvoke(?:Shell)?\s*(?:<[\s\S]*?>)?\s*\(\s*"([a-z][a-z0-9_.]*)"/g)) names.add(m[1]);
    for (const m of text.matchAll(/\bcall(?:Flag)?\s*(?:<[\s\S]*?>)?\s*\(\s*T\s*,\s*"[^"]*"\s*,\s*"([a-z0-9_]+)"/g)) names.add(m[1]);
    for (const m of text.matchAll(/"(shell\.[a-z_]+)"/g)) names.add(m[1]);
    for (const m of text.matchAll(/"([a-z][a-z0-9_]+)"/g)) if (backend.includes(m[1])) names.add(m[1]);
  }

  it("finds the screens' commands", () => {
    expect(backend.length).toBeGreaterThan(150);
    for (const n of ["send_chat", "list_user_events", "get_map_meta", "shell.window_inner_size", "save_relgraph_layout_cmd"]) expect(names).toContain(n);
  });

  it("answers every one of them, or refuses with a text, never as unknown", async () => {
    const ipc = start();
    const unknown: string[] = [];
    for (const name of [...names].sort()) {
      const got = await rejection(ipc.invoke(name, {}));
      if (typeof got === "string" && got.endsWith("not found") && got.startsWith("command ")) unknown.push(name);
      else if (got !== "resolved") expect(typeof got, `${name} refuses with a text`).toBe("string");
    }
    expect(unknown).toEqual([]);
  });

  it("rejects an unknown name like the host and logs it", async () => {
    const ipc = start();
    expect(await rejection(ipc.invoke("nope", { a: 1 }))).toBe("command nope not found");
    expect(warn).toHaveBeenCalledWith(D.log.prefix, "command nope not found", { a: 1 });
  });
});

describe("store", () => {
  it("with fresh drops the stored data and the parameter, keeping the others", async () => {
    const storage = fakeStorage({ [STORE_KEY]: JSON.stringify({ activeOcId: null, ocs: {} }) });
    const ipc = start("http://127.0.0.1:5173/?fresh&group=suggest#x", storage);
    expect(win.location.href).toBe("http://127.0.0.1:5173/?group=suggest#x");
    const ocs = (await ipc.invoke("list_ocs")) as { display_name: string }[];
    expect(ocs.map((o) => o.display_name)).toEqual([D.data.firstOc, D.data.secondOc]);
    expect(stored().activeOcId).toBe(FIRST_OC);
    expect(await ipc.invoke("list_pending_suggestions")).toMatchObject([{ direction: "closer", oc_a: FIRST_OC, oc_b: SECOND_OC }]);
  });

  it("replaces a store that does not parse, with the warning", async () => {
    const ipc = start(undefined, fakeStorage({ [STORE_KEY]: "{not json" }));
    expect(warn).toHaveBeenCalledWith(D.log.storeUnreadable, expect.anything());
    expect(((await ipc.invoke("list_ocs")) as unknown[]).length).toBe(2);
  });

  it("adds what an older store lacks and keeps what it has", async () => {
    const old = {
      activeOcId: "o1",
      ocs: {
        o1: {
          registry: { oc_id: "o1", display_name: "旧", created_at: "2025-01-01 00:00:00", last_active_at: null, world_id: "w1" },
          persona: { user_id: "o1", oc_name: "旧" },
          chat: [{ id: 4, role: "user", content: "hi", msg_type: "text", image_abs_path: null, image_status: "none", timestamp: "2025-01-01 00:00:00", used_fallback: false }],
          nextMsgId: 5, unread: 0, pendingOffline: [], emotion: { v: 50, a: 45, t: 40 }, npcs: [], pendingNpcs: [], npcRels: [],
          moments: [], memories: [], ocEvents: [], meta: {}, replyRotation: {}, sendCount: 0,
        },
      },
      globalMeta: {},
      userEvents: [],
      nextUserEventId: 1,
      worlds: { w1: { world_id: "w1", name: "旧世界", world_type: D.data.secondWorldType, world_description: "" } },
    };
    const ipc = start(undefined, fakeStorage({ [STORE_KEY]: JSON.stringify(old) }));
    expect(await ipc.invoke("get_chat_history_cmd")).toMatchObject([{ id: 4, content: "hi", authored_by_user: false }]);
    expect(await ipc.invoke("list_histories")).toEqual([]);
    expect(await ipc.invoke("list_groups")).toEqual([]);
    expect(await ipc.invoke("get_world_of_active_oc")).toMatchObject({ world_id: "w1", shared_setting: "" });
    expect(await ipc.invoke("get_rel_graph", {})).toMatchObject({ world_name: "旧世界", graph_style: { bg_frosted: true, bg_blur: 10 } });
    expect(await ipc.invoke("get_map_meta", {})).toMatchObject({ map_id: "map-w1", cell_km: 1, pins: [] });
    await ipc.invoke("send_chat", { message: "嗯" });
    expect(((await ipc.invoke("get_chat_history_cmd")) as { id: number }[]).map((m) => m.id)).toEqual([4, 5, 6]);
  });

  it("writes a burst of changes once, 300 ms after the last", async () => {
    const ipc = start(undefined, fakeStorage({ [STORE_KEY]: JSON.stringify({ activeOcId: null, ocs: {} }) }));
    const writes = win.localStorage.writes;
    for (let i = 0; i < 5; i++) {
      await ipc.invoke("set_app_meta_cmd", { key: "crash_report_enabled", value: String(i) });
      await vi.advanceTimersByTimeAsync(100);
    }
    await ipc.invoke("list_ocs");
    await vi.advanceTimersByTimeAsync(199);
    expect(writes).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(writes).toHaveLength(1);
    expect(JSON.parse(writes[0].value).globalMeta.crash_report_enabled).toBe("4");
    await ipc.invoke("list_ocs");
    await vi.advanceTimersByTimeAsync(1000);
    expect(writes).toHaveLength(1);
  });

  it("writes a change still waiting when the page goes away, and nothing after a reset", async () => {
    const ipc = start(undefined, fakeStorage({ [STORE_KEY]: JSON.stringify({ activeOcId: null, ocs: {} }) }));
    await ipc.invoke("set_app_meta_cmd", { key: "crash_report_enabled", value: "true" });
    win.fire("pagehide");
    expect(stored().globalMeta.crash_report_enabled).toBe("true");
    await vi.advanceTimersByTimeAsync(1000);
    expect(win.localStorage.writes).toHaveLength(1);

    await ipc.invoke("set_app_meta_cmd", { key: "crash_report_enabled", value: "false" });
    win.__MIRELO_MOCK__!.reset();
    win.fire("pagehide");
    await vi.advanceTimersByTimeAsync(1000);
    expect(win.localStorage.items.has(STORE_KEY)).toBe(false);
  });

  it("logs a failing write and goes on in memory", async () => {
    const storage = fakeStorage();
    const ipc = start(undefined, storage);
    storage.failWrites = true;
    await ipc.invoke("set_app_meta_cmd", { key: "ai_enabled", value: "false" });
    await vi.advanceTimersByTimeAsync(300);
    expect(warn).toHaveBeenCalledWith(D.log.storeWriteFailed, expect.any(Error));
    expect(await ipc.invoke("get_app_meta_cmd", { key: "ai_enabled" })).toBe("false");
  });

  it("refuses to install over an existing IPC object", () => {
    const host = { label: "main" } as MireloIpc;
    win = fakeWindow();
    win.__MIRELO_IPC__ = host;
    expect(() => installMock()).toThrow();
    expect(win.__MIRELO_IPC__).toBe(host);
    expect(win.__MIRELO_MOCK__).toBeUndefined();
  });

  it("reset wipes the store and reloads", () => {
    start();
    win.__MIRELO_MOCK__!.reset();
    expect(win.localStorage.items.has(STORE_KEY)).toBe(false);
    expect(win.location.reload).toHaveBeenCalled();
  });
});

describe("chat", () => {
  type Msg = { id: number; role: string; content: string; msg_type: string; image_status: string; image_abs_path: string | null };
  const history = async (ipc: MireloIpc) => (await ipc.invoke("get_chat_history_cmd")) as Msg[];

  it("stores the message and a tired-group reply after it", async () => {
    const ipc = start();
    const r = (await ipc.invoke("send_chat", { message: "今天加班好累" })) as { segments: { content: string }[]; used_fallback: boolean; queued: boolean; ai_disabled: boolean };
    const variant = KEYWORD_REPLIES.tired[0].split("|");
    expect(r).toMatchObject({ used_fallback: false, queued: false, ai_disabled: false });
    expect(r.segments.map((s) => s.content)).toEqual(variant);
    const tail = (await history(ipc)).slice(-1 - variant.length);
    expect(tail.map((m) => [m.role, m.content])).toEqual([["user", "今天加班好累"], ...variant.map((v) => ["assistant", v])]);
  });

  it("answers two photo requests with the same line and a picture each, done 2 seconds later", async () => {
    const ipc = start();
    const first = (await ipc.invoke("send_chat", { message: "拍张照片" })) as { segments: { id: number; msg_type: string; content: string }[] };
    await vi.advanceTimersByTimeAsync(500);
    const second = (await ipc.invoke("send_chat", { message: "再拍一张" })) as typeof first;
    for (const r of [first, second]) expect(r.segments.map((s) => [s.msg_type, s.content])).toEqual([["text", PHOTO_LINE], ["image", D.reply.imagePlaceholder]]);
    const pic = (id: number) => history(ipc).then((h) => h.find((m) => m.id === id)!);
    const [a, b] = [first.segments[1].id, second.segments[1].id];
    expect((await pic(a)).image_status).toBe("pending");
    await vi.advanceTimersByTimeAsync(1500);
    expect((await pic(a)).image_status).toBe("done");
    expect((await pic(a)).image_abs_path).toMatch(/^\/mock\/photo-\d\.png$/);
    expect((await pic(b)).image_status).toBe("pending");
    await vi.advanceTimersByTimeAsync(500);
    expect((await pic(b)).image_status).toBe("done");
    expect(await ipc.invoke("list_conversations")).toMatchObject([{ oc_id: FIRST_OC, last_message: D.reply.imagePlaceholder }, { oc_id: SECOND_OC }]);
  });

  it("gives no reply while AI is off", async () => {
    const ipc = start();
    await ipc.invoke("set_app_meta_cmd", { key: "ai_enabled", value: "false" });
    expect(await ipc.invoke("send_chat", { message: "在吗" })).toMatchObject({ segments: [], ai_disabled: true });
    expect((await history(ipc)).at(-1)).toMatchObject({ role: "user", content: "在吗" });
  });

  it("reports the seeded moods until the emotion first changes, then the nearest", async () => {
    const ipc = start();
    const seeded = D.seedMixed.map((s) => [s.label, s.weight]);
    const mood = async () => (await ipc.invoke("get_emotion_state")) as { current_mood: string; mixed: { label: string; weight: number }[]; v_score: number; t_score: number };
    const before = await mood();
    expect(before.current_mood).toBe("neutral");
    expect(before.mixed.map((m) => [m.label, m.weight])).toEqual(seeded);
    await ipc.invoke("send_chat", { message: "嗯" });
    const after = await mood();
    expect([after.v_score, after.t_score]).toEqual([51, 42]);
    expect(after.mixed.map((m) => [m.label, m.weight])).not.toEqual(seeded);
    expect(after.mixed).toHaveLength(2);
  });

  it("keeps the reply tier set for each OC, also over a reload; an OC without one has the demo's default", async () => {
    const storage = fakeStorage();
    let ipc = start(undefined, storage);
    const tier = () => ipc.invoke("get_reply_delay_tier");
    await ipc.invoke("set_reply_delay_tier", { tier: "relaxed" });
    expect(await tier()).toBe("relaxed");
    await ipc.invoke("switch_active_oc", { ocId: SECOND_OC });
    expect(await tier()).toBe(D.reply.delayTier);
    await ipc.invoke("set_reply_delay_tier", { tier: "real" });
    await vi.advanceTimersByTimeAsync(300);

    ipc = start(undefined, storage);
    expect(await tier()).toBe("real");
    await ipc.invoke("switch_active_oc", { ocId: FIRST_OC });
    expect(await tier()).toBe("relaxed");
    expect(await rejection(ipc.invoke("set_reply_delay_tier", { tier: "Real" }))).toBe(fill(D.refuse.tierUnsupported, "Real"));
    expect(await tier()).toBe("relaxed");
  });

  it("delivers the offline texts once, into the window before now, counting them unread", async () => {
    const ipc = start();
    expect(await ipc.invoke("check_offline_events")).toBe(true);
    const r = (await ipc.invoke("sync_conversation")) as { delivered: number; unread: number };
    expect(r).toMatchObject({ delivered: OFFLINE_TEXTS.length, unread: OFFLINE_TEXTS.length });
    const h = await history(ipc);
    const delivered = h.filter((m) => OFFLINE_TEXTS.includes(m.content)) as (Msg & { timestamp: string })[];
    expect(delivered.map((m) => m.content)).toEqual(OFFLINE_TEXTS);
    const stamps = h.map((m) => (m as Msg & { timestamp: string }).timestamp);
    expect([...stamps].sort()).toEqual(stamps);
    expect(await ipc.invoke("sync_conversation")).toMatchObject({ delivered: 0 });
    expect(await ipc.invoke("check_offline_events")).toBe(false);
  });
});

// The page names the OC a send was typed for and may send it after a switch.
describe("sends naming their OC", () => {
  const ocEvents = (oc: string) => (stored().ocs[oc].ocEvents as { date: string; text: string }[]).map((e) => `${e.date} ${e.text}`);
  const one = { date: "2026-06-01", time: "09:00", text: "看海" };
  const range = { startDate: "2026-06-01", endDate: "2026-06-03", time: null, text: "出差" };

  it.each([
    ["add_oc_event", one, SECOND_OC, SECOND_OC, ["2026-06-01 看海"]],
    ["add_oc_events_range", range, SECOND_OC, SECOND_OC, ["2026-06-01 出差", "2026-06-02 出差", "2026-06-03 出差"]],
    ["add_oc_event", one, FIRST_OC, FIRST_OC, ["2026-06-01 看海"]],
    ["add_oc_event", one, undefined, FIRST_OC, ["2026-06-01 看海"]],
    ["add_oc_events_range", range, null, FIRST_OC, ["2026-06-01 出差", "2026-06-02 出差", "2026-06-03 出差"]],
  ])("%s %j naming %s stores the plan for her, not for the active OC", async (name, args, ocId, owner, plans) => {
    const ipc = start();
    const before: Record<string, string[]> = { [FIRST_OC]: ocEvents(FIRST_OC), [SECOND_OC]: ocEvents(SECOND_OC) };
    await ipc.invoke(name, ocId === undefined ? args : { ...args, ocId });
    await vi.advanceTimersByTimeAsync(300);
    const other = owner === FIRST_OC ? SECOND_OC : FIRST_OC;
    expect(ocEvents(owner)).toEqual([...before[owner], ...plans]);
    expect(ocEvents(other)).toEqual(before[other]);
    expect(stored().activeOcId).toBe(FIRST_OC);
  });

  it.each([
    ["add_oc_event", { ...one, ocId: "gone" }, fill(D.refuse.ocMissing, "gone")],
    ["add_oc_events_range", { ...range, ocId: "gone" }, fill(D.refuse.ocMissing, "gone")],
    ["add_oc_event", { ...one, ocId: "" }, fill(D.refuse.ocMissing, "")],
    ["add_oc_event", { ...one, date: "2026-6-1", ocId: SECOND_OC }, D.refuse.calendarDate],
    ["send_chat", { message: "在吗", ocId: SECOND_OC }, D.refuse.ocNoLongerActive],
    ["send_chat", { message: "在吗", ocId: "" }, D.refuse.ocNoLongerActive],
    ["send_chat_as_oc", { message: "台词", ocId: SECOND_OC }, D.refuse.ocNoLongerActive],
    ["send_chat_as_oc", { message: "台词", ocId: "gone" }, D.refuse.ocNoLongerActive],
  ])("%s %j is refused and stores nothing", async (name, args, text) => {
    const ipc = start();
    const before = stored();
    expect(await rejection(ipc.invoke(name, args))).toBe(text);
    await vi.advanceTimersByTimeAsync(2500);
    expect(stored()).toEqual(before);
  });

  it("refuses a line for another OC with the host's text", () => {
    const table = readFileSync(fileURLToPath(new URL("../../../src/commands/chat/texts.inc", import.meta.url)), "utf8");
    expect(table).toContain(`kOcNoLongerActiveError = "${D.refuse.ocNoLongerActive}";`);
  });

  it.each([
    ["send_chat", FIRST_OC],
    ["send_chat", null],
    ["send_chat_as_oc", FIRST_OC],
    ["send_chat_as_oc", undefined],
  ])("%s naming %s (the active OC, or none) stores the line for her", async (name, ocId) => {
    const ipc = start();
    const lines = (oc: string) => (stored().ocs[oc].chat as { content: string }[]).filter((m) => m.content === "在吗").length;
    const [first, second] = [lines(FIRST_OC), lines(SECOND_OC)];
    await ipc.invoke(name, ocId === undefined ? { message: "在吗" } : { message: "在吗", ocId });
    await vi.advanceTimersByTimeAsync(300);
    expect(lines(FIRST_OC)).toBe(first + 1);
    expect(lines(SECOND_OC)).toBe(second);
  });
});

describe("OC switch and deletion", () => {
  it("makes the first remaining OC active when the active one is deleted, announced; after the last, none, unannounced", async () => {
    const ipc = start();
    const seen: unknown[] = [];
    await ipc.listen("active-oc-changed", (e) => seen.push(e.payload));
    const pet = vi.fn();
    await ipc.listen("pet-config-changed", pet);
    await ipc.invoke("delete_oc", { ocId: FIRST_OC });
    await vi.advanceTimersByTimeAsync(0);
    expect(seen).toEqual([{ oc_id: SECOND_OC }]);
    expect(pet).toHaveBeenCalledTimes(1);
    expect(await ipc.invoke("get_oc_persona")).toMatchObject({ user_id: SECOND_OC });
    expect(await ipc.invoke("list_groups")).toHaveLength(1);
    await ipc.invoke("delete_oc", { ocId: SECOND_OC });
    await vi.advanceTimersByTimeAsync(0);
    expect([seen, pet.mock.calls.length]).toEqual([[{ oc_id: SECOND_OC }], 1]);
    expect(await ipc.invoke("list_ocs")).toEqual([]);
    expect(await ipc.invoke("get_oc_persona")).toBeNull();
    expect(await ipc.invoke("list_groups")).toEqual([]);
    expect(await rejection(ipc.invoke("delete_oc", { ocId: SECOND_OC }))).toBe(fill(D.refuse.ocMissing, SECOND_OC));
  });

  it("deleting an OC that is not active announces nothing: the windows keep what they show", async () => {
    const ipc = start();
    const seen: unknown[] = [];
    await ipc.listen("active-oc-changed", (e) => seen.push(e.payload));
    const pet = vi.fn();
    await ipc.listen("pet-config-changed", pet);
    await ipc.invoke("delete_oc", { ocId: SECOND_OC });
    await vi.advanceTimersByTimeAsync(0);
    expect([seen, pet.mock.calls.length]).toEqual([[], 0]);
    expect(await ipc.invoke("get_oc_persona")).toMatchObject({ user_id: FIRST_OC });
    expect((await ipc.invoke("list_ocs")) as { oc_id: string }[]).toEqual([expect.objectContaining({ oc_id: FIRST_OC })]);
  });

  it("switching announces the new OC and its chat follows", async () => {
    const ipc = start();
    const seen: unknown[] = [];
    await ipc.listen("active-oc-changed", (e) => seen.push(e.payload));
    await ipc.invoke("switch_active_oc", { ocId: SECOND_OC });
    await vi.advanceTimersByTimeAsync(0);
    expect(seen).toEqual([{ oc_id: SECOND_OC }]);
    expect((await ipc.invoke("get_oc_persona")) as object).toMatchObject({ oc_name: D.data.secondOc });
    expect(await rejection(ipc.invoke("switch_active_oc", { ocId: "gone" }))).toBe(fill(D.refuse.ocMissing, "gone"));
  });
});

describe("a new OC in an existing world", () => {
  it("keeps the world's fields a save leaves out; the OC reads its world's type and description", async () => {
    const ipc = start();
    type World = { world_id: string; world_type: string; world_description: string; shared_setting: string };
    const world = async () => ((await ipc.invoke("list_worlds")) as World[]).find((w) => w.world_id === SECOND_WORLD);
    const before = (await world())!;
    expect(before.world_description).not.toBe("");
    const id = await ipc.invoke("create_oc", { ocName: "阿离", corePersonality: "calm", backgroundStory: "", speakingStyle: "", worldId: SECOND_WORLD });
    await ipc.invoke("switch_active_oc", { ocId: id });
    const persona = { oc_name: "阿离", core_personality: "calm", background_story: "", speaking_style: "", daily_schedule: "{}", oc_location: "", communication_theme: "默认", npc_relationships: "[]", schedule_description: "" };
    await ipc.invoke("update_current_oc", { args: persona });
    expect(await world()).toEqual(before);
    expect(await ipc.invoke("get_oc_persona")).toMatchObject({ oc_name: "阿离", world_type: before.world_type, world_description: before.world_description });

    await ipc.invoke("update_current_oc", { args: { ...persona, world_description: "雨季很长的海边城市。" } });
    expect(await world()).toEqual({ ...before, world_description: "雨季很长的海边城市。" });
    await ipc.invoke("switch_active_oc", { ocId: SECOND_OC });
    expect(await ipc.invoke("get_oc_persona")).toMatchObject({ world_description: "雨季很长的海边城市。" });
  });
});

// The creation form saves a new OC by her id before it makes her active.
describe("the persona saved for the OC named", () => {
  const persona = (name: string) => ({ oc_name: name, core_personality: "calm", background_story: "", speaking_style: "", daily_schedule: '{"08:00":{"location":"家","activity":"起床"}}', oc_location: "站台", communication_theme: "默认", npc_relationships: "[]", schedule_description: "", shared_setting: "带伞" });
  /** What an OC holds of a save: her schedule, location and her world's shared setting. */
  const held = (oc: string) => {
    const s = stored();
    return [s.ocs[oc].persona.daily_schedule, s.ocs[oc].persona.oc_location, s.worlds[s.ocs[oc].registry.world_id].shared_setting];
  };

  it.each([
    ["another OC", SECOND_OC, SECOND_OC],
    ["the active OC by her id", FIRST_OC, FIRST_OC],
    ["none", undefined, FIRST_OC],
    ["null", null, FIRST_OC],
  ])("update_current_oc naming %s saves hers, not the active OC's", async (_, ocId, owner) => {
    const ipc = start();
    const other = owner === FIRST_OC ? SECOND_OC : FIRST_OC;
    const before = held(other);
    const args = { args: persona(stored().ocs[owner].registry.display_name) };
    await ipc.invoke("update_current_oc", ocId === undefined ? args : { ...args, ocId });
    await vi.advanceTimersByTimeAsync(300);
    expect(held(owner)).toEqual([persona("").daily_schedule, "站台", "带伞"]);
    expect(held(other)).toEqual(before);
    expect(stored().activeOcId).toBe(FIRST_OC);
  });

  it.each(["gone", ""])("update_current_oc naming %j, an OC that is not there, is refused and stores nothing", async (ocId) => {
    const ipc = start();
    const before = stored();
    expect(await rejection(ipc.invoke("update_current_oc", { args: persona("阿离"), ocId }))).toBe(fill(D.refuse.ocMissing, ocId));
    await vi.advanceTimersByTimeAsync(300);
    expect(stored()).toEqual(before);
  });
});

describe("refusals", () => {
  it.each([
    ["import_backup", { zipPath: "/x.zip" }, D.refuse.importBackup],
    ["update_cloud_profile", { birthday: "1-2" }, D.refuse.birthdayFormat],
    ["send_chat_as_oc", { message: "  " }, D.refuse.emptyMessage],
    ["send_chat_as_oc", { message: "字".repeat(2001) }, D.refuse.ocMessageTooLong],
    ["send_group_message", { groupId: "group-demo-1", content: "字".repeat(3001) }, D.refuse.groupMessageTooLong],
    ["create_group", { name: "", ocIds: [], canon: false }, D.refuse.groupNoMembers],
    ["create_group", { name: "", ocIds: ["a", "b", "c", "d"], canon: false }, D.refuse.groupTooMany],
    ["create_group", { name: "", ocIds: [FIRST_OC, FIRST_OC], canon: false }, D.refuse.groupDuplicate],
    ["create_group", { name: "", ocIds: ["gone"], canon: false }, fill(D.refuse.groupUnknownOc, "gone")],
    ["create_group", { name: "", ocIds: [FIRST_OC, SECOND_OC], canon: true }, D.refuse.groupCrossWorldCanon],
    ["add_moment_comment", { momentId: 1, text: "字".repeat(201) }, D.refuse.commentLength],
    ["add_user_event", { date: "2026-06-01", time: null, text: " " }, D.refuse.calendarText],
    ["add_oc_events_range", { startDate: "2026-06-01", endDate: "2026-08-30", time: null, text: "x" }, fill(D.refuse.calendarRange, 91, 90)],
  ])("%s %j", async (name, args, text) => {
    const ipc = start();
    expect(await rejection(ipc.invoke(name, args))).toBe(text);
  });

  it("refuses the birthday when logged out and takes a range of 90 days", async () => {
    const ipc = start();
    expect(((await ipc.invoke("add_oc_events_range", { startDate: "2026-06-01", endDate: "2026-08-29", time: "09:00", text: "x" })) as number[]).length).toBe(90);
    await ipc.invoke("cloud_logout");
    expect(await ipc.invoke("get_cloud_status")).toMatchObject({ logged_in: false });
    expect(await rejection(ipc.invoke("update_cloud_profile", { birthday: "03-14" }))).toBe(D.refuse.notLoggedIn);
  });

  it("marks the 100th day and anniversaries of the first meeting and the user's birthday", async () => {
    const storage = fakeStorage();
    start("http://127.0.0.1:5173/", storage);
    const store = stored();
    store.ocs[FIRST_OC].meta.first_met_at = "2024-02-29 12:00:00";
    storage.items.set(STORE_KEY, JSON.stringify(store));
    const ipc = start("http://127.0.0.1:5173/", storage);
    await ipc.invoke("update_cloud_profile", { birthday: "02-29" });
    expect(await ipc.invoke("list_calendar_marks", { from: "2024-01-01", to: "2026-12-31" })).toEqual([
      { date: "2024-02-29", side: "user", text: D.calendarMarks.userBirthday, kind: "user_birthday" },
      { date: "2024-06-07", side: "oc", text: D.calendarMarks.days100, kind: "days100" },
      { date: "2025-02-28", side: "oc", text: fill(D.calendarMarks.anniversary, 1), kind: "anniversary" },
      { date: "2025-02-28", side: "user", text: D.calendarMarks.userBirthday, kind: "user_birthday" },
      { date: "2026-02-28", side: "oc", text: fill(D.calendarMarks.anniversary, 2), kind: "anniversary" },
      { date: "2026-02-28", side: "user", text: D.calendarMarks.userBirthday, kind: "user_birthday" },
    ]);
    expect(await ipc.invoke("list_calendar_marks", { from: "2026-03-01", to: "2026-03-31" })).toEqual([]);
    expect(await rejection(ipc.invoke("list_calendar_marks", { from: "2026-03-31", to: "2026-03-01" }))).toBe(D.refuse.calendarDate);
    expect(await rejection(ipc.invoke("list_calendar_marks", { from: "2026-02-30", to: "2026-03-01" }))).toBe(D.refuse.calendarDate);
  });

  it("names an unnamed group and gives it the members' shared world only", async () => {
    const ipc = start();
    const id = await ipc.invoke("create_group", { name: "  ", ocIds: [FIRST_OC], canon: true });
    expect((await ipc.invoke("list_groups")) as object[]).toContainEqual(expect.objectContaining({ group_id: id, name: D.refuse.groupUnnamed, world_id: "world-demo-1", canon: true }));
  });
});

describe("groups and moments", () => {
  it.each([
    ["two members answer when the draw is under 0.6", 0.5, [[1300, 1], [2500, 2]]],
    ["one member answers otherwise", 0.7, [[1300, 1], [2500, 1]]],
  ])("%s, 1.3 and 2.5 seconds later", async (_w, draw, counts) => {
    const ipc = start();
    vi.spyOn(Math, "random").mockReturnValue(draw);
    const groupId = "group-demo-1";
    const ocLines = async () => ((await ipc.invoke("get_group_messages", { groupId, beforeId: null, limit: 200 })) as { author_type: string }[]).filter((m) => m.author_type === "oc").length;
    const before = await ocLines();
    const id = await ipc.invoke("send_group_message", { groupId, content: "大家好" });
    expect(typeof id).toBe("number");
    // counts: new OC lines in all, once each time has passed.
    let elapsed = 0;
    let had = 0;
    for (const [at, n] of counts) {
      await vi.advanceTimersByTimeAsync(at - 1 - elapsed);
      expect(await ocLines()).toBe(before + had);
      await vi.advanceTimersByTimeAsync(1);
      expect(await ocLines()).toBe(before + n);
      [elapsed, had] = [at, n];
    }
  });

  it("stores the user's comment and the OC's answer at once", async () => {
    const ipc = start();
    const mine = await ipc.invoke("add_moment_comment", { momentId: 1, text: " 好看 " });
    expect(mine).toMatchObject({ author_type: "user", text: "好看" });
    expect(((await ipc.invoke("list_moment_comments", { momentId: 1 })) as { text: string }[]).map((c) => c.text)).toEqual(["好看", D.reply.commentReply]);
  });
});

describe("shell commands", () => {
  it("answers window queries from the browser and delivers emitted events here", async () => {
    const ipc = start();
    expect(await ipc.invoke("shell.window_inner_size")).toEqual({ width: 960, height: 1600 });
    expect(await ipc.invoke("shell.window_scale_factor")).toBe(2);
    expect(await ipc.invoke("shell.window_is_visible")).toBe(true);
    expect(await ipc.invoke("shell.window_is_maximized")).toBe(false);
    expect(await ipc.invoke("shell.path_app_data_dir")).toMatch(/^\//);
    expect(await ipc.invoke("shell.window_close")).toBeNull();
    const got = vi.fn();
    await ipc.listen("mirelo:ping", got);
    await ipc.invoke("shell.event_emit", { event: "mirelo:ping", payload: { n: 1 } });
    await ipc.invoke("shell.event_emit", { event: "mirelo:ping", payload: { n: 2 }, target: "pet" });
    await vi.advanceTimersByTimeAsync(0);
    expect(got.mock.calls.map((c) => c[0])).toEqual([{ event: "mirelo:ping", payload: { n: 1 } }]);
  });

  it("leaves file paths as they are: the demo's pictures are page assets", () => {
    start();
    expect(convertFileSrc("/mock/photo-1.png")).toBe("/mock/photo-1.png");
  });

  it("hands out copies: changing a result changes nothing stored", async () => {
    const ipc = start();
    const ocs = (await ipc.invoke("list_ocs")) as { display_name: string }[];
    ocs[0].display_name = "改";
    expect(((await ipc.invoke("list_ocs")) as typeof ocs)[0].display_name).toBe(D.data.firstOc);
  });
});
