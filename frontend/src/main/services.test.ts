import { describe, expect, it } from "vitest";
import { aiFlagFromMeta, runIfAiEnabled, setAiEnabled, showToast, subscribeAiEnabled, subscribeToasts, type ToastItem } from "./services";

describe("toast bus", () => {
  it("numbers toasts in order and defaults to info", () => {
    const got: ToastItem[] = [];
    const off = subscribeToasts((t) => got.push(t));
    showToast("a");
    showToast("b", "error");
    off();
    showToast("c");
    expect(got.map((t) => [t.text, t.kind])).toEqual([["a", "info"], ["b", "error"]]);
    expect(got[1].id).toBe(got[0].id + 1);
  });
});

describe("runIfAiEnabled", () => {
  it("runs the action only while the flag is on and tells the user otherwise", () => {
    const toasts: string[] = [];
    const seen: boolean[] = [];
    const off1 = subscribeToasts((t) => toasts.push(t.text));
    const off2 = subscribeAiEnabled((on) => seen.push(on));
    let ran = 0;
    expect(runIfAiEnabled(() => ++ran)).toBe(1);
    setAiEnabled(false);
    expect(runIfAiEnabled(() => ++ran)).toBeUndefined();
    setAiEnabled(false);
    setAiEnabled(true);
    off1();
    off2();
    expect(ran).toBe(1);
    expect(toasts).toEqual(["AI 已被禁用"]);
    expect(seen).toEqual([false, true]);
  });

  it.each([["false", false], ["true", true], [null, true], ["0", true], ["", true]])("meta %j → %s", (v, want) =>
    expect(aiFlagFromMeta(v)).toBe(want),
  );
});
