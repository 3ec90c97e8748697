// The lists of the OC's editor panels that the user deletes from, for the table
// of every such list (layers/deletes.test.tsx): 记忆管理's memories and 作息's
// time slots, each deleted by its own button. The panel is mounted as a layer of
// the page, as the messages app opens it, over a fake host. Their hosts, controls
// and mount serve the table of lists drawn anew (redrawnLists.tsx).
import { render, screen, within } from "@testing-library/react";
import "../../test/jsdom";
import type { DeletingListCase } from "../../test/deletingList";
import { installFakeIpc, type Answer } from "../../test/fakeIpc";
import { RemountedApp } from "../../test/redrawnList";
import { key, settle } from "../../test/userInput";
import { T } from "../texts";
import { EditorPanel } from "./EditorPanel";
import type { PanelKey } from "./panels";

/** The active OC's persona as the host answers it, with her `daily_schedule` and `example_dialogue`. */
export const persona = (more: { daily_schedule?: string; example_dialogue?: string } = {}) => ({ user_id: "oc-1", oc_name: "Mio", core_personality: "calm", daily_schedule: "{}", example_dialogue: "", ...more });

/**
 * The active OC's panel `panelKey`, read from a host answering `more` over what
 * every panel reads, in a layer of the page that puts it up anew for each newly
 * active OC; answers the host.
 */
export async function openPanel(panelKey: PanelKey, more: Record<string, Answer>) {
  const ipc = installFakeIpc({
    get_oc_persona: persona(),
    get_world_of_active_oc: { world_id: "w1", name: "青岚", shared_setting: "" },
    get_app_meta_cmd: "true",
    get_npc_mode: "semi-auto",
    ...more,
  });
  render(<RemountedApp app={(close) => <EditorPanel panelKey={panelKey} onClose={close} />} />);
  await settle();
  await settle();
  return ipc;
}

/** Puts the focus on `el`, as Tab does, presses Enter there, and lets what it set off settle. */
async function enterOn(el: HTMLElement) {
  el.focus();
  await key("Enter");
  await settle();
}

export const MEMORIES = ["她怕打雷", "她喜欢桂花糕", "她的生日在三月"].map((memory_content, i) => ({ id: i + 1, memory_content, tags: "", importance_score: 5 }));

/** What 记忆管理 reads of the memories `memories()` gives. */
export const memoryAnswers = (memories: () => typeof MEMORIES): Record<string, Answer> => ({
  get_memories_cmd: () => memories(),
  get_memory_embedding_coverage: () => ({ embedded: 0, total: memories().length }),
});

/** 删除 of the memory listed at `index`. */
export const memoryControl = (index: number) => {
  const card = screen.queryAllByTestId("memory-card")[index];
  return card ? within(card).getByRole("button", { name: T.common.delete }) : null;
};

export const memoryTexts = () => screen.queryAllByTestId("memory-card").map((c) => c.firstElementChild?.textContent ?? "");

/** 记忆管理's memories, each with its 删除, under the 云端向量检索 switch. */
function memoriesCase(): DeletingListCase {
  let memories: typeof MEMORIES = [];
  return {
    name: "记忆管理's memories, deleted by their 删除",
    async setUp(count) {
      memories = MEMORIES.slice(0, count);
      await openPanel("memory", {
        ...memoryAnswers(() => memories),
        delete_memory_cmd: ({ id }) => void (memories = memories.filter((m) => m.id !== id)),
      });
    },
    remove: (index) => enterOn(memoryControl(index)!),
    listed: memoryTexts,
    control: memoryControl,
    home: () => screen.queryByText(T.memory.empty),
  };
}

export const SLOTS: [string, string][] = [["07:00", "起床"], ["12:00", "吃午饭"], ["22:00", "睡觉"]];

/** The persona's `daily_schedule` holding `slots`. */
export const scheduleOf = (slots: [string, string][]) => JSON.stringify(Object.fromEntries(slots.map(([time, activity]) => [time, { location: "家", activity }])));

/** ✕ of the time slot listed at `index`. */
export const slotControl = (index: number) => {
  const row = screen.queryAllByTestId("schedule-row")[index];
  return row ? within(row).getByRole("button", { name: "✕" }) : null;
};

export const slotActivities = () => screen.queryAllByTestId("schedule-row").map((r) => (within(r).getByPlaceholderText(T.schedule.activity) as HTMLInputElement).value);

/** 作息's time slots, each with its ✕, above 添加. */
function slotsCase(): DeletingListCase {
  return {
    name: "作息's time slots, deleted by their ✕",
    async setUp(count) {
      await openPanel("schedule", { get_oc_persona: persona({ daily_schedule: scheduleOf(SLOTS.slice(0, count)) }) });
    },
    remove: (index) => enterOn(slotControl(index)!),
    listed: slotActivities,
    control: slotControl,
    home: () => screen.queryByRole("button", { name: T.schedule.addRow }),
  };
}

export const ocDeletingLists: DeletingListCase[] = [memoriesCase(), slotsCase()];
