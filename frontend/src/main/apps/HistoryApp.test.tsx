// @vitest-environment jsdom
// 历史: its saves, 总结 and 抽关系, also when their answers fail or come late. While
// a document is summarised its title and body take no input (the summary is of
// the text saved as 总结 was pressed); a list that could not be read is said
// beside the list, never makes the save before it count as failed, and is not
// shown as an empty one; a document that could not be read is said where it goes,
// never as none to make anew; and 新建 pressed twice while the first is on its way
// makes one document.
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { deferred, fail, holdEach, installFakeIpc, removeFakeIpc, type FakeIpc } from "../../test/fakeIpc";
import { usable } from "../../test/userInput";
import { setAiEnabled } from "../services";
import { T } from "../texts";
import HistoryApp, { HISTORY_SAVE_MS, RELATION_IMPORT_CHARS } from "./HistoryApp";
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
const listed = () => docs.map((d) => ({ id: d.id, title: d.title, summary: d.summary, body_len: d.body.length }));

beforeEach(() => {
  vi.useFakeTimers();
  docs = [
    { id: 1, title: "Spring", body: "first body", summary: "", summary_source: "manual" },
    { id: 2, title: "", body: "0123456789", summary: "", summary_source: "manual" },
  ];
  ipc = installFakeIpc({
    list_histories: listed,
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
const title = () => screen.getByPlaceholderText(T.history.untitled) as HTMLInputElement;
const body = () => screen.getByPlaceholderText(T.history.bodyPlaceholder) as HTMLTextAreaElement;
const items = () => screen.getAllByTestId("history-list-item");
const readFailed = () => screen.queryByTestId("read-failed");

async function mount() {
  const view = render(<HistoryApp onClose={() => {}} />);
  await tick();
  return view;
}

/** Opens the app, types "story" as the first document's body and presses 总结, whose answer is held. */
async function summarizeStory() {
  const summary = deferred<string>();
  ipc.answers.summarize_history = summary.answer;
  await mount();
  fireEvent.change(body(), { target: { value: "story" } });
  fireEvent.click(screen.getByRole("button", { name: T.history.summarize }));
  await tick();
  return summary;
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
    const summary = await summarizeStory();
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

describe("history app: answers that come late", () => {
  const summaryField = () => screen.getByPlaceholderText(T.history.summaryPlaceholder) as HTMLTextAreaElement;
  const source = () => screen.getByTestId("history-summary-card").querySelector("button")!.textContent;
  /** Holds every call of `command` with the answer it would have had when called; `release(i)` gives the i-th its answer. */
  function holdAsCalled(command: string) {
    const answer = ipc.answers[command] as (args: Record<string, unknown>) => unknown;
    const held: (() => void)[] = [];
    ipc.answers[command] = (args) => {
      const value = structuredClone(answer(args));
      return new Promise((resolve) => held.push(() => resolve(value)));
    };
    return { count: () => held.length, release: (i: number) => act(async () => held[i]()) };
  }
  const summarizeStoring = (summary: string) => {
    const held = holdEach();
    ipc.answers.summarize_history = (args) =>
      held.answer().then(() => {
        Object.assign(docs.find((d) => d.id === args.id)!, { summary, summary_source: "ai" });
        return summary;
      });
    return held;
  };

  it("while its summary is generated, the document's summary takes no typing, and then shows the generated one", async () => {
    docs[0].summary = "旧的摘要";
    const held = summarizeStoring("新的摘要");
    await mount();
    fireEvent.click(screen.getByRole("button", { name: T.history.summarize }));
    await tick();
    expect([summaryField().matches(":disabled"), summaryField().value]).toEqual([true, "旧的摘要"]);
    held.held[0].resolve(null);
    await tick();
    expect([summaryField().matches(":disabled"), summaryField().value, source()]).toEqual([false, "新的摘要", expect.stringContaining(T.history.sourceAi)]);
  });

  it("a summary generated for one document goes to it, not to the one opened meanwhile", async () => {
    docs[0].summary = "旧的摘要";
    docs[1].summary = "第二篇的摘要";
    const held = summarizeStoring("新的摘要");
    ipc.answers.update_history_summary = null;
    await mount();
    fireEvent.click(screen.getByRole("button", { name: T.history.summarize }));
    await tick();
    fireEvent.click(items()[1]);
    await tick();
    // The other document's summary takes typing while the first one's is generated.
    expect([summaryField().value, summaryField().matches(":disabled")]).toEqual(["第二篇的摘要", false]);
    held.held[0].resolve(null);
    await tick();
    expect([summaryField().value, source()]).toEqual(["第二篇的摘要", expect.stringContaining(T.history.sourceManual)]);
    fireEvent.blur(summaryField());
    await tick();
    expect(ipc.argsOf("update_history_summary")).toEqual([{ id: 2, summary: "第二篇的摘要" }]);
    expect(items()[0].textContent).toContain("新的摘要");

    fireEvent.click(items()[0]);
    await tick();
    expect([summaryField().value, source()]).toEqual(["新的摘要", expect.stringContaining(T.history.sourceAi)]);
  });

  it("a document opened again while its summary is generated shows the generated summary, though its read answers after it", async () => {
    docs[0].summary = "旧的摘要";
    const held = summarizeStoring("新的摘要");
    await mount();
    fireEvent.click(screen.getByRole("button", { name: T.history.summarize }));
    await tick();
    fireEvent.click(items()[1]);
    await tick();
    const reads = holdAsCalled("get_history");
    fireEvent.click(items()[0]);
    await tick();
    held.held[0].resolve(null);
    await tick();
    for (let i = 0; i < reads.count(); i++) await reads.release(i);
    await tick();
    expect([body().value, summaryField().value, source()]).toEqual(["first body", "新的摘要", expect.stringContaining(T.history.sourceAi)]);
  });

  it("a summary's save answered after another document opened leaves that one's source as it is", async () => {
    docs[1].summary = "AI 写的";
    docs[1].summary_source = "ai";
    const saves = holdEach();
    ipc.answers.update_history_summary = saves.answer;
    await mount();
    summaryField().focus();
    fireEvent.change(summaryField(), { target: { value: "手写的" } });
    fireEvent.blur(summaryField());
    fireEvent.click(items()[1]);
    await tick();
    expect(summaryField().value).toBe("AI 写的");
    await act(async () => saves.held[0].resolve(null));
    await tick();
    expect(source()).toContain(T.history.sourceAi);
  });

  it("抽关系 closed while its relations are extracted opens again on the text, not on the late result", async () => {
    ipc.answers.get_world_of_active_oc = { world_id: "w1", name: "World" };
    const extracted = deferred();
    ipc.answers.parse_relations_text = extracted.answer;
    await mount();
    fireEvent.click(screen.getByRole("button", { name: T.history.relations }));
    fireEvent.click(screen.getByRole("button", { name: relTexts.extract }));
    await tick();
    fireEvent.click(screen.getByRole("button", { name: relTexts.closePanel }));
    extracted.resolve(JSON.stringify({ roles: ["甲", "乙"], relations: [{ src: "甲", dst: "乙", label: "朋友" }] }));
    await tick();
    fireEvent.click(screen.getByRole("button", { name: T.history.relations }));
    expect([screen.queryAllByTestId("relation-row").length, (screen.getByPlaceholderText(relTexts.pastePlaceholder) as HTMLTextAreaElement).value]).toEqual([0, "first body"]);
  });

  const OPEN_ORDER: { name: string; hold: string; choose: () => void; shown: number }[] = [
    { name: "the first document's read answering after another was picked", hold: "get_history", choose: () => fireEvent.click(items()[1]), shown: 2 },
    { name: "the list answering after 新建 opened the new document", hold: "list_histories", choose: () => fireEvent.click(screen.getByRole("button", { name: T.history.create })), shown: 3 },
  ];
  it.each(OPEN_ORDER)("the user's choice stays open: $name", async ({ hold, choose, shown }) => {
    ipc.answers.create_history = () => {
      docs.push({ id: 3, title: T.history.untitled, body: "", summary: "", summary_source: "manual" });
      return 3;
    };
    const held = holdAsCalled(hold);
    render(<HistoryApp onClose={() => {}} />);
    await tick();
    choose();
    await tick();
    // The mount's read was asked first and answers last.
    await held.release(1);
    await tick();
    await held.release(0);
    await tick();
    expect(body().value).toBe(docs.find((d) => d.id === shown)!.body);
    fireEvent.change(body(), { target: { value: "typed" } });
    await tick(HISTORY_SAVE_MS);
    expect(ipc.argsOf("update_history_text")).toEqual([expect.objectContaining({ id: shown, body: "typed" })]);
    expect(items()).toHaveLength(docs.length);
  });

  it("of two documents picked one after the other, the second stays open though the first one's save answers last", async () => {
    docs.push({ id: 3, title: "Third", body: "third body", summary: "", summary_source: "manual" });
    await mount();
    const saves = holdEach();
    ipc.answers.update_history_text = saves.answer;
    fireEvent.click(items()[1]);
    fireEvent.click(items()[2]);
    await tick();
    expect(saves.held).toHaveLength(2);
    await act(async () => saves.held[1].resolve(null));
    await tick();
    await act(async () => saves.held[0].resolve(null));
    await tick();
    expect(body().value).toBe("third body");
  });
});

describe("总结", () => {
  it("while it runs, the document's title and body take no input; the summary shows and they take input again", async () => {
    const summary = await summarizeStory();
    expect([usable(title()), usable(body())]).toEqual([false, false]);
    await act(async () => summary.resolve("short"));
    await tick();
    expect([usable(title()), usable(body()), body().value, (screen.getByPlaceholderText(T.history.summaryPlaceholder) as HTMLTextAreaElement).value]).toEqual([true, true, "story", "short"]);
  });
});

describe("a list that could not be read", () => {
  it("after a save, does not make the save count as failed: the document chosen opens, and the list says it was not read", async () => {
    await mount();
    ipc.answers.list_histories = fail("数据库被锁");
    fireEvent.change(body(), { target: { value: "kept" } });
    fireEvent.click(items()[1]);
    await tick();
    expect([docs[0].body, body().value, readFailed()?.textContent]).toEqual(["kept", "0123456789", expect.stringContaining("数据库被锁")]);
    // Said once, beside the list: no toast tells of a failed save.
    expect(document.body.textContent!.split("数据库被锁")).toHaveLength(2);
    ipc.answers.list_histories = listed;
    fireEvent.click(screen.getByRole("button", { name: T.common.retry }));
    await tick();
    expect([readFailed(), items()[0].textContent]).toEqual([null, `Spring4 ${T.common.chars}`]);
  });

  it("as the app opens, is no empty list: it says so, and 重试 reads it and opens the first document", async () => {
    ipc.answers.list_histories = fail("数据库被锁");
    await mount();
    expect([readFailed()?.textContent, screen.queryByText(T.history.empty)]).toEqual([expect.stringContaining("数据库被锁"), null]);
    ipc.answers.list_histories = listed;
    fireEvent.click(screen.getByRole("button", { name: T.common.retry }));
    await tick();
    expect([readFailed(), items().length, body().value]).toEqual([null, 2, "first body"]);
  });
});

describe("a document that could not be read", () => {
  it("as the app opens, is no document to make anew: it says so where the document goes, once, and 重试 opens it", async () => {
    let refused = true;
    ipc.answers.get_history = ({ id }) => (refused ? Promise.reject("数据库被锁") : docs.find((d) => d.id === id));
    await mount();
    expect([readFailed()?.textContent, screen.queryByText(T.history.noDoc), document.body.textContent!.split("数据库被锁").length]).toEqual([expect.stringContaining("数据库被锁"), null, 2]);
    refused = false;
    fireEvent.click(screen.getByRole("button", { name: T.common.retry }));
    await tick();
    expect([readFailed(), body().value]).toEqual([null, "first body"]);
  });

  it("picked over a document shown, leaves that one shown and says why", async () => {
    await mount();
    ipc.answers.get_history = fail("数据库被锁");
    fireEvent.click(items()[1]);
    await tick();
    expect([body().value, document.body.textContent]).toEqual(["first body", expect.stringContaining("数据库被锁")]);
  });
});

describe("the active OC's world not read", () => {
  it("holds 抽关系 without calling the OC worldless, says so, and 重试 offers 抽关系", async () => {
    ipc.answers.get_world_of_active_oc = fail("数据库被锁");
    await mount();
    const relations = () => screen.getByRole("button", { name: T.history.relations });
    expect([relations().matches(":disabled"), relations().title, readFailed()?.textContent]).toEqual([true, "", expect.stringContaining("数据库被锁")]);
    ipc.answers.get_world_of_active_oc = { world_id: "w1", name: "World" };
    fireEvent.click(screen.getByRole("button", { name: T.common.retry }));
    await tick();
    expect([relations().matches(":disabled"), readFailed()]).toEqual([false, null]);
  });
});

describe("新建", () => {
  it("pressed twice while the first is on its way, makes one document", async () => {
    const made = deferred<number>();
    ipc.answers.create_history = made.answer;
    await mount();
    fireEvent.click(screen.getByRole("button", { name: T.history.create }));
    await tick();
    fireEvent.click(screen.getByRole("button", { name: T.history.create }));
    await tick();
    docs.push({ id: 3, title: T.history.untitled, body: "", summary: "", summary_source: "manual" });
    await act(async () => made.resolve(3));
    await tick();
    expect([ipc.argsOf("create_history").length, body().value, items().length]).toEqual([1, "", 3]);
  });
});
