import { describe, expect, it } from "vitest";
import { linesRead, readerOf, unreadLines } from "./lineWords";

describe("whether an answer's text reads a line", () => {
  it.each([
    // CJK runs: any two characters in a row, a lone character by itself.
    ["去图书馆", "图书馆", true],
    ["去图书馆", "买菜\n打扫房间", false],
    ["打扫房间", "扫房", true],
    ["图书馆", "图", false],
    ["猫", "一只猫", true],
    ["猫", "狗", false],
    ["去图 书馆", "图书馆", true],
    ["读书", "读\n书", false],
    // Latin words: whole, in any case, also inside CJK text.
    ["Amy 的生日", "amy", true],
    ["Amy", "Amyra", false],
    ["去gym", "GYM", true],
    ["running", "run", false],
    // Times, digits and punctuation are no words.
    ["10:00", "10:00", false],
    ["10:00 去图书馆", "10:00 买菜", false],
    ["3号楼", "3号", false],
    ["——！！", "——！！", false],
    ["（室友）", "室友", true],
    ["跑步。", "跑步", true],
  ])("line %j, answer %j: %s", (line, answer, read) => {
    expect(readerOf(answer)(line)).toBe(read);
  });
});

describe("the lines of a box an answer read", () => {
  it("gives each line, as written, the items that read it; empty lines are none", () => {
    const box = "10:00 去图书馆\n\n  买菜 \n   \n阿明和小雨\n07:30";
    expect(linesRead(box, [["买菜", ""], ["阿明"], ["小雨", "表妹"]])).toEqual([
      { text: "10:00 去图书馆", by: [] },
      { text: "  买菜 ", by: [0] },
      { text: "阿明和小雨", by: [1, 2] },
      { text: "07:30", by: [] },
    ]);
    expect(unreadLines(box, [["买菜", ""], ["阿明"]])).toBe("10:00 去图书馆\n07:30");
  });
});
