import { describe, expect, it } from "vitest";
import { T } from "../texts";
import { countChars, fitText, initials } from "./textCount";
import { splitRequired } from "./FieldCardEditor";

describe("countChars", () => {
  it.each([["", 0], ["abc", 3], ["八千代", 3], ["😀a", 2], ["e\u0301", 2]])("%j → %d", (s, n) => expect(countChars(s)).toBe(n));
});

describe("initials", () => {
  it.each([
    ["八千代", false, "八千"],
    ["amy", true, "AM"],
    ["amy", false, "am"],
    [" 😀x ", false, "😀x"],
    ["", false, ""],
  ] as const)("%j", (name, upper, want) => expect(initials(name, upper)).toBe(want));
});

describe("splitRequired", () => {
  it.each([
    ["姓名 *", "姓名", true],
    ["姓名*", "姓名*", false],
    ["姓名", "姓名", false],
  ])("%j", (label, text, required) => expect(splitRequired(label)).toEqual({ text, required }));
});

describe("fitText", () => {
  // Every character 10 px wide, "…" too.
  const measure = (t: string) => countChars(t) * 10;
  const e = T.common.ellipsis;
  it.each([
    ["fits whole", "看书听雨", 40, "看书听雨"],
    ["cut after what fits with the ellipsis", "看书听雨写日记", 45, "看书听" + e],
    ["one character and the ellipsis", "看书听雨", 20, "看" + e],
    ["not even that", "看书听雨", 19, null],
    ["a pair of UTF-16 units stays whole", "😀😀😀", 25, "😀" + e],
    ["empty text", "", 0, ""],
  ] as const)("%s", (_, text, max, want) => expect(fitText(text, max, measure)).toBe(want));
});
