import { describe, expect, it } from "vitest";
import { paceDelay, trailingNewReplies, userRecord, utcText } from "./pacing";
import type { ChatMessage } from "./types";
import { msg } from "../../test/chat";

describe("paceDelay", () => {
  it.each([
    ["", 600],
    ["a".repeat(10), 950],
    ["a".repeat(40), 2000],
    ["a".repeat(54), 2490],
    ["a".repeat(100), 2500],
    // Characters, not UTF-16 units: an emoji outside the basic plane counts once.
    ["😀".repeat(10), 950],
  ])("%j waits %i ms", (text, ms) => expect(paceDelay(text)).toBe(ms));
});

describe("trailingNewReplies", () => {
  const shown = [msg(1, "user"), msg(2), msg(-5, "user")];
  it.each<[string, ChatMessage[], number[]]>([
    ["nothing new", [msg(1, "user"), msg(2)], []],
    ["the OC's replies after the last shown one", [msg(1, "user"), msg(2), msg(3, "user"), msg(4), msg(5)], [4, 5]],
    ["a user message ends the walk", [msg(1, "user"), msg(2), msg(6), msg(7, "user")], []],
    ["a shown reply ends the walk", [msg(9), msg(2)], []],
    ["local records never count as shown", [msg(1, "user"), msg(-5, "assistant")], [-5]],
  ])("%s", (_, loaded, ids) => expect(trailingNewReplies(shown, loaded).map((m) => m.id)).toEqual(ids));
});

describe("local records", () => {
  it("the user's message gets a negative id and the UTC time as the back-end writes it", () => {
    const now = new Date(Date.UTC(2026, 0, 2, 3, 4, 5));
    expect(userRecord("hi", now)).toMatchObject({ id: -now.getTime(), role: "user", content: "hi", timestamp: "2026-01-02 03:04:05" });
    expect(utcText(now)).toBe("2026-01-02 03:04:05");
  });
});
