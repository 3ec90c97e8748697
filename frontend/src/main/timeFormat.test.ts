import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { clock12, msToNextMinute, parseUtc, relativeTime, timeSeparator } from "./timeFormat";

// Local time in these cases is UTC+8 (no daylight saving), so the local/UTC split shows.
let savedTz: string | undefined;
beforeAll(() => {
  savedTz = process.env.TZ;
  process.env.TZ = "Asia/Shanghai";
});
afterAll(() => {
  process.env.TZ = savedTz;
});

describe("parseUtc", () => {
  it("reads the text as UTC", () => {
    expect(parseUtc("2024-03-01 16:30:00")?.toISOString()).toBe("2024-03-01T16:30:00.000Z");
  });
  it.each(["", "2024-03-01T16:30:00", "2024-3-1 16:30:00", "2024-02-31 10:00:00", "2024-03-01 24:00:00", "2024-03-01 16:30"])(
    "refuses %j",
    (t) => expect(parseUtc(t)).toBeNull(),
  );
});

describe("relativeTime", () => {
  const now = new Date("2024-03-10T12:00:00Z");
  it.each([
    ["2024-03-10 11:59:30", "刚刚"],
    ["2024-03-10 11:59:00", "1分钟前"],
    ["2024-03-10 11:00:01", "59分钟前"],
    ["2024-03-10 11:00:00", "1小时前"],
    ["2024-03-09 12:00:01", "23小时前"],
    ["2024-03-09 12:00:00", "昨天"],
    ["2024-03-08 12:00:01", "昨天"],
    ["2024-03-08 12:00:00", "2天前"],
    ["2024-03-03 12:00:01", "6天前"],
    // seven days and more: the local month and day (UTC 16:30 on the 2nd is the 3rd in UTC+8)
    ["2024-03-02 16:30:00", "03-03"],
    ["not a time", "not a time"],
    ["2024-03-10 12:05:00", "刚刚"],
  ])("%s → %s", (text, want) => expect(relativeTime(text, now)).toBe(want));
});

describe("timeSeparator", () => {
  it.each([
    ["first message", null, "2024-03-10 02:00:00", null],
    ["under ten minutes", "2024-03-10 02:00:00", "2024-03-10 02:09:59", null],
    ["ten minutes, same local day", "2024-03-10 02:00:00", "2024-03-10 02:10:00", "10:10"],
    // 15:50 UTC is 23:50 local; 16:10 UTC is 00:10 local on the next day
    ["across local midnight", "2024-03-10 15:50:00", "2024-03-10 16:10:00", "03-11 00:10"],
    ["unreadable", "2024-03-10 02:00:00", "garbage", null],
  ])("%s", (_n, prev, cur, want) => expect(timeSeparator(prev, cur)).toBe(want));
});

describe("clock12", () => {
  it.each([
    ["2024-03-10T00:05:00+08:00", "12:05 AM"],
    ["2024-03-10T09:07:00+08:00", "9:07 AM"],
    ["2024-03-10T12:00:00+08:00", "12:00 PM"],
    ["2024-03-10T13:30:00+08:00", "1:30 PM"],
    ["2024-03-10T23:59:00+08:00", "11:59 PM"],
  ])("%s → %s", (iso, want) => expect(clock12(new Date(iso))).toBe(want));

  it("waits to the next full minute", () => {
    expect(msToNextMinute(new Date("2024-03-10T09:07:45.250+08:00"))).toBe(14_750);
    expect(msToNextMinute(new Date("2024-03-10T09:07:00.000+08:00"))).toBe(60_000);
  });
});
