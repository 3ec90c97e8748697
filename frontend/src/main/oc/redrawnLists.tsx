// The lists of the OC's editor panels, drawn anew when the panel is put up again
// for another OC, for the table of such lists (layers/redraws.test.tsx):
// 记忆管理's memories, 作息's time slots and 示例对话's turns. Each panel is
// mounted as its deleting case mounts it (deletingLists.tsx).
import { screen, within } from "@testing-library/react";
import type { RedrawnListCase } from "../../test/redrawnList";
import { settle } from "../../test/userInput";
import { T } from "../texts";
import { MEMORIES, memoryAnswers, memoryControl, memoryTexts, openPanel, persona, scheduleOf, slotActivities, slotControl, SLOTS } from "./deletingLists";

/** A panel reads in a few rounds: its persona, then what it shows of it. */
const settleTwice = async () => {
  await settle();
  await settle();
};

/** 记忆管理's memories, the user on a memory's 删除; the 云端向量检索 switch is there while they are read. */
function memoriesCase(): RedrawnListCase {
  let memories: typeof MEMORIES = [];
  return {
    name: "记忆管理's memories",
    read: "get_memories_cmd",
    async setUp() {
      memories = [...MEMORIES];
      return openPanel("memory", memoryAnswers(() => memories));
    },
    drop: (index) => void (memories = memories.filter((_, i) => i !== index)),
    listed: memoryTexts,
    control: memoryControl,
    elsewhere: () => screen.queryByRole("switch", { name: T.memory.switchTitle }),
    settle: settleTwice,
  };
}

/** 作息's time slots, the user on a slot's ✕; the panel's 保存 is there while the persona is read. */
function slotsCase(): RedrawnListCase {
  let slots: [string, string][] = [];
  return {
    name: "作息's time slots",
    read: "get_oc_persona",
    async setUp() {
      slots = [...SLOTS];
      return openPanel("schedule", { get_oc_persona: () => persona({ daily_schedule: scheduleOf(slots) }) });
    },
    drop: (index) => void (slots = slots.filter((_, i) => i !== index)),
    listed: slotActivities,
    control: slotControl,
    elsewhere: () => screen.queryByRole("button", { name: T.common.save }),
    settle: settleTwice,
  };
}

/** 示例对话's turns, the user in a turn's field of the OC's line; the panel's 返回 is there while they are read. */
function examplesCase(): RedrawnListCase {
  const ALL = [["早", "早呀"], ["去哪", "海边"], ["晚安", "好梦"]].map(([user, assistant]) => ({ user, assistant }));
  let turns: typeof ALL = [];
  const turn = (index: number) => screen.queryAllByTestId("example-turn")[index] ?? null;
  return {
    name: "示例对话's turns",
    read: "get_oc_persona",
    async setUp() {
      turns = [...ALL];
      return openPanel("example", { get_oc_persona: () => persona({ example_dialogue: JSON.stringify(turns) }) });
    },
    drop: (index) => void (turns = turns.filter((_, i) => i !== index)),
    listed: () => screen.queryAllByTestId("example-turn").map((t) => (t.querySelector("textarea") as HTMLTextAreaElement).value),
    control: (index) => {
      const t = turn(index);
      return t ? (within(t).getAllByRole("textbox")[1] ?? null) : null;
    },
    elsewhere: () => screen.queryByRole("button", { name: T.common.back }),
    settle: settleTwice,
  };
}

export const ocRedrawnLists: RedrawnListCase[] = [memoriesCase(), slotsCase(), examplesCase()];
