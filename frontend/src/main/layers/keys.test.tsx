// @vitest-environment jsdom
// Where the focus goes when it falls to the page, what an Enter press reaches when
// the focus moves under it, and what a spotlight leaves within reach.
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import "../../test/jsdom";
import { ConfirmDialog } from "../ui/ConfirmDialog";
import { Layer, LayerStackProvider, useLayerEscape, useSpotlight } from "./Layer";
import type { Spotlight } from "./stack";

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  window.getSelection()?.removeAllRanges();
});

const button = (name: string) => screen.getByRole("button", { name });
const field = (name: string) => screen.getByRole("textbox", { name });
/** Lets the stack apply what the last event changed, and the checks it put off to the next task. */
const settle = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));

/**
 * A pointer press on `el` that takes no focus, as a browser handles it: the focus
 * leaves the control that had it for the page, then the press ends.
 */
async function pressOnNothing(el: Element) {
  await act(async () => {
    fireEvent.pointerDown(el);
    fireEvent.mouseDown(el);
    (document.activeElement as HTMLElement | null)?.blur();
    fireEvent.pointerUp(el);
    fireEvent.mouseUp(el);
    fireEvent.click(el);
  });
  await settle();
}

describe("the focus that falls to the page", () => {
  function Dialog() {
    const [open, setOpen] = useState(true);
    return (
      <LayerStackProvider>
        <button type="button">under</button>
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
        <button type="button">first</button>
        <p data-testid="words" onClick={(e) => e.stopPropagation()}>
          words to copy
        </p>
        <input aria-label="name" onClick={(e) => e.stopPropagation()} />
      </div>
    );
  }

  it.each([
    ["the backdrop", "backdrop"],
    ["blank space in the dialog", "words"],
  ])("goes back to the field that had it after a press on %s, with its text kept", async (_case, where) => {
    render(<Dialog />);
    await settle();
    const name = field("name");
    name.focus();
    await act(async () => void fireEvent.change(name, { target: { value: "海边小镇" } }));
    await pressOnNothing(screen.getByTestId(where));
    expect(screen.queryByTestId("backdrop")).not.toBeNull();
    expect(document.activeElement).toBe(name);
    // Escape now reaches the dialog from its field, and leaves the typed name alone.
    await act(async () => void fireEvent.keyDown(document.activeElement!, { key: "Escape" }));
    expect(screen.queryByTestId("backdrop")).not.toBeNull();
  });

  it("stays where a press that selected text left it, so the selection can be copied", async () => {
    render(<Dialog />);
    await settle();
    field("name").focus();
    const words = screen.getByTestId("words");
    await act(async () => {
      fireEvent.pointerDown(words);
      (document.activeElement as HTMLElement).blur();
      window.getSelection()!.selectAllChildren(words);
      fireEvent.pointerUp(words);
    });
    await settle();
    expect(window.getSelection()!.toString()).toBe("words to copy");
    expect(document.activeElement).toBe(document.body);
  });

  it("goes back into a library dialog after a press beside it, and its Escape keeps typed text even from the page", async () => {
    const onCancel = vi.fn();
    function Rename() {
      const [name, setName] = useState("");
      return (
        <ConfirmDialog open title="rename" onConfirm={() => {}} onCancel={onCancel}>
          <input aria-label="world name" value={name} onChange={(e) => setName(e.target.value)} />
        </ConfirmDialog>
      );
    }
    render(
      <LayerStackProvider>
        <Rename />
      </LayerStackProvider>,
    );
    await settle();
    const name = field("world name");
    name.focus();
    await act(async () => void fireEvent.change(name, { target: { value: "群星" } }));
    await pressOnNothing(document.querySelector(".j-alert-overlay")!);
    expect(onCancel).not.toHaveBeenCalled();
    expect(document.activeElement).toBe(name);

    (document.activeElement as HTMLElement).blur();
    await act(async () => void fireEvent.keyDown(document.body, { key: "Escape" }));
    expect(onCancel).not.toHaveBeenCalled();
  });
});

describe("an Enter press", () => {
  /** A form whose field adds on Enter and closes, the focus going to the button that opens it. */
  function Adder({ onOpen }: { onOpen: () => void }) {
    const [open, setOpen] = useState(true);
    const [added, setAdded] = useState<string[]>([]);
    return (
      <LayerStackProvider>
        <button type="button" onClick={() => { onOpen(); setOpen(true); }} onKeyDown={(e) => e.key === "Enter" && onOpen()}>
          batch
        </button>
        <output>{added.join(",")}</output>
        {open && (
          <Layer covers="none">
            <input
              aria-label="plan"
              onKeyDown={(e) => {
                if (e.key !== "Enter") return;
                setAdded((a) => [...a, (e.target as HTMLInputElement).value]);
                setOpen(false);
                button("batch").focus();
              }}
            />
          </Layer>
        )}
      </LayerStackProvider>
    );
  }

  it("is spent on the field where it went down: the button the focus moved to gets neither its keypress nor its repeats", async () => {
    const onOpen = vi.fn();
    render(<Adder onOpen={onOpen} />);
    await settle();
    const plan = field("plan");
    plan.focus();
    fireEvent.change(plan, { target: { value: "买花" } });
    await act(async () => void fireEvent.keyDown(plan, { key: "Enter" }));
    expect(document.activeElement).toBe(button("batch"));
    const batch = button("batch");
    const clicked = vi.fn();
    batch.addEventListener("keypress", clicked);
    expect(fireEvent.keyPress(batch, { key: "Enter", charCode: 13 })).toBe(false);
    await act(async () => void fireEvent.keyDown(batch, { key: "Enter", repeat: true }));
    expect(clicked).not.toHaveBeenCalled();
    expect(onOpen).not.toHaveBeenCalled();

    // The next press is the button's own.
    fireEvent.keyUp(batch, { key: "Enter" });
    await act(async () => void fireEvent.keyDown(batch, { key: "Enter" }));
    expect(onOpen).toHaveBeenCalledTimes(1);
  });

  it("keeps its repeats on the field where it went down (a held Enter in a text area)", async () => {
    const onKey = vi.fn();
    render(
      <LayerStackProvider>
        <textarea aria-label="notes" onKeyDown={onKey} />
      </LayerStackProvider>,
    );
    const notes = field("notes");
    notes.focus();
    for (const repeat of [false, true, true]) fireEvent.keyDown(notes, { key: "Enter", repeat });
    expect(onKey).toHaveBeenCalledTimes(3);
  });
});

describe("a spotlight", () => {
  function Tour({ on, asked = false }: { on: boolean; asked?: boolean }) {
    const [target, setTarget] = useState<HTMLElement | null>(null);
    const [bubble, setBubble] = useState<HTMLElement | null>(null);
    const [spot, setSpot] = useState<Spotlight | null>(null);
    const [editing, setEditing] = useState(false);
    if (on && target && bubble && spot === null) setSpot({ keep: [target, bubble], focus: bubble.querySelector("button") });
    if (!on && spot !== null) setSpot(null);
    useSpotlight(spot);
    return (
      <div>
        <div data-chrome="">
          <button type="button">window close</button>
        </div>
        <div>
          <button type="button">settings</button>
          <div ref={setTarget} data-testid="target">
            <input aria-label="oc name" />
            <p data-testid="blank">blank</p>
            <button type="button" onClick={() => setEditing(true)}>
              edit core
            </button>
            <ConfirmDialog open={editing} title="core" onConfirm={() => setEditing(false)} onCancel={() => setEditing(false)}>
              <input aria-label="core" />
            </ConfirmDialog>
          </div>
          <button type="button">create</button>
        </div>
        <ConfirmDialog open={asked} title="continue the draft?" onConfirm={() => {}} onCancel={() => {}} />
        <div ref={setBubble}>
          <button type="button">next</button>
        </div>
      </div>
    );
  }
  const inert = (el: Element) => el.closest("[inert]") !== null;

  it("leaves only its target, its bubble and the window's chrome within reach, and all of it when it goes", async () => {
    const { rerender } = render(
      <LayerStackProvider>
        <Tour on />
      </LayerStackProvider>,
    );
    await settle();
    expect(["settings", "create"].map((n) => inert(button(n)))).toEqual([true, true]);
    expect(["next", "window close"].map((n) => inert(button(n)))).toEqual([false, false]);
    expect(inert(field("oc name"))).toBe(false);
    // The focus was nowhere in it: it starts on the bubble's control.
    expect(document.activeElement).toBe(button("next"));

    rerender(
      <LayerStackProvider>
        <Tour on={false} />
      </LayerStackProvider>,
    );
    await settle();
    expect(document.querySelectorAll("[inert]")).toHaveLength(0);
  });

  it("keeps the focus in the target: a press on its blank space gives it back to the field", async () => {
    render(
      <LayerStackProvider>
        <Tour on />
      </LayerStackProvider>,
    );
    await settle();
    field("oc name").focus();
    await pressOnNothing(screen.getByTestId("blank"));
    expect(document.activeElement).toBe(field("oc name"));
  });

  it("leaves a dialog opened from its target within reach (a field's editor)", async () => {
    render(
      <LayerStackProvider>
        <Tour on />
      </LayerStackProvider>,
    );
    await settle();
    button("edit core").focus();
    await act(async () => void fireEvent.click(button("edit core")));
    await settle();
    expect(inert(field("core"))).toBe(false);
    expect(inert(screen.getByRole("button", { name: "create", hidden: true }))).toBe(true);
  });

  it("leaves a question the program asked within reach, above it", async () => {
    render(
      <LayerStackProvider>
        <Tour on asked />
      </LayerStackProvider>,
    );
    await settle();
    const confirm = screen.getByRole("button", { name: "确定" });
    expect(inert(confirm)).toBe(false);
    expect(inert(screen.getByRole("button", { name: "create", hidden: true }))).toBe(true);
  });
});

describe("a layer a select brings", () => {
  it("leaves the focus on the select, where the next arrow press goes on", async () => {
    function Worlds() {
      const [world, setWorld] = useState("a");
      return (
        <LayerStackProvider>
          <select aria-label="world" value={world} onChange={(e) => setWorld(e.target.value)}>
            <option value="a">a</option>
            <option value="b">b</option>
          </select>
          {world === "b" && (
            <Layer covers="none">
              <input aria-label="kept form" />
            </Layer>
          )}
        </LayerStackProvider>
      );
    }
    render(<Worlds />);
    const select = screen.getByRole("combobox", { name: "world" });
    select.focus();
    await act(async () => void fireEvent.change(select, { target: { value: "b" } }));
    await settle();
    expect(field("kept form")).toBeTruthy();
    expect(document.activeElement).toBe(select);
  });
});
