// @vitest-environment jsdom
// Escape and the focus on the OC's editor panels and the creation screen: Escape
// closes a panel only where the close keeps what was typed, the naming form is
// an inline form of its own, and deleting an item leaves the focus in its list.
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState, type ReactNode } from "react";
import { flushSync } from "react-dom";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import "../../test/jsdom";
import { deferred, fail, installFakeIpc, removeFakeIpc, type FakeIpc } from "../../test/fakeIpc";
import { endDraft } from "../layers/drafts";
import { Layer, LayerStackProvider } from "../layers/Layer";
import { T } from "../texts";
import { examplesDraft, namingDraft, panelDraft, scheduleRowsDraft, SETUP_SCHEDULE_DRAFT } from "./draftKeys";
import { EditorPanel } from "./EditorPanel";
import { MemoryPanel } from "./MemoryPanel";
import NpcProfiles from "./npc/NpcProfiles";
import { OcSetup } from "./OcSetup";
import type { PanelKey } from "./panels";

const SCHEDULE = JSON.stringify({ "08:00": { location: "家", activity: "起床" } });
const TYPED = "还没保存的一段话";

let ipc: FakeIpc;
beforeEach(() => {
  ipc = installFakeIpc({
    get_oc_persona: { user_id: "oc-1", oc_name: "Mio", daily_schedule: SCHEDULE, example_dialogue: "" },
    get_npc_mode: "semi-auto",
    list_worlds: [],
    get_app_meta_cmd: "",
    load_oc_draft: null,
    get_memories_cmd: [1, 2, 3].map((id) => ({ id, memory_content: `memory ${id}`, tags: "", importance_score: 5 })),
    get_memory_embedding_coverage: { embedded: 0, total: 3 },
    get_npc_profiles: [],
    get_pending_npcs_cmd: [{ id: 7, descriptor: "戴眼镜的同学", appearance_count: 2 }],
    get_npc_npc_rels_cmd: [],
  });
});
afterEach(() => {
  cleanup();
  removeFakeIpc();
});
// What a test left typed and unsaved is kept by the page: the next one starts without it.
afterEach(() => {
  for (const key of [panelDraft("custom", null), panelDraft("schedule", "oc-1"), scheduleRowsDraft("oc-1"), examplesDraft("oc-1"), namingDraft(7), SETUP_SCHEDULE_DRAFT]) endDraft(key);
});

const settle = () => act(async () => {});
const button = (name: string) => screen.getByRole("button", { name });
const tab = (key: keyof typeof T.setup.tabs) => act(async () => void fireEvent.click(screen.getByRole("tab", { name: T.setup.tabs[key] })));
// The paste boxes' placeholders run over several lines.
const byPlaceholder = (text: string) => screen.getByPlaceholderText((_, el) => el?.getAttribute("placeholder") === text);
const escape = () => act(async () => void fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" }));
async function typeInto(field: HTMLElement, text: string) {
  field.focus();
  await act(async () => void fireEvent.change(field, { target: { value: text } }));
}

/**
 * A screen opened over a home screen, as the messages app and the contacts screen
 * show them; `escapeCloses` for a screen without an Escape of its own.
 */
function Host({ screen: content, escapeCloses = false }: { screen: (close: () => void) => ReactNode; escapeCloses?: boolean }) {
  const [open, setOpen] = useState(true);
  return (
    <LayerStackProvider>
      <button type="button">home</button>
      {open && (
        <Layer onEscape={escapeCloses ? () => setOpen(false) : undefined}>
          <div data-testid="screen">{content(() => setOpen(false))}</div>
        </Layer>
      )}
    </LayerStackProvider>
  );
}
const isOpen = () => screen.queryByTestId("screen") !== null;

async function openPanel(key: PanelKey) {
  render(<Host screen={(close) => <EditorPanel panelKey={key} onClose={close} />} />);
  await settle();
  await settle();
}

async function openSetup(at: keyof typeof T.setup.tabs) {
  render(<Host screen={(close) => <OcSetup onCancel={close} onFinished={close} />} />);
  await settle();
  await tab(at);
}

describe("Escape on an editor panel or the creation screen with typed text", () => {
  it.each([
    {
      name: "自定义 Prompt: the close saves it",
      open: () => openPanel("custom"),
      field: () => screen.getByPlaceholderText(T.custom.placeholder),
      outcome: "saves and closes",
      saved: "set_app_meta_cmd",
    },
    {
      name: "作息: a slot's activity, which the close saves",
      open: () => openPanel("schedule"),
      field: () => screen.getByDisplayValue("起床"),
      outcome: "saves and closes",
      saved: "save_oc_persona",
    },
    {
      name: "作息: the paste box, which nothing saves",
      open: () => openPanel("schedule"),
      field: () => byPlaceholder(T.schedule.pastePlaceholder),
      outcome: "stays",
    },
    {
      name: "作息: a new slot's activity before its time, which the save leaves out",
      open: () => openPanel("schedule"),
      press: T.schedule.addRow,
      field: () => screen.getAllByPlaceholderText(T.schedule.activity)[1],
      outcome: "stays",
    },
    {
      name: "示例对话: a round added by hand, not yet saved by 保存",
      open: () => openPanel("example"),
      press: T.example.addTurn,
      field: () => screen.getAllByRole("textbox")[0],
      outcome: "stays",
    },
    {
      name: "新建 OC: a slot's time, which the draft keeps",
      open: () => openSetup("schedule"),
      press: T.schedule.addRow,
      field: () => screen.getByPlaceholderText("--:--"),
      text: "07:00",
      outcome: "closes",
      saved: "save_oc_draft",
    },
    {
      name: "新建 OC: a slot's activity before its time, which the draft leaves out",
      open: () => openSetup("schedule"),
      press: T.schedule.addRow,
      field: () => screen.getByPlaceholderText(T.schedule.activity),
      outcome: "stays",
    },
    {
      name: "新建 OC: the schedule's paste box, which the draft keeps",
      open: () => openSetup("schedule"),
      field: () => byPlaceholder(T.schedule.pastePlaceholder),
      outcome: "closes",
      saved: "save_oc_draft",
    },
    {
      name: "新建 OC: the NPC paste box, which the draft keeps, while another tab is shown",
      open: () => openSetup("npc"),
      field: () => byPlaceholder(T.npc.pastePlaceholder),
      away: "basic" as const,
      outcome: "closes",
      saved: "save_oc_draft",
    },
  ])("$name: Escape $outcome", async ({ open, press, field, text = TYPED, away, outcome, saved }) => {
    await open();
    if (press) fireEvent.click(button(press));
    await typeInto(field(), text);
    if (away) await tab(away);
    await escape();
    await settle();
    if (outcome === "stays") {
      expect(isOpen()).toBe(true);
      expect((field() as HTMLTextAreaElement).value).toBe(text);
    } else {
      expect(isOpen()).toBe(false);
      if (saved) expect(JSON.stringify(ipc.argsOf(saved))).toContain(text);
    }
  });

  // A key is handled before the page's next task: the typing's own render must
  // already hold the panel open, or the close saves and drops the unsaved text.
  it.each([
    { name: "the paste box", field: () => byPlaceholder(T.schedule.pastePlaceholder) },
    { name: "a new slot's activity before its time", press: T.schedule.addRow, field: () => screen.getAllByPlaceholderText(T.schedule.activity)[1] },
  ])("作息: $name, Escape at once after the typing: the panel stays", async ({ press, field }) => {
    await openPanel("schedule");
    if (press) fireEvent.click(button(press));
    field().focus();
    await act(async () => {
      flushSync(() => void fireEvent.change(field(), { target: { value: TYPED } }));
      fireEvent.keyDown(field(), { key: "Escape" });
    });
    await settle();
    expect(isOpen()).toBe(true);
    expect((field() as HTMLTextAreaElement).value).toBe(TYPED);
  });

  it("示例对话: once 保存 stored the round, Escape closes", async () => {
    await openPanel("example");
    fireEvent.click(button(T.example.addTurn));
    await typeInto(screen.getAllByRole("textbox")[0], TYPED);
    await act(async () => void fireEvent.click(button(T.common.save)));
    expect(ipc.commands()).toContain("save_oc_chat_profile");
    await escape();
    expect(isOpen()).toBe(false);
  });

  it("自定义 Prompt: after a refused save, Escape leaves the panel with the text", async () => {
    ipc.answers.set_app_meta_cmd = fail("disk full");
    await openPanel("custom");
    const field = screen.getByPlaceholderText(T.custom.placeholder) as HTMLTextAreaElement;
    await typeInto(field, TYPED);
    await escape();
    await settle();
    expect(isOpen()).toBe(true);
    // The second press would leave without saving: Escape does not.
    await escape();
    await settle();
    expect(isOpen()).toBe(true);
    expect(field.value).toBe(TYPED);
    expect(ipc.argsOf("set_app_meta_cmd")).toHaveLength(1);
  });
});

describe("命名 on a person waiting for a name", () => {
  async function openNaming() {
    // Under the panel's header button, as in the NPC panel.
    render(
      <Host
        escapeCloses
        screen={() => (
          <>
            <button type="button">{T.common.save}</button>
            <NpcProfiles mode="semi-auto" />
          </>
        )}
      />,
    );
    await settle();
    const opener = button(T.npcProfiles.name);
    opener.focus();
    await act(async () => void fireEvent.click(opener));
  }
  const nameField = () => screen.queryByRole("textbox", { name: T.npcProfiles.nameField }) as HTMLInputElement | null;

  it("opens a form that takes the focus on its name field; Escape closes only it, back on 命名", async () => {
    await openNaming();
    expect(document.activeElement).toBe(nameField());
    await escape();
    expect(nameField()).toBeNull();
    expect(isOpen()).toBe(true);
    expect(document.activeElement).toBe(button(T.npcProfiles.name));
  });

  it("keeps the form open with a typed name on Escape", async () => {
    await openNaming();
    await typeInto(nameField()!, "小林");
    await escape();
    await escape();
    expect(isOpen()).toBe(true);
    expect(nameField()?.value).toBe("小林");
  });

  it("a named person leaves the waiting list as their card appears, never both at once", async () => {
    await openNaming();
    await typeInto(nameField()!, "阿杰");
    const waiting = deferred();
    ipc.answers.promote_pending_npc = null;
    ipc.answers.get_npc_profiles = [{ id: "n1", npc_name: "阿杰", personality: "", role: T.npcProfiles.defaultRole, affinity: 50, tension: 0, last_event: "", active: true }];
    ipc.answers.get_pending_npcs_cmd = waiting.answer;
    await act(async () => void fireEvent.click(button(T.npcProfiles.confirm)));
    // The cards have answered, the waiting list not yet: the panel still shows what it showed.
    expect(screen.queryByText("阿杰")).toBeNull();
    expect(screen.getByText("戴眼镜的同学")).toBeTruthy();
    await act(async () => waiting.resolve([]));
    expect(screen.getByText("阿杰")).toBeTruthy();
    expect(screen.queryByText("戴眼镜的同学")).toBeNull();
  });
});

describe("deleting an item by its button", () => {
  const deletes = () => screen.getAllByRole("button", { name: T.common.delete });

  it("the schedule's only slot: the focus goes to the add button after the list", async () => {
    await openPanel("schedule");
    const del = button("✕");
    del.focus();
    await act(async () => void fireEvent.click(del));
    expect(screen.queryByTestId("schedule-row")).toBeNull();
    expect(document.activeElement).toBe(button(T.schedule.addRow));
  });

  it.each([
    ["the middle memory", 1, "memory 3"],
    ["the last memory", 2, "memory 2"],
  ])("%s: the focus goes to the delete button now in its place", async (_case, at, next) => {
    render(
      <LayerStackProvider>
        <MemoryPanel />
      </LayerStackProvider>,
    );
    await settle();
    const del = deletes()[at];
    del.focus();
    await act(async () => void fireEvent.click(del));
    await settle();
    expect(deletes()).toHaveLength(2);
    expect(document.activeElement?.closest("[data-testid=memory-card]")?.textContent).toContain(next);
  });
});
