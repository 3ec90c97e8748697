// @vitest-environment jsdom
// The graph's small dialogs in the layer stack: the edge dialog's inline
// question takes Escape before the dialog, the name prompt uses its Enter, a
// box opened at a canvas point stays inside the canvas, and a form taken down
// with its world comes back from its draft with its text, held open by it.
import { act, cleanup, render, screen } from "@testing-library/react";
import { useState, type ReactNode } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { endDraft, peekDraft } from "../../layers/drafts";
import { Layer, LayerStackProvider } from "../../layers/Layer";
import { EdgeDialog, NamePrompt, SideEditor, type EdgeDraft } from "./dialogs";
import texts from "./texts.gen.json";
import { click, press, settle, type } from "../../../test/userInput";

const KEY = "test:form";

afterEach(() => {
  cleanup();
  endDraft(KEY);
  vi.restoreAllMocks();
});

const button = (name: string) => screen.getByRole("button", { name });

/** One of the dialogs over a screen, closed by its own close. */
function Over({ children }: { children: (close: () => void) => ReactNode }) {
  const [open, setOpen] = useState(true);
  return (
    <LayerStackProvider>
      <Layer>
        <div style={{ position: "relative" }}>{open && <Layer covers="area">{children(() => setOpen(false))}</Layer>}</div>
      </Layer>
    </LayerStackProvider>
  );
}

const draft = { label: "同门", summary: "", reverse_label: "师妹", reverse_summary: "", bidirectional: true, color: null };

describe("the edge dialog", () => {
  it("Escape on the question 单向 asks answers it as 保留: the dialog stays, two-way, and the focus is back on 单向", async () => {
    render(<Over>{(close) => <EdgeDialog draftKey={KEY} srcName="阿岚" dstName="白" initial={draft} editing onSave={async () => true} onDelete={() => {}} onClose={close} />}</Over>);
    await settle();
    await click(button(texts.oneWay));
    expect(screen.getByRole("alertdialog").contains(document.activeElement)).toBe(true);

    await press("Escape");
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(button(texts.twoWay).getAttribute("aria-pressed")).toBe("true");
    expect(document.activeElement).toBe(button(texts.oneWay));
    // Nothing was typed: the next Escape closes the dialog.
    await press("Escape");
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});

describe("the name prompt of a double click", () => {
  it.each([
    ["Enter with a name creates the trimmed name and uses the key", "  路人  ", "Enter", ["路人"], true, false],
    ["Enter with no name does nothing", "", "Enter", [], true, true],
    ["Escape with a typed name keeps the prompt and the name", "路人", "Escape", [], true, true],
    ["Escape with no name closes it", "", "Escape", [], true, false],
  ])("%s", async (_case, name, key, created, used, open) => {
    const made: string[] = [];
    render(<Over>{(close) => <NamePrompt draftKey={KEY} at={{ x: 20, y: 20 }} onCreate={(n) => (made.push(n), close())} onClose={close} />}</Over>);
    await settle();
    const field = screen.getByLabelText(texts.newNodeName);
    expect(document.activeElement).toBe(field);
    if (name) await type(field, name);
    expect(await press(key)).toBe(used);
    expect(made).toEqual(created);
    expect(screen.queryByLabelText(texts.newNodeName) !== null).toBe(open);
  });

  it("opened at a point near the canvas's far corner, lies inside the canvas", async () => {
    // jsdom lays nothing out: the canvas is 480 × 800 and the prompt 200 × 40.
    vi.spyOn(HTMLElement.prototype, "offsetParent", "get").mockImplementation(function (this: HTMLElement) {
      return this.parentElement?.closest("[data-canvas]") ?? null;
    });
    vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockReturnValue(480);
    vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(800);
    vi.spyOn(HTMLElement.prototype, "offsetWidth", "get").mockReturnValue(200);
    vi.spyOn(HTMLElement.prototype, "offsetHeight", "get").mockReturnValue(40);
    render(
      <div data-canvas="">
        <NamePrompt draftKey={KEY} at={{ x: 470, y: 790 }} onCreate={() => {}} onClose={() => {}} />
      </div>,
    );
    const box = screen.getByLabelText(texts.newNodeName).parentElement!;
    expect([box.style.left, box.style.top]).toEqual(["272px", "752px"]);
  });
});

const empty: EdgeDraft = { label: "", summary: "", reverse_label: "", reverse_summary: "", bidirectional: false, color: null };

/**
 * One form over a screen, taken down and brought back by `switch` as a world
 * switch does, and closed by its own close, which ends its draft as the graph's does.
 */
function Switching({ children }: { children: (close: () => void) => ReactNode }) {
  const [shown, setShown] = useState(true);
  const [open, setOpen] = useState(true);
  const close = () => {
    endDraft(KEY);
    setOpen(false);
  };
  return (
    <LayerStackProvider>
      <Layer>
        <div style={{ position: "relative" }}>
          <button type="button" onClick={() => setShown((x) => !x)}>
            switch
          </button>
          {open && shown && <Layer covers="area">{children(close)}</Layer>}
        </div>
      </Layer>
    </LayerStackProvider>
  );
}

describe("a form taken down with its world", () => {
  it.each([
    ["the edge dialog", (close: () => void) => <EdgeDialog draftKey={KEY} srcName="阿岚" dstName="白" initial={empty} editing={false} onSave={async () => true} onDelete={() => {}} onClose={close} />, () => screen.getByPlaceholderText(texts.labelPlaceholder), "同门"],
    ["the side editor", (close: () => void) => <SideEditor draftKey={KEY} side="forward" at={{ x: 20, y: 20 }} initial={{ label: "师徒", summary: "学艺" }} onSave={async () => true} onClose={close} />, () => screen.getByPlaceholderText(texts.summaryShort), "学艺，后来反目"],
    ["the name prompt", (close: () => void) => <NamePrompt draftKey={KEY} at={{ x: 20, y: 20 }} onCreate={() => {}} onClose={close} />, () => screen.getByLabelText(texts.newNodeName), "路人"],
  ])("%s comes back with its text, which holds it open, and its 取消 ends the draft", async (_form, form, field, typed) => {
    render(<Switching>{form}</Switching>);
    await settle();
    await type(field(), typed);
    await click(screen.getByRole("button", { name: "switch" }));
    expect(screen.queryByRole("button", { name: texts.cancel })).toBeNull();
    await click(screen.getByRole("button", { name: "switch" }));
    expect((field() as HTMLInputElement).value).toBe(typed);

    // Brought back, the text was not typed since the field took the focus: the form holds it open all the same.
    field().focus();
    await press("Escape");
    expect((field() as HTMLInputElement).value).toBe(typed);

    await click(screen.getByRole("button", { name: texts.cancel }));
    expect(screen.queryByRole("button", { name: texts.cancel })).toBeNull();
    expect(peekDraft(KEY)).toBeUndefined();
  });

  it.each([
    ["a save that worked closes it", true, false],
    ["a failed save leaves it open with its texts", false, true],
  ])("the edge dialog: %s", async (_case, saved, staysOpen) => {
    const sent: EdgeDraft[] = [];
    render(
      <Switching>
        {(close) => <EdgeDialog draftKey={KEY} srcName="阿岚" dstName="白" initial={empty} editing={false} onSave={async (d) => (sent.push(d), saved)} onDelete={() => {}} onClose={close} />}
      </Switching>,
    );
    await settle();
    await type(screen.getByPlaceholderText(texts.labelPlaceholder), "同门");
    await act(async () => void screen.getByRole("button", { name: texts.save }).click());
    await settle();
    expect(sent.map((d) => d.label)).toEqual(["同门"]);
    expect(screen.queryByRole("dialog") !== null).toBe(staysOpen);
    if (staysOpen) expect((screen.getByPlaceholderText(texts.labelPlaceholder) as HTMLInputElement).value).toBe("同门");
  });
});

describe("the name prompt's 取消", () => {
  it("closes it with a typed name, which Escape and the text rule keep, and drops the name", async () => {
    const made: string[] = [];
    render(<Switching>{(close) => <NamePrompt draftKey={KEY} at={{ x: 20, y: 20 }} onCreate={(n) => made.push(n)} onClose={close} />}</Switching>);
    await settle();
    await type(screen.getByLabelText(texts.newNodeName), "路人");
    await press("Escape");
    expect(screen.queryByLabelText(texts.newNodeName)).not.toBeNull();
    await click(screen.getByRole("button", { name: texts.cancel }));
    expect([screen.queryByLabelText(texts.newNodeName), made, peekDraft(KEY)]).toEqual([null, [], undefined]);
  });
});

describe("a form whose edge a reload changed while it was open and untouched", () => {
  const opened: EdgeDraft = { label: "同门", summary: "自小同门", reverse_label: "师姐", reverse_summary: "", bidirectional: true, color: null };
  const reloaded: EdgeDraft = { ...opened, summary: "同门，后来反目", reverse_label: "仇人", reverse_summary: "反目", color: "#e06c75" };
  /** The form over `initial`, whose save hands what it sends to `sent`. */
  const FORMS = [
    {
      form: "the edge dialog",
      over: (initial: EdgeDraft, sent: unknown[]) => <EdgeDialog draftKey={KEY} srcName="阿岚" dstName="白" initial={initial} editing onSave={async (d) => (sent.push(d), true)} onDelete={() => {}} onClose={() => {}} />,
      label: () => screen.getByPlaceholderText(texts.labelPlaceholder),
      expected: { ...reloaded, label: "师姐妹" },
    },
    {
      form: "the side editor",
      over: (initial: EdgeDraft, sent: unknown[]) => (
        <SideEditor draftKey={KEY} side="reverse" at={{ x: 20, y: 20 }} initial={{ label: initial.reverse_label, summary: initial.reverse_summary }} onSave={async (label, summary) => (sent.push({ label, summary }), true)} onClose={() => {}} />
      ),
      label: () => screen.getByPlaceholderText(texts.labelShort),
      expected: { label: "师姐妹", summary: reloaded.reverse_summary },
    },
  ];

  it.each(FORMS.map((row) => [row.form, row] as const))("%s: the first key goes onto the fields as shown, not as they were when it opened", async (_form, row) => {
    const sent: unknown[] = [];
    const { rerender } = render(<Over>{() => row.over(opened, sent)}</Over>);
    await settle();
    rerender(<Over>{() => row.over(reloaded, sent)}</Over>);
    await settle();
    await type(row.label(), "师姐妹");
    await act(async () => void screen.getByRole("button", { name: texts.save }).click());
    await settle();
    expect(sent).toEqual([row.expected]);
  });
});
