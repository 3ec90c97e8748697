import { describe, expect, it } from "vitest";
import { linesRead, readerOf, unreadLines } from "./lineWords";

describe("whether an item's text carries a line whole", () => {
  it.each([
    // CJK runs: every character is in a two-character piece the item has (a lone character: itself), or a filler.
    ["去图书馆", "图书馆", true],
    ["去图书馆", "买菜\n打扫房间", false],
    ["打扫房间", "扫房", false],
    ["打扫房间", "打扫\n房间", true],
    ["图书馆", "图", false],
    ["猫", "一只猫", true],
    ["猫", "狗", false],
    ["去图 书馆", "图书馆", true],
    ["读书", "读\n书", false],
    // A line that shares a word with the item, and says more.
    ["在院子里扫地", "扫地\n院子", true],
    ["在院子里发呆", "扫地\n院子", false],
    ["小芳是阿明的妹妹，很文静", "阿明\n哥哥\n照顾人", false],
    ["她有个哥哥叫阿明，很照顾她", "阿明\n哥哥\n照顾人", true],
    // A negation is no filler: the line that loses it was not carried.
    ["不吃早饭", "吃早饭", false],
    ["没去上课", "上课", false],
    ["不吃早饭", "不吃早饭", true],
    // Time words and numerals are fillers: the model writes the time its own way.
    ["每天早上七点起床", "起床", true],
    ["晚上看书", "看书", true],
    ["下午三点半去学校上课", "学校\n上课", true],
    ["周六在家里打游戏", "家里\n打游戏", true],
    ["星期天睡懒觉", "睡懒觉", true],
    // A line of fillers alone is carried by nothing, not even by an item that has them.
    ["每天早上", "每天早上", false],
    ["在这里", "这里", false],
    // Latin words: whole, in any case, also inside CJK text; a CJK run beside them is carried by itself.
    ["Amy 的生日", "amy", false],
    ["Amy 的生日", "生日", false],
    ["Amy 的生日", "Amy\n生日", true],
    ["Amy", "Amyra", false],
    ["去gym", "GYM", true],
    ["running", "run", false],
    ["7am gym", "gym", true],
    // Times, digits and punctuation are no words.
    ["10:00", "10:00", false],
    ["10:00 去图书馆", "10:00 买菜", false],
    ["3号楼", "3号", false],
    ["——！！", "——！！", false],
    ["（室友）", "室友", true],
    ["跑步。", "跑步", true],
  ])("line %j, item %j: %s", (line, item, carried) => {
    expect(readerOf(item)(line)).toBe(carried);
  });
});

describe("the lines of a box an answer carried", () => {
  it("gives each line, as written, the items that carry it whole; empty lines are none", () => {
    const box = "10:00 去图书馆\n\n  买菜 \n   \n阿明和小雨\n07:30\n阿明";
    expect(linesRead(box, [["买菜", ""], ["阿明"], ["小雨", "表妹"]])).toEqual([
      { text: "10:00 去图书馆", by: [] },
      { text: "  买菜 ", by: [0] },
      // Two people in one line: neither card carries it all.
      { text: "阿明和小雨", by: [] },
      { text: "07:30", by: [] },
      { text: "阿明", by: [1] },
    ]);
  });

  // Schedule rows as the model may answer them (activity, location), against the pasted lines.
  const PASTED = ["每天早上七点起床", "在院子里扫地", "在院子里发呆", "晚上看书", "08:00 洗漱"].join("\n");
  it.each([
    ["takes some lines and leaves others out", [["扫地", "院子"], ["看书", ""]], "每天早上七点起床\n在院子里发呆\n08:00 洗漱"],
    ["merges two lines into one row", [["起床、洗漱", ""], ["扫地", "院子"], ["看书", ""]], "在院子里发呆"],
    ["merges two lines that say different things in one place", [["扫地，发呆", "院子"]], "每天早上七点起床\n晚上看书\n08:00 洗漱"],
    ["writes a row twice", [["看书", ""], ["看书", ""], ["起床", ""]], "在院子里扫地\n在院子里发呆\n08:00 洗漱"],
    ["puts the rows in another order", [["看书", ""], ["洗漱", ""], ["发呆", "院子"], ["起床", ""], ["扫地", "院子"]], ""],
    ["gives back a row of what no line says", [["吃饭", "院子"]], PASTED],
  ])("a model that %s: the lines no single row carries stay, as written", (_case, items, left) => {
    expect(unreadLines(PASTED, items)).toBe(left);
  });

  it("gives a line every item that carries it: a row written twice carries it twice", () => {
    expect(linesRead("晚上看书", [["看书"], ["起床"], ["看书", "书房"]])).toEqual([{ text: "晚上看书", by: [0, 2] }]);
  });
});
