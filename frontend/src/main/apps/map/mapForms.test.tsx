// @vitest-environment jsdom
// The map's pin prompt, pin menu, palette and import dialog as layers: Escape
// closes them wherever the focus is in them but not over a typed name, a press
// outside closes the prompt and the menu, and the focus goes in when they open.
// The prompt's text and the 自定义 form are drafts of their world that outlive
// them; the palette's brushes are buttons.
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState, type ReactNode } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { endDraft, keepDraft, useDraft } from "../../layers/drafts";
import { Layer, LayerStackProvider } from "../../layers/Layer";
import { ImportDialog } from "./ImportDialog";
import type { MapModel, Pin } from "./model";
import { brushDraftKey, PalettePanel } from "./PalettePanel";
import { newPinDraft, PinMenu, PinPrompt, pinDraftKey, type PinDraft } from "./PinPanels";
import { M } from "./tables";

afterEach(cleanup);
// jsdom lays nothing out, and has no scrolling into view.
Element.prototype.scrollIntoView ??= () => {};

const pin: Pin = { pin_id: "p1", cell_x: 3, cell_y: 4, name: "望海塔", note: "", oc_id: null };
const owners = [{ oc_id: "oc-1", display_name: "阿岚" }];
const button = (name: string) => screen.getByRole("button", { name });
const field = (name: string) => screen.getByLabelText(name) as HTMLInputElement;
const shown = (testId: string) => screen.queryByTestId(testId) !== null;
/** Lets the stack apply what the last event changed. */
const settle = () => act(async () => {});
const escape = () => act(async () => void fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" }));
const type = (el: HTMLInputElement, text: string) => act(async () => void fireEvent.change(el, { target: { value: text } }));

/** A map screen with a press surface beside the thing under test, open until it closes. */
function Screen({ children }: { children: (close: () => void) => ReactNode }) {
  const [open, setOpen] = useState(true);
  return (
    <LayerStackProvider>
      <div data-testid="map">{open ? children(() => setOpen(false)) : null}</div>
      <div data-testid="elsewhere" />
    </LayerStackProvider>
  );
}

/** A new pin's prompt holding its own draft, as the canvas opens it. */
function NewPinPrompt({ close }: { close: () => void }) {
  const [draft, setDraft] = useState(() => newPinDraft(0, 0, [3, 4], "map-1"));
  return <PinPrompt draft={draft} owners={owners} onChange={setDraft} onCancel={close} onConfirm={close} />;
}
const prompt = (close: () => void) => (
  <div data-testid="prompt-open">
    <NewPinPrompt close={close} />
  </div>
);
/** A press beside the thing under test, down to its click. */
const pressOutside = () =>
  act(async () => {
    fireEvent.pointerDown(screen.getByTestId("elsewhere"));
    fireEvent.click(screen.getByTestId("elsewhere"));
  });
const menu = (close: () => void) => (
  <div data-testid="menu-open">
    <PinMenu x={0} y={0} pin={pin} owners={owners} onClose={close} onRename={close} onOwner={close} onDelete={close} />
  </div>
);

describe("the pin prompt and the pin menu", () => {
  const pickOwner = () => act(async () => void fireEvent.click(button(M.pinOwner)));
  it.each([
    ["the prompt, focus on its name field", "closes", prompt, "prompt-open", null, () => field(M.pinName), null],
    ["the prompt, focus on an owner choice", "closes", prompt, "prompt-open", null, () => button(M.ownerPublic), null],
    ["the prompt, a name typed, focus on an owner choice", "stays", prompt, "prompt-open", null, () => button(M.ownerPublic), "灯塔"],
    ["the menu, focus on its first item", "closes", menu, "menu-open", null, () => button(M.pinRename), null],
    ["the menu picking an owner", "closes", menu, "menu-open", pickOwner, () => button("阿岚"), null],
  ])("Escape with %s: %s", async (_case, outcome, what, testId, before, focusOn, typed) => {
    render(<Screen>{what}</Screen>);
    await settle();
    await before?.();
    if (typed !== null) {
      field(M.pinName).focus();
      await type(field(M.pinName), typed);
    }
    focusOn().focus();
    await escape();
    expect(shown(testId)).toBe(outcome === "stays");
    if (outcome === "stays") expect(field(M.pinName).value).toBe(typed);
  });

  it.each([
    ["the prompt", prompt, "prompt-open", () => field(M.pinName)],
    ["the menu", menu, "menu-open", () => button(M.pinRename)],
  ])("%s takes the focus on opening and closes on a press outside it, not inside", async (_case, what, testId, first) => {
    render(<Screen>{what}</Screen>);
    await settle();
    expect(document.activeElement).toBe(first());
    await act(async () => void fireEvent.pointerDown(first()));
    expect(shown(testId)).toBe(true);
    await pressOutside();
    expect(shown(testId)).toBe(false);
  });

  it("with a note typed, stays open on Escape and on a press outside, and its 取消 closes it", async () => {
    render(<Screen>{prompt}</Screen>);
    await settle();
    field(M.pinNote).focus();
    await type(field(M.pinNote), "北岸");
    await escape();
    await pressOutside();
    expect([shown("prompt-open"), field(M.pinNote).value]).toEqual([true, "北岸"]);
    await act(async () => void fireEvent.click(button(M.pinCancel)));
    expect(shown("prompt-open")).toBe(false);
  });

  it("moves the focus onto the owner choices when the menu turns into them", async () => {
    render(<Screen>{menu}</Screen>);
    await settle();
    await pickOwner();
    await settle();
    expect(document.activeElement).toBe(button(M.ownerPublic));
  });
});

describe("the palette's 自定义 form", () => {
  const model = { worldId: "w-1", customPalette: [], customShown: () => [], brushPending: () => false, addCustomBrush: async () => {}, deleteCustomBrush: async () => {} } as unknown as MapModel;
  afterEach(() => endDraft(brushDraftKey("w-1")));
  const open = async () => {
    render(
      <LayerStackProvider>
        <PalettePanel model={model} slot={1} onSlot={() => {}} />
      </LayerStackProvider>,
    );
    await settle();
    button(M.customOpen).focus();
    await act(async () => void fireEvent.click(button(M.customOpen)));
    await settle();
  };

  it("opens on its name field and closes by Escape from its colour too, the focus back on 自定义", async () => {
    await open();
    expect(document.activeElement).toBe(field(M.brushName));
    field(M.brushColor).focus();
    await escape();
    expect(screen.queryByLabelText(M.brushName)).toBeNull();
    expect(document.activeElement).toBe(button(M.customOpen));
  });

  it("stays open with a typed name on Escape, and keeps it", async () => {
    await open();
    await type(field(M.brushName), "沙地");
    button(M.cancel).focus();
    await escape();
    expect(field(M.brushName).value).toBe("沙地");
  });
});

describe("the 自定义 form's draft", () => {
  const worlds = ["w-1", "w-2"];
  afterEach(() => worlds.forEach((w) => endDraft(brushDraftKey(w))));
  const addCustomBrush = vi.fn(async (..._args: unknown[]) => {});
  /** The palette of the map of `world`, its model one per world. */
  const models = Object.fromEntries(worlds.map((w) => [w, { worldId: w, customPalette: [], customShown: () => [], brushPending: () => false, addCustomBrush: (...a: unknown[]) => addCustomBrush(w, ...a), deleteCustomBrush: async () => {} } as unknown as MapModel]));
  const palette = (world: string) => (
    <LayerStackProvider>
      <PalettePanel model={models[world]} slot={1} onSlot={() => {}} />
    </LayerStackProvider>
  );
  const formShown = () => screen.queryByLabelText(M.brushName) !== null;

  it("goes down with a switch of world and comes back with its name and colour, held open, until its 取消", async () => {
    const { rerender } = render(palette("w-1"));
    await settle();
    await act(async () => void fireEvent.click(button(M.customOpen)));
    await settle();
    await type(field(M.brushColor), "#336699");
    await type(field(M.brushName), "沙地");
    rerender(palette("w-2"));
    await settle();
    expect(formShown()).toBe(false);
    rerender(palette("w-1"));
    await settle();
    expect([field(M.brushName).value, field(M.brushColor).value]).toEqual(["沙地", "#336699"]);
    // Its name no longer shows as typed: the form says it holds it.
    field(M.brushName).focus();
    await escape();
    expect(formShown()).toBe(true);
    await act(async () => void fireEvent.click(button(M.cancel)));
    expect(formShown()).toBe(false);
    rerender(palette("w-2"));
    rerender(palette("w-1"));
    await settle();
    expect([formShown(), addCustomBrush.mock.calls]).toEqual([false, []]);
  });

  it("adds the brush it was brought back with to its own world's palette, and is gone for good", async () => {
    addCustomBrush.mockClear();
    const { rerender } = render(palette("w-2"));
    await settle();
    await act(async () => void fireEvent.click(button(M.customOpen)));
    await type(field(M.brushName), "湖");
    rerender(palette("w-1"));
    await settle();
    rerender(palette("w-2"));
    await settle();
    await act(async () => void fireEvent.click(button(M.confirm)));
    rerender(palette("w-1"));
    rerender(palette("w-2"));
    await settle();
    expect([formShown(), addCustomBrush.mock.calls]).toEqual([false, [["w-2", M.defaultBrushColor, "湖"]]]);
  });
});

describe("the pin prompt's draft", () => {
  const worlds = ["w-1", "w-2"];
  afterEach(() => worlds.forEach((w) => endDraft(pinDraftKey(w))));

  /** The map of `world` in the 2D view (`flat`) or the 3D one: the world's prompt shows in 2D while it has a draft. */
  function WorldMap({ world, flat }: { world: string; flat: boolean }) {
    const [draft, setDraft, end] = useDraft<PinDraft | null>(pinDraftKey(world), null);
    return (
      <LayerStackProvider>
        <div data-testid="map">{flat && draft && <PinPrompt draft={draft} owners={owners} onChange={setDraft} onCancel={end} onConfirm={end} />}</div>
        <div data-testid="elsewhere" />
      </LayerStackProvider>
    );
  }
  const promptShown = () => shown("map-pin-prompt");

  it("goes down with a switch of view or world and comes back with its text, for its world only, until its 取消", async () => {
    keepDraft(pinDraftKey("w-1"), newPinDraft(0, 0, [3, 4], "map-1"));
    const { rerender } = render(<WorldMap world="w-1" flat />);
    await settle();
    field(M.pinName).focus();
    await type(field(M.pinName), "灯塔");
    field(M.pinNote).focus();
    await type(field(M.pinNote), "北岸");
    for (const [world, flat] of [["w-1", false], ["w-2", true]] as const) {
      rerender(<WorldMap world={world} flat={flat} />);
      await settle();
      expect(promptShown(), `${world} ${flat ? "2D" : "3D"}`).toBe(false);
    }
    rerender(<WorldMap world="w-1" flat />);
    await settle();
    expect([field(M.pinName).value, field(M.pinNote).value]).toEqual(["灯塔", "北岸"]);
    // Its fields no longer show the text as typed: the prompt says it holds it.
    await escape();
    await pressOutside();
    expect(promptShown()).toBe(true);
    await act(async () => void fireEvent.click(button(M.pinCancel)));
    expect(promptShown()).toBe(false);
    rerender(<WorldMap world="w-2" flat />);
    rerender(<WorldMap world="w-1" flat />);
    await settle();
    expect(promptShown()).toBe(false);
  });

  it("brought back as opened, with no text, closes on Escape", async () => {
    keepDraft(pinDraftKey("w-1"), newPinDraft(0, 0, [3, 4], "map-1"));
    render(<WorldMap world="w-1" flat />);
    await settle();
    await escape();
    expect(promptShown()).toBe(false);
  });
});

describe("the import dialog", () => {
  /** The dialog with its path kept as the map keeps its draft. */
  function Importing({ onClose }: { onClose: () => void }) {
    const [path, setPath] = useState("");
    return <ImportDialog path={path} onPath={setPath} onClose={onClose} onImport={async () => false} />;
  }

  it.each([
    ["empty", "", true],
    ["holding a typed path", "/home/me/青岚.dorarudar", false],
  ])("%s: a click on its backdrop closes it only with no text", async (_case, typed, closes) => {
    const onClose = vi.fn();
    render(
      <LayerStackProvider>
        <Layer>
          <Importing onClose={onClose} />
        </Layer>
      </LayerStackProvider>,
    );
    await settle();
    const path = field(M.pathInput);
    path.focus();
    await type(path, typed);
    await act(async () => void fireEvent.click(screen.getByRole("dialog").parentElement!));
    expect(onClose).toHaveBeenCalledTimes(closes ? 1 : 0);
    // A click in the dialog is not one on the backdrop.
    await act(async () => void fireEvent.click(screen.getByRole("dialog")));
    expect(onClose).toHaveBeenCalledTimes(closes ? 1 : 0);
  });
});

describe("the palette's brushes", () => {
  const custom = [
    { slot: 9, color: "#c2b280", label: "沙地" },
    { slot: 10, color: "#4a7a9c", label: "湖" },
  ];

  it("are buttons, the chosen one pressed, each custom brush's delete a button after it without a hover", async () => {
    const onSlot = vi.fn();
    const deleteCustomBrush = vi.fn(async () => {});
    const model = { customPalette: custom, customShown: () => custom, brushPending: () => false, addCustomBrush: async () => {}, deleteCustomBrush } as unknown as MapModel;
    render(
      <LayerStackProvider>
        <PalettePanel model={model} slot={9} onSlot={onSlot} />
      </LayerStackProvider>,
    );
    await settle();
    expect(["沙地", "湖"].map((l) => button(l).tagName + button(l).getAttribute("aria-pressed"))).toEqual(["BUTTONtrue", "BUTTONfalse"]);
    const order = screen.getAllByRole("button").map((b) => b.getAttribute("aria-label") ?? b.textContent);
    expect(order.slice(order.indexOf("沙地"), order.indexOf("沙地") + 4)).toEqual(["沙地", `${M.deleteBrush} 沙地`, "湖", `${M.deleteBrush} 湖`]);
    await act(async () => void fireEvent.click(button("湖")));
    await act(async () => void fireEvent.click(button(`${M.deleteBrush} 沙地`)));
    expect([onSlot.mock.calls, deleteCustomBrush.mock.calls]).toEqual([[[10]], [[9]]]);
  });
});
