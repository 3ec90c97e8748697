// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { MireloIpc } from "../../shell";
import { TutorialOverlay } from "./TutorialOverlay";

let answers: Record<string, () => Promise<unknown>>;
let calls: { command: string; args: unknown }[];

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  calls = [];
  answers = { list_ocs: () => Promise.resolve([]) };
  const ipc: MireloIpc = {
    label: "main",
    assetBase: "",
    invoke: (command, args) => {
      calls.push({ command, args });
      return (answers[command] ?? (() => Promise.resolve(null)))();
    },
    listen: () => Promise.resolve(1),
    unlisten: () => {},
  };
  window.__MIRELO_IPC__ = ipc;
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  document.body.innerHTML = "";
  delete window.__MIRELO_IPC__;
});

function target(name: string) {
  const el = document.createElement("button");
  el.dataset.tour = name;
  document.body.appendChild(el);
  return el;
}

async function mount() {
  render(<TutorialOverlay />);
  await act(async () => {
    await vi.advanceTimersByTimeAsync(0);
  });
}

const overlay = () => screen.queryByTestId("tutorial-overlay");
const tick = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));

describe("TutorialOverlay", () => {
  it("starts a new user at s1 and waits, spotlight hidden, while the target is missing", async () => {
    await mount();
    expect(localStorage.getItem("mirelo:tutorial_step")).toBe("s1");
    await tick(1000);
    expect(overlay()?.dataset.spotlight).toBe("hidden");
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("shows the spotlight 300 ms after the target appears, then walks on with the button", async () => {
    target("oc-basic-fields");
    await mount();
    await tick(200);
    expect(overlay()?.dataset.spotlight).toBe("hidden");
    await tick(200);
    expect(overlay()?.dataset.spotlight).toBe("shown");
    expect(screen.getByText(/这里是她的人设卡/)).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "下一步" }));
    expect(localStorage.getItem("mirelo:tutorial_step")).toBe("s2");
  });

  it("a target that leaves and comes back is spotlighted again at once", async () => {
    const el = target("oc-basic-fields");
    await mount();
    await tick(400);
    el.remove();
    await tick(150);
    expect(overlay()?.dataset.spotlight).toBe("hidden");
    target("oc-basic-fields");
    await tick(130);
    expect(overlay()?.dataset.spotlight).toBe("shown");
  });

  it("skipping stores done and removes the step", async () => {
    target("oc-basic-fields");
    await mount();
    await tick(400);
    fireEvent.click(screen.getByRole("button", { name: "跳过引导" }));
    expect(localStorage.getItem("mirelo:tutorial_done")).toBe("1");
    expect(localStorage.getItem("mirelo:tutorial_step")).toBeNull();
    expect(overlay()).toBeNull();
  });

  it("s3 advances by a click on the target itself", async () => {
    localStorage.setItem("mirelo:tutorial_step", "s3");
    answers.list_ocs = () => Promise.resolve([{ oc_id: "o1" }]);
    const el = target("dock-messages");
    await mount();
    await tick(400);
    expect(screen.queryByRole("button", { name: "下一步" })).toBeNull();
    fireEvent.click(el);
    expect(localStorage.getItem("mirelo:tutorial_step")).toBe("s4");
  });

  it.each([
    ["a target that acts on the key itself", true],
    ["a button whose Enter makes a click", false],
  ])("s3 advances once by Enter on %s", async (_case, keyOnly) => {
    localStorage.setItem("mirelo:tutorial_step", "s3");
    answers.list_ocs = () => Promise.resolve([{ oc_id: "o1" }]);
    const el = target("dock-messages");
    if (keyOnly) el.addEventListener("keydown", (e) => e.preventDefault());
    await mount();
    await tick(400);
    fireEvent.keyDown(el, { key: "Enter" });
    if (!keyOnly) fireEvent.click(el);
    expect(localStorage.getItem("mirelo:tutorial_step")).toBe("s4");
  });

  it("s4 stores the chosen reply tier once, then moves on even when storing fails", async () => {
    localStorage.setItem("mirelo:tutorial_step", "s4");
    answers.list_ocs = () => Promise.resolve([{ oc_id: "o1" }]);
    answers.set_reply_delay_tier = () => Promise.reject("不支持的挡位: x");
    const err = vi.spyOn(console, "error").mockImplementation(() => {});
    target("chat-input-bar");
    await mount();
    await tick(400);
    expect(screen.getByText("推荐")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: /宽松/ }));
    fireEvent.click(screen.getByRole("button", { name: "确定" }));
    fireEvent.click(screen.getByRole("button", { name: "确定" }));
    await tick(0);
    expect(calls.filter((c) => c.command === "set_reply_delay_tier")).toEqual([{ command: "set_reply_delay_tier", args: { tier: "relaxed" } }]);
    expect(err).toHaveBeenCalledWith("[TutorialWidgets] set_reply_delay_tier 失败:", "不支持的挡位: x");
    expect(localStorage.getItem("mirelo:tutorial_step")).toBe("s5a");
    err.mockRestore();
  });

  it("the last step's button reads 完成 and ends the tour", async () => {
    localStorage.setItem("mirelo:tutorial_step", "s5b");
    answers.list_ocs = () => Promise.resolve([{ oc_id: "o1" }]);
    target("tab-contacts");
    await mount();
    await tick(400);
    fireEvent.click(screen.getByRole("button", { name: "完成" }));
    expect(localStorage.getItem("mirelo:tutorial_done")).toBe("1");
    expect(localStorage.getItem("mirelo:tutorial_step")).toBeNull();
  });

  it("a failed OC count skips the tour this time and stores nothing", async () => {
    answers.list_ocs = () => Promise.reject("数据库错误");
    const err = vi.spyOn(console, "error").mockImplementation(() => {});
    await mount();
    expect(err).toHaveBeenCalledWith("[TutorialOverlay] list_ocs 检测失败，本次跳过不打扰:", "数据库错误");
    expect(localStorage.length).toBe(0);
    expect(overlay()).toBeNull();
    err.mockRestore();
  });

  it("does nothing once done", async () => {
    localStorage.setItem("mirelo:tutorial_done", "1");
    await mount();
    expect(calls).toEqual([]);
    expect(overlay()).toBeNull();
  });
  it.each([
    ["hidden with its tab", "hidden"],
    ["under a screen laid over it", "inert"],
  ])("a target %s counts as gone: the tour hides until it is back", async (_case, attribute) => {
    const around = document.createElement("div");
    document.body.appendChild(around);
    around.appendChild(target("oc-basic-fields"));
    await mount();
    await tick(400);
    expect(overlay()?.dataset.spotlight).toBe("shown");
    around.setAttribute(attribute, "");
    await tick(150);
    expect(overlay()?.dataset.spotlight).toBe("hidden");
    expect(screen.queryByRole("dialog")).toBeNull();
    around.removeAttribute(attribute);
    await tick(130);
    expect(overlay()?.dataset.spotlight).toBe("shown");
  });
});
