// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { deferred, fail, installFakeIpc, removeFakeIpc, type FakeIpc } from "../../../test/fakeIpc";
import { endDraft } from "../../layers/drafts";
import { Layer, LayerStackProvider } from "../../layers/Layer";
import { setAiEnabled, subscribeToasts, type ToastItem } from "../../services";
import { fill } from "../../texts";
import { ImportDialog, pickRelGraphFile } from "./ImportDialog";
import ImportPanel from "./ImportPanel";
import texts from "./texts.gen.json";
import { click, press } from "../../../test/userInput";

let ipc: FakeIpc;
const parsed = JSON.stringify({
  roles: ["甲", "乙"],
  relations: [
    { src: "甲", dst: "乙", label: "师徒", summary: "学艺", bidirectional: false },
    { src: "乙", dst: "丙", label: "邻居", summary: "", reverse_label: "", reverse_summary: "", bidirectional: true },
  ],
});

beforeEach(() => {
  ipc = installFakeIpc({ parse_relations_text: parsed, apply_relations_import: { new_light_nodes: 1, new_edges: 2 } });
});
afterEach(() => {
  cleanup();
  removeFakeIpc();
  setAiEnabled(true);
  vi.restoreAllMocks();
});

const settle = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));
const extractButton = () => screen.getByRole("button", { name: texts.extract });
const applyButton = () => screen.getByRole("button", { name: texts.applyAria });

async function extracted(props: Partial<Parameters<typeof ImportPanel>[0]> = {}) {
  const view = render(<ImportPanel worldId="w1" initialText="  甲和乙是师徒。 " onClose={() => {}} onImported={() => {}} {...props} />);
  fireEvent.click(extractButton());
  await settle();
  return view;
}

describe("relation-text import panel", () => {
  it("keeps extraction off for blank text and sends the text untrimmed", async () => {
    render(<ImportPanel worldId="w1" initialText="   " onClose={() => {}} onImported={() => {}} />);
    expect(extractButton()).toHaveProperty("disabled", true);
    cleanup();
    await extracted();
    expect(ipc.argsOf("parse_relations_text")).toEqual([{ text: "  甲和乙是师徒。 " }]);
    expect(screen.getByText(fill(texts.found, { n: 2 }))).toBeTruthy();
    expect(screen.getAllByTestId("relation-row")).toHaveLength(2);
  });

  it("with the AI off tells so and stays on the text", async () => {
    const toasts: ToastItem[] = [];
    const stop = subscribeToasts((t) => toasts.push(t));
    setAiEnabled(false);
    render(<ImportPanel worldId="w1" initialText="甲" onClose={() => {}} onImported={() => {}} />);
    fireEvent.click(extractButton());
    await settle();
    stop();
    expect(toasts.map((t) => t.text)).toEqual(["AI 已被禁用"]);
    expect(ipc.commands()).toEqual([]);
    expect(extractButton()).toBeTruthy();
  });

  it("a failed extraction is no empty result: it says why and stays on the text", async () => {
    ipc.answers.parse_relations_text = fail("AI 已被关闭");
    await extracted();
    expect([screen.queryByText(texts.noneFound), screen.getByRole("alert").textContent, (screen.getByPlaceholderText(texts.pastePlaceholder) as HTMLTextAreaElement).value]).toEqual([
      null,
      expect.stringContaining("AI 已被关闭"),
      "  甲和乙是师徒。 ",
    ]);
  });

  it("edits rows: direction, a reverse label makes the row two-way, deleting every row disables 上图", async () => {
    await extracted();
    const flip1 = screen.getByRole("button", { name: fill(texts.flipAria, { i: 1 }) });
    expect(flip1.textContent).toBe(texts.arrow);
    fireEvent.click(screen.getByRole("button", { name: fill(texts.showReverseAria, { i: 1 }) }));
    fireEvent.change(screen.getByPlaceholderText(`乙${texts.seenBy}甲`), { target: { value: "师父" } });
    expect(flip1.textContent).toBe(texts.twoWayArrow);
    fireEvent.click(screen.getByRole("button", { name: fill(texts.flipAria, { i: 2 }) }));
    expect(screen.getByRole("button", { name: fill(texts.flipAria, { i: 2 }) }).textContent).toBe(texts.arrow);

    fireEvent.click(screen.getByRole("button", { name: fill(texts.deleteRowAria, { i: 1 }) }));
    expect(screen.getAllByTestId("relation-row")).toHaveLength(1);
    fireEvent.click(screen.getByRole("button", { name: fill(texts.deleteRowAria, { i: 1 }) }));
    expect(screen.queryAllByTestId("relation-row")).toHaveLength(0);
    expect(applyButton()).toHaveProperty("disabled", true);

    fireEvent.click(screen.getByRole("button", { name: texts.backToText }));
    expect((screen.getByPlaceholderText(texts.pastePlaceholder) as HTMLTextAreaElement).value).toBe("  甲和乙是师徒。 ");
  });

  it("上图 sends every row to the world, then reports and closes; a failure keeps the rows", async () => {
    const order: string[] = [];
    await extracted({ onImported: () => order.push("imported"), onClose: () => order.push("closed") });
    fireEvent.change(screen.getAllByPlaceholderText(texts.labelShort)[0], { target: { value: "师生" } });
    fireEvent.click(applyButton());
    await settle();
    expect(ipc.argsOf("apply_relations_import")).toEqual([
      {
        worldId: "w1",
        relations: [
          { src: "甲", dst: "乙", label: "师生", summary: "学艺", reverse_label: "", reverse_summary: "", bidirectional: false },
          { src: "乙", dst: "丙", label: "邻居", summary: "", reverse_label: "", reverse_summary: "", bidirectional: true },
        ],
      },
    ]);
    expect(order).toEqual(["imported", "closed"]);

    cleanup();
    order.length = 0;
    vi.spyOn(console, "error").mockImplementation(() => {});
    ipc.answers.apply_relations_import = fail("数据库错误");
    await extracted({ onImported: () => order.push("imported"), onClose: () => order.push("closed") });
    fireEvent.click(applyButton());
    await settle();
    expect(order).toEqual([]);
    expect(screen.getAllByTestId("relation-row")).toHaveLength(2);
  });
});

describe("relation-graph file import dialog", () => {
  /** The dialog with its path kept as the graph keeps its draft. */
  function Dialog(props: Omit<Parameters<typeof ImportDialog>[0], "path" | "onPath">) {
    const [path, setPath] = useState("");
    return <ImportDialog {...props} path={path} onPath={setPath} />;
  }

  it("picks the first dropped relation-graph file in any letter case", () => {
    expect(pickRelGraphFile(["/a/x.json", "/a/G.MIRELOREL.JSON", "/a/h.mirelorel.json"])).toBe("/a/G.MIRELOREL.JSON");
    expect(pickRelGraphFile(["/a/x.mirelorel.json.bak"])).toBeNull();
  });

  it("takes a dropped file, imports it and toasts the counts; a refusal shows its text and the failure line", async () => {
    const toasts: ToastItem[] = [];
    const stop = subscribeToasts((t) => toasts.push(t));
    ipc.answers.import_relgraph = { new_nodes: 2, new_edges: 3, skipped: 1 };
    const done: string[] = [];
    render(<Dialog worldId="w1" onImported={() => done.push("imported")} onClose={() => done.push("closed")} />);
    await settle();
    ipc.emit("shell:drag-drop", { type: "enter", paths: ["/d/a.txt"] });
    await settle();
    expect(screen.getByTestId("relgraph-drop-zone").textContent).toBe(texts.dropRelease);
    ipc.emit("shell:drag-drop", { type: "drop", paths: ["/d/a.txt"] });
    await settle();
    expect(screen.getByRole("alert").textContent).toBe(texts.notRelFile);
    ipc.emit("shell:drag-drop", { type: "drop", paths: ["/d/a.txt", "/d/g.mirelorel.json"] });
    await settle();
    expect((screen.getByPlaceholderText(texts.pathPlaceholder) as HTMLInputElement).value).toBe("/d/g.mirelorel.json");
    fireEvent.click(screen.getByRole("button", { name: texts.confirmImport }));
    await settle();
    expect(ipc.argsOf("import_relgraph")).toEqual([{ path: "/d/g.mirelorel.json", worldId: "w1" }]);
    expect(toasts.map((t) => t.text)).toEqual([fill(texts.imported, { new_nodes: 2, new_edges: 3, skipped: 1 })]);
    expect(done).toEqual(["imported", "closed"]);

    cleanup();
    ipc.answers.import_relgraph = fail("关系链文件超过 4MB");
    render(<Dialog worldId="w1" onImported={() => done.push("imported")} onClose={() => done.push("closed")} />);
    fireEvent.change(screen.getByPlaceholderText(texts.pathPlaceholder), { target: { value: "/big.mirelorel.json" } });
    fireEvent.click(screen.getByRole("button", { name: texts.confirmImport }));
    await settle();
    stop();
    expect(toasts.at(-1)).toMatchObject({ text: "关系链文件超过 4MB", kind: "error" });
    expect(screen.getByRole("alert").textContent).toBe(texts.importFailed);
    expect(done).toEqual(["imported", "closed"]);
  });
});

describe("the panel in the layer stack", () => {
  const box = () => screen.queryByTestId("relgraph-import-panel");

  /** The panel over a screen, as the graph (no text) or a history document (its text) opens it. */
  function Opened({ initialText }: { initialText: string }) {
    const [open, setOpen] = useState(true);
    return (
      <LayerStackProvider>
        <Layer>
          <div>
            {open && (
              <Layer covers="area">
                <ImportPanel worldId="w1" initialText={initialText} onClose={() => setOpen(false)} onImported={() => {}} />
              </Layer>
            )}
          </div>
        </Layer>
      </LayerStackProvider>
    );
  }

  it.each([
    ["pasted text in view keeps it open", "", "甲和乙是师徒。", false, true],
    ["pasted text behind the result keeps it open", "", "甲和乙是师徒。", true, true],
    ["a document's text as it came, behind the result, lets it close", "甲和乙是师徒。", null, true, false],
    ["a document's text as it came lets it close", "甲和乙是师徒。", null, false, false],
  ])("Escape: %s", async (_case, initialText, typed, extract, staysOpen) => {
    render(<Opened initialText={initialText} />);
    await settle();
    const paste = screen.getByPlaceholderText(texts.pastePlaceholder);
    paste.focus();
    if (typed) await act(async () => void fireEvent.change(paste, { target: { value: typed } }));
    if (extract) await click(extractButton());
    await press("Escape");
    expect(box() !== null).toBe(staysOpen);
  });

  it("the focus goes to the result when it replaces 抽取关系, and to the text when 返回粘贴文本 replaces the result", async () => {
    render(<Opened initialText="甲和乙是师徒。" />);
    await settle();
    await click(extractButton());
    expect(document.activeElement).toBe(screen.getAllByPlaceholderText(texts.src)[0]);
    await click(screen.getByRole("button", { name: texts.backToText }));
    expect(document.activeElement).toBe(screen.getByPlaceholderText(texts.pastePlaceholder));
  });

  it("while extracting, 抽取关系 keeps the focus (a disabled button would drop it to the page) and a second click sends nothing", async () => {
    const answer = deferred();
    ipc.answers.parse_relations_text = answer.answer;
    render(<Opened initialText="甲和乙是师徒。" />);
    await settle();
    await click(extractButton());
    expect(extractButton().textContent).toBe(texts.extracting);
    expect([extractButton().matches(":disabled"), extractButton().getAttribute("aria-disabled")]).toEqual([false, "true"]);
    await click(extractButton());
    expect(ipc.argsOf("parse_relations_text")).toHaveLength(1);
    answer.resolve(parsed);
    await settle();
    expect(screen.getAllByTestId("relation-row")).toHaveLength(2);
  });

  it("while extracting, the text takes no input; back from the result it does again", async () => {
    const answer = deferred();
    ipc.answers.parse_relations_text = answer.answer;
    render(<Opened initialText="甲和乙是师徒。" />);
    await settle();
    await click(extractButton());
    expect(screen.getByPlaceholderText(texts.pastePlaceholder).matches(":disabled")).toBe(true);
    answer.resolve(parsed);
    await settle();
    await click(screen.getByRole("button", { name: texts.backToText }));
    const paste = screen.getByPlaceholderText(texts.pastePlaceholder) as HTMLTextAreaElement;
    expect([paste.matches(":disabled"), paste.value]).toEqual([false, "甲和乙是师徒。"]);
  });
});

describe("the panel taken down and brought back", () => {
  const KEY = "test:import";
  afterEach(() => endDraft(KEY));

  /** The panel over a screen, taken down and brought back by `switch` as the graph's world switch does. */
  function Switching({ draftKey, initialText = "" }: { draftKey?: string; initialText?: string }) {
    const [shown, setShown] = useState(true);
    const [open, setOpen] = useState(true);
    return (
      <LayerStackProvider>
        <Layer>
          <div>
            <button type="button" onClick={() => setShown((x) => !x)}>
              switch
            </button>
            {open && shown && (
              <Layer covers="area">
                <ImportPanel worldId="w1" draftKey={draftKey} initialText={initialText} onClose={() => setOpen(false)} onImported={() => {}} />
              </Layer>
            )}
          </div>
        </Layer>
      </LayerStackProvider>
    );
  }
  const away = () => click(screen.getByRole("button", { name: "switch" }));
  const labels = () => screen.queryAllByPlaceholderText(texts.labelShort).map((f) => (f as HTMLInputElement).value);

  it("keeps its rows under its draft key: brought back, rows the user changed hold it open", async () => {
    // A document's text as it came: only the changed rows hold the panel.
    render(<Switching draftKey={KEY} initialText="甲和乙是师徒。" />);
    await settle();
    await click(extractButton());
    fireEvent.change(screen.getAllByPlaceholderText(texts.labelShort)[0], { target: { value: "师生" } });
    await away();
    expect(screen.queryByTestId("relgraph-import-panel")).toBeNull();
    await away();
    expect(labels()).toEqual(["师生", "邻居"]);
    await press("Escape");
    expect(labels()).toEqual(["师生", "邻居"]);
    await click(screen.getByRole("button", { name: texts.backToText }));
    expect((screen.getByPlaceholderText(texts.pastePlaceholder) as HTMLTextAreaElement).value).toBe("甲和乙是师徒。");
  });

  it("without a draft key, its text goes with it", async () => {
    render(<Switching />);
    await settle();
    fireEvent.change(screen.getByPlaceholderText(texts.pastePlaceholder), { target: { value: "甲和乙是师徒。" } });
    await away();
    await away();
    expect((screen.getByPlaceholderText(texts.pastePlaceholder) as HTMLTextAreaElement).value).toBe("");
  });
});
