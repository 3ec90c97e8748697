// @vitest-environment jsdom
import { act, renderHook } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { deferred } from "../../test/fakeIpc";
import { taken, useTextReading } from "./useTextReading";

describe("useTextReading", () => {
  it("the answer is the preview of the text read, and of no other", async () => {
    const { result } = renderHook(() => useTextReading<number>());
    const d = deferred<number>();
    let done!: Promise<void>;
    act(() => void (done = result.current.read("一行", () => d.promise)));
    expect(result.current.reading).toBe(true);
    await act(async () => {
      d.resolve(1);
      await done;
    });
    expect(result.current.reading).toBe(false);
    expect([result.current.previewOf("一行"), result.current.previewOf("一行\n二行")]).toEqual([1, null]);
  });

  it("an answer to an older read, or one that comes after a clear, is no preview", async () => {
    const { result } = renderHook(() => useTextReading<string>());
    const first = deferred<string>();
    const second = deferred<string>();
    let a!: Promise<void>, b!: Promise<void>;
    act(() => void (a = result.current.read("x", () => first.promise)));
    act(() => void (b = result.current.read("x", () => second.promise)));
    await act(async () => {
      second.resolve("new");
      await b;
      first.resolve("old");
      await a;
    });
    expect([result.current.previewOf("x"), result.current.reading]).toEqual(["new", false]);

    const third = deferred<string>();
    let c!: Promise<void>;
    act(() => void (c = result.current.read("x", () => third.promise)));
    act(() => result.current.clear());
    await act(async () => {
      third.resolve("late");
      await c;
    });
    expect([result.current.previewOf("x"), result.current.reading]).toEqual([null, false]);
  });

  it("a read that fails ends reading and leaves no preview", async () => {
    const { result } = renderHook(() => useTextReading<string>());
    await act(async () => {
      await expect(result.current.read("x", () => Promise.reject("down"))).rejects.toBe("down");
    });
    expect([result.current.previewOf("x"), result.current.reading]).toEqual([null, false]);
  });
});

describe("taken", () => {
  it.each([
    ["a\nb", "a\nb", ""],
    ["a\nb\nc", "a\nb", "a\nb\nc"],
  ])("box %j, preview of %j: %j", (box, from, left) => {
    expect(taken(box, from)).toBe(left);
  });
});
