// @vitest-environment jsdom
// The pet's quick settings while answers and events are on their way: the size
// the user is choosing stays under the pointer when the echo of the last commit
// comes in, and a read of the configuration asked before a commit does not put
// the old size back once it answers.
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import "../test/jsdom";
import { deferred, installFakeIpc, removeFakeIpc, type FakeIpc } from "../test/fakeIpc";
import { settle } from "../test/userInput";
import type { PetConfig } from "./limits";
import { PetApp } from "./PetApp";
import { PT } from "./texts";

const CONFIG: PetConfig = { ocId: "oc-1", style: "pixel", modelPath: null, scale: 1, offsetX: 0, offsetY: 0 };

let ipc: FakeIpc;
beforeEach(() => {
  ipc = installFakeIpc(
    {
      get_pet_config: CONFIG,
      get_pet_window_state: { enabled: true, visible: true, persistedAlwaysOnTop: true, effectiveAlwaysOnTop: true },
      prepare_pet_quick_settings: null,
      set_pet_scale: (a) => ({ ...CONFIG, scale: a.scale }),
    },
    "pet",
  );
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(null);
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  removeFakeIpc();
  vi.restoreAllMocks();
});

const slider = () => screen.getByRole("slider", { name: PT.modelSize }) as HTMLInputElement;
/** Moves the size slider to `v`, the pointer still down. */
const slide = (v: number) => act(async () => void fireEvent.change(slider(), { target: { value: String(v) } }));
/** Lets the pointer go: the size is committed. */
const release = async () => {
  await act(async () => void fireEvent.pointerUp(slider()));
  await settle();
};

async function openSettings() {
  render(<PetApp />);
  await settle();
  await act(async () => void fireEvent.click(screen.getByRole("button", { name: PT.openSettings })));
  await settle();
}

describe("the pet's size slider", () => {
  it("keeps the size being chosen when the echo of the last commit comes in, and commits it", async () => {
    await openSettings();
    await slide(1.2);
    await release();
    await slide(1.5);
    await act(async () => ipc.emit("pet-config-changed", { ...CONFIG, scale: 1.2 }));
    await settle();
    expect(slider().value).toBe("1.5");
    await release();
    expect(ipc.argsOf("set_pet_scale").map((a) => a.scale)).toEqual([1.2, 1.5]);
    expect(slider().value).toBe("1.5");
  });

  it("keeps the size committed when a read asked before the commit answers after it", async () => {
    await openSettings();
    const read = deferred();
    ipc.answers.get_pet_config = read.answer;
    await act(async () => ipc.emit("pet-window-visibility-changed", { visible: true }));
    await slide(1.5);
    await release();
    expect(slider().value).toBe("1.5");
    await act(async () => read.resolve(CONFIG));
    await settle();
    expect(slider().value).toBe("1.5");
  });
});
