// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeIpc, removeFakeIpc, type FakeIpc } from "../test/fakeIpc";
import { ToastApp } from "./ToastApp";

let ipc: FakeIpc;
beforeEach(async () => {
  vi.useFakeTimers();
  ipc = installFakeIpc({}, "toast");
  render(<ToastApp />);
  await tick();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  removeFakeIpc();
});

const tick = (ms = 0) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));
const card = () => screen.queryByTestId("toast");
const shown = () => card()?.firstElementChild?.getAttribute("data-shown");
const hides = () => ipc.commands().filter((c) => c === "shell.window_hide").length;
const show = async (payload: object) => {
  ipc.emit("toast-show", payload);
  await tick(40); // two animation frames
};

describe("toast window", () => {
  it("fades in, stays 6 s from the event, fades out over 400 ms and then hides the window", async () => {
    await show({ text: "hello", oc_name: "Mio", oc_id: "oc-1" });
    expect(shown()).toBe("yes");
    expect(card()!.textContent).toContain("Mio");
    await tick(6000 - 40 - 1);
    expect(shown()).toBe("yes");
    await tick(1);
    expect(shown()).toBe("no");
    await tick(399);
    expect(hides()).toBe(0);
    await tick(1);
    expect(hides()).toBe(1);
    expect(card()).toBeNull();
  });

  it("a second event at 3 s replaces the text and keeps it 6 s from the second event", async () => {
    await show({ text: "first", oc_name: "Mio" });
    await tick(3000);
    await show({ text: "second", oc_name: "Mio" });
    expect(card()!.textContent).toContain("second");
    await tick(6000 - 40 - 1);
    expect(shown()).toBe("yes");
    await tick(401);
    expect(hides()).toBe(1);
  });

  it("an event during the fade-out fades back in and the window is not hidden", async () => {
    await show({ text: "first" });
    await tick(6000 + 200);
    expect(shown()).toBe("no");
    await show({ text: "again" });
    expect(shown()).toBe("yes");
    await tick(1000);
    expect(hides()).toBe(0);
  });

  it("a click 100 ms after the event opens the chat and hides 150 ms later", async () => {
    ipc.emit("toast-show", { text: "hi", oc_name: "Mio", oc_id: "oc-1" });
    await tick(100);
    fireEvent.click(card()!);
    await tick();
    expect(ipc.argsOf("focus_main_chat")).toEqual([{ ocId: "oc-1" }]);
    await tick(149);
    expect(hides()).toBe(0);
    await tick(1);
    expect(hides()).toBe(1);
    await tick(10_000);
    expect(hides()).toBe(1);
  });

  it("an empty name shows an ellipsis; without an OC id the chat request carries none", async () => {
    ipc.answers.focus_main_chat = () => Promise.reject("no such OC");
    await show({ text: "hi", oc_name: "" });
    expect(card()!.textContent).toContain("\u2026");
    fireEvent.click(card()!);
    await tick(150);
    expect(ipc.argsOf("focus_main_chat")).toEqual([{}]);
    expect(hides()).toBe(1);
  });
});
