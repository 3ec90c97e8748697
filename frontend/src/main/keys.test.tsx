// @vitest-environment jsdom
// The shared key rules: Enter confirms a one-line form but not an input method's
// word; Enter and Space press what acts as a button, and Space scrolls nothing.
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { enterConfirms, pressKeys } from "./keys";

afterEach(cleanup);

type Init = KeyboardEventInit & { keyCode?: number };

describe("enterConfirms", () => {
  it.each<[string, Init, boolean]>([
    ["Enter confirms", { key: "Enter" }, true],
    ["Shift+Enter confirms (a one-line field has no second line)", { key: "Enter", shiftKey: true }, true],
    ["Enter that picks an input method's word is left to it", { key: "Enter", isComposing: true }, false],
    ["Enter that picks a word, told by its key code, is left to it", { key: "Enter", keyCode: 229 }, false],
    ["Space is typed", { key: " " }, false],
  ])("%s", (_case, init, confirms) => {
    const confirm = vi.fn();
    render(<input aria-label="名" onKeyDown={enterConfirms(confirm)} />);
    const used = !fireEvent.keyDown(screen.getByRole("textbox"), init);
    expect([confirm.mock.calls.length, used]).toEqual(confirms ? [1, true] : [0, false]);
  });
});

describe("pressKeys", () => {
  it.each<[string, Init, number, boolean]>([
    ["Enter presses it", { key: "Enter" }, 1, true],
    ["Space presses it and does not scroll the page", { key: " " }, 1, true],
    ["a held Space's repeat presses nothing more, nor scrolls", { key: " ", repeat: true }, 0, true],
    ["a held Enter's repeat presses again, as on a button", { key: "Enter", repeat: true }, 1, true],
    ["Ctrl+Space, a shortcut, passes", { key: " ", ctrlKey: true }, 0, false],
    ["Alt+Enter, a shortcut, passes", { key: "Enter", altKey: true }, 0, false],
    ["Enter while an input method composes passes", { key: "Enter", keyCode: 229 }, 0, false],
    ["a letter passes", { key: "a" }, 0, false],
  ])("%s", (_case, init, presses, used) => {
    const press = vi.fn();
    render(<div role="button" tabIndex={0} aria-label="3日" onKeyDown={pressKeys(press)} />);
    const day = screen.getByRole("button");
    expect(!fireEvent.keyDown(day, init)).toBe(used);
    expect(press.mock.calls).toEqual(Array.from({ length: presses }, () => [day]));
  });

  it("leaves the keys of a control inside it to that control", () => {
    const press = vi.fn();
    render(
      <div role="button" tabIndex={0} aria-label="卡片" onKeyDown={pressKeys(press)}>
        <input aria-label="备注" />
      </div>,
    );
    expect(fireEvent.keyDown(screen.getByRole("textbox"), { key: " " })).toBe(true);
    expect(press).not.toHaveBeenCalled();
  });
});
