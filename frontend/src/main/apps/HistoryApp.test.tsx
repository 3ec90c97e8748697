// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { deferred, fail, installFakeIpc, removeFakeIpc, type FakeIpc } from "../../test/fakeIpc";
import { setAiEnabled } from "../services";
import { T } from "../texts";
import HistoryApp, { RELATION_IMPORT_CHARS } from "./HistoryApp";
import relTexts from "./relgraph/texts.gen.json";

interface Doc {
  id: number;
  title: string;
  body: string;
  summary: string;
  summary_source: string;
}
let ipc: FakeIpc;
let docs: Doc[];

beforeEach(() => {
  vi.useFakeTimers();
  docs = [
    { id: 1, title: "Spring", body: "first body", summary: "", summary_source: "manual" },
    { id: 2, title: "", body: "0123456789", summary: "", summary_source: "manual" },
  ];
  ipc = installFakeIpc({
    list_histories: () => docs.map((d) => ({ id: d.id, title: d.title, summary: d.summary, body_len: d.body.length })),
    get_history: ({ id }) => docs.find((d) => d.id === id) ?? null,
    update_history_text: ({ id, title, body }) => {
      const d = docs.find((x) => x.id === id)!;
      Object.assign(d, { title, body });
      return null;
    },
    get_world_of_active_oc: null,
  });
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  removeFakeIpc();
  setAiEnabled(true);
});

const tick = (ms = 0) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));
const body = () => screen.getByPlaceholderText(T.history.bodyPlaceholder) as HTMLTextAreaElement;
const items = () => screen.getAllByTestId("history-list-item");

async function mount() {
  const view = render(<HistoryApp onClose={() => {}} />);
  await tick();
  return view;
}

describe("history app", () => {
  it("opens the first document; lists an untitled one by name and its length", async () => {
    await mount();
    expect(body().value).toBe("first body");
    expect(items()[1].textContent).toBe(`${T.history.untitled}10 ${T.common.chars}`);
    expect(screen.getByRole("button", { name: T.history.relations })).toHaveProperty("disabled", true);
  });

  it("saves 800 ms after the last change", async () => {
    await mount();
    fireEvent.change(body(), { target: { value: "a" } });
    await tick(500);
    fireEvent.change(body(), { target: { value: "ab" } });
    await tick(799);
    expect(ipc.argsOf("update_history_text")).toEqual([]);
    await tick(1);
    expect(ipc.argsOf("update_history_text")).toEqual([{ id: 1, title: "Spring", body: "ab" }]);
  });

  it("switching within 800 ms saves the newest text before the other document opens", async () => {
    await mount();
    fireEvent.change(body(), { target: { value: "newest" } });
    await tick(300);
    fireEvent.click(items()[1]);
    await tick();
    const order = ipc.commands().filter((c) => c === "update_history_text" || c === "get_history");
    expect(order.slice(-2)).toEqual(["update_history_text", "get_history"]);
    expect(ipc.argsOf("update_history_text")).toEqual([{ id: 1, title: "Spring", body: "newest" }]);
    expect(body().value).toBe("0123456789");
    await tick(2000);
    expect(ipc.argsOf("update_history_text")).toHaveLength(1);
  });

  it("a failed save keeps the document open and the action waiting on it does not run", async () => {
    await mount();
    ipc.answers.update_history_text = fail("disk full");
    fireEvent.change(body(), { target: { value: "kept" } });
    fireEvent.click(items()[1]);
    await tick();
    expect(ipc.argsOf("get_history")).toHaveLength(1);
    expect(body().value).toBe("kept");
    // The back-end's text, in the app's own toast.
    expect(document.body.textContent).toContain("disk full");
  });

  it("a change still waiting is sent when the app goes away", async () => {
    const view = await mount();
    fireEvent.change(body(), { target: { value: "last words" } });
    view.unmount();
    await tick();
    expect(ipc.argsOf("update_history_text")).toEqual([{ id: 1, title: "Spring", body: "last words" }]);
  });

  it("a summary typed and not yet let go of is sent when the app goes away, and one already sent is not sent again", async () => {
    const summary = () => screen.getByPlaceholderText(T.history.summaryPlaceholder) as HTMLTextAreaElement;
    let view = await mount();
    summary().focus();
    fireEvent.change(summary(), { target: { value: "春天的事" } });
    view.unmount();
    await tick();
    expect(ipc.argsOf("update_history_summary")).toEqual([{ id: 1, summary: "春天的事" }]);

    view = await mount();
    summary().focus();
    fireEvent.change(summary(), { target: { value: "夏天的事" } });
    fireEvent.blur(summary());
    await tick();
    view.unmount();
    await tick();
    expect(ipc.argsOf("update_history_summary")).toEqual([{ id: 1, summary: "春天的事" }, { id: 1, summary: "夏天的事" }]);
  });

  it("总结 saves first, then shows the AI summary; a refusal goes to the red line; with AI off nothing runs", async () => {
    const summary = deferred<string>();
    ipc.answers.summarize_history = summary.answer;
    await mount();
    fireEvent.change(body(), { target: { value: "story" } });
    fireEvent.click(screen.getByRole("button", { name: T.history.summarize }));
    await tick();
    expect(ipc.commands().filter((c) => c === "update_history_text" || c === "summarize_history")).toEqual(["update_history_text", "summarize_history"]);
    expect(screen.getByRole("button", { name: T.history.generating })).toBeTruthy();
    summary.resolve("short");
    await tick();
    expect((screen.getByPlaceholderText(T.history.summaryPlaceholder) as HTMLTextAreaElement).value).toBe("short");
    expect(screen.getByText(T.history.sourceAi)).toBeTruthy();

    ipc.answers.summarize_history = fail("refused");
    fireEvent.click(screen.getByRole("button", { name: T.history.summarize }));
    await tick();
    expect(screen.getByRole("alert").textContent).toBe("refused");

    setAiEnabled(false);
    fireEvent.click(screen.getByRole("button", { name: T.history.summarize }));
    await tick();
    expect(ipc.argsOf("summarize_history")).toHaveLength(2);
  });
  it("抽关系 opens the relation import with the world and the document's first characters; import and close both shut it", async () => {
    // A two-unit character sits across the cut: it is kept whole or left out, never split.
    docs[0].body = "甲".repeat(RELATION_IMPORT_CHARS - 1) + "😀" + "tail";
    ipc.answers.get_world_of_active_oc = { world_id: "w1", name: "World" };
    ipc.answers.parse_relations_text = JSON.stringify({ roles: ["甲", "乙"], relations: [{ src: "甲", dst: "乙", label: "朋友" }] });
    ipc.answers.apply_relations_import = { added: 1 };
    await mount();
    fireEvent.click(screen.getByRole("button", { name: T.history.relations }));
    const panel = screen.getByTestId("relgraph-import-panel");
    expect((panel.querySelector("textarea") as HTMLTextAreaElement).value).toBe("甲".repeat(RELATION_IMPORT_CHARS - 1) + "😀");

    fireEvent.click(screen.getByRole("button", { name: relTexts.closePanel }));
    expect(screen.queryByTestId("relgraph-import-panel")).toBeNull();

    fireEvent.click(screen.getByRole("button", { name: T.history.relations }));
    fireEvent.click(screen.getByRole("button", { name: relTexts.extract }));
    await tick();
    fireEvent.click(screen.getByRole("button", { name: relTexts.applyAria }));
    await tick();
    expect(ipc.argsOf("apply_relations_import")).toHaveLength(1);
    expect(ipc.argsOf("apply_relations_import")[0]).toMatchObject({ worldId: "w1" });
    expect(screen.queryByTestId("relgraph-import-panel")).toBeNull();
  });

  it("抽关系's edited rows come back with the app and their document; its close drops them", async () => {
    ipc.answers.get_world_of_active_oc = { world_id: "w1", name: "World" };
    ipc.answers.parse_relations_text = JSON.stringify({ roles: ["甲", "乙"], relations: [{ src: "甲", dst: "乙", label: "朋友", summary: "" }] });
    await mount();
    fireEvent.click(screen.getByRole("button", { name: T.history.relations }));
    fireEvent.click(screen.getByRole("button", { name: relTexts.extract }));
    await tick();
    const label = () => screen.queryByPlaceholderText(relTexts.labelShort) as HTMLInputElement | null;
    fireEvent.change(label()!, { target: { value: "师徒" } });

    cleanup();
    await mount();
    expect(label()?.value).toBe("师徒");

    fireEvent.click(screen.getByRole("button", { name: relTexts.closePanel }));
    cleanup();
    await mount();
    expect(screen.queryByTestId("relgraph-import-panel")).toBeNull();
  });
});
