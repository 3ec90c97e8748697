// @vitest-environment jsdom
// The pet's quick settings when its configuration could not be read: the pet is
// drawn as by default, the quick settings say the read failed and take no size,
// position or 保持顶层 (a commit would carry no OC, or the last one) until 重试
// has read it.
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

const panel = () => screen.getByRole("dialog", { name: PT.settings });
const slider = () => within(panel()).getByRole("slider", { name: PT.modelSize }) as HTMLInputElement;
const keepOnTop = () => within(panel()).getByRole("switch");
/** Sets the size as a user does: a disabled slider takes nothing. */
async function setSize(v: number) {
  if (!usable(slider())) return;
  await act(async () => void fireEvent.change(slider(), { target: { value: String(v) } }));
  await act(async () => void fireEvent.pointerUp(slider()));
  await settle();
}
async function openSettings() {
  await click(screen.getByRole("button", { name: PT.openSettings }));
}

describe("the pet's quick settings after a failed read of its configuration", () => {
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
    await openSettings();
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
    await openSettings();
    expect(usable(slider())).toBe(false);
    await setSize(1.5);
    await act(async () => read.resolve({ ...CONFIG, ocId: "oc-2" }));
    await settle();
    await setSize(1.2);
    expect(ipc.argsOf("set_pet_scale")).toEqual([{ expectedOcId: "oc-2", scale: 1.2 }]);
  });
});
