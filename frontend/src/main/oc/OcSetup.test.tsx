// @vitest-environment jsdom
// The creation form: its draft, its worlds and its creation, also when its reads
// fail or answer late. A draft or a world list it could not read is said, with a
// way to read it again, and costs nothing stored; a press of 创建 creates once,
// and nothing typed meanwhile is lost.
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import "../../test/jsdom";
import { deferred, fail, installFakeIpc, removeFakeIpc, type FakeIpc } from "../../test/fakeIpc";
import { usable } from "../../test/userInput";
import { fill, T } from "../texts";
import { OcSetup } from "./OcSetup";
import { draftText, newForm, NEW_WORLD, type Draft, type OcForm } from "./persona";
import { parseSchedule, templateRows } from "./schedule";

let ipc: FakeIpc;
beforeEach(() => {
  vi.useFakeTimers();
  ipc = installFakeIpc({ list_worlds: [], load_oc_draft: null, list_ocs: [], create_oc: "oc-new" });
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  removeFakeIpc();
});

const tick = (ms = 0) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));
const label = (l: string) => l.replace(/ \*$/, "");

async function mount(onFinished = () => {}) {
  const view = render(<OcSetup onFinished={onFinished} />);
  await tick();
  return view;
}

/** The card of a field (its label and placeholder), which opens the field's sheet. */
const card = (field: string[]) => screen.getByRole("button", { name: new RegExp(label(field[0])) });

async function type(field: string[], value: string) {
  fireEvent.click(card(field));
  const box = screen.getByPlaceholderText(field[1]);
  fireEvent.change(box, { target: { value } });
  // The sheet hands its text over when it closes.
  fireEvent.keyDown(box, { key: "Escape" });
  await tick();
}

/** Types into a field card's sheet as a user does: a card that takes no input opens nothing. */
async function typeIn(field: string[], value: string) {
  if (usable(card(field))) await type(field, value);
}

/** Presses the button named `name` in `scope` as a user does: a disabled one takes nothing. */
async function pressButton(name: string, scope: HTMLElement = document.body) {
  const el = [...scope.querySelectorAll("button")].find((b) => b.textContent === name)!;
  if (usable(el)) fireEvent.click(el);
  await tick();
}

/** A stored draft of `form` over a new one. */
const draftOf = (form: Partial<OcForm>, more: Partial<Draft> = {}) =>
  draftText({ form: { ...newForm(), ...form }, worldChoice: NEW_WORLD, sharedEdits: {}, schedulePaste: "", npcPaste: "", ...more });
// The paste boxes' placeholders run over several lines.
const pasteBox = (placeholder: string) => screen.getByPlaceholderText((_, el) => el?.getAttribute("placeholder") === placeholder) as HTMLTextAreaElement;
const saves = () => ipc.argsOf("save_oc_draft").map((a) => JSON.parse(a.json as string));
const nameCard = () => card(T.setup.fields.name).textContent;
const SCHEDULE = '{"08:00":{"location":"","activity":"up"}}';
const WORLDS = [
  { world_id: "w1", name: "青岚", shared_setting: "青岚的规矩" },
  { world_id: "w2", name: "海", shared_setting: "海的规矩" },
];

/** Fills the required fields and creates, with the schedule template. */
async function create() {
  fireEvent.click(screen.getByRole("tab", { name: T.setup.tabs.basic }));
  await type(T.setup.fields.name, "Mio");
  await type(T.setup.fields.core, "calm");
  fireEvent.click(screen.getByRole("button", { name: T.setup.create }));
  await tick();
  fireEvent.click(screen.getByRole("button", { name: T.setup.useTemplate }));
  await tick();
}

describe("the creation draft", () => {
  it("a valid draft asks; 继续编辑 restores the form", async () => {
    ipc.answers.load_oc_draft = draftOf({ oc_name: "Mio" });
    await mount();
    fireEvent.click(screen.getByRole("button", { name: T.setup.draftContinue }));
    await tick();
    expect(nameCard()).toContain("Mio");
    expect(ipc.commands()).not.toContain("clear_oc_draft");
  });

  it("the question opens with the focus on 继续编辑, not on the 取消 that throws the draft away", async () => {
    ipc.answers.load_oc_draft = draftOf({ oc_name: "Mio" });
    await mount();
    expect(document.activeElement).toBe(screen.getByRole("button", { name: T.setup.draftContinue }));
  });

  it("text in the paste boxes is saved with the draft and comes back with 继续编辑", async () => {
    const pasted = { schedulePaste: "7:00 起床\n8:00 上课", npcPaste: "苏妍（室友）：话多，爱追剧" };
    const view = await mount();
    fireEvent.change(pasteBox(T.schedule.pastePlaceholder), { target: { value: pasted.schedulePaste } });
    fireEvent.change(pasteBox(T.npc.pastePlaceholder), { target: { value: pasted.npcPaste } });
    await tick(800);
    expect(saves()).toEqual([expect.objectContaining(pasted)]);
    view.unmount();

    ipc.answers.load_oc_draft = ipc.argsOf("save_oc_draft")[0].json as string;
    await mount();
    fireEvent.click(screen.getByRole("button", { name: T.setup.draftContinue }));
    await tick();
    expect([pasteBox(T.schedule.pastePlaceholder).value, pasteBox(T.npc.pastePlaceholder).value]).toEqual([pasted.schedulePaste, pasted.npcPaste]);
  });

  it("declining the draft clears it and starts empty", async () => {
    ipc.answers.load_oc_draft = draftOf({ oc_name: "Mio" });
    await mount();
    fireEvent.click(screen.getByRole("button", { name: T.common.cancel }));
    await tick();
    expect(ipc.commands()).toContain("clear_oc_draft");
    expect(nameCard()).not.toContain("Mio");
  });

  it("an unreadable draft is cleared without asking", async () => {
    ipc.answers.load_oc_draft = '{"no":"data"}';
    await mount();
    expect(screen.queryByRole("button", { name: T.setup.draftContinue })).toBeNull();
    expect(ipc.commands()).toContain("clear_oc_draft");
  });

  it("is saved 800 ms after the last change, with the newest form", async () => {
    await mount();
    expect(saves()).toEqual([]);
    await type(T.setup.fields.name, "Mio");
    await tick(400);
    await type(T.setup.fields.core, "calm");
    await tick(799);
    expect(saves()).toEqual([]);
    await tick(1);
    expect(saves()).toEqual([{ data: expect.objectContaining({ oc_name: "Mio", core_personality: "calm" }), worldChoice: NEW_WORLD, sharedEdits: {}, schedulePaste: "", npcPaste: "" }]);
  });

  it("a change still waiting is sent when the screen goes away", async () => {
    const view = await mount();
    await type(T.setup.fields.name, "Mio");
    view.unmount();
    await tick();
    expect(saves()).toEqual([expect.objectContaining({ data: expect.objectContaining({ oc_name: "Mio" }) })]);
  });
});

describe("the shared setting of each world", () => {
  const WORLDS = [
    { world_id: "w1", name: "青岚", shared_setting: "青岚的规矩" },
    { world_id: "w2", name: "海", shared_setting: "海的规矩" },
  ];
  beforeEach(() => {
    ipc.answers.list_worlds = WORLDS;
    ipc.answers.get_world_of_active_oc = WORLDS[0];
  });

  async function mountOnWorldTab() {
    const view = await mount();
    fireEvent.click(screen.getByRole("tab", { name: T.setup.tabs.world }));
    await tick();
    return view;
  }
  const sharedCard = () => screen.getByRole("button", { name: new RegExp(T.world.shared[0]) }).textContent;
  async function choose(worldId: string) {
    fireEvent.change(screen.getByRole("combobox", { name: T.setup.worldSelect }), { target: { value: worldId } });
    await tick();
  }

  it("brings back what was typed for a world when it is chosen again; creation stores the chosen world's", async () => {
    await mountOnWorldTab();
    await type(T.world.shared, "青岚的规矩，再加一条");
    await choose("w2");
    expect(sharedCard()).toContain("海的规矩");
    await choose(NEW_WORLD);
    expect(sharedCard()).toContain(T.world.shared[1]);
    await type(T.world.shared, "新世界的规矩");
    await choose("w1");
    expect(sharedCard()).toContain("青岚的规矩，再加一条");
    await choose(NEW_WORLD);
    expect(sharedCard()).toContain("新世界的规矩");

    await choose("w1");
    await create();
    expect(ipc.argsOf("create_oc")[0].worldId).toBe("w1");
    expect((ipc.argsOf("update_current_oc")[0].args as { shared_setting: string }).shared_setting).toBe("青岚的规矩，再加一条");
  });

  it("keeps what was typed for every world in the stored draft; 继续编辑 brings each back with its world", async () => {
    const view = await mountOnWorldTab();
    await type(T.world.shared, "青岚的规矩，再加一条");
    await choose("w2");
    await type(T.world.shared, "海的规矩，也加一条");
    await tick(800);
    expect(saves().at(-1)).toEqual(expect.objectContaining({ worldChoice: "w2", sharedEdits: { w1: "青岚的规矩，再加一条", w2: "海的规矩，也加一条" } }));
    view.unmount();

    ipc.answers.load_oc_draft = ipc.argsOf("save_oc_draft").at(-1)!.json as string;
    await mount();
    fireEvent.click(screen.getByRole("button", { name: T.setup.draftContinue }));
    await tick();
    fireEvent.click(screen.getByRole("tab", { name: T.setup.tabs.world }));
    expect(sharedCard()).toContain("海的规矩，也加一条");
    await choose("w1");
    expect(sharedCard()).toContain("青岚的规矩，再加一条");
  });
});

describe("the description and type of an existing world", () => {
  const CITY = "现代都市，下班后的便利店和地铁站是常见的见面地点。";
  const WORLDS = [
    { world_id: "w1", name: "沐雨的世界", world_type: "现实", world_description: CITY, shared_setting: "青岚的规矩" },
    { world_id: "w2", name: "海", world_type: "奇幻", world_description: "海上的群岛。", shared_setting: "" },
  ];
  beforeEach(() => {
    ipc.answers.list_worlds = WORLDS;
    ipc.answers.get_world_of_active_oc = WORLDS[0];
  });

  const descriptionCard = () => screen.getByRole("button", { name: new RegExp(label(T.world.description[0])) }).textContent;
  async function choose(worldId: string) {
    fireEvent.change(screen.getByRole("combobox", { name: T.setup.worldSelect }), { target: { value: worldId } });
    await tick();
  }
  const worldTab = () => fireEvent.click(screen.getByRole("tab", { name: T.setup.tabs.world }));
  /** The world's fields that creation sent: the others the back-end keeps as stored. */
  const sentWorld = () => {
    const args = ipc.argsOf("update_current_oc")[0].args as Record<string, string>;
    return Object.fromEntries(["world_type", "world_description", "shared_setting"].filter((k) => k in args).map((k) => [k, args[k]]));
  };

  it("shows the chosen world's own description, and what was typed for a world when it is chosen again", async () => {
    await mount();
    worldTab();
    expect(descriptionCard()).toContain(CITY);
    await choose("w2");
    expect(descriptionCard()).toContain("海上的群岛。");
    await type(T.world.description, "海上的群岛，潮水一天两次。");
    await choose(NEW_WORLD);
    expect(descriptionCard()).toContain(T.world.description[1]);
    await choose("w1");
    expect(descriptionCard()).toContain(CITY);
    await choose("w2");
    expect(descriptionCard()).toContain("海上的群岛，潮水一天两次。");
  });

  it.each([
    { what: "an untouched world is left as it is", world: "w1", typed: null, sent: {} },
    { what: "a description typed there is stored, the type and shared setting stay", world: "w1", typed: "只有雨季的城市。", sent: { world_description: "只有雨季的城市。" } },
    { what: "a description emptied there is stored empty", world: "w1", typed: "", sent: { world_description: "" } },
    { what: "a new world takes the form's type and fields", world: NEW_WORLD, typed: "云上小城。", sent: { world_type: T.setup.worldTypeCustom, world_description: "云上小城。", shared_setting: "" } },
  ])("creating: $what", async ({ world, typed, sent }) => {
    await mount();
    worldTab();
    await choose(world);
    if (typed !== null) await type(T.world.description, typed);
    await create();
    expect(ipc.argsOf("create_oc")[0].worldId).toBe(world === NEW_WORLD ? null : world);
    expect(sentWorld()).toEqual(sent);
  });

  it("the draft keeps the description typed for each world; 继续编辑 brings each back", async () => {
    const view = await mount();
    worldTab();
    await type(T.world.description, "只有雨季的城市。");
    await choose("w2");
    await tick(800);
    expect(saves().at(-1)).toEqual(expect.objectContaining({ worldChoice: "w2", descriptionEdits: { w1: "只有雨季的城市。" }, data: expect.objectContaining({ world_description: "" }) }));
    view.unmount();

    ipc.answers.load_oc_draft = ipc.argsOf("save_oc_draft").at(-1)!.json as string;
    await mount();
    fireEvent.click(screen.getByRole("button", { name: T.setup.draftContinue }));
    await tick();
    worldTab();
    expect(descriptionCard()).toContain("海上的群岛。");
    await choose("w1");
    expect(descriptionCard()).toContain("只有雨季的城市。");
    await create();
    expect(sentWorld()).toEqual({ world_description: "只有雨季的城市。" });
  });

  // Drafts stored by older versions: the chosen world's description in the form
  // only, and the shared setting the form showed in `sharedSetting`, typed or not
  // (typed only where `sharedEdits` holds it too, once there was one).
  const sharedCard = () => screen.getByRole("button", { name: new RegExp(label(T.world.shared[0])) }).textContent;
  it.each([
    { what: "an empty description shows and keeps the world's own", stored: { sharedSetting: "青岚的规矩", sharedEdits: {} }, shown: [CITY, "青岚的规矩"], sent: {} },
    { what: "a typed description is the world's", description: "只有雨季的城市。", stored: { sharedSetting: "青岚的规矩", sharedEdits: {} }, shown: ["只有雨季的城市。", "青岚的规矩"], sent: { world_description: "只有雨季的城市。" } },
    { what: "the shared setting it showed, since changed in the world, shows and keeps the world's newer one", stored: { sharedSetting: "旧的规矩", sharedEdits: {} }, shown: [CITY, "青岚的规矩"], sent: {} },
    { what: "from before the per-world settings, the shared setting the world holds is no change", stored: { sharedSetting: "青岚的规矩" }, shown: [CITY, "青岚的规矩"], sent: {} },
    { what: "from before the per-world settings, another shared setting is the user's", stored: { sharedSetting: "旧的规矩" }, shown: [CITY, "旧的规矩"], sent: { shared_setting: "旧的规矩" } },
  ])("an older draft: $what", async ({ description = "", stored, shown, sent }) => {
    ipc.answers.load_oc_draft = JSON.stringify({ data: { ...newForm(), world_description: description }, worldChoice: "w1", ...stored });
    await mount();
    fireEvent.click(screen.getByRole("button", { name: T.setup.draftContinue }));
    await tick();
    worldTab();
    expect([descriptionCard(), sharedCard()]).toEqual([expect.stringContaining(shown[0]), expect.stringContaining(shown[1])]);
    await create();
    expect(sentWorld()).toEqual(sent);
  });
});

describe("creating", () => {
  async function fillRequired() {
    await type(T.setup.fields.name, "Mio");
    await type(T.setup.fields.core, "calm");
  }
  /** Opens the form on a stored draft that holds every required field. */
  async function mountFilled() {
    ipc.answers.load_oc_draft = draftOf({ oc_name: "Mio", core_personality: "calm", daily_schedule: SCHEDULE });
    await mount();
    fireEvent.click(screen.getByRole("button", { name: T.setup.draftContinue }));
    await tick();
  }

  it("with no schedule: 用模板开始 creates with the freelance template, saves her whole by her id, then switches; the draft names her once she is made and is cleared at the end", async () => {
    await mount();
    await fillRequired();
    fireEvent.click(screen.getByRole("button", { name: T.setup.create }));
    await tick();
    fireEvent.click(screen.getByRole("button", { name: T.setup.useTemplate }));
    await tick();
    expect(ipc.commands().filter((c) => ["create_oc", "save_oc_draft", "switch_active_oc", "update_current_oc", "clear_oc_draft"].includes(c))).toEqual(["create_oc", "save_oc_draft", "update_current_oc", "switch_active_oc", "clear_oc_draft"]);
    const freelance = templateRows("freelance").sort((a, b) => a.time.localeCompare(b.time));
    const [update] = ipc.argsOf("update_current_oc");
    expect([update.ocId, parseSchedule((update.args as { daily_schedule: string }).daily_schedule)]).toEqual(["oc-new", freelance]);
    expect(ipc.argsOf("switch_active_oc")).toEqual([{ ocId: "oc-new" }]);
    expect(ipc.argsOf("create_oc")).toEqual([{ ocName: "Mio", corePersonality: "calm", backgroundStory: "", speakingStyle: "", worldId: null }]);
    // No draft before creation: the one saved names her, with the form as created; none after the clear.
    expect(saves().map((d) => [d.ocId, d.data.oc_name, parseSchedule(d.data.daily_schedule)])).toEqual([["oc-new", "Mio", freelance]]);
    await tick(5000);
    expect(saves()).toHaveLength(1);
    expect(ipc.commands().filter((c) => c.endsWith("_oc_draft")).at(-1)).toBe("clear_oc_draft");
    expect(screen.getByRole("button", { name: T.setup.finish })).toBeTruthy();
  });

  it("refuses an empty name and a name another OC has, before create_oc", async () => {
    ipc.answers.list_ocs = [{ display_name: "Mio" }];
    await mount();
    fireEvent.click(screen.getByRole("button", { name: T.setup.create }));
    await tick();
    expect(screen.getByRole("status").textContent).toBe(T.setup.required);
    await fillRequired();
    fireEvent.click(screen.getByRole("button", { name: T.setup.create }));
    await tick();
    expect(screen.getByRole("status").textContent).toBe(T.setup.duplicate);
    expect(ipc.commands()).not.toContain("create_oc");
  });

  // A step refused after create_oc: the status says what was done and why; the
  // button goes on from there, with the same OC (the name check must not refuse
  // the name she holds now), saving the form to her by her id before each switch.
  it.each([
    ["the persona's save", "update_current_oc", T.setup.createFailed + "database busy", T.setup.create, 1],
    ["the switch to her (she was made, not made active)", "switch_active_oc", fill(T.setup.createdNotActive, { name: "Mio", reason: "database busy" }), T.setup.retrySwitch, 2],
  ])("a creation that failed after create_oc at %s says so and resumes with the same OC", async (_, step, said, again, switches) => {
    ipc.answers[step] = fail("database busy");
    await mountFilled();
    fireEvent.click(screen.getByRole("button", { name: T.setup.create }));
    await tick();
    expect(screen.getByRole("status").textContent).toBe(said);

    ipc.answers[step] = null;
    ipc.answers.list_ocs = [{ oc_id: "oc-new", display_name: "Mio" }];
    fireEvent.click(screen.getByRole("button", { name: again }));
    await tick();
    expect(ipc.argsOf("create_oc")).toHaveLength(1);
    expect(ipc.argsOf("switch_active_oc")).toEqual(Array(switches).fill({ ocId: "oc-new" }));
    expect(ipc.argsOf("update_current_oc").map((a) => a.ocId)).toEqual(["oc-new", "oc-new"]);
    expect(ipc.commands().filter((c) => c === "update_current_oc" || c === "switch_active_oc").at(-2)).toBe("update_current_oc");
    expect(screen.getByRole("button", { name: T.setup.finish })).toBeTruthy();
  });

  it("two presses while the name check is on its way create one OC", async () => {
    const check = deferred();
    ipc.answers.list_ocs = check.answer;
    await mountFilled();
    const create = screen.getByRole("button", { name: T.setup.create });
    fireEvent.click(create);
    fireEvent.click(create);
    await tick();
    fireEvent.click(create);
    check.resolve([]);
    await tick();
    expect(ipc.argsOf("create_oc")).toHaveLength(1);
    expect(screen.getByRole("button", { name: T.setup.finish })).toBeTruthy();
  });

  it.each([
    { what: "the name check", command: "list_ocs", answer: [] },
    { what: "create_oc", command: "create_oc", answer: "oc-new" },
    { what: "the persona's update", command: "update_current_oc", answer: null },
  ])("while $what is on its way the fields take no typing; what goes is what was shown at the press", async ({ command, answer }) => {
    const held = deferred();
    ipc.answers[command] = held.answer;
    await mountFilled();
    fireEvent.click(screen.getByRole("button", { name: T.setup.create }));
    await tick();
    expect([T.setup.fields.name, T.setup.fields.core, T.setup.fields.background].map((f) => usable(card(f)))).toEqual([false, false, false]);
    held.resolve(answer);
    await tick();
    expect(ipc.argsOf("create_oc").map((a) => [a.ocName, a.corePersonality])).toEqual([["Mio", "calm"]]);
    expect(screen.getByRole("button", { name: T.setup.finish })).toBeTruthy();
  });

  it("a creation that failed gives the form back to typing, with what it held", async () => {
    ipc.answers.create_oc = fail("disk full");
    await mountFilled();
    fireEvent.click(screen.getByRole("button", { name: T.setup.create }));
    await tick();
    expect(screen.getByRole("status").textContent).toBe(T.setup.createFailed + "disk full");
    expect(usable(card(T.setup.fields.name))).toBe(true);
    await typeIn(T.setup.fields.background, "在海边长大");
    await tick(800);
    expect(JSON.parse(ipc.argsOf("save_oc_draft").at(-1)!.json as string).data).toEqual(expect.objectContaining({ oc_name: "Mio", background_story: "在海边长大" }));
  });
});

// The host keeps what update_current_oc saves for the OC it names, else for the
// active one; a switch it refuses leaves the active OC as it was.
describe("creating, and the host will not make her the active OC", () => {
  let made: string[];
  let personas: Record<string, Record<string, string>>;
  beforeEach(() => {
    made = [];
    personas = {};
    ipc.answers.create_oc = () => {
      made.push("oc-new");
      return "oc-new";
    };
    ipc.answers.list_ocs = () => made.map((oc_id) => ({ oc_id, display_name: "Mio" }));
    ipc.answers.update_current_oc = (a) => void (personas[(a.ocId as string | undefined) ?? "oc-active"] = a.args as Record<string, string>);
    ipc.answers.switch_active_oc = fail("database is locked");
  });
  const refused = fill(T.setup.createdNotActive, { name: "Mio", reason: "database is locked" });
  const held = (oc: string) => personas[oc] && { schedule: personas[oc].daily_schedule, location: personas[oc].oc_location, description: personas[oc].world_description, shared: personas[oc].shared_setting, background: personas[oc].background_story };
  /** The form as a draft holds it: a schedule, a place and a new world's fields. */
  const filled = () =>
    draftOf({ oc_name: "Mio", core_personality: "calm", daily_schedule: SCHEDULE, oc_location: "海边" }, { sharedEdits: { [NEW_WORLD]: "下雨天带伞" }, descriptionEdits: { [NEW_WORLD]: "海边小城" } });
  const formHeld = { schedule: SCHEDULE, location: "海边", description: "海边小城", shared: "下雨天带伞", background: "" };

  async function mountOn(draft: string, onCancel?: () => void) {
    ipc.answers.load_oc_draft = draft;
    const view = render(<OcSetup onCancel={onCancel} onFinished={() => {}} />);
    await tick();
    fireEvent.click(screen.getByRole("button", { name: T.setup.draftContinue }));
    await tick();
    return view;
  }

  it("she is saved whole, by her id, before the switch is asked: refused, she holds what the form held, and the screen says she was made", async () => {
    const saved = deferred();
    const store = ipc.answers.update_current_oc as (a: Record<string, unknown>) => void;
    ipc.answers.update_current_oc = (a) => saved.promise.then(() => store(a));
    await mountOn(filled());
    await pressButton(T.setup.create);
    expect(ipc.commands()).toContain("update_current_oc");
    expect(ipc.commands()).not.toContain("switch_active_oc");
    saved.resolve(null);
    await tick();
    expect(ipc.argsOf("switch_active_oc")).toEqual([{ ocId: "oc-new" }]);
    expect(screen.getByRole("status").textContent).toBe(refused);
    expect(screen.getByRole("button", { name: T.setup.retrySwitch })).toBeTruthy();
    expect(personas).toEqual({ "oc-new": expect.anything() });
    expect(held("oc-new")).toEqual(formHeld);
  });

  it("取消, then 新建 OC › 继续编辑 goes on as her: 设为当前 OC 并继续 saves the form as it stands to her and switches, with no second OC", async () => {
    let view = await mountOn(filled(), () => view.unmount());
    await pressButton(T.setup.create);
    expect(screen.getByRole("status").textContent).toBe(refused);
    // The draft names her as soon as she was made.
    expect(saves().at(-1)).toEqual(expect.objectContaining({ ocId: "oc-new", data: expect.objectContaining({ oc_name: "Mio", daily_schedule: SCHEDULE }) }));
    await typeIn(T.setup.fields.background, "在海边长大");
    await pressButton(T.common.cancel);
    expect(screen.queryByTestId("oc-setup")).toBeNull();

    ipc.answers.load_oc_draft = ipc.argsOf("save_oc_draft").at(-1)!.json as string;
    ipc.answers.switch_active_oc = null;
    view = await mountOn(ipc.answers.load_oc_draft as string);
    expect(screen.queryByRole("button", { name: T.setup.create })).toBeNull();
    await pressButton(T.setup.retrySwitch);
    expect(screen.queryByText(T.setup.duplicate)).toBeNull();
    expect(ipc.argsOf("create_oc")).toHaveLength(1);
    expect(ipc.argsOf("update_current_oc").map((a) => a.ocId)).toEqual(["oc-new", "oc-new"]);
    expect(ipc.commands().filter((c) => c === "update_current_oc" || c === "switch_active_oc")).toEqual(["update_current_oc", "switch_active_oc", "update_current_oc", "switch_active_oc"]);
    expect(held("oc-new")).toEqual({ ...formHeld, background: "在海边长大" });
    expect(screen.getByRole("button", { name: T.setup.finish })).toBeTruthy();
    expect(ipc.commands().filter((c) => c.endsWith("_oc_draft")).at(-1)).toBe("clear_oc_draft");
  });

  // The OC the draft names was deleted: before the draft was read, or after it was taken up.
  it.each([
    { what: "before the draft was read", listedAtRead: false, button: T.setup.create },
    { what: "after it was taken up", listedAtRead: true, button: T.setup.retrySwitch },
  ])("a draft naming an OC deleted $what goes on as a new one: the name check applies again", async ({ listedAtRead, button }) => {
    ipc.answers.switch_active_oc = null;
    let listed = listedAtRead ? [{ oc_id: "oc-gone", display_name: "Mio" }] : [];
    ipc.answers.list_ocs = () => listed;
    await mountOn(draftOf({ oc_name: "Mio", core_personality: "calm", daily_schedule: SCHEDULE }, { ocId: "oc-gone" }));
    expect(screen.getByRole("button", { name: button })).toBeTruthy();
    // Another OC holds her name now.
    listed = [{ oc_id: "oc-other", display_name: "Mio" }];
    await pressButton(button);
    expect(screen.getByRole("status").textContent).toBe(T.setup.duplicate);
    expect(ipc.commands().filter((c) => ["create_oc", "update_current_oc", "switch_active_oc"].includes(c))).toEqual([]);

    listed = [];
    await pressButton(T.setup.create);
    expect(ipc.argsOf("create_oc").map((a) => a.ocName)).toEqual(["Mio"]);
    expect(ipc.argsOf("update_current_oc").map((a) => a.ocId)).toEqual(["oc-new"]);
    expect(ipc.argsOf("switch_active_oc")).toEqual([{ ocId: "oc-new" }]);
    expect(saves().map((d) => d.ocId)).toEqual(["oc-new"]);
    expect(screen.getByRole("button", { name: T.setup.finish })).toBeTruthy();
  });
});

describe("the 作息 paste box", () => {
  it("after the model read it, 应用 leaves in the box the line none of the slots came from; the draft keeps it", async () => {
    ipc.answers.parse_schedule_text = JSON.stringify({ "08:00": { location: "", activity: "买菜" }, "10:00": { location: "", activity: "打扫房间" } });
    await mount();
    fireEvent.click(screen.getByRole("tab", { name: T.setup.tabs.schedule }));
    fireEvent.change(pasteBox(T.schedule.pastePlaceholder), { target: { value: "10:00 去图书馆\n买菜\n打扫房间" } });
    await pressButton(T.schedule.recognize);
    expect(screen.getByText((t) => t.includes(fill(T.schedule.unreadNote, { n: 1 })))).toBeTruthy();
    await pressButton(fill(T.schedule.applyPreview, { n: 2 }));
    await tick(800);
    const draft = saves().at(-1);
    expect([parseSchedule(draft.data.daily_schedule).map((r) => [r.time, r.entry.activity]), draft.schedulePaste, pasteBox(T.schedule.pastePlaceholder).value]).toEqual([
      [["08:00", "买菜"], ["10:00", "打扫房间"]],
      "10:00 去图书馆",
      "10:00 去图书馆",
    ]);
  });
});

describe("the 人物关系 paste box", () => {
  it("after the model read it, 应用 leaves in the box a line about someone it found no card for, though the line names one it did", async () => {
    ipc.answers.parse_npc_text = JSON.stringify([
      { name: "阿明", relationship: "哥哥", personality: "照顾人" },
      { name: "老周", relationship: "房东", personality: "啰嗦" },
    ]);
    await mount();
    fireEvent.click(screen.getByRole("tab", { name: T.setup.tabs.npc }));
    const lines = ["阿明是她哥哥，很照顾她", "小芳是阿明的妹妹，很文静", "房东老周很啰嗦"];
    fireEvent.change(pasteBox(T.npc.pastePlaceholder), { target: { value: lines.join("\n") } });
    await pressButton(T.schedule.recognize);
    expect(screen.getByText((t) => t.includes(fill(T.npc.unreadNote, { n: 1 })))).toBeTruthy();
    await pressButton(fill(T.npc.apply, { n: 2 }));
    await tick(800);
    const draft = saves().at(-1);
    expect([JSON.parse(draft.data.npc_relationships).map((n: { name: string }) => n.name), draft.npcPaste, pasteBox(T.npc.pastePlaceholder).value]).toEqual([["阿明", "老周"], lines[1], lines[1]]);
  });
});

describe("a stored draft that could not be read", () => {
  beforeEach(() => {
    ipc.answers.load_oc_draft = fail("draft file locked");
  });

  it("is said; the form takes no typing and saves nothing over it; 重试 reads it and offers it", async () => {
    await mount();
    const unread = screen.getByTestId("draft-unread");
    expect(within(unread).getByRole("alert").textContent).toContain("draft file locked");
    await typeIn(T.setup.fields.name, "Mia");
    await tick(5000);
    expect(ipc.commands().filter((c) => c === "save_oc_draft" || c === "clear_oc_draft")).toEqual([]);
    expect(usable(screen.getByRole("button", { name: T.setup.create }))).toBe(false);

    ipc.answers.load_oc_draft = draftOf({ oc_name: "Mio", core_personality: "calm" });
    await pressButton(T.common.retry, unread);
    expect(screen.queryByTestId("draft-unread")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: T.setup.draftContinue }));
    await tick();
    expect([card(T.setup.fields.name).textContent, card(T.setup.fields.core).textContent]).toEqual([expect.stringContaining("Mio"), expect.stringContaining("calm")]);
  });

  it("a read again that fails says so again, and still keeps it", async () => {
    await mount();
    ipc.answers.load_oc_draft = fail("still locked");
    await pressButton(T.common.retry, screen.getByTestId("draft-unread"));
    expect(within(screen.getByTestId("draft-unread")).getByRole("alert").textContent).toContain("still locked");
    await typeIn(T.setup.fields.name, "Mia");
    await tick(5000);
    expect(ipc.commands().filter((c) => c === "save_oc_draft" || c === "clear_oc_draft")).toEqual([]);
  });

  it("is let go only when the user chooses to start anew: then the form takes typing and saves its draft", async () => {
    await mount();
    await pressButton(T.setup.draftDiscard);
    expect(ipc.commands()).toContain("clear_oc_draft");
    expect(screen.queryByTestId("draft-unread")).toBeNull();
    await typeIn(T.setup.fields.name, "Mia");
    await tick(800);
    expect(ipc.argsOf("save_oc_draft").map((a) => JSON.parse(a.json as string).data.oc_name)).toEqual(["Mia"]);
  });
});

describe("a world list that could not be read", () => {
  it.each([
    { what: "list_worlds", answers: { list_worlds: fail("database busy") } },
    { what: "the active OC's world", answers: { list_worlds: WORLDS, get_world_of_active_oc: fail("database busy") } },
  ])("$what failing is said and holds 创建 back; 重试 brings the worlds, and the OC goes to the world chosen", async ({ answers }) => {
    Object.assign(ipc.answers, answers);
    await mount();
    const unread = screen.getByTestId("worlds-unread");
    expect(within(unread).getByRole("alert").textContent).toContain("database busy");
    await typeIn(T.setup.fields.name, "Mio");
    await typeIn(T.setup.fields.core, "calm");
    await pressButton(T.setup.create);
    expect(ipc.commands()).not.toContain("create_oc");

    Object.assign(ipc.answers, { list_worlds: WORLDS, get_world_of_active_oc: WORLDS[1] });
    await pressButton(T.common.retry, unread);
    expect(screen.queryByTestId("worlds-unread")).toBeNull();
    fireEvent.click(screen.getByRole("tab", { name: T.setup.tabs.world }));
    expect((screen.getByRole("combobox", { name: T.setup.worldSelect }) as HTMLSelectElement).value).toBe("w2");
    await pressButton(T.setup.create);
    await pressButton(T.setup.useTemplate);
    expect(ipc.argsOf("create_oc").map((a) => a.worldId)).toEqual(["w2"]);
  });
});

// On a slow host the form is on screen before its reads answer. What the user
// does meanwhile must outlive the answers: the form either takes it and keeps
// it, or does not take it yet (a disabled control, as a user meets it).
describe("reads that answer after the user began", () => {
  const userClick = (el: HTMLElement) => usable(el) && fireEvent.click(el);
  const userType = (el: HTMLElement, value: string) => usable(el) && fireEvent.change(el, { target: { value } });
  const activities = () => screen.queryAllByPlaceholderText(T.schedule.activity).map((el) => (el as HTMLInputElement).value);

  it("a slot added, and its activity typed, before the stored draft is read stay; the draft keeps them", async () => {
    const draft = deferred();
    ipc.answers.load_oc_draft = draft.answer;
    await mount();
    fireEvent.click(screen.getByRole("tab", { name: T.setup.tabs.schedule }));
    const addSlot = () => {
      userClick(screen.getByRole("button", { name: T.schedule.addRow }));
      const boxes = screen.queryAllByPlaceholderText(T.schedule.activity);
      if (boxes.length > 0) userType(boxes[boxes.length - 1], "去海边散步");
    };
    addSlot();
    await tick();
    const before = activities();
    draft.resolve(null);
    await tick();
    expect(activities()).toEqual(expect.arrayContaining(before));
    // Once read, the form takes the slot and saves it with the draft.
    if (before.length === 0) addSlot();
    await tick();
    expect(activities()).toEqual(["去海边散步"]);
    const slot = screen.getAllByPlaceholderText("--:--")[0];
    fireEvent.change(slot, { target: { value: "07:30" } });
    await tick(800);
    expect(parseSchedule(saves().at(-1).data.daily_schedule)).toEqual([{ time: "07:30", entry: { location: "", activity: "去海边散步" } }]);
  });

  it("a world picked before the active OC's world is read stays picked", async () => {
    const active = deferred();
    ipc.answers.list_worlds = WORLDS;
    ipc.answers.get_world_of_active_oc = active.answer;
    await mount();
    fireEvent.click(screen.getByRole("tab", { name: T.setup.tabs.world }));
    const select = () => screen.getByRole("combobox", { name: T.setup.worldSelect }) as HTMLSelectElement;
    userType(select(), "w2");
    await tick();
    const picked = select().value;
    active.resolve(WORLDS[0]);
    await tick();
    if (picked === "w2") expect(select().value).toBe("w2");
    else expect(select().value).toBe("w1");
    userType(select(), "w2");
    await tick();
    expect(select().value).toBe("w2");
  });

  it("the 共享设定 sheet shows the world's text before it takes typing: what is typed is added to it", async () => {
    const active = deferred();
    ipc.answers.list_worlds = WORLDS;
    ipc.answers.get_world_of_active_oc = active.answer;
    await mount();
    fireEvent.click(screen.getByRole("tab", { name: T.setup.tabs.world }));
    const card = () => screen.getByRole("button", { name: new RegExp(T.world.shared[0]) });
    // Opened at once; the user goes to the end of the text shown and types on.
    const typeOn = () => {
      userClick(card());
      const box = screen.queryByPlaceholderText(T.world.shared[1]) as HTMLTextAreaElement | null;
      if (box) userType(box, `${box.value}，再加一条`);
    };
    typeOn();
    await tick();
    active.resolve(WORLDS[0]);
    await tick();
    if (!screen.queryByPlaceholderText(T.world.shared[1])) typeOn();
    const box = screen.getByPlaceholderText(T.world.shared[1]) as HTMLTextAreaElement;
    expect(box.value).toBe("青岚的规矩，再加一条");
    fireEvent.keyDown(box, { key: "Escape" });
    await tick();
    expect(card().textContent).toContain("青岚的规矩，再加一条");
  });
});
