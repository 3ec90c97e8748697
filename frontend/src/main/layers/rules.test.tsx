// @vitest-environment jsdom
// Which layer is on top when several are open, which one Escape closes, and where
// the focus goes when layers come and go in ways a single layer does not show.
import * as Dialog from "@radix-ui/react-dialog";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useEffect, useState, type CSSProperties, type ReactNode } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { ConfirmDialog } from "../ui/ConfirmDialog";
import { endDraft, useDraft } from "./drafts";
import { Layer, LayerStackProvider, useDialogLayer, useHoldsText, useLayerEscape } from "./Layer";

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const button = (name: string) => screen.getByRole("button", { name });
const shown = (testId: string) => screen.queryByTestId(testId) !== null;
/** Lets the stack apply what the last event changed. */
const settle = () => act(async () => {});
const click = async (el: Element) => {
  (el as HTMLElement).focus();
  await act(async () => void fireEvent.click(el));
};
const escape = () => act(async () => void fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" }));
const type = (el: HTMLElement, text: string) => act(async () => void fireEvent.change(el, { target: { value: text } }));
/** Types into the named field as a user does: it takes the focus first, so the stack sees the text as typed. */
async function typeInto(name: string, text: string) {
  const field = screen.getByRole("textbox", { name });
  field.focus();
  await type(field, text);
  return field;
}

// ---- Drawing: jsdom lays nothing out, so the tests give boxes their places ----

interface Place {
  rect: [left: number, top: number, width: number, height: number];
  z: number;
}
const places = new Map<string, Place>();

/** Boxes drawn where `places` says (by test id), and the point lookup that follows from it. */
function drawPlaces() {
  places.clear();
  vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
    const p = places.get(this.dataset.testid ?? "");
    const [x, y, w, h] = p?.rect ?? [0, 0, 0, 0];
    return new DOMRect(x, y, w, h);
  });
  document.elementFromPoint = (x: number, y: number) => {
    let best: { el: Element; z: number } | null = null;
    for (const [id, p] of places) {
      const el = screen.queryByTestId(id);
      const [l, t, w, h] = p.rect;
      if (el && x >= l && x < l + w && y >= t && y < t + h && (!best || p.z >= best.z)) best = { el, z: p.z };
    }
    return best?.el ?? null;
  };
}
afterEach(() => {
  // jsdom has no elementFromPoint of its own.
  delete (document as { elementFromPoint?: unknown }).elementFromPoint;
});

// ---- The page ----

/** A box that closes by its button and by Escape, with a field to type into. */
function Box({ id, z, onClose, value = "", keepsText = false, children }: { id: string; z: number; onClose: () => void; value?: string; keepsText?: boolean; children?: ReactNode }) {
  const [text, setText] = useState(value);
  useLayerEscape(onClose, { keepsText });
  const style: CSSProperties = { position: "absolute", zIndex: z };
  return (
    <div data-testid={id} style={style}>
      <button type="button" onClick={onClose}>
        close {id}
      </button>
      <input aria-label={`${id} text`} value={text} onChange={(e) => setText(e.target.value)} />
      {children}
    </div>
  );
}

/**
 * A screen with a side panel (drawn high) and a popover (drawn lower) side by
 * side, each opened from the screen's tool bar.
 */
function SideBySide() {
  const [panel, setPanel] = useState(false);
  const [popover, setPopover] = useState(false);
  return (
    <LayerStackProvider>
      <div style={{ position: "relative" }}>
        <button type="button" onClick={() => setPanel(true)}>
          open panel
        </button>
        <button type="button" onClick={() => setPopover(true)}>
          open popover
        </button>
        {panel && (
          <Layer covers="area">
            <Box id="panel" z={35} onClose={() => setPanel(false)} />
          </Layer>
        )}
        {popover && (
          <Layer covers="area">
            <Box id="popover" z={30} onClose={() => setPopover(false)} />
          </Layer>
        )}
      </div>
    </LayerStackProvider>
  );
}

describe("what is on top", () => {
  it.each([
    ["the lower one opened last", ["open panel", "open popover"], "popover", "panel"],
    ["the higher one opened last", ["open popover", "open panel"], "panel", "popover"],
  ])("among boxes side by side, %s takes Escape and the focus", async (_case, openers, last, first) => {
    render(<SideBySide />);
    for (const o of openers) await click(button(o));
    expect(screen.getByTestId(last).contains(document.activeElement)).toBe(true);

    await escape();
    expect([shown(last), shown(first)]).toEqual([false, true]);
    await escape();
    expect(shown(first)).toBe(false);
  });

  it("lets a box drawn under one that overlaps it yield to it, wherever the focus is", async () => {
    drawPlaces();
    places.set("panel", { rect: [140, 0, 340, 800], z: 35 });
    places.set("popover", { rect: [80, 70, 320, 300], z: 30 });
    render(<SideBySide />);
    await click(button("open panel"));
    await click(button("open popover"));
    // The popover opened last, but the panel is seen where they overlap.
    await escape();
    expect([shown("panel"), shown("popover")]).toEqual([false, true]);
    // The panel's opener is still shown: the focus goes back to it.
    expect(document.activeElement).toBe(button("open panel"));

    // Moved clear of the panel, the popover opened last is on top, wherever the focus is.
    await escape();
    places.set("popover", { rect: [0, 70, 100, 300], z: 30 });
    await click(button("open panel"));
    await click(button("open popover"));
    screen.getByRole("textbox", { name: "panel text" }).focus();
    await escape();
    expect([shown("panel"), shown("popover")]).toEqual([true, false]);
  });

  it("gives the focus back to a menu's opener beside a side panel opened before it", async () => {
    function Toolbar() {
      const [panel, setPanel] = useState(false);
      const [menu, setMenu] = useState(false);
      return (
        <LayerStackProvider>
          <button type="button" onClick={() => setPanel(true)}>
            open panel
          </button>
          <button type="button" onClick={() => setMenu(true)}>
            export
          </button>
          {menu && (
            <Layer covers="none" onEscape={() => setMenu(false)}>
              <div role="menu">
                <button type="button" role="menuitem">
                  as picture
                </button>
              </div>
            </Layer>
          )}
          {panel && (
            <Layer covers="area">
              <Box id="panel" z={35} onClose={() => setPanel(false)} />
            </Layer>
          )}
        </LayerStackProvider>
      );
    }
    render(<Toolbar />);
    await click(button("open panel"));
    await click(button("export"));
    expect(document.activeElement).toBe(screen.getByRole("menuitem", { name: "as picture" }));
    await escape();
    expect([shown("panel"), document.activeElement]).toEqual([true, button("export")]);
  });

  it("covers the whole screen under a dialog with a backdrop, tool bar included, but not what is drawn above it", async () => {
    function Screen() {
      const [dialog, setDialog] = useState(false);
      return (
        <LayerStackProvider>
          <Layer>
            <div data-testid="screen">
              <div style={{ position: "relative", zIndex: 20 }}>
                <button type="button">tool</button>
              </div>
              <div data-chrome style={{ position: "relative", zIndex: 1000 }}>
                <button type="button">chrome</button>
              </div>
              <div style={{ position: "relative" }}>
                <button type="button" onClick={() => setDialog(true)}>
                  open dialog
                </button>
                {dialog && (
                  <Layer>
                    <Box id="dialog" z={40} onClose={() => setDialog(false)} />
                  </Layer>
                )}
              </div>
            </div>
          </Layer>
        </LayerStackProvider>
      );
    }
    render(<Screen />);
    await click(button("open dialog"));
    const inert = (name: string) => button(name).closest("[inert]") !== null;
    expect([inert("tool"), inert("open dialog"), inert("chrome"), inert("close dialog")]).toEqual([true, true, false, false]);
  });
});

/** A page with a popover, a menu in the popover, and a listener of its own for Escape. */
function Nested({ onOwnEscape }: { onOwnEscape: () => void }) {
  const [page, setPage] = useState(true);
  const [popover, setPopover] = useState(false);
  const [menu, setMenu] = useState(false);
  useEffect(() => {
    // As a canvas that ends its connect mode on Escape: only on one nothing used.
    const key = (e: KeyboardEvent) => e.key === "Escape" && !e.defaultPrevented && onOwnEscape();
    window.addEventListener("keydown", key);
    return () => window.removeEventListener("keydown", key);
  }, [onOwnEscape]);
  return (
    <LayerStackProvider>
      <button type="button">home</button>
      {page && (
        <Layer>
          <Box id="page" z={10} onClose={() => setPage(false)}>
            <button type="button" onClick={() => setPopover(true)}>
              open popover
            </button>
            {popover && (
              <Layer covers="area">
                <Box id="popover" z={30} onClose={() => setPopover(false)}>
                  <button type="button" aria-expanded={menu} onClick={() => setMenu((m) => !m)}>
                    more
                  </button>
                  {menu && (
                    <Layer covers="none" onEscape={() => setMenu(false)} onOutsidePress={() => setMenu(false)}>
                      <div role="menu" data-testid="menu">
                        <button type="button" role="menuitem" onClick={() => setMenu(false)}>
                          first item
                        </button>
                      </div>
                    </Layer>
                  )}
                </Box>
              </Layer>
            )}
          </Box>
        </Layer>
      )}
    </LayerStackProvider>
  );
}

describe("Escape", () => {
  it("closes the innermost first, once per press, menu before popover before page, and leaves a used one to nobody else", async () => {
    const own = vi.fn();
    render(<Nested onOwnEscape={own} />);
    await click(button("open popover"));
    await click(button("more"));
    expect(document.activeElement).toBe(screen.getByRole("menuitem", { name: "first item" }));

    // With the focus back on the page's field, the menu still goes first.
    screen.getByRole("textbox", { name: "page text" }).focus();
    await escape();
    expect([shown("menu"), shown("popover"), shown("page")]).toEqual([false, true, true]);
    await escape();
    expect([shown("popover"), shown("page")]).toEqual([false, true]);
    expect(document.activeElement).toBe(button("open popover"));
    await escape();
    expect(shown("page")).toBe(false);
    expect(own).not.toHaveBeenCalled();

    // With nothing left to close, the key is free for the page's own listener.
    await escape();
    expect(own).toHaveBeenCalledTimes(1);
  });

  it("closes a menu on a press outside it, not on one inside it or on its opener, and gives the focus back", async () => {
    render(<Nested onOwnEscape={() => {}} />);
    await click(button("open popover"));
    await click(button("more"));
    await act(async () => void fireEvent.pointerDown(screen.getByRole("menuitem", { name: "first item" })));
    expect(shown("menu")).toBe(true);

    // The opener toggles: its press leaves the menu to its click.
    await act(async () => void fireEvent.pointerDown(button("more")));
    expect(shown("menu")).toBe(true);
    await act(async () => void fireEvent.click(button("more")));
    expect(shown("menu")).toBe(false);

    await click(button("more"));
    const field = screen.getByRole("textbox", { name: "popover text" });
    await act(async () => void fireEvent.pointerDown(field));
    expect([shown("menu"), shown("popover")]).toEqual([false, true]);
    expect(document.activeElement).toBe(button("more"));
  });

  it.each([
    ["an untouched field", null, false, "closes"],
    ["a field whose text was put back as it was", "", false, "closes"],
    ["a field holding typed text", "draft", false, "stays"],
    ["a field holding typed text, in a layer whose close keeps it", "draft", true, "closes"],
  ])("with %s, Escape %s", async (_case, typed, keepsText, outcome) => {
    function Sheet() {
      const [open, setOpen] = useState(true);
      return (
        <LayerStackProvider>
          <button type="button">home</button>
          {open && (
            <Layer>
              <Box id="sheet" z={10} value="" keepsText={keepsText} onClose={() => setOpen(false)} />
            </Layer>
          )}
        </LayerStackProvider>
      );
    }
    render(<Sheet />);
    await settle();
    const field = screen.getByRole("textbox", { name: "sheet text" });
    field.focus();
    if (typed !== null) {
      await type(field, "typed");
      await type(field, typed);
    }
    // Escape from anywhere in the layer, not only from the field.
    button("close sheet").focus();
    await escape();
    expect(shown("sheet")).toBe(outcome === "stays");
    if (outcome === "stays") expect((screen.getByRole("textbox", { name: "sheet text" }) as HTMLInputElement).value).toBe(typed);
  });

  it.each([
    ["an empty field", "", "closes"],
    ["a typed name", "海边", "stays"],
  ])("in a dialog of the UI library with %s, Escape %s", async (_case, typed, outcome) => {
    function Rename() {
      const [open, setOpen] = useState(true);
      const [name, setName] = useState("");
      const layer = useDialogLayer(open);
      return (
        <Dialog.Root open={open} onOpenChange={setOpen}>
          <Dialog.Portal>
            <Dialog.Content {...layer} aria-describedby={undefined}>
              <Dialog.Title>rename</Dialog.Title>
              <input aria-label="name" value={name} onChange={(e) => setName(e.target.value)} />
            </Dialog.Content>
          </Dialog.Portal>
        </Dialog.Root>
      );
    }
    render(
      <LayerStackProvider>
        <Rename />
      </LayerStackProvider>,
    );
    await settle();
    await typeInto("name", typed);
    await escape();
    expect(screen.queryByRole("dialog") !== null).toBe(outcome === "stays");
  });

  it("leaves a pre-filled field that was not changed to close with its layer", async () => {
    function Sheet() {
      const [open, setOpen] = useState(true);
      return (
        <LayerStackProvider>
          {open && (
            <Layer>
              <Box id="sheet" z={10} value="saved label" onClose={() => setOpen(false)} />
            </Layer>
          )}
        </LayerStackProvider>
      );
    }
    render(<Sheet />);
    await settle();
    screen.getByRole("textbox", { name: "sheet text" }).focus();
    await escape();
    expect(shown("sheet")).toBe(false);
  });
});

describe("the focus", () => {
  /** A list whose menu item opens a dialog, and a button that turns into its result. */
  function Screen() {
    const [menu, setMenu] = useState(false);
    const [dialog, setDialog] = useState(false);
    const [result, setResult] = useState(false);
    return (
      <LayerStackProvider>
        <div data-testid="screen">
          <button type="button">first</button>
          <button type="button" onClick={() => setMenu(true)}>
            manage
          </button>
          {menu && (
            <Layer covers="none" onEscape={() => setMenu(false)}>
              <div role="menu">
                <button
                  type="button"
                  role="menuitem"
                  onClick={() => {
                    setMenu(false);
                    setDialog(true);
                  }}
                >
                  move
                </button>
              </div>
            </Layer>
          )}
          {dialog && (
            <Layer>
              <Box id="dialog" z={50} onClose={() => setDialog(false)} />
            </Layer>
          )}
          <section>
            <button type="button">before</button>
            {result ? (
              <div>
                <p>3 relations</p>
                <button type="button">apply</button>
              </div>
            ) : (
              <button type="button" onClick={() => setResult(true)}>
                extract
              </button>
            )}
          </section>
        </div>
      </LayerStackProvider>
    );
  }

  it("goes back to the menu's opener when a dialog opened by its item closes", async () => {
    render(<Screen />);
    await click(button("manage"));
    await click(screen.getByRole("menuitem", { name: "move" }));
    expect(screen.getByTestId("dialog").contains(document.activeElement)).toBe(true);
    await escape();
    expect(document.activeElement).toBe(button("manage"));
  });

  it("goes to what took the place of the control that had it, not to the page nor to the first control around", async () => {
    render(<Screen />);
    await settle();
    await click(button("extract"));
    await settle();
    expect(document.activeElement).toBe(button("apply"));
  });

  it.each([["Escape"], ["its cancel button"]])("comes back to the place of a button that turned into the form it opened, after %s", async (how) => {
    function Row() {
      const [editing, setEditing] = useState(false);
      return (
        <LayerStackProvider>
          <button type="button">first</button>
          <div>
            <span>birthday</span>
            {!editing && (
              <button type="button" onClick={() => setEditing(true)}>
                set
              </button>
            )}
          </div>
          {editing && (
            <Layer covers="none" onEscape={() => setEditing(false)}>
              <div data-testid="form">
                <select aria-label="month" />
                <button type="button" onClick={() => setEditing(false)}>
                  cancel
                </button>
              </div>
            </Layer>
          )}
        </LayerStackProvider>
      );
    }
    render(<Row />);
    await settle();
    await click(button("set"));
    expect(document.activeElement).toBe(screen.getByRole("combobox", { name: "month" }));
    if (how === "Escape") await escape();
    else await click(button("cancel"));
    expect(shown("form")).toBe(false);
    expect(document.activeElement).toBe(button("set"));
  });

  it("stays in a layer opened by a press on a surface that takes no focus", async () => {
    function Canvas() {
      const [dialog, setDialog] = useState(false);
      return (
        <LayerStackProvider>
          <div data-testid="canvas" onPointerDown={() => setDialog(true)} />
          {dialog && (
            <Layer covers="area">
              <Box id="dialog" z={30} onClose={() => setDialog(false)} />
            </Layer>
          )}
        </LayerStackProvider>
      );
    }
    render(<Canvas />);
    await act(async () => void fireEvent.pointerDown(screen.getByTestId("canvas")));
    expect(screen.getByTestId("dialog").contains(document.activeElement)).toBe(true);
    // The press's own focus change would move the focus to the page: it is held back.
    expect(fireEvent.mouseDown(screen.getByTestId("canvas"))).toBe(false);
    // A later press that opens nothing keeps its default.
    await act(async () => void fireEvent.pointerDown(screen.getByTestId("canvas")));
    expect(fireEvent.mouseDown(screen.getByTestId("canvas"))).toBe(true);
  });

  it("holds on a sliding screen's box until its first control is in the window", async () => {
    drawPlaces();
    function Sliding() {
      const [open, setOpen] = useState(false);
      return (
        <LayerStackProvider>
          <button type="button" onClick={() => setOpen(true)}>
            open
          </button>
          {open && (
            <Layer>
              <div data-testid="sliding">
                <button type="button" data-testid="save">
                  save
                </button>
              </div>
            </Layer>
          )}
        </LayerStackProvider>
      );
    }
    render(<Sliding />);
    places.set("sliding", { rect: [window.innerWidth, 0, 400, 600], z: 10 });
    places.set("save", { rect: [window.innerWidth + 300, 10, 60, 30], z: 10 });
    const frame = () => act(() => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0))));
    await click(button("open"));
    expect(document.activeElement).toBe(screen.getByTestId("sliding"));
    await frame();
    expect(document.activeElement).toBe(screen.getByTestId("sliding"));

    places.set("sliding", { rect: [0, 0, 400, 600], z: 10 });
    places.set("save", { rect: [300, 10, 60, 30], z: 10 });
    await frame();
    expect(document.activeElement).toBe(button("save"));
  });
});

describe("every close but the layer's own buttons", () => {
  /** A popover that closes on a press outside it, over a canvas that counts the presses it sees. */
  function Popover({ keepsText = false, holds = false, onCanvas }: { keepsText?: boolean; holds?: boolean; onCanvas: (type: string) => void }) {
    const [open, setOpen] = useState(true);
    return (
      <LayerStackProvider>
        <div data-testid="canvas" onPointerDown={() => onCanvas("pointerdown")} onMouseDown={() => onCanvas("mousedown")} onClick={() => onCanvas("click")} />
        <button type="button" onClick={() => onCanvas("tool")}>
          tool
        </button>
        {open && (
          <Layer covers="area" onOutsidePress={() => setOpen(false)}>
            <Held holds={holds}>
              <Box id="popover" z={30} keepsText={keepsText} onClose={() => setOpen(false)} />
            </Held>
          </Layer>
        )}
      </LayerStackProvider>
    );
  }
  function Held({ holds, children }: { holds: boolean; children: ReactNode }) {
    useHoldsText(holds);
    return children;
  }
  const pressCanvas = () =>
    act(async () => {
      const canvas = screen.getByTestId("canvas");
      fireEvent.pointerDown(canvas);
      fireEvent.mouseDown(canvas);
      fireEvent.pointerUp(canvas);
      fireEvent.mouseUp(canvas);
      fireEvent.click(canvas, { detail: 1 });
    });

  it.each([
    ["an untouched popover", {}, null, "closes"],
    ["typed text", {}, "draft", "stays"],
    ["typed text, in a popover whose close keeps it", { keepsText: true }, "draft", "closes"],
    ["unsaved text its fields do not show", { holds: true }, null, "stays"],
  ])("with %s, a press outside %s", async (_case, props, typed, outcome) => {
    render(<Popover {...props} onCanvas={() => {}} />);
    await settle();
    const field = screen.getByRole("textbox", { name: "popover text" });
    field.focus();
    if (typed !== null) await type(field, typed);
    await pressCanvas();
    expect(shown("popover")).toBe(outcome === "stays");
    // Escape follows the same rule.
    if (outcome === "stays") {
      await escape();
      expect(shown("popover")).toBe(true);
    }
  });

  it("lets nothing beneath see a press that closed a layer or was refused, unless it lands on a control", async () => {
    const seen: string[] = [];
    render(<Popover onCanvas={(t) => seen.push(t)} />);
    await settle();
    await pressCanvas();
    expect([shown("popover"), seen]).toEqual([false, []]);
    // With nothing left to close, the canvas has its presses again.
    await pressCanvas();
    expect(seen).toEqual(["pointerdown", "mousedown", "click"]);

    cleanup();
    seen.length = 0;
    render(<Popover onCanvas={(t) => seen.push(t)} />);
    await settle();
    await typeInto("popover text", "draft");
    await pressCanvas();
    expect([shown("popover"), seen]).toEqual([true, []]);
    // A press on a control acts, whether or not the popover goes.
    await act(async () => {
      fireEvent.pointerDown(button("tool"));
      fireEvent.click(button("tool"));
    });
    expect([shown("popover"), seen]).toEqual([true, ["tool"]]);
  });

  it("takes a press on a surface that opened the layer (a canvas that took the focus) for one outside it, and a right press too", async () => {
    const seen: string[] = [];
    function Canvas() {
      const [prompt, setPrompt] = useState(false);
      const see = (e: { type: string }) => seen.push(e.type);
      return (
        <LayerStackProvider>
          <div
            data-testid="canvas" tabIndex={0} onPointerDown={see} onMouseDown={see} onClick={see} onContextMenu={see}
            onPointerUp={(e) => {
              see(e);
              setPrompt(true);
            }}
          />
          <button type="button" onClick={see}>
            tool
          </button>
          {prompt && (
            <Layer covers="none" onOutsidePress={() => setPrompt(false)}>
              <Box id="prompt" z={30} onClose={() => setPrompt(false)} />
            </Layer>
          )}
        </LayerStackProvider>
      );
    }
    render(<Canvas />);
    const canvas = screen.getByTestId("canvas");
    const press = (button: number) =>
      act(async () => {
        fireEvent.pointerDown(canvas, { button });
        fireEvent.mouseDown(canvas, { button });
        if (button === 2) fireEvent.contextMenu(canvas);
        fireEvent.pointerUp(canvas, { button });
        fireEvent.mouseUp(canvas, { button });
        if (button === 0) fireEvent.click(canvas, { detail: 1 });
        await new Promise((done) => setTimeout(done, 0));
      });
    canvas.focus();
    await press(0);
    expect(shown("prompt")).toBe(true);
    seen.length = 0;
    // The canvas opened the prompt, yet a press on it is outside the prompt.
    await typeInto("prompt text", "望海塔");
    await press(2);
    expect([shown("prompt"), seen]).toEqual([true, []]);
    // The right press is over: a click by the keyboard on a button acts.
    await act(async () => void fireEvent.click(button("tool")));
    expect(seen).toEqual(["click"]);
  });

  it("keeps a dialog with typed text open on a press on its backdrop", async () => {
    function Dialog() {
      const [open, setOpen] = useState(true);
      return (
        <LayerStackProvider>
          {open && (
            <Layer>
              <Backdrop onClose={() => setOpen(false)} />
            </Layer>
          )}
        </LayerStackProvider>
      );
    }
    function Backdrop({ onClose }: { onClose: () => void }) {
      const dismiss = useLayerEscape(onClose);
      return (
        <div data-testid="backdrop" onClick={dismiss}>
          <input aria-label="path" onClick={(e) => e.stopPropagation()} />
        </div>
      );
    }
    render(<Dialog />);
    await settle();
    const field = await typeInto("path", "/home/me/a.json");
    await act(async () => void fireEvent.click(screen.getByTestId("backdrop")));
    expect(shown("backdrop")).toBe(true);
    await type(field, "");
    await act(async () => void fireEvent.click(screen.getByTestId("backdrop")));
    expect(shown("backdrop")).toBe(false);
  });

  it.each([
    ["an empty name", "cancels it", "", false],
    ["a typed name", "leaves it open", "海边", true],
  ])("a click beside a confirmation with %s %s", async (_case, _outcome, typed, stays) => {
    const onCancel = vi.fn();
    function Rename() {
      const [name, setName] = useState("");
      return (
        <ConfirmDialog open title="rename" onConfirm={() => {}} onCancel={onCancel}>
          <input aria-label="name" value={name} onChange={(e) => setName(e.target.value)} />
        </ConfirmDialog>
      );
    }
    render(
      <LayerStackProvider>
        <Rename />
      </LayerStackProvider>,
    );
    await settle();
    await typeInto("name", typed);
    await act(async () => void fireEvent.click(document.querySelector(".j-alert-overlay")!));
    expect(onCancel).toHaveBeenCalledTimes(stays ? 0 : 1);
  });
});

describe("covers that follow the page", () => {
  it("covers a control that arrives under a side panel after it opened, and frees it when the panel goes", async () => {
    drawPlaces();
    function Page() {
      const [panel, setPanel] = useState(true);
      const [expanded, setExpanded] = useState(false);
      return (
        <LayerStackProvider>
          <div style={{ position: "relative" }}>
            <button type="button" data-testid="expand" onClick={() => setExpanded((x) => !x)}>
              expand
            </button>
            {expanded && (
              <button type="button" data-testid="delete">
                delete
              </button>
            )}
            {panel && (
              <Layer covers="area">
                <Box id="panel" z={35} onClose={() => setPanel(false)} />
              </Layer>
            )}
          </div>
        </LayerStackProvider>
      );
    }
    places.set("panel", { rect: [200, 0, 300, 800], z: 35 });
    places.set("expand", { rect: [10, 10, 80, 30], z: 0 });
    places.set("delete", { rect: [300, 100, 80, 30], z: 0 });
    render(<Page />);
    await settle();
    await click(button("expand"));
    await settle();
    expect(button("delete").closest("[inert]")).not.toBeNull();
    expect(button("expand").closest("[inert]")).toBeNull();

    // Scrolled out from under the panel, it is live again.
    places.set("delete", { rect: [100, 100, 80, 30], z: 0 });
    await act(async () => void fireEvent.scroll(document));
    expect(button("delete").closest("[inert]")).toBeNull();
  });
});

describe("drafts", () => {
  afterEach(() => {
    for (const w of ["青岚", "海"]) endDraft(`note:${w}`);
  });

  /** A note form bound to a world: a switch takes it down, its draft brings it back. */
  function World() {
    const [world, setWorld] = useState("青岚");
    const [note, setNote, end] = useDraft<string | null>(`note:${world}`, null);
    return (
      <LayerStackProvider>
        <select aria-label="world" value={world} onChange={(e) => setWorld(e.target.value)}>
          <option>青岚</option>
          <option>海</option>
        </select>
        <button type="button" onClick={() => setNote("")}>
          add note
        </button>
        {note !== null && (
          <Layer covers="none" onEscape={() => setNote(null)} onOutsidePress={() => setNote(null)}>
            <NoteForm note={note} onChange={setNote} onSave={end} />
          </Layer>
        )}
      </LayerStackProvider>
    );
  }
  function NoteForm({ note, onChange, onSave }: { note: string; onChange: (n: string) => void; onSave: () => void }) {
    useHoldsText(note !== "");
    return (
      <div data-testid="note">
        <input aria-label="note" value={note} onChange={(e) => onChange(e.target.value)} />
        <button type="button" onClick={onSave}>
          save
        </button>
      </div>
    );
  }
  const switchTo = (w: string) => act(async () => void fireEvent.change(screen.getByRole("combobox", { name: "world" }), { target: { value: w } }));
  const noteText = () => (screen.queryByRole("textbox", { name: "note" }) as HTMLInputElement | null)?.value ?? null;

  it("brings a form back with its text after a switch away and back, and holds it open as typed text", async () => {
    render(<World />);
    await click(button("add note"));
    await type(screen.getByRole("textbox", { name: "note" }), "白在港口");
    await switchTo("海");
    expect(noteText()).toBeNull();
    await switchTo("青岚");
    expect(noteText()).toBe("白在港口");

    // Brought back, the text is not typed since the field took the focus, yet it holds the form open.
    screen.getByRole("textbox", { name: "note" }).focus();
    await escape();
    expect(noteText()).toBe("白在港口");

    // Saving ends the draft: the form is gone for good.
    await click(button("save"));
    await switchTo("海");
    await switchTo("青岚");
    expect(noteText()).toBeNull();
  });

  it("keeps each world's draft apart", async () => {
    render(<World />);
    await click(button("add note"));
    await type(screen.getByRole("textbox", { name: "note" }), "青岚的");
    await switchTo("海");
    await click(button("add note"));
    expect(noteText()).toBe("");
    await type(screen.getByRole("textbox", { name: "note" }), "海的");
    await switchTo("青岚");
    expect(noteText()).toBe("青岚的");
    await switchTo("海");
    expect(noteText()).toBe("海的");
  });
});
