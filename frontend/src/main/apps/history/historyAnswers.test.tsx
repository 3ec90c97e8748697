// @vitest-environment jsdom
// 历史 when its answers fail or come late: while a document is summarised its
// title and body take no input (the summary is of the text saved as 总结 was
// pressed); a list that could not be read is said beside the list, never makes
// the save before it count as failed, and is not shown as an empty one; and
// 新建 pressed twice while the first is on its way makes one document.
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { deferred, fail, installFakeIpc, removeFakeIpc, type FakeIpc } from "../../../test/fakeIpc";
import { usable } from "../../../test/userInput";
import { T } from "../../texts";
import HistoryApp from "../HistoryApp";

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
    { id: 2, title: "Summer", body: "second body", summary: "", summary_source: "manual" },
  ];
  ipc = installFakeIpc({
    list_histories: listed,
    get_history: ({ id }) => docs.find((d) => d.id === id) ?? null,
    update_history_text: ({ id, title, body }) => void Object.assign(docs.find((x) => x.id === id)!, { title, body }),
    get_world_of_active_oc: null,
  });
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  removeFakeIpc();
});

const tick = (ms = 0) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));
const title = () => screen.getByPlaceholderText(T.history.untitled) as HTMLInputElement;
const body = () => screen.getByPlaceholderText(T.history.bodyPlaceholder) as HTMLTextAreaElement;
const items = () => screen.queryAllByTestId("history-list-item");
const readFailed = () => screen.queryByTestId("read-failed");

async function mount() {
  render(<HistoryApp onClose={() => {}} />);
  await tick();
}

describe("总结", () => {
  it("while it runs, the document's title and body take no input; the summary shows and they take input again", async () => {
    const summary = deferred<string>();
    ipc.answers.summarize_history = summary.answer;
    await mount();
    fireEvent.change(body(), { target: { value: "story" } });
    fireEvent.click(screen.getByRole("button", { name: T.history.summarize }));
    await tick();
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
    expect([docs[0].body, body().value, readFailed()?.textContent]).toEqual(["kept", "second body", expect.stringContaining("数据库被锁")]);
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
