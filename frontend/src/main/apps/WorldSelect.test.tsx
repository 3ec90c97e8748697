// @vitest-environment jsdom
// The world select names the world shown: a pick that does not switch at once
// (refused, held, still loading) leaves it on the world shown, whichever event
// the engine sends for it and however it sets the box afterwards.
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { settle } from "../../test/userInput";
import { WorldSelect } from "./WorldSelect";

afterEach(cleanup);

const worlds = [
  { world_id: "w-lan", name: "青岚", shared_setting: "" },
  { world_id: "w-hai", name: "海", shared_setting: "" },
  { world_id: "w-shan", name: "山", shared_setting: "" },
];
const select = () => screen.getByRole("combobox", { name: "world" }) as HTMLSelectElement;
/** The text the closed box shows. */
const named = () => select().selectedOptions[0]?.textContent ?? null;

/** A tool bar whose switches wait until the test lets them through. */
function Bar({ onPick, shownAt = "w-lan" }: { onPick: (w: string) => void; shownAt?: string }) {
  const [shown, setShown] = useState(shownAt);
  return (
    <>
      <WorldSelect label="world" worlds={worlds} shown={shown} shownName="未命名" onPick={onPick} />
      {worlds.map((w) => (
        <button key={w.world_id} type="button" onClick={() => setShown(w.world_id)}>
          show {w.world_id}
        </button>
      ))}
    </>
  );
}

/** A keyboard change on the closed box, as the engines send it. */
const ENGINES: [string, (box: HTMLSelectElement, world: string) => void][] = [
  ["a change per press", (box, world) => fireEvent.change(box, { target: { value: world } })],
  ["an input per press, then a change", (box, world) => {
    fireEvent.input(box, { target: { value: world } });
    fireEvent.change(box);
  }],
  ["an input alone", (box, world) => fireEvent.input(box, { target: { value: world } })],
  ["a change, the box set once more as the key's action ends", (box, world) => {
    fireEvent.change(box, { target: { value: world } });
    box.value = world;
  }],
];

describe("the world select", () => {
  it.each(ENGINES)("with %s, asks once per press and names the world shown until it changes", async (_engine, pressTo) => {
    const onPick = vi.fn();
    render(<Bar onPick={onPick} />);
    await act(async () => pressTo(select(), "w-hai"));
    await settle();
    expect([select().value, named()]).toEqual(["w-lan", "青岚"]);
    // The next press, the switch still held, asks again.
    await act(async () => pressTo(select(), "w-shan"));
    await settle();
    expect([select().value, named(), onPick.mock.calls]).toEqual(["w-lan", "青岚", [["w-hai"], ["w-shan"]]]);

    // The switch goes through: the box names the new world.
    await act(async () => void fireEvent.click(screen.getByRole("button", { name: "show w-shan" })));
    await settle();
    expect([select().value, named()]).toEqual(["w-shan", "山"]);
  });

  it("does not ask for the world shown", async () => {
    const onPick = vi.fn();
    render(<Bar onPick={onPick} />);
    await act(async () => void fireEvent.change(select(), { target: { value: "w-lan" } }));
    expect(onPick).not.toHaveBeenCalled();
  });

  it("names a world shown that the list does not hold by its name, and asks for none on it", async () => {
    const onPick = vi.fn();
    render(<Bar onPick={onPick} shownAt="w-new" />);
    expect([select().value, named()]).toEqual(["w-new", "未命名"]);
    await act(async () => void fireEvent.change(select(), { target: { value: "w-hai" } }));
    await settle();
    expect([select().value, onPick.mock.calls]).toEqual(["w-new", [["w-hai"]]]);
  });
});
