import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { MireloIpc, ShellEvent } from "./contract";
import { convertFileSrc, DRAG_DROP_EVENT, emitTo, errorText, getCurrentWindow, invoke, listenScoped, onDragDropEvent, readDragDrop, type DragDropEvent } from "./index";
import { reportFrontendError } from "../shared/errorReport";

// A scripted IPC object: records calls, answers from a table, lets the test decide
// when a listen registration completes.
function makeIpc() {
  const calls: { command: string; args: unknown }[] = [];
  const handlers = new Map<number, (e: ShellEvent) => void>();
  const unlistened: number[] = [];
  const pendingListens: (() => void)[] = [];
  let nextId = 1;
  let answer: (command: string) => Promise<unknown> = () => Promise.resolve(null);
  const ipc: MireloIpc = {
    label: "main",
    assetBase: "asset://localhost/",
    invoke(command, args) {
      calls.push({ command, args });
      return answer(command);
    },
    listen(_event, handler) {
      const id = nextId++;
      return new Promise((resolve) => {
        pendingListens.push(() => {
          handlers.set(id, handler);
          resolve(id);
        });
      });
    },
    unlisten(id) {
      unlistened.push(id);
      handlers.delete(id);
    },
  };
  return {
    ipc, calls, handlers, unlistened,
    completeListens: () => pendingListens.splice(0).forEach((f) => f()),
    setAnswer: (f: (command: string) => Promise<unknown>) => (answer = f),
  };
}

let fake: ReturnType<typeof makeIpc>;
beforeEach(() => {
  fake = makeIpc();
  vi.stubGlobal("window", { __MIRELO_IPC__: fake.ipc });
});
afterEach(() => vi.unstubAllGlobals());

const flush = () => new Promise((r) => setTimeout(r, 0));

describe("invoke", () => {
  it("passes the command and arguments and returns the result", async () => {
    fake.setAnswer(() => Promise.resolve({ logged_in: true }));
    await expect(invoke("get_cloud_status")).resolves.toEqual({ logged_in: true });
    expect(fake.calls).toEqual([{ command: "get_cloud_status", args: {} }]);
  });
  it("rejects with the back-end's error value unchanged", async () => {
    fake.setAnswer(() => Promise.reject("邮箱或密码不正确"));
    await expect(invoke("cloud_login", { email: "a", password: "b" })).rejects.toBe("邮箱或密码不正确");
  });
  it("rejects without a host", async () => {
    vi.stubGlobal("window", {});
    await expect(invoke("list_ocs")).rejects.toMatch(/^IPC:/);
  });
});

describe("window and event commands", () => {
  it("names the shell commands and never sends a label", async () => {
    const w = getCurrentWindow();
    await w.close();
    await w.setPosition(10, 20);
    await emitTo("toast", "ping", { a: 1 });
    expect(fake.calls).toEqual([
      { command: "shell.window_close", args: {} },
      { command: "shell.window_set_position", args: { x: 10, y: 20 } },
      { command: "shell.event_emit", args: { event: "ping", payload: { a: 1 }, target: "toast" } },
    ]);
    expect(w.label).toBe("main");
  });
});

describe("listenScoped", () => {
  it("delivers events until disposed", async () => {
    const got: unknown[] = [];
    const dispose = listenScoped("tray-open-settings", (e) => got.push(e.payload));
    fake.completeListens();
    await flush();
    const [id, h] = [...fake.handlers][0];
    h({ event: "tray-open-settings", payload: 1 });
    dispose();
    expect(fake.unlistened).toEqual([id]);
    expect(got).toEqual([1]);
  });
  it("removes a listener whose registration completes after unmount", async () => {
    const got: unknown[] = [];
    const dispose = listenScoped("queue-settled", (e) => got.push(e.payload));
    dispose();
    fake.completeListens();
    await flush();
    expect(fake.unlistened).toHaveLength(1);
    expect(fake.handlers.size).toBe(0);
    expect(got).toEqual([]);
  });
});

describe("convertFileSrc", () => {
  it("percent-encodes the whole path after the host's prefix", () => {
    expect(convertFileSrc("/home/u/data/rel_images/a b#1.png")).toBe(
      "asset://localhost/%2Fhome%2Fu%2Fdata%2Frel_images%2Fa%20b%231.png",
    );
  });
});

describe("errorText", () => {
  it.each([
    ["text", "出错了", "出错了"],
    ["Error", new Error("boom"), "boom"],
    ["object with message", { message: "m" }, "m"],
    ["other object", { kind: "x" }, '{"kind":"x"}'],
  ])("%s", (_n, e, want) => expect(errorText(e)).toBe(want));
});

describe("reportFrontendError", () => {
  it("keeps one report in flight and drops the rest of a burst", async () => {
    let release!: () => void;
    fake.setAnswer(() => new Promise((r) => (release = () => r(null))));
    for (let i = 0; i < 10; i++) reportFrontendError({ errorMessage: `e${i}`, stack: null, context: null });
    expect(fake.calls).toHaveLength(1);
    expect(fake.calls[0]).toEqual({
      command: "report_frontend_error",
      args: { errorKind: "frontend_exception", errorMessage: "e0", stack: null, context: null },
    });
    release();
    await flush();
    fake.setAnswer(() => Promise.reject("上报失败"));
    reportFrontendError({ errorMessage: "later", stack: null, context: null });
    await flush();
    reportFrontendError({ errorMessage: "after a failed report", stack: null, context: null });
    expect(fake.calls.map((c) => (c.args as { errorMessage: string }).errorMessage)).toEqual(["e0", "later", "after a failed report"]);
  });
});

describe("onDragDropEvent", () => {
  it.each<[unknown, DragDropEvent | null]>([
    [{ type: "drop", paths: ["/a.zip", 3, "/b"] }, { type: "drop", paths: ["/a.zip", "/b"] }],
    [{ type: "enter" }, { type: "enter", paths: [] }],
    [{ type: "over", paths: ["/x"] }, { type: "over" }],
    [{ type: "leave" }, { type: "leave" }],
    [{ type: "hover" }, null],
    ["drop", null],
    [null, null],
  ])("reads %j", (payload, want) => expect(readDragDrop(payload)).toEqual(want));

  it("hears the host's drag event and passes only well-formed ones on", async () => {
    const got: DragDropEvent[] = [];
    const un = onDragDropEvent((e) => got.push(e));
    fake.completeListens();
    const stop = await un;
    for (const h of fake.handlers.values()) {
      h({ event: DRAG_DROP_EVENT, payload: { type: "bogus" } });
      h({ event: DRAG_DROP_EVENT, payload: { type: "drop", paths: ["/a.zip"] } });
    }
    expect(got).toEqual([{ type: "drop", paths: ["/a.zip"] }]);
    stop();
    expect(fake.unlistened).toHaveLength(1);
  });
});
