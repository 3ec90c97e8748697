// @vitest-environment jsdom
// Which layer is on top when several are open, which one Escape closes, and where
// the focus goes when layers come and go in ways a single layer does not show.
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useEffect, useState, type CSSProperties, type ReactNode } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { Layer, LayerStackProvider, useLayerEscape } from "./Layer";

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
    expect(screen.getByTestId("popover").contains(document.activeElement)).toBe(true);

    // Moved clear of the panel, the popover opened last is on top, wherever the focus is.
    await escape();
    places.set("popover", { rect: [0, 70, 100, 300], z: 30 });
    await click(button("open panel"));
    await click(button("open popover"));
    screen.getByRole("textbox", { name: "panel text" }).focus();
    await escape();
    expect([shown("panel"), shown("popover")]).toEqual([true, false]);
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

  it("goes to the nearest control when the one that had it is replaced, not to the page", async () => {
    render(<Screen />);
    await settle();
    await click(button("extract"));
    await settle();
    expect(document.activeElement).toBe(button("before"));
  });

  it("comes back to where a button was that turned into its inline form, when the form closes", async () => {
    function Palette() {
      const [adding, setAdding] = useState(false);
      return (
        <LayerStackProvider>
          <button type="button">first</button>
          <section>
            <button type="button">brush</button>
            <div>
              {adding ? (
                <Layer covers="none" onEscape={() => setAdding(false)}>
                  <div>
                    <input aria-label="name" />
                  </div>
                </Layer>
              ) : (
                <button type="button" onClick={() => setAdding(true)}>
                  add
                </button>
              )}
            </div>
          </section>
        </LayerStackProvider>
      );
    }
    render(<Palette />);
    await settle();
    await click(button("add"));
    expect(document.activeElement).toBe(screen.getByLabelText("name"));
    await escape();
    expect(document.activeElement).toBe(button("add"));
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
