// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { Segmented } from "./Segmented";

afterEach(cleanup);

const OPTIONS = { a: "甲", b: "乙", c: "丙" };
type V = keyof typeof OPTIONS;

/** The group as a page uses it: the choice is stored and shown (or, with `stored: false`, not yet). */
function Host({ start, stored = true, onChange }: { start: V; stored?: boolean; onChange: (v: V) => void }) {
  const [value, setValue] = useState<V>(start);
  return (
    <>
      <button type="button">before</button>
      <Segmented
        value={value}
        options={OPTIONS}
        label="选择"
        onChange={(v) => {
          onChange(v);
          if (stored) setValue(v);
        }}
      />
    </>
  );
}

const radio = (name: string) => screen.getByRole("radio", { name });
const focused = () => (document.activeElement as HTMLElement).textContent;
const checked = () => screen.getAllByRole("radio").filter((r) => r.getAttribute("aria-checked") === "true").map((r) => r.textContent);
const tabStops = () => screen.getAllByRole("radio").filter((r) => r.tabIndex === 0).map((r) => r.textContent);
/** A key on the focused control; answers whether the group used it. */
const press = (key: string) => {
  let used = false;
  act(() => void (used = !fireEvent.keyDown(document.activeElement!, { key })));
  return used;
};

describe("Segmented as a radio group", () => {
  it("has one Tab stop, the chosen value, which follows the choice", () => {
    render(<Host start="b" onChange={() => {}} />);
    expect(tabStops()).toEqual(["乙"]);
    act(() => void fireEvent.click(radio("丙")));
    expect(tabStops()).toEqual(["丙"]);
  });

  it.each([
    { name: "ArrowRight moves to the next and chooses it", start: "a" as V, keys: ["ArrowRight"], lands: "乙", chosen: ["b"] },
    { name: "ArrowDown moves as ArrowRight", start: "a" as V, keys: ["ArrowDown"], lands: "乙", chosen: ["b"] },
    { name: "ArrowLeft moves back", start: "c" as V, keys: ["ArrowLeft"], lands: "乙", chosen: ["b"] },
    { name: "ArrowUp moves as ArrowLeft", start: "c" as V, keys: ["ArrowUp"], lands: "乙", chosen: ["b"] },
    { name: "ArrowRight on the last wraps to the first", start: "c" as V, keys: ["ArrowRight"], lands: "甲", chosen: ["a"] },
    { name: "ArrowLeft on the first wraps to the last", start: "a" as V, keys: ["ArrowLeft"], lands: "丙", chosen: ["c"] },
    { name: "two presses go two steps", start: "a" as V, keys: ["ArrowRight", "ArrowRight"], lands: "丙", chosen: ["b", "c"] },
  ])("$name", ({ start, keys, lands, chosen }) => {
    const onChange = vi.fn();
    render(<Host start={start} onChange={onChange} />);
    radio(OPTIONS[start]).focus();
    for (const key of keys) expect(press(key)).toBe(true);
    expect(focused()).toBe(lands);
    expect(checked()).toEqual([lands]);
    expect(tabStops()).toEqual([lands]);
    expect(onChange.mock.calls.map(([v]) => v)).toEqual(chosen);
  });

  it("moves on from the focused value while the last choice is still being stored", () => {
    const onChange = vi.fn();
    render(<Host start="a" stored={false} onChange={onChange} />);
    radio("甲").focus();
    press("ArrowRight");
    press("ArrowRight");
    expect(focused()).toBe("丙");
    expect(onChange.mock.calls.map(([v]) => v)).toEqual(["b", "c"]);
  });

  it.each(["Tab", "Enter", "a"])("leaves %s alone", (key) => {
    const onChange = vi.fn();
    render(<Host start="a" onChange={onChange} />);
    radio("甲").focus();
    expect(press(key)).toBe(false);
    expect(focused()).toBe("甲");
    expect(onChange).not.toHaveBeenCalled();
  });
});
