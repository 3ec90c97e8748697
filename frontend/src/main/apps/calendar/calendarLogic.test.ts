import { describe, expect, it } from "vitest";
import { dayItems, monthCells, monthRange, rangeErrorText, shiftMonth, sideDays } from "./calendarLogic";

describe("month grid", () => {
  it("February 2026 starts on a Sunday: six leading cells and 28 days", () => {
    const cells = monthCells(2026, 2, "2026-02-14");
    expect(cells.length).toBe(35);
    expect(cells.slice(0, 6).map((c) => [c.day, c.date])).toEqual([26, 27, 28, 29, 30, 31].map((d) => [d, null]));
    expect(cells.filter((c) => c.date).length).toBe(28);
    expect(cells[6].date).toBe("2026-02-01");
    expect(cells.find((c) => c.today)?.date).toBe("2026-02-14");
    expect(cells.at(-2)?.date).toBe("2026-02-28");
    expect(cells.at(-1)).toEqual({ day: 1, date: null, today: false });
  });

  it("a month starting on a Monday has no leading cells; trailing cells fill the week", () => {
    const cells = monthCells(2025, 9, "2000-01-01"); // 1 September 2025 is a Monday
    expect(cells[0].date).toBe("2025-09-01");
    expect(cells.length).toBe(35);
    expect(cells.slice(30).map((c) => c.day)).toEqual([1, 2, 3, 4, 5]);
    expect(cells.some((c) => c.today)).toBe(false);
  });

  it("months wrap the year both ways and ranges end on the last day", () => {
    expect(shiftMonth(2025, 12, 1)).toEqual({ year: 2026, month: 1 });
    expect(shiftMonth(2026, 1, -1)).toEqual({ year: 2025, month: 12 });
    expect(monthRange(2024, 2)).toEqual({ from: "2024-02-01", to: "2024-02-29" });
  });
});

describe("day contents", () => {
  const marks = [
    { date: "2026-02-03", side: "oc" as const, text: "认识第 100 天" },
    { date: "2026-02-05", side: "user" as const, text: "生日" },
  ];
  it("a side's days are its events' dates and its marks'", () => {
    const ev = [{ id: 1, date: "2026-02-04", time: null, text: "x" }];
    expect([...sideDays(ev, marks, "oc")].sort()).toEqual(["2026-02-03", "2026-02-04"]);
    expect([...sideDays([], marks, "user")]).toEqual(["2026-02-05"]);
  });
  it("marks come first with synthetic ids, then events", () => {
    const items = dayItems("oc", [...marks, { date: "2026-02-03", side: "oc", text: "周年" }], [{ id: 7, date: "2026-02-03", time: "09:00", text: "plan" }]);
    expect(items.map((i) => [i.id, i.mark])).toEqual([[-1000, true], [-1001, true], [7, false]]);
    expect(dayItems("user", marks, [])[0].id).toBe(-2000);
  });
  it("a refusal given as plain text shows the fallback", () => {
    expect(rangeErrorText("批量添加范围过大", "批量添加失败")).toBe("批量添加失败");
    expect(rangeErrorText(new Error("boom"), "批量添加失败")).toBe("boom");
  });
});
