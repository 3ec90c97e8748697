// @vitest-environment jsdom
// The paste boxes read into rows (作息) or cards (人物关系): a reading is of the
// text it was asked for. The box takes no input while the model reads it, a
// change after a preview drops the preview, and 应用 leaves in the box every line
// the preview did not take: those not read, and people the full list left out.
import { act, cleanup, render, screen } from "@testing-library/react";
import { useState, type ReactElement } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import "../../test/jsdom";
import { deferred, fail, installFakeIpc, removeFakeIpc, type FakeIpc } from "../../test/fakeIpc";
import { click, settle, type, usable } from "../../test/userInput";
import { endDraft } from "../layers/drafts";
import { LayerStackProvider } from "../layers/Layer";
import { fill, T } from "../texts";
import { NpcRelationEditor } from "./NpcRelationEditor";
import { serializeNpcs, type NpcRelation } from "./npcLines";
import { ScheduleEditor } from "./ScheduleEditor";

const DRAFT = "test:schedule-rows";

let ipc: FakeIpc;
beforeEach(() => {
  ipc = installFakeIpc({});
});
afterEach(() => {
  cleanup();
  removeFakeIpc();
  endDraft(DRAFT);
});

/** The schedule editor as 新建 OC has it (`owner`: it keeps the paste box's text) or as 作息编辑 has it (the editor keeps it). */
function Schedule({ owner }: { owner: boolean }) {
  const [value, setValue] = useState("{}");
  const [paste, setPaste] = useState("");
  const kept = owner ? { paste, onPasteChange: setPaste } : {};
  return <ScheduleEditor value={value} onChange={setValue} description="" onDescriptionChange={() => {}} draftKey={DRAFT} pins={[]} {...kept} />;
}

function People({ stored }: { stored: NpcRelation[] }) {
  const [value, setValue] = useState(serializeNpcs(stored));
  const [paste, setPaste] = useState("");
  return <NpcRelationEditor value={value} onChange={setValue} paste={paste} onPasteChange={setPaste} />;
}

async function mount(ui: ReactElement) {
  render(<LayerStackProvider>{ui}</LayerStackProvider>);
  await settle();
}

const scheduleBox = () => screen.getByPlaceholderText((_, el) => el?.getAttribute("placeholder") === T.schedule.pastePlaceholder) as HTMLTextAreaElement;
const npcBox = () => screen.getByPlaceholderText((_, el) => el?.getAttribute("placeholder") === T.npc.pastePlaceholder) as HTMLTextAreaElement;
const button = (name: string) => screen.queryByRole("button", { name });
const applySchedule = (n: number) => button(fill(T.schedule.applyPreview, { n }));
const applyNpcs = (n: number) => button(fill(T.npc.apply, { n }));
const rows = () => screen.queryAllByTestId("schedule-row").map((r) => (r.querySelectorAll("input")[0] as HTMLInputElement).value);
const cards = () => screen.queryAllByTestId("npc-card").map((c) => (c.querySelector("input") as HTMLInputElement).value);
const status = () => screen.queryByRole("status")?.textContent ?? "";

const SLOTS = ["08:00-12:00  学校  上课", "12:00-13:00  食堂  吃午饭", "14:00-17:00  图书馆  自习"];
const PEOPLE = ["小明（同桌）：开朗话多", "李老师（班主任）：严格", "阿杰（邻居）：安静"];
const person = (n: number): NpcRelation => ({ name: `p${n}`, relationship: "r", personality: "x" });

describe.each([
  ["新建 OC (the form keeps the box's text)", true],
  ["作息编辑 (the editor keeps it)", false],
])("the schedule paste box in %s", (_case, owner) => {
  it("takes no input while the model reads it; what it read goes in, and the box empties", async () => {
    const model = deferred();
    ipc.answers.parse_schedule_text = model.answer;
    await mount(<Schedule owner={owner} />);
    const text = SLOTS.slice(0, 2).join("\n");
    await type(scheduleBox(), text);
    await click(button(T.schedule.recognizeAria)!);
    expect(ipc.argsOf("parse_schedule_text")).toEqual([{ text }]);
    expect(usable(scheduleBox())).toBe(false);
    await type(scheduleBox(), `${text}\n18:00 晚饭\n23:00 睡觉`);
    expect(scheduleBox().value).toBe(text);

    await act(async () => model.resolve(JSON.stringify({ "08:00": { location: "学校", activity: "上课" }, "12:00": { location: "食堂", activity: "吃午饭" } })));
    await settle();
    expect(usable(scheduleBox())).toBe(true);
    await click(applySchedule(2)!);
    expect([rows(), scheduleBox().value]).toEqual([["08:00", "12:00"], ""]);
  });

  it("drops a preview once the box changes: the lines typed after it are neither lost nor left out", async () => {
    await mount(<Schedule owner={owner} />);
    await type(scheduleBox(), SLOTS.join("\n"));
    await click(button(T.schedule.recognizeAria)!);
    expect(applySchedule(3)).not.toBeNull();

    const more = [...SLOTS, "18:00-19:00  食堂  吃晚饭"].join("\n");
    await type(scheduleBox(), more);
    expect([applySchedule(3), screen.queryByTestId("schedule-preview"), status()]).toEqual([null, null, ""]);
    await click(button(T.schedule.recognizeAria)!);
    await click(applySchedule(4)!);
    expect([rows(), scheduleBox().value]).toEqual([["08:00", "12:00", "14:00", "18:00"], ""]);
  });

  it.each([
    ["read by their shapes", SLOTS, null],
    ["by their shapes, once the model failed", SLOTS.slice(0, 2), fail("没有网络")],
  ])("leaves in the box the lines not read %s, as they were pasted", async (_how, slots, model) => {
    ipc.answers.parse_schedule_text = model;
    await mount(<Schedule owner={owner} />);
    const unread = ["早上跑步", "  中午 睡一会", "晚上看书"];
    await type(scheduleBox(), [unread[0], slots[0], unread[1], ...slots.slice(1), "", unread[2]].join("\n"));
    await click(button(T.schedule.recognizeAria)!);
    expect(status()).toContain(fill(T.schedule.unreadNote, { n: 3 }));
    await click(applySchedule(slots.length)!);
    expect(rows()).toEqual(["08:00", "12:00", "14:00"].slice(0, slots.length));
    expect(scheduleBox().value).toBe(unread.join("\n"));
  });
});

describe("the people paste box", () => {
  it("drops a preview once the box changes: a line typed after 识别 is not emptied unread", async () => {
    await mount(<People stored={[]} />);
    await type(npcBox(), PEOPLE[0]);
    await click(button(T.schedule.recognize)!);
    expect(applyNpcs(1)).not.toBeNull();

    await type(npcBox(), PEOPLE.slice(0, 2).join("\n"));
    expect([applyNpcs(1), screen.queryByTestId("npc-preview")]).toEqual([null, null]);
    await click(button(T.schedule.recognize)!);
    await click(applyNpcs(2)!);
    expect([cards(), npcBox().value]).toEqual([["小明", "李老师"], ""]);
  });

  it("takes no input while the model reads it", async () => {
    const model = deferred();
    ipc.answers.parse_npc_text = model.answer;
    await mount(<People stored={[]} />);
    const prose = "她有个哥哥叫阿明，很照顾她";
    await type(npcBox(), prose);
    await click(button(T.schedule.recognize)!);
    expect(usable(npcBox())).toBe(false);
    await act(async () => model.resolve(JSON.stringify([{ name: "阿明", relationship: "哥哥", personality: "照顾人" }])));
    await settle();
    expect(usable(npcBox())).toBe(true);
    await click(applyNpcs(1)!);
    expect([cards(), npcBox().value]).toEqual([["阿明"], ""]);
  });

  it("leaves in the box the lines not read, in their order", async () => {
    await mount(<People stored={[]} />);
    const unread = ["她还有个表妹", "  以及一只猫", "就这些"];
    await type(npcBox(), [PEOPLE[0], unread[0], unread[1], PEOPLE[1], PEOPLE[2], unread[2]].join("\n"));
    await click(button(T.schedule.recognize)!);
    expect(status()).toContain(fill(T.npc.unreadNote, { n: 3 }));
    await click(applyNpcs(3)!);
    expect([cards(), npcBox().value]).toEqual([["小明", "李老师", "阿杰"], unread.join("\n")]);
  });

  it("leaves in the box the lines of the people the full list left out, and says so", async () => {
    await mount(<People stored={Array.from({ length: 8 }, (_, i) => person(i))} />);
    await type(npcBox(), [PEOPLE[0], "随便写写", PEOPLE[1], PEOPLE[2]].join("\n"));
    await click(button(T.schedule.recognize)!);
    await click(applyNpcs(3)!);
    expect(cards().slice(8)).toEqual(["小明", "李老师"]);
    expect(npcBox().value).toBe(["随便写写", PEOPLE[2]].join("\n"));
    expect(status()).toBe(fill(T.npc.added, { n: 2 }) + fill(T.npc.leftOver, { n: 1 }));
  });

  // The model says whom it found, not in which lines: a line goes with the people whose words it carries.
  const A_MING = { name: "阿明", relationship: "哥哥", personality: "照顾人" };
  const XIAO_YU = { name: "小雨", relationship: "表妹", personality: "爱哭" };
  const LAO_ZHOU = { name: "老周", relationship: "房东", personality: "啰嗦" };
  it.each([
    ["leaves out a line: it stays", 0, ["阿明是她哥哥", "小雨是她表妹", "房东老周很啰嗦"], [A_MING, XIAO_YU], 1, ["阿明", "小雨"], "房东老周很啰嗦"],
    ["merges two lines into one person: both go, the line left out stays", 0, ["阿明是她哥哥", "阿明很照顾她", "楼下有只猫"], [A_MING], 1, ["阿明"], "楼下有只猫"],
    ["merges two lines into a person the full list leaves out: both stay", 9, ["小雨是她表妹", "阿明是她哥哥", "阿明很照顾她"], [XIAO_YU, A_MING], 0, ["小雨"], "阿明是她哥哥\n阿明很照顾她"],
    ["finds someone a line names, not the one it is about: it stays", 0, ["阿明是她哥哥", "小芳是阿明的妹妹，很文静", "房东老周很啰嗦"], [A_MING, LAO_ZHOU], 1, ["阿明", "老周"], "小芳是阿明的妹妹，很文静"],
    ["reads a line into two people: it stays", 0, ["阿明和小雨是她的哥哥和表妹", "房东老周很啰嗦"], [A_MING, XIAO_YU, LAO_ZHOU], 1, ["阿明", "小雨", "老周"], "阿明和小雨是她的哥哥和表妹"],
  ])("a model that %s", async (_case, stored, lines, found, unread, added, left) => {
    ipc.answers.parse_npc_text = JSON.stringify(found);
    await mount(<People stored={Array.from({ length: stored }, (_, i) => person(i))} />);
    await type(npcBox(), lines.join("\n"));
    await click(button(T.schedule.recognize)!);
    expect(status()).toBe(fill(T.npc.found, { n: found.length }) + (unread > 0 ? fill(T.npc.unreadNote, { n: unread }) : ""));
    await click(applyNpcs(found.length)!);
    expect([cards().slice(stored), npcBox().value]).toEqual([added, left]);
  });

  it("writes the people the model found and the full list left out back into the box, where they read again as found", async () => {
    const found = [
      { name: "阿明", relationship: "哥哥", personality: "照顾人", shared_experience: "从小一起长大" },
      { name: "小雨", relationship: "表妹", personality: "爱哭" },
      { name: "老周", relationship: "房东", personality: "啰嗦", shared_experience: "吵过架" },
    ];
    ipc.answers.parse_npc_text = JSON.stringify(found);
    await mount(<People stored={Array.from({ length: 9 }, (_, i) => person(i))} />);
    // The line is read as 阿明's alone: the two left out are written back.
    await type(npcBox(), "她有个哥哥叫阿明，从小一起长大");
    await click(button(T.schedule.recognize)!);
    await click(applyNpcs(3)!);
    expect(cards()[9]).toBe("阿明");

    // Room made, the lines left read back as the two people.
    for (let i = 0; i < 2; i++) await click(screen.getAllByRole("button", { name: "✕" })[0]);
    await click(button(T.schedule.recognize)!);
    expect(ipc.argsOf("parse_npc_text")).toHaveLength(1);
    await click(applyNpcs(2)!);
    const stored = screen.queryAllByTestId("npc-card").slice(-2).map((c) => [...c.querySelectorAll("input")].map((i) => i.value));
    expect(stored).toEqual(found.slice(1).map((n) => [n.name, n.relationship, n.personality, n.shared_experience ?? ""]));
    expect(npcBox().value).toBe("");
  });

  it("with a full list, 应用 leaves the box as it was", async () => {
    ipc.answers.parse_npc_text = JSON.stringify([{ name: "阿明", relationship: "哥哥", personality: "照顾人" }]);
    await mount(<People stored={Array.from({ length: 10 }, (_, i) => person(i))} />);
    const prose = "她有个哥哥叫阿明";
    await type(npcBox(), prose);
    await click(button(T.schedule.recognize)!);
    await click(applyNpcs(1)!);
    expect([cards().length, npcBox().value]).toEqual([10, prose]);
  });
});
