// @vitest-environment jsdom
// The map's pin prompt, pin menu and palette form as layers: Escape closes them
// wherever the focus is in them but not over a typed name, a press outside closes
// the prompt and the menu, and the focus goes in when they open.
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState, type ReactNode } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { LayerStackProvider } from "../../layers/Layer";
import type { MapModel, Pin } from "./model";
import { PalettePanel } from "./PalettePanel";
import { PinMenu, PinPrompt } from "./PinPanels";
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

const prompt = (close: () => void) => (
  <div data-testid="prompt-open">
    <PinPrompt x={0} y={0} owners={owners} onCancel={close} onConfirm={close} />
  </div>
);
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
    await act(async () => void fireEvent.pointerDown(screen.getByTestId("elsewhere")));
    expect(shown(testId)).toBe(false);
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
  const model = { customPalette: [], addCustomBrush: async () => {}, deleteCustomBrush: async () => {} } as unknown as MapModel;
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
