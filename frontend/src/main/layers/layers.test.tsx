// @vitest-environment jsdom
import * as Dialog from "@radix-ui/react-dialog";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { AnimatePresence, motion } from "motion/react";
import { useState, type ReactNode } from "react";
import { flushSync } from "react-dom";
import { afterEach, describe, expect, it } from "vitest";
import { Layer, LayerStackProvider, useDialogLayer, useLayerEscape } from "./Layer";

afterEach(cleanup);

const inert = (el: Element) => el.closest("[inert]") !== null;
const button = (name: string) => screen.getByRole("button", { name });
/** Clicks, then lets the stack apply what the render changed. */
const press = (el: Element) => act(async () => void fireEvent.click(el));
const escape = (init: KeyboardEventInit = {}) => act(async () => void fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape", ...init }));

/** A sheet over the screen: closes by its button and by Escape. */
function Sheet({ onClose, children }: { onClose: () => void; children?: ReactNode }) {
  useLayerEscape(onClose);
  return (
    <div data-testid="sheet" style={{ position: "absolute", inset: 0, zIndex: 20 }}>
      <button type="button" onClick={onClose}>
        close sheet
      </button>
      {/* A field that ends its own edit on Escape, as the graph's label fields do. */}
      <input aria-label="label" onKeyDown={(e) => e.key === "Escape" && e.preventDefault()} />
      {children}
    </div>
  );
}

/**
 * A dialog of the UI library, as the drawers use it. It closes at once, as in a
 * browser, which runs the pending renders between two listeners of one key press:
 * the stack must still see the Escape as the dialog's.
 */
function LibraryDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const layer = useDialogLayer(open);
  return (
    <Dialog.Root open={open} onOpenChange={(o) => !o && flushSync(onClose)}>
      <Dialog.Portal>
        <Dialog.Content {...layer} aria-describedby={undefined}>
          <Dialog.Title>sure?</Dialog.Title>
          <button type="button">yes</button>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

/**
 * A page with window chrome above everything, an app screen (no Escape) that
 * starts on its input, and a sheet over the screen, opened from a button the
 * test can take away.
 */
function Page({ dialog = false }: { dialog?: boolean }) {
  const [app, setApp] = useState(false);
  const [sheet, setSheet] = useState(false);
  const [openerShown, setOpenerShown] = useState(true);
  const [asking, setAsking] = useState(false);
  return (
    <LayerStackProvider>
      <div style={{ position: "fixed", inset: 0 }}>
        <div data-chrome style={{ position: "fixed", top: 0, zIndex: 1000 }}>
          <button type="button">window close</button>
        </div>
        <button type="button" onClick={() => setApp(true)}>
          open app
        </button>
        {app && (
          <Layer>
            <div data-testid="app" style={{ position: "absolute", inset: 0, zIndex: 100 }}>
              <button type="button" onClick={() => setApp(false)}>
                back
              </button>
              <input aria-label="message" data-layer-start />
              {openerShown && (
                <button type="button" onClick={() => setSheet(true)}>
                  open sheet
                </button>
              )}
              <button type="button" onClick={() => setOpenerShown(false)}>
                drop opener
              </button>
              {sheet && (
                <Layer>
                  <Sheet onClose={() => setSheet(false)}>
                    {dialog && (
                      <button type="button" onClick={() => setAsking(true)}>
                        ask
                      </button>
                    )}
                  </Sheet>
                </Layer>
              )}
              <LibraryDialog open={asking} onClose={() => setAsking(false)} />
            </div>
          </Layer>
        )}
      </div>
    </LayerStackProvider>
  );
}

/** One layer over a button; it slides out slowly when it closes. */
function Single({ content }: { content: (close: () => void) => ReactNode }) {
  const [open, setOpen] = useState(false);
  return (
    <LayerStackProvider>
      <div style={{ position: "relative" }}>
        <button type="button" onClick={() => setOpen(true)}>
          open
        </button>
        <AnimatePresence>
          {open && (
            <Layer key="layer">
              <motion.div data-testid="layer" exit={{ x: "100%" }} transition={{ duration: 10 }} style={{ position: "absolute", inset: 0, zIndex: 5 }}>
                {content(() => setOpen(false))}
              </motion.div>
            </Layer>
          )}
        </AnimatePresence>
      </div>
    </LayerStackProvider>
  );
}

async function openApp() {
  button("open app").focus();
  await press(button("open app"));
}

async function openSheet() {
  button("open sheet").focus();
  await press(button("open sheet"));
}

describe("layer stack", () => {
  it("makes what the top layer covers inert, not what lies above it, and gives it back as layers close", async () => {
    render(<Page />);
    expect(inert(button("open app"))).toBe(false);

    await openApp();
    expect(inert(button("open app"))).toBe(true);
    expect(inert(button("window close"))).toBe(false);
    expect(inert(button("back"))).toBe(false);

    await openSheet();
    expect(["back", "open sheet", "drop opener"].map((n) => inert(button(n)))).toEqual([true, true, true]);
    expect(inert(screen.getByRole("textbox", { name: "message" }))).toBe(true);
    expect(inert(button("close sheet"))).toBe(false);
    expect(inert(button("open app"))).toBe(true);

    await press(button("close sheet"));
    expect(inert(button("back"))).toBe(false);
    expect(inert(button("open app"))).toBe(true);

    await press(button("back"));
    expect(inert(button("open app"))).toBe(false);
    expect(document.querySelectorAll("[inert]")).toHaveLength(0);
  });

  it("moves the focus into a layer that opens and back to its opener when it closes", async () => {
    render(<Page />);
    await openApp();
    // The app's marked start control, not its first.
    expect(document.activeElement).toBe(screen.getByRole("textbox", { name: "message" }));

    await openSheet();
    expect(document.activeElement).toBe(button("close sheet"));

    await press(button("close sheet"));
    expect(document.activeElement).toBe(button("open sheet"));

    await press(button("back"));
    expect(document.activeElement).toBe(button("open app"));
  });

  it("rests the focus on the new top's box when the opener is gone: not the page, nor its first control (back), which the next key would press", async () => {
    render(<Page />);
    await openApp();
    await openSheet();
    await act(async () => void fireEvent.click(button("drop opener")));
    expect(screen.queryByRole("button", { name: "open sheet" })).toBeNull();

    await press(button("close sheet"));
    expect(document.activeElement).toBe(screen.getByTestId("app"));
  });

  it.each([
    ["the marked start control", <><button type="button">first</button><input aria-label="start here" data-layer-start /></>, "start here"],
    ["else the first control", <><h2>Title</h2><button type="button">first</button></>, "first"],
    ["else its heading, focusable without joining the Tab order", <><h2>Title</h2><p>only text</p></>, "Title"],
  ])("opens on %s", async (_case, content, name) => {
    render(<Single content={() => content} />);
    await press(button("open"));
    const focused = document.activeElement as HTMLElement;
    expect(screen.getByTestId("layer").contains(focused)).toBe(true);
    expect(focused.textContent || focused.getAttribute("aria-label")).toBe(name);
    if (focused.tagName === "H2") expect(focused.tabIndex).toBe(-1);
  });

  it("closes only the top overlay on Escape, once, and never an app screen", async () => {
    render(<Page />);
    await openApp();
    await openSheet();

    // An input method's Escape ends its composition; a control that used Escape keeps it.
    await escape({ isComposing: true });
    screen.getByRole("textbox", { name: "label" }).focus();
    await escape();
    expect(screen.queryByTestId("sheet")).not.toBeNull();

    button("close sheet").focus();
    await escape();
    expect(screen.queryByTestId("sheet")).toBeNull();
    expect(screen.queryByTestId("app")).not.toBeNull();
    expect(document.activeElement).toBe(button("open sheet"));

    await escape();
    expect(screen.queryByTestId("app")).not.toBeNull();
  });

  it("leaves a library dialog's Escape to the dialog and takes the focus back from it", async () => {
    render(<Page dialog />);
    await openApp();
    await openSheet();
    button("ask").focus();
    await press(button("ask"));
    expect(document.activeElement).toBe(button("yes"));

    await escape();
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.queryByTestId("sheet")).not.toBeNull();
    expect(document.activeElement).toBe(button("ask"));
  });

  it("takes a layer that slides out off the top at once: inert, and the focus back on its opener", async () => {
    const content = (close: () => void) => (
      <button type="button" onClick={close}>
        close
      </button>
    );
    render(<Single content={content} />);
    button("open").focus();
    await press(button("open"));
    expect(document.activeElement).toBe(button("close"));

    await press(button("close"));
    // Still sliding out: in the page, but inert and without the focus.
    expect(screen.getByTestId("layer").isConnected).toBe(true);
    expect(inert(screen.getByTestId("layer"))).toBe(true);
    expect(inert(button("open"))).toBe(false);
    expect(document.activeElement).toBe(button("open"));
  });
});
