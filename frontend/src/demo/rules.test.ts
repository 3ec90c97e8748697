import { describe, expect, it } from "vitest";
import { DEFAULT_REPLIES, KEYWORD_REPLIES, PHOTO_LINE } from "./content";
import { chooseReply, moveEmotion, nearestMoods, parseNpcLines, parseScheduleLines, spreadOffline } from "./rules";
import { D } from "./texts";

const [tired, sleep, tea, love] = D.replyGroups.map((g) => g.words[0]);
const [photoWord, photoWord2] = D.photoWords;

describe("reply choice", () => {
  it.each([
    ["a tired word", `今天${tired}`, KEYWORD_REPLIES.tired[0]],
    ["keyword groups before the photo words", `${tea}和${photoWord2}`, KEYWORD_REPLIES.tea[0]],
    ["the first group in table order wins", `${love}，${sleep}`, KEYWORD_REPLIES.sleep[0]],
    ["a later word of a group", `好${D.replyGroups[0].words[2]}`, KEYWORD_REPLIES.tired[0]],
  ])("%s", (_what, message, variant) => {
    const pick = chooseReply(message, {});
    expect(pick).toEqual({ segments: variant.split("|"), photo: false });
  });

  it("takes a group's two variants in turn, each group on its own", () => {
    const rotation: Record<string, number> = {};
    const got = [tired, tired, tea, tired].map((w) => chooseReply(w, rotation).segments.join("|"));
    expect(got).toEqual([KEYWORD_REPLIES.tired[0], KEYWORD_REPLIES.tired[1], KEYWORD_REPLIES.tea[0], KEYWORD_REPLIES.tired[0]]);
  });

  it("answers a photo word with one line and a picture, the same line each time", () => {
    const rotation: Record<string, number> = {};
    expect(chooseReply(`${photoWord}一张`, rotation)).toEqual({ segments: [PHOTO_LINE], photo: true });
    expect(chooseReply(`给我${D.photoWords[2]}`, rotation)).toEqual({ segments: [PHOTO_LINE], photo: true });
  });

  it("rotates the default replies and splits a variant on |", () => {
    const rotation: Record<string, number> = {};
    const got = DEFAULT_REPLIES.concat(DEFAULT_REPLIES[0]).map(() => chooseReply("嗯", rotation).segments);
    expect(got).toEqual(DEFAULT_REPLIES.concat(DEFAULT_REPLIES[0]).map((r) => r.split("|")));
    expect(got.some((s) => s.length > 1)).toBe(true);
  });
});

describe("emotion moves", () => {
  it("raises valence by 1 and attachment by 2 every message; arousal -6 on the 4th, 12th…, +6 on the 8th, 16th…", () => {
    let e = { v: 50, a: 45, t: 40 };
    const arousal: number[] = [];
    for (let n = 1; n <= 16; n++) {
      e = moveEmotion(e, n);
      arousal.push(e.a);
    }
    expect(e.v).toBe(66);
    expect(e.t).toBe(72);
    expect(arousal).toEqual([45, 45, 45, 39, 39, 39, 39, 45, 45, 45, 45, 39, 39, 39, 39, 45]);
  });

  it.each([
    ["upper bound", { v: 100, a: 98, t: 99 }, 8, { v: 100, a: 100, t: 100 }],
    ["lower bound", { v: 0, a: 3, t: 0 }, 4, { v: 1, a: 0, t: 2 }],
  ])("keeps scores within 0..100 (%s)", (_w, from, n, to) => {
    expect(moveEmotion(from, n)).toEqual(to);
  });
});

describe("nearest moods", () => {
  it.each([
    // shy (62/30/65) is 31.5 away → 0.685 → 0.7; curious (65/72/50) 32.5 → 0.7.
    ["the starting point", { v: 50, a: 45, t: 40 }, "neutral", [["shy", 0.7], ["curious", 0.7]]],
    // mischief (75/82/55) 18.5 → 0.8; curious 20.7 → 0.8.
    ["happy's own point", { v: 85, a: 70, t: 45 }, "happy", [["mischief", 0.8], ["curious", 0.8]]],
    // every mood is more than 100 away: the distance is capped and the floor holds.
    ["far outside the table", { v: 400, a: 400, t: 400 }, "spoiled", [["mischief", 0.05], ["happy", 0.05]]],
  ])("%s", (_w, e, mood, mixed) => {
    const r = nearestMoods(e);
    expect(r.mood).toBe(mood);
    expect(r.mixed.map((m) => [m.name, m.weight])).toEqual(mixed);
  });

  it("finds each table mood at its own point", () => {
    for (const m of D.moods) expect(nearestMoods(m).mood).toBe(m.name);
  });
});

describe("offline spread", () => {
  const now = Date.UTC(2026, 0, 1, 12, 0, 0);
  const min = 60_000;
  it.each([
    ["one text gets the window's end", 1, null, [now - 20 * min]],
    ["several spread evenly from 40 to 20 minutes ago", 3, null, [now - 40 * min, now - 30 * min, now - 20 * min]],
    ["the window starts one second after the newest message", 2, now - 30 * min, [now - 30 * min + 1000, now - 20 * min]],
    ["an older message does not widen the window", 2, now - 60 * min, [now - 40 * min, now - 20 * min]],
    ["a message newer than 20 minutes empties the window", 2, now - 5 * min, []],
    ["no texts", 0, null, []],
  ])("%s", (_w, count, newest, expected) => {
    expect(spreadOffline(count, now, newest)).toEqual(expected);
  });
});

describe("line readers", () => {
  it("reads schedule lines at their time or every two hours from 08:00", () => {
    expect(parseScheduleLines("7:30 起床\n\n  写字  \n午饭\n21:05 看书\n12:00-13:00 食堂 吃午饭")).toEqual([
      { time: "07:30", activity: "起床" },
      { time: "08:00", activity: "写字" },
      { time: "10:00", activity: "午饭" },
      { time: "21:05", activity: "看书" },
      { time: "12:00", activity: "食堂 吃午饭" },
    ]);
  });

  it("names an NPC by its first word, at most 10 characters, with the first 40 characters as personality", () => {
    const long = "一二三四五六七八九十十一 ".concat("很".repeat(50));
    const got = parseNpcLines(`彩叶 邻居，爱笑\n${long}\n\n：只有描述`);
    expect(got.map((n) => n.name)).toEqual(["彩叶", "一二三四五六七八九十", D.reply.newNpc]);
    expect(got.every((n) => n.relationship === D.reply.npcRelationship)).toBe(true);
    expect(Array.from(got[1].personality)).toHaveLength(40);
    expect(got[0].personality).toBe("彩叶 邻居，爱笑");
  });
});
