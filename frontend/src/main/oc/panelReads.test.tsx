// @vitest-environment jsdom
// The OC editor's panels when a read fails: each says so where its part is, with
// 重试 that reads again; nothing it could not read is saved over (header 保存,
// Escape, its own 保存), and what was read stays usable.
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import "../../test/jsdom";
import { fail, installFakeIpc, removeFakeIpc, type FakeIpc } from "../../test/fakeIpc";
import { click, settle, type, usable } from "../../test/userInput";
import { endDraft } from "../layers/drafts";
import { Layer, LayerStackProvider } from "../layers/Layer";
import { fill, T } from "../texts";
import { examplesDraft, panelDraft, scheduleRowsDraft } from "./draftKeys";
import { EditorPanel } from "./EditorPanel";
import { ExampleDialoguePanel } from "./ExampleDialoguePanel";
import { MemoryPanel } from "./MemoryPanel";
import { PANEL_KEYS, type PanelKey } from "./panels";

const OC = "oc-1";
const PERSONA = { user_id: OC, oc_name: "Mio", core_personality: "calm", world_description: "雨城", oc_location: "六楼", daily_schedule: "{}", example_dialogue: JSON.stringify([{ user: "早", assistant: "早呀" }]) };
const WORLD = { world_id: "w1", name: "青岚", shared_setting: "青岚的规矩" };
const MEMORIES = [{ id: 1, memory_content: "喜欢雨天", tags: "", importance_score: 5 }];

let ipc: FakeIpc;
let closed = 0;
beforeEach(() => {
  closed = 0;
  ipc = installFakeIpc({
    get_oc_persona: PERSONA,
    get_world_of_active_oc: WORLD,
    get_app_meta_cmd: "",
    get_npc_mode: "semi-auto",
    save_oc_persona: null,
    set_app_meta_cmd: null,
    get_memories_cmd: MEMORIES,
    get_memory_embedding_coverage: { embedded: 0, total: 1 },
  });
});
afterEach(() => {
  cleanup();
  removeFakeIpc();
  for (const key of PANEL_KEYS) for (const oc of [OC, null]) endDraft(panelDraft(key, oc));
  endDraft(scheduleRowsDraft(OC));
  endDraft(examplesDraft(OC));
});

async function show(node: React.ReactNode) {
  render(
    <LayerStackProvider>
      <Layer>
        <div>{node}</div>
      </Layer>
    </LayerStackProvider>,
  );
  await settle();
  await settle();
}
const open = (panelKey: PanelKey) => show(<EditorPanel panelKey={panelKey} onClose={() => (closed += 1)} />);

const header = () => screen.getAllByRole("button")[0];
const cardOf = (label: string) => screen.getByRole("button", { name: new RegExp(`编辑${label.replace(/ \*$/, "")}`) });
const alertText = () => screen.getByRole("alert").textContent;
const retry = () => click(screen.getByRole("button", { name: T.common.retry }));
const escape = async () => {
  await act(async () => void fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" }));
  await settle();
};

/** Opens a field card's sheet, types into it and closes it, as a user does; a card that takes no input opens nothing. */
async function typeInCard(label: string, text: string) {
  if (!usable(cardOf(label))) return;
  await click(cardOf(label));
  const box = screen.getByRole("dialog").querySelector("textarea, input") as HTMLTextAreaElement;
  await type(box, text);
  fireEvent.keyDown(box, { key: "Escape" });
  await settle();
}

describe("世界观设定 when its world could not be read", () => {
  beforeEach(() => {
    ipc.answers.get_world_of_active_oc = fail("database busy");
  });

  it("says so; the OC's own 世界描述 and 住处 take input and are saved, the shared setting is left out", async () => {
    await open("world");
    expect(alertText()).toContain("database busy");
    expect([T.world.description[0], T.world.location[0], T.world.shared[0]].map((l) => usable(cardOf(l)))).toEqual([true, true, false]);
    await typeInCard(T.world.description[0], "只有雨季的城市");
    await typeInCard(T.world.location[0], "老小区七楼");
    await click(header());
    const args = ipc.argsOf("save_oc_persona").map((a) => a.args as Record<string, string>);
    expect(args).toEqual([expect.objectContaining({ world_description: "只有雨季的城市", oc_location: "老小区七楼" })]);
    expect("shared_setting" in args[0]).toBe(false);
  });

  it("重试 brings the world's shared setting, which then takes input; what was typed meanwhile stays", async () => {
    await open("world");
    await typeInCard(T.world.location[0], "老小区七楼");
    ipc.answers.get_world_of_active_oc = WORLD;
    await retry();
    expect(screen.queryByRole("alert")).toBeNull();
    expect([usable(cardOf(T.world.shared[0])), cardOf(T.world.shared[0]).textContent, cardOf(T.world.location[0]).textContent]).toEqual([true, expect.stringContaining("青岚的规矩"), expect.stringContaining("老小区七楼")]);
    await typeInCard(T.world.shared[0], "青岚的规矩，再加一条");
    await click(header());
    expect(ipc.argsOf("save_oc_persona").map((a) => (a.args as Record<string, string>).shared_setting)).toEqual(["青岚的规矩，再加一条"]);
  });
});

describe("自定义 Prompt when the stored prompt could not be read", () => {
  beforeEach(() => {
    ipc.answers.get_app_meta_cmd = fail("disk busy");
  });

  it.each([
    { what: "header 保存", leave: () => click(header()) },
    { what: "Escape", leave: escape },
  ])("says so, shows no empty box, and $what writes nothing over it", async ({ leave }) => {
    await open("custom");
    expect(alertText()).toContain("disk busy");
    expect(screen.queryByPlaceholderText(T.custom.placeholder)).toBeNull();
    await leave();
    expect(ipc.commands()).not.toContain("set_app_meta_cmd");
    expect(closed).toBe(1);
  });

  it("重试 shows the stored prompt, which then is edited and saved", async () => {
    await open("custom");
    ipc.answers.get_app_meta_cmd = "说话更简短一点";
    await retry();
    const box = screen.getByPlaceholderText(T.custom.placeholder) as HTMLTextAreaElement;
    expect(box.value).toBe("说话更简短一点");
    await type(box, "说话更简短一点，多用语气词");
    await click(header());
    expect(ipc.argsOf("set_app_meta_cmd")).toEqual([{ key: "custom_prompt", value: "说话更简短一点，多用语气词" }]);
  });
});

describe("a panel of the persona when the persona could not be read", () => {
  it.each([
    { panel: "basic" as const, shown: () => cardOf(T.setup.fields.core[0]).textContent, stored: "calm" },
    { panel: "world" as const, shown: () => cardOf(T.world.location[0]).textContent, stored: "六楼" },
    { panel: "schedule" as const, shown: () => screen.getByRole("button", { name: T.schedule.addRow }).textContent, stored: T.schedule.addRow },
  ])("$panel: says so instead of 加载中…; 重试 shows its fields", async ({ panel, shown, stored }) => {
    ipc.answers.get_oc_persona = fail("database busy");
    await open(panel);
    expect(alertText()).toContain("database busy");
    expect(screen.queryByText(T.common.loading)).toBeNull();
    ipc.answers.get_oc_persona = PERSONA;
    await retry();
    expect(screen.queryByRole("alert")).toBeNull();
    expect(shown()).toContain(stored);
  });

  it("header 保存 while it could not be read closes without saving", async () => {
    ipc.answers.get_oc_persona = fail("database busy");
    await open("basic");
    await click(header());
    expect([ipc.commands().includes("save_oc_persona"), closed]).toEqual([false, 1]);
  });
});

describe("示例对话 when the persona could not be read", () => {
  it("says so, offers no turns to add or save; 重试 shows the stored turns", async () => {
    ipc.answers.get_oc_persona = fail("database busy");
    await show(<ExampleDialoguePanel />);
    expect(alertText()).toContain("database busy");
    expect([screen.queryByRole("button", { name: T.example.addTurn }), screen.queryByRole("button", { name: T.common.save })]).toEqual([null, null]);
    ipc.answers.get_oc_persona = PERSONA;
    await retry();
    expect(screen.getAllByTestId("example-turn").flatMap((t) => [...t.querySelectorAll("textarea")].map((a) => a.value))).toEqual(["早", "早呀"]);
    await click(screen.getByRole("button", { name: T.example.addTurn }));
    await click(screen.getByRole("button", { name: T.common.save }));
    expect(JSON.parse(ipc.argsOf("save_oc_chat_profile")[0].exampleDialogue as string)).toEqual([
      { user: "早", assistant: "早呀" },
      { user: "", assistant: "" },
    ]);
  });
});

describe("记忆管理 when a read failed", () => {
  it("the memories: says so instead of 暂无记忆; 重试 lists them", async () => {
    ipc.answers.get_memories_cmd = fail("database busy");
    await show(<MemoryPanel />);
    expect(alertText()).toContain("database busy");
    expect(screen.queryByText(T.memory.empty)).toBeNull();
    ipc.answers.get_memories_cmd = MEMORIES;
    await retry();
    expect(screen.getAllByTestId("memory-card").map((c) => c.textContent)).toEqual([expect.stringContaining("喜欢雨天")]);
  });

  it("the cloud index's count: says so in its place, never as 0 / 0; 重试 shows it", async () => {
    ipc.answers.get_memory_embedding_coverage = fail("database busy");
    await show(<MemoryPanel />);
    expect([alertText(), screen.queryByText(fill(T.memory.coverage, { embedded: 0, total: 0 }))]).toEqual([expect.stringContaining("database busy"), null]);
    ipc.answers.get_memory_embedding_coverage = { embedded: 1, total: 1 };
    await retry();
    expect([screen.queryByRole("alert"), screen.queryByText(fill(T.memory.coverage, { embedded: 1, total: 1 })) !== null]).toEqual([null, true]);
  });

  it("the cloud switch's state: says so by the switch; 重试 shows the stored state", async () => {
    ipc.answers.get_app_meta_cmd = fail("disk busy");
    await show(<MemoryPanel />);
    const card = screen.getByRole("switch", { name: T.memory.switchTitle }).closest(".j-mat") as HTMLElement;
    expect(within(card).getByRole("alert").textContent).toContain("disk busy");
    ipc.answers.get_app_meta_cmd = "false";
    await retry();
    expect([screen.queryByRole("alert"), screen.getByRole("switch", { name: T.memory.switchTitle }).getAttribute("aria-checked")]).toEqual([null, "false"]);
  });
});
