// @vitest-environment jsdom
// The graph's small dialogs in the layer stack: the edge dialog's inline
// question takes Escape before the dialog, the name prompt uses its Enter, and
// a box opened at a canvas point stays inside the canvas.
import { cleanup, render, screen } from "@testing-library/react";
import { useState, type ReactNode } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { Layer, LayerStackProvider } from "../../layers/Layer";
import { EdgeDialog, NamePrompt } from "./dialogs";
import texts from "./texts.gen.json";
import { click, press, settle, type } from "../../../test/userInput";

afterEach(() => {
  cleanup();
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
    render(<Over>{(close) => <EdgeDialog srcName="阿岚" dstName="白" initial={draft} editing onSave={async () => {}} onDelete={() => {}} onClose={close} />}</Over>);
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
    render(<Over>{(close) => <NamePrompt at={{ x: 20, y: 20 }} onCreate={(n) => (made.push(n), close())} onClose={close} />}</Over>);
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
        <NamePrompt at={{ x: 470, y: 790 }} onCreate={() => {}} onClose={() => {}} />
      </div>,
    );
    const box = screen.getByLabelText(texts.newNodeName).parentElement!;
    expect([box.style.left, box.style.top]).toEqual(["272px", "752px"]);
  });
});
