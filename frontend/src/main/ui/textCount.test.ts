import { describe, expect, it } from "vitest";
import { countChars, initials } from "./textCount";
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
