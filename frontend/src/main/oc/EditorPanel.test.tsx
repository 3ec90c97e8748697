// @vitest-environment jsdom
// What an editor panel holds unsaved is kept by the page while the panel is away:
// opened again it shows it, and only saving (or leaving on purpose after a refused
// save) lets it go.
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import "../../test/jsdom";
import { deferred, fail, installFakeIpc, removeFakeIpc, type FakeIpc } from "../../test/fakeIpc";
import { click, settle, type } from "../../test/userInput";
import { endDraft } from "../layers/drafts";
import { Layer, LayerStackProvider } from "../layers/Layer";
import { fill, T } from "../texts";
import { examplesDraft, panelDraft, scheduleRowsDraft } from "./draftKeys";
import { EditorPanel } from "./EditorPanel";
import { PANEL_KEYS, type PanelKey } from "./panels";

const OC = "oc-1";
const TYPED = "还没保存的一段话";

let ipc: FakeIpc;
beforeEach(() => {
  ipc = installFakeIpc({
    get_oc_persona: { user_id: OC, oc_name: "Mio", core_personality: "calm", daily_schedule: "{}", example_dialogue: "" },
    get_world_of_active_oc: { world_id: "w1", name: "青岚", shared_setting: "青岚的规矩" },
    get_app_meta_cmd: "",
    get_npc_mode: "semi-auto",
  });
});
afterEach(() => {
  cleanup();
  removeFakeIpc();
  for (const key of PANEL_KEYS) endDraft(panelDraft(key, OC));
  endDraft(scheduleRowsDraft(OC));
  endDraft(examplesDraft(OC));
});

async function open(panelKey: PanelKey) {
  const view = render(
    <LayerStackProvider>
      <Layer>
        <div>
          <EditorPanel panelKey={panelKey} onClose={() => view.unmount()} />
        </div>
      </Layer>
    </LayerStackProvider>,
  );
  await settle();
  await settle();
  return view;
}

const byPlaceholder = (text: string) => screen.getAllByPlaceholderText((_, el) => el?.getAttribute("placeholder") === text).at(-1) as HTMLTextAreaElement;
const header = () => screen.getAllByRole("button")[0];
const card = (label: string) => screen.getByRole("button", { name: new RegExp(`编辑${label.replace(/ \*$/, "")}`) }).textContent ?? "";

/** Opens a field card's sheet and types into it, leaving it open. */
async function typeInSheet(label: string, text: string) {
  await click(screen.getByRole("button", { name: new RegExp(`编辑${label.replace(/ \*$/, "")}`) }));
  await type(screen.getByRole("dialog").querySelector("textarea") as HTMLTextAreaElement, text);
}

/** `save` is the panel's own way to store it: its header button unless said. */
const ROWS: { name: string; panel: PanelKey; typeIt: () => Promise<void>; read: () => string; stored: string; save?: () => Promise<void> }[] = [
  {
    name: "自定义 Prompt: the instructions",
    panel: "custom",
    typeIt: () => type(byPlaceholder(T.custom.placeholder), TYPED),
    read: () => byPlaceholder(T.custom.placeholder).value,
    stored: "",
  },
  {
    name: "基础资料: 核心性格 typed into a sheet left open",
    panel: "basic",
    typeIt: () => typeInSheet(T.setup.fields.core[0], TYPED),
    read: () => card(T.setup.fields.core[0]),
    stored: "calm",
  },
  {
    name: "世界观设定: 共享设定 typed into a sheet left open",
    panel: "world",
    typeIt: () => typeInSheet(T.world.shared[0], TYPED),
    read: () => card(T.world.shared[0]),
    stored: "青岚的规矩",
  },
  {
    name: "作息编辑: a slot's activity before its time",
    panel: "schedule",
    typeIt: async () => {
      await click(screen.getByRole("button", { name: T.schedule.addRow }));
      await type(byPlaceholder(T.schedule.activity), TYPED);
    },
    read: () => (screen.queryAllByPlaceholderText(T.schedule.activity).at(-1) as HTMLInputElement | undefined)?.value ?? "",
    stored: "",
  },
  {
    name: "作息编辑: the paste box",
    panel: "schedule",
    typeIt: () => type(byPlaceholder(T.schedule.pastePlaceholder), TYPED),
    read: () => byPlaceholder(T.schedule.pastePlaceholder).value,
    stored: "",
  },
  {
    name: "示例对话: a round added by hand",
    panel: "example",
    typeIt: async () => {
      await click(screen.getByRole("button", { name: T.example.addTurn }));
      await type(screen.getAllByRole("textbox")[0], TYPED);
    },
    read: () => (screen.queryAllByRole("textbox")[0] as HTMLTextAreaElement | undefined)?.value ?? "",
    stored: "",
    save: () => click(screen.getByRole("button", { name: T.common.save })),
  },
];

describe("an editor panel's unsaved text", () => {
  it.each(ROWS)("$name: comes back when the panel opens again, and goes once saved", async ({ panel, typeIt, read, stored, save = () => click(header()) }) => {
    const first = await open(panel);
    await typeIt();
    first.unmount();

    await open(panel);
    expect(read()).toContain(TYPED);
    await save();
    cleanup();

    await open(panel);
    expect([read().includes(TYPED), read().includes(stored)]).toEqual([false, true]);
  });

  it("is let go by the second press after a refused save, not by Escape", async () => {
    ipc.answers.set_app_meta_cmd = fail("disk full");
    const first = await open("custom");
    await type(byPlaceholder(T.custom.placeholder), TYPED);
    await click(header());
    first.unmount();

    // Brought back, the refused text holds the panel open against Escape as typed text does.
    await open("custom");
    expect(byPlaceholder(T.custom.placeholder).value).toBe(TYPED);
    await click(header());
    await act(async () => void fireEvent.keyDown(document.activeElement!, { key: "Escape" }));
    await settle();
    expect(byPlaceholder(T.custom.placeholder).value).toBe(TYPED);

    // Nothing changed since the refusal: the second press leaves without saving.
    await click(header());
    expect(screen.queryByPlaceholderText(T.custom.placeholder)).toBeNull();
    await open("custom");
    expect(byPlaceholder(T.custom.placeholder).value).toBe("");
  });

  it("a save pressed before the world's shared setting came waits for it, and keeps it", async () => {
    let answer!: (w: unknown) => void;
    ipc.answers.get_world_of_active_oc = () => new Promise((r) => (answer = r));
    ipc.answers.save_oc_persona = null;
    await open("basic");
    await click(header());
    await act(async () => answer({ world_id: "w1", name: "青岚", shared_setting: "青岚的规矩" }));
    await settle();
    expect(ipc.argsOf("save_oc_persona").map((a) => (a.args as { shared_setting: string }).shared_setting)).toEqual(["青岚的规矩"]);
  });

  it("世界观设定 takes input once the world's shared setting is shown", async () => {
    const world = deferred();
    ipc.answers.get_world_of_active_oc = world.answer;
    await open("world");
    const shared = () => screen.getByRole("button", { name: new RegExp(`编辑${T.world.shared[0]}`) });
    expect(shared().matches(":disabled")).toBe(true);
    await act(async () => world.resolve({ world_id: "w1", name: "青岚", shared_setting: "青岚的规矩" }));
    await settle();
    expect([shared().matches(":disabled"), card(T.world.shared[0])]).toEqual([false, expect.stringContaining("青岚的规矩")]);
    await click(shared());
    expect((screen.getByRole("dialog").querySelector("textarea") as HTMLTextAreaElement).value).toBe("青岚的规矩");
  });

  it.each([
    { what: "基础资料 leaves the shared setting out, for the back-end to keep", panel: "basic" as const },
    { what: "世界观设定, whose fields take no input then, leaves it out too", panel: "world" as const },
  ])("after the world could not be read, a save of $what", async ({ panel }) => {
    ipc.answers.get_world_of_active_oc = fail("database busy");
    ipc.answers.save_oc_persona = null;
    await open(panel);
    if (panel === "world") expect(screen.getByRole("button", { name: new RegExp(`编辑${T.world.shared[0]}`) }).matches(":disabled")).toBe(true);
    await click(header());
    await settle();
    expect(ipc.argsOf("save_oc_persona").map((a) => (a.args as { shared_setting?: string }).shared_setting)).toEqual([undefined]);
  });
});

describe("作息编辑's paste box", () => {
  it("after the model read it, 应用 leaves in the box the line none of the slots came from", async () => {
    ipc.answers.parse_schedule_text = JSON.stringify({ "08:00": { location: "", activity: "买菜" }, "10:00": { location: "", activity: "打扫房间" } });
    await open("schedule");
    await type(byPlaceholder(T.schedule.pastePlaceholder), "10:00 去图书馆\n买菜\n打扫房间");
    await click(screen.getByRole("button", { name: T.schedule.recognizeAria }));
    expect(screen.getByRole("status").textContent).toContain(fill(T.schedule.unreadNote, { n: 1 }));
    await click(screen.getByRole("button", { name: fill(T.schedule.applyPreview, { n: 2 }) }));
    const slots = screen.getAllByTestId("schedule-row").map((r) => [...r.querySelectorAll("input")].map((i) => i.value).filter(Boolean));
    expect([slots, byPlaceholder(T.schedule.pastePlaceholder).value]).toEqual([[["08:00", "买菜"], ["10:00", "打扫房间"]], "10:00 去图书馆"]);
  });

  it("keeps a line that shares a place with a slot but says more than it", async () => {
    ipc.answers.parse_schedule_text = JSON.stringify({ "09:00": { location: "院子", activity: "扫地" }, "20:00": { location: "", activity: "看书" } });
    await open("schedule");
    await type(byPlaceholder(T.schedule.pastePlaceholder), ["每天早上七点起床", "在院子里扫地", "在院子里发呆", "晚上看书", "08:00 洗漱"].join("\n"));
    await click(screen.getByRole("button", { name: T.schedule.recognizeAria }));
    expect(screen.getByRole("status").textContent).toContain(fill(T.schedule.unreadNote, { n: 3 }));
    await click(screen.getByRole("button", { name: fill(T.schedule.applyPreview, { n: 2 }) }));
    const slots = screen.getAllByTestId("schedule-row").map((r) => [...r.querySelectorAll("input")].map((i) => i.value).filter(Boolean));
    expect([slots, byPlaceholder(T.schedule.pastePlaceholder).value]).toEqual([[["09:00", "院子", "扫地"], ["20:00", "看书"]], "每天早上七点起床\n在院子里发呆\n08:00 洗漱"]);
  });
});
