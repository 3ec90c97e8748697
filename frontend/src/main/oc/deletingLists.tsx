// The lists of the OC's editor panels that the user deletes from, for the table
// of every such list (layers/deletes.test.tsx): 记忆管理's memories and 作息's
// time slots, each deleted by its own button. The panel is mounted as a layer of
// the page, as the messages app opens it, over a fake host.
import { render, screen, within } from "@testing-library/react";
import "../../test/jsdom";
import type { DeletingListCase } from "../../test/deletingList";
import { installFakeIpc, type Answer } from "../../test/fakeIpc";
import { key, settle } from "../../test/userInput";
import { Layer, LayerStackProvider } from "../layers/Layer";
import { T } from "../texts";
import { EditorPanel } from "./EditorPanel";
import type { PanelKey } from "./panels";

/** The active OC's panel `panelKey`, read from a host answering `more` over what every panel reads. */
async function openPanel(panelKey: PanelKey, more: Record<string, Answer>) {
  installFakeIpc({
    get_oc_persona: { user_id: "oc-1", oc_name: "Mio", core_personality: "calm", daily_schedule: "{}", example_dialogue: "" },
    get_world_of_active_oc: { world_id: "w1", name: "青岚", shared_setting: "" },
    get_app_meta_cmd: "true",
    get_npc_mode: "semi-auto",
    ...more,
  });
  render(
    <LayerStackProvider>
      <Layer>
        <div>
          <EditorPanel panelKey={panelKey} onClose={() => {}} />
        </div>
      </Layer>
    </LayerStackProvider>,
  );
  await settle();
  await settle();
}

/** Puts the focus on `el`, as Tab does, presses Enter there, and lets what it set off settle. */
async function enterOn(el: HTMLElement) {
  el.focus();
  await key("Enter");
  await settle();
}

/** 记忆管理's memories, each with its 删除, under the 云端向量检索 switch. */
function memoriesCase(): DeletingListCase {
  const ALL = ["她怕打雷", "她喜欢桂花糕", "她的生日在三月"].map((memory_content, i) => ({ id: i + 1, memory_content, tags: "", importance_score: 5 }));
  let memories: typeof ALL = [];
  const control = (index: number) => {
    const card = screen.queryAllByTestId("memory-card")[index];
    return card ? within(card).getByRole("button", { name: T.common.delete }) : null;
  };
  return {
    name: "记忆管理's memories, deleted by their 删除",
    async setUp(count) {
      memories = ALL.slice(0, count);
      await openPanel("memory", {
        get_memories_cmd: () => memories,
        get_memory_embedding_coverage: () => ({ embedded: 0, total: memories.length }),
        delete_memory_cmd: ({ id }) => void (memories = memories.filter((m) => m.id !== id)),
      });
    },
    remove: (index) => enterOn(control(index)!),
    listed: () => screen.queryAllByTestId("memory-card").map((c) => c.firstElementChild?.textContent ?? ""),
    control,
    home: () => screen.queryByText(T.memory.empty),
  };
}

/** 作息's time slots, each with its ✕, above 添加. */
function slotsCase(): DeletingListCase {
  const ALL: [string, string][] = [["07:00", "起床"], ["12:00", "吃午饭"], ["22:00", "睡觉"]];
  const control = (index: number) => {
    const row = screen.queryAllByTestId("schedule-row")[index];
    return row ? within(row).getByRole("button", { name: "✕" }) : null;
  };
  return {
    name: "作息's time slots, deleted by their ✕",
    async setUp(count) {
      const schedule = Object.fromEntries(ALL.slice(0, count).map(([time, activity]) => [time, { location: "家", activity }]));
      await openPanel("schedule", {
        get_oc_persona: { user_id: "oc-1", oc_name: "Mio", core_personality: "calm", daily_schedule: JSON.stringify(schedule), example_dialogue: "" },
      });
    },
    remove: (index) => enterOn(control(index)!),
    listed: () => screen.queryAllByTestId("schedule-row").map((r) => (within(r).getByPlaceholderText(T.schedule.activity) as HTMLInputElement).value),
    control,
    home: () => screen.queryByRole("button", { name: T.schedule.addRow }),
  };
}

export const ocDeletingLists: DeletingListCase[] = [memoriesCase(), slotsCase()];
