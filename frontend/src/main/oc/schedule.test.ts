import { describe, expect, it } from "vitest";
import { T } from "../texts";
import { dayBlocks, describeSlot, isScheduleEmpty, leavesOutText, parseSchedule, readScheduleLines, serializeSchedule, templateRows, type ScheduleRow } from "./schedule";
import { appendNpcs, describeNpc, readNpcLines, serializeNpcs, type NpcRelation } from "./npcLines";
import { draftText, newForm, NEW_WORLD, readDraft, type Draft } from "./persona";

// The three example lines of the paste box's placeholder.
const EXAMPLES = T.schedule.pastePlaceholder.split("\n").slice(1);
const row = (time: string, activity: string, location = "", end_time?: string): ScheduleRow => ({ time, entry: { location, activity, ...(end_time ? { end_time } : {}) } });

describe("reading pasted schedule lines", () => {
  it.each<[string, string, ScheduleRow | null]>([
    ["start, separator, end, location, gap, activity", EXAMPLES[0], row("08:00", EXAMPLES[0].split(/\s{2,}/)[2], EXAMPLES[0].split(/\s{2,}/)[1], "12:00")],
    ["start, location, gap, activity", "7:30 home  breakfast", row("07:30", "breakfast", "home")],
    ["start, separator, end, activity", "09:00 ~ 10:30 reading books", row("09:00", "reading books", "", "10:30")],
    ["start, activity", "23:00 sleep", row("23:00", "sleep")],
    ...Array.from(T.schedule.separators, (sep): [string, string, ScheduleRow] => [`separator ${sep}`, `09:00${sep}10:00 a`, row("09:00", "a", "", "10:00")]),
    ["no time", "lunch at noon", null],
  ])("%s", (_, line, want) => {
    const { slots } = readScheduleLines(line);
    expect(slots[0] ?? null).toEqual(want);
  });

  it("one example line alone is found but not taken: fewer than three slots", () => {
    expect(readScheduleLines(EXAMPLES[0])).toMatchObject({ enough: false, slots: [expect.anything()] });
  });

  it("the three example lines are taken, sorted by time", () => {
    const r = readScheduleLines(EXAMPLES.slice().reverse().join("\n"));
    expect(r.enough).toBe(true);
    expect(r.slots.map((s) => s.time)).toEqual(["08:00", "12:00", "14:00"]);
  });

  it("at least half of the non-empty lines must be read", () => {
    const lines = ["08:00 a", "09:00 b", "10:00 c", "x", "y", "z", "w"];
    expect(readScheduleLines(lines.join("\n")).enough).toBe(false);
    expect(readScheduleLines(lines.slice(0, 6).join("\n\n")).enough).toBe(true);
  });

  it("describes a slot with its span, place and activity", () => {
    expect(describeSlot(row("08:00", "class", "school", "12:00"))).toBe(`08:00${T.schedule.rangeDash}12:00 school · class`);
    expect(describeSlot(row("23:00", "sleep"))).toBe("23:00 sleep");
  });
});

describe("stored schedule", () => {
  it("keeps end time and pin only when set, drops rows without a time, keeps the later of two equal times", () => {
    const rows: ScheduleRow[] = [
      row("09:00", "a", "x"),
      { time: "", entry: { location: "", activity: "unsaved" } },
      { time: "8:0", entry: { location: "", activity: "being typed" } },
      row("8:00", "b", "", "8:30"),
      row("09:00", "c", "y", "25:00"),
    ];
    expect(JSON.parse(serializeSchedule(rows))).toEqual({ "08:00": { location: "", activity: "b", end_time: "08:30" }, "09:00": { location: "y", activity: "c" } });
  });

  it.each([["{}", true], ["", true], ["[]", true], ["not json", true], ['{"08:00":{"location":"","activity":"a"}}', false]])("%j empty: %s", (text, empty) => {
    expect(isScheduleEmpty(text)).toBe(empty);
  });

  it.each<[string, ScheduleRow[], boolean]>([
    ["timed rows", [row("07:00", "a"), row("8:00", "b")], false],
    ["a blank row just added", [row("07:00", "a"), row("", "")], false],
    ["a row typed before its time", [row("07:00", "a"), row("", "run")], true],
    ["a time still being typed", [row("8:0", "")], true],
    ["two rows of one time", [row("07:00", "a"), row("07:00", "b")], true],
  ])("with %s, text is left out: %s", (_case, rows, out) => {
    expect(leavesOutText(rows)).toBe(out);
  });

  it("reads rows back sorted, whatever the stored order", () => {
    expect(parseSchedule('{"20:00":{"activity":"b"},"07:00":{"location":"h","activity":"a","pin_id":"p1"}}')).toEqual([
      { time: "07:00", entry: { location: "h", activity: "a", pin_id: "p1" } },
      { time: "20:00", entry: { location: "", activity: "b" } },
    ]);
  });
});

describe("the 24-hour bar", () => {
  const span = (rows: ScheduleRow[]) => dayBlocks(rows).map((p) => [p.start, p.end]);
  it.each<[string, ScheduleRow[], number[][]]>([
    ["a lone 22:00 without end runs to 22:00 the next day, in two pieces", [row("22:00", "sleep")], [[1320, 1440], [0, 1320]]],
    ["without end a block runs to the next row's start", [row("08:00", "a"), row("12:00", "b")], [[480, 720], [720, 1440], [0, 480]]],
    ["an end before the start is on the next day", [row("20:00", "rest", "", "01:00")], [[1200, 1440], [0, 60]]],
    ["rows are sorted first", [row("12:00", "b", "", "13:00"), row("08:00", "a", "", "09:00")], [[480, 540], [720, 780]]],
  ])("%s", (_, rows, want) => expect(span(rows)).toEqual(want));

  it("colours blocks in order and writes the activity only into wide ones", () => {
    const pieces = dayBlocks(templateRows("freelance"));
    const slots = T.schedule.templates.freelance.slots;
    // Sorted, the 01:00 sleep is the first block and runs to the 09:00 start.
    expect(pieces[0]).toMatchObject({ start: 60, end: 540, color: "#c9a892", label: slots[6].activity });
    expect(pieces[1]).toMatchObject({ start: 540, end: 600, color: "#b8c4a8", label: null });
    const afternoon = pieces.find((p) => p.start === 14 * 60)!;
    expect(afternoon.color).toBe("#d4c49a");
    expect(afternoon.label).toBe(slots[3].activity);
    expect(afternoon.title).toBe(`${slots[3].location} · ${slots[3].activity}`);
  });
});

describe("pasted people", () => {
  const examples = T.npc.pastePlaceholder.split("\n").slice(1, 3);
  it("reads the placeholder's examples: name, relationship in brackets, colon, personality", () => {
    const r = readNpcLines(examples.join("\n"));
    expect(r.enough).toBe(true);
    expect(r.entries).toHaveLength(2);
    expect(describeNpc(r.entries[0])).toBe(examples[0].replace(/[：:]/, ""));
  });

  it.each<[string, string, NpcRelation | null]>([
    ["ASCII brackets and colon", "Ming (deskmate): talkative", { name: "Ming", relationship: "deskmate", personality: "talkative" }],
    ["no colon", "Ming(deskmate)talkative", { name: "Ming", relationship: "deskmate", personality: "talkative" }],
    ["gaps", "Ming  deskmate  talkative, good at maths", { name: "Ming", relationship: "deskmate", personality: "talkative, good at maths" }],
    ["dashes", "Ming - deskmate — talkative", { name: "Ming", relationship: "deskmate", personality: "talkative" }],
    ["prose", "she has a brother", null],
  ])("%s", (_, line, want) => expect(readNpcLines(line).entries[0] ?? null).toEqual(want));

  it("applying five to eight keeps ten and counts the two that were added", () => {
    const person = (n: number) => ({ name: `p${n}`, relationship: "r", personality: "x" });
    const r = appendNpcs(Array.from({ length: 8 }, (_, i) => person(i)), Array.from({ length: 5 }, (_, i) => person(10 + i)));
    expect(r.list.map((p) => p.name)).toEqual(["p0", "p1", "p2", "p3", "p4", "p5", "p6", "p7", "p10", "p11"]);
    expect(r.added).toBe(2);
  });

  it("stores the shared experience only when there is one", () => {
    expect(JSON.parse(serializeNpcs([{ name: "a", relationship: "b", personality: "c", shared_experience: "" }, { name: "d", relationship: "e", personality: "f", shared_experience: "g" }]))).toEqual([
      { name: "a", relationship: "b", personality: "c" },
      { name: "d", relationship: "e", personality: "f", shared_experience: "g" },
    ]);
  });
});

describe("creation drafts", () => {
  it.each([null, 42, "not json", "[]", '"text"', "{}", '{"data":"x"}', '{"data":[]}'])("%j is unreadable", (text) => expect(readDraft(text)).toBeNull());

  it("restores the form over a new one, with the world choice and shared setting; a draft from before the paste boxes and the per-world settings has them empty", () => {
    const d = readDraft(JSON.stringify({ data: { oc_name: "Mio", core_personality: 5 }, worldChoice: "w1", sharedSetting: "rules" }));
    expect(d).toEqual({ form: { ...newForm(), oc_name: "Mio" }, worldChoice: "w1", sharedEdits: { w1: "rules" }, schedulePaste: "", npcPaste: "" });
  });

  // The worlds as stored now; a draft's text for a world is a change only where it differs from them.
  const WORLDS = [
    { world_id: "w1", name: "青岚", world_description: "雨城", shared_setting: "新的规矩" },
    { world_id: "w2", name: "海", shared_setting: "" },
  ];
  it.each([
    { name: "a draft from before the per-world settings: its world's shared setting as the world holds it is no change", stored: { sharedSetting: "新的规矩" }, edits: { sharedEdits: {} } },
    { name: "a draft from before the per-world settings: another shared setting is the user's", stored: { sharedSetting: "旧的规矩" }, edits: { sharedEdits: { w1: "旧的规矩" } } },
    { name: "a draft with per-world settings: the shared setting the form showed is no change", stored: { sharedSetting: "旧的规矩", sharedEdits: {} }, edits: { sharedEdits: {} } },
    { name: "a draft with per-world settings: what was typed stays, what equals its world goes", stored: { sharedSetting: "新的规矩", sharedEdits: { w1: "新的规矩", w2: "海的规矩", w9: "不在了的世界" } }, edits: { sharedEdits: { w2: "海的规矩", w9: "不在了的世界" } } },
    { name: "an older draft's description as the world holds it is no change", stored: { data: { world_description: "雨城" } }, edits: { sharedEdits: {} } },
    { name: "typed descriptions stay, those equal to their world go; a new world's stays", stored: { descriptionEdits: { w1: "雨城", w2: "海上的群岛。", [NEW_WORLD]: "" } }, edits: { sharedEdits: {}, descriptionEdits: { w2: "海上的群岛。", [NEW_WORLD]: "" } } },
  ])("$name", ({ stored, edits }) => {
    const d = readDraft(JSON.stringify({ data: {}, worldChoice: "w1", ...stored }), WORLDS);
    expect(d && { sharedEdits: d.sharedEdits, ...(d.descriptionEdits ? { descriptionEdits: d.descriptionEdits } : {}) }).toEqual(edits);
  });

  it.each([
    { name: "keeps the text of both paste boxes", stored: { schedulePaste: "7:00 起床", npcPaste: "苏妍（室友）" }, read: { schedulePaste: "7:00 起床", npcPaste: "苏妍（室友）" } },
    { name: "ignores paste boxes that are not text", stored: { schedulePaste: 7, npcPaste: ["x"] }, read: { schedulePaste: "", npcPaste: "" } },
    { name: "keeps the shared setting typed for each world", stored: { sharedEdits: { w1: "青岚的规矩", [NEW_WORLD]: "" } }, read: { sharedEdits: { w1: "青岚的规矩", [NEW_WORLD]: "" } } },
    { name: "ignores per-world settings that are not text", stored: { sharedEdits: { w1: 3, w2: "海" } }, read: { sharedEdits: { w2: "海" } } },
    { name: "ignores per-world settings that are not an object", stored: { sharedEdits: ["海"] }, read: { sharedEdits: {} } },
    { name: "keeps the description typed for each world, text only", stored: { descriptionEdits: { w1: "雨城", w2: 3, [NEW_WORLD]: "" } }, read: { descriptionEdits: { w1: "雨城", [NEW_WORLD]: "" } } },
    { name: "keeps the OC made from it", stored: { ocId: "oc-1" }, read: { ocId: "oc-1" } },
    { name: "ignores an OC id that is not text", stored: { ocId: 5 }, read: {} },
    { name: "ignores an empty OC id", stored: { ocId: "" }, read: {} },
  ])("$name", ({ stored, read }) => {
    const text = draftText({ form: newForm(), worldChoice: NEW_WORLD, sharedEdits: {}, schedulePaste: "", npcPaste: "", ...(stored as object) } as Draft);
    expect(readDraft(text)).toEqual({ form: newForm(), worldChoice: NEW_WORLD, sharedEdits: {}, schedulePaste: "", npcPaste: "", ...read });
  });
});
