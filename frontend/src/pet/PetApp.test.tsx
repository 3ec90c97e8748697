// @vitest-environment jsdom
// The pet's quick settings while answers and events are on their way: the size
// the user is choosing stays under the pointer when the echo of the last commit
// comes in, and a read of the configuration asked before a commit does not put
// the old size back once it answers. When its configuration could not be read,
// the pet is drawn as by default, the quick settings say the read failed and take
// no size, position or 保持顶层 (a commit would carry no OC, or the last one)
// until 重试 has read it.
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import "../test/jsdom";
import { deferred, fail, installFakeIpc, removeFakeIpc, type FakeIpc } from "../test/fakeIpc";
import { click, settle, usable } from "../test/userInput";
import { T } from "../main/texts";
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

describe("the pet's quick settings after a failed read of its configuration", () => {
  const panel = () => screen.getByRole("dialog", { name: PT.settings });
  const keepOnTop = () => within(panel()).getByRole("switch");
  /** Sets the size as a user does: a disabled slider takes nothing. */
  async function setSize(v: number) {
    if (!usable(slider())) return;
    await slide(v);
    await release();
  }
  /** Opens the quick settings of the pet already shown. */
  const openPanel = () => click(screen.getByRole("button", { name: PT.openSettings }));

  it.each([
    {
      what: "the first read",
      failFirst: () => void (ipc.answers.get_pet_config = fail("database is locked")),
      thenFail: async () => {},
    },
    {
      what: "the read after a switch of OC",
      failFirst: () => {},
      thenFail: async () => {
        ipc.answers.get_pet_config = fail("database is locked");
        await act(async () => ipc.emit("active-oc-changed"));
        await settle();
      },
    },
  ])("say so and commit nothing until 重试 has read it ($what)", async ({ failFirst, thenFail }) => {
    failFirst();
    render(<PetApp />);
    await settle();
    await thenFail();
    // The pet is still drawn.
    expect(screen.getByTestId("pixel-pet")).toBeTruthy();
    await openPanel();
    const failed = within(panel()).getByTestId("read-failed");
    expect(within(failed).getByText(T.common.readFailed + "database is locked")).toBeTruthy();
    expect([usable(slider()), usable(keepOnTop())]).toEqual([false, false]);
    await setSize(1.5);
    expect(ipc.argsOf("set_pet_scale")).toEqual([]);

    ipc.answers.get_pet_config = { ...CONFIG, ocId: "oc-2" };
    await click(within(failed).getByRole("button", { name: T.common.retry }));
    expect(within(panel()).queryByTestId("read-failed")).toBeNull();
    await setSize(1.5);
    expect(ipc.argsOf("set_pet_scale")).toEqual([{ expectedOcId: "oc-2", scale: 1.5 }]);
  });

  it.each([
    { what: "nothing else done", meanwhile: async () => {} },
    {
      what: "the pet dragged meanwhile",
      meanwhile: async () => {
        await act(async () => void fireEvent.mouseDown(document.querySelector('[style*="cursor: grab"]')!, { button: 0 }));
        await settle();
      },
    },
  ])("takes no size while the configuration of a newly chosen OC is on its way, and takes it once read ($what)", async ({ meanwhile }) => {
    render(<PetApp />);
    await settle();
    const read = deferred();
    ipc.answers.get_pet_config = read.answer;
    await act(async () => ipc.emit("active-oc-changed"));
    await meanwhile();
    await openPanel();
    expect(usable(slider())).toBe(false);
    await setSize(1.5);
    await act(async () => read.resolve({ ...CONFIG, ocId: "oc-2" }));
    await settle();
    await setSize(1.2);
    expect(ipc.argsOf("set_pet_scale")).toEqual([{ expectedOcId: "oc-2", scale: 1.2 }]);
  });
});
