// @vitest-environment jsdom
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { act, cleanup, renderHook, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { deferred, installFakeIpc, removeFakeIpc, type FakeIpc } from "../test/fakeIpc";
import { validateShimejiPackage } from "./shimeji";
import { useShimejiAttachment } from "./ShimejiPet";

const shipped = (file: string) =>
  JSON.parse(readFileSync(join(import.meta.dirname, "../../public/pets/shimeji/owned", file), "utf8")) as unknown;
const pkg = validateShimejiPackage(
  { pet: shipped("pet.json"), actions: shipped("actions.json"), behaviors: shipped("behaviors.json") },
  { mode: "release" },
);

let ipc: FakeIpc;
beforeEach(() => {
  ipc = installFakeIpc({ "shell.window_scale_factor": 1.5 }, "pet");
});
afterEach(() => {
  cleanup();
  removeFakeIpc();
});

const geometries = () => ipc.argsOf("set_pet_attachment_geometry").map((a) => a.geometry as Record<string, unknown>);

function mount(visible = true) {
  return renderHook((p: { visible: boolean; scale: number }) => useShimejiAttachment(pkg, "oc-1", p.scale, p.visible), {
    initialProps: { visible, scale: 1.2 },
  });
}

describe("shimeji attachment", () => {
  it("sends the package's geometry when shown, with the window's scale factor", async () => {
    mount();
    await waitFor(() => expect(geometries()).toHaveLength(1));
    expect(geometries()[0]).toEqual({
      generation: 1,
      ocId: "oc-1",
      renderer: "shimeji",
      canvasWidth: 192,
      canvasHeight: 208,
      mountX: 96,
      mountY: 151,
      visibleBounds: { x: 49, y: 0, width: 93, height: 204 },
      userScale: 1.2,
      windowScaleFactor: 1.5,
    });
  });

  it("takes attachment events of the latest geometry only", async () => {
    const { result } = mount();
    await waitFor(() => expect(geometries()).toHaveLength(1));
    act(() => ipc.emit("pet-attachment-changed", { generation: 0, phase: "attached" }));
    expect(result.current.state).toBe("detached");
    act(() => ipc.emit("pet-attachment-changed", { generation: "1", phase: "attached" }));
    expect(result.current.state).toBe("detached");
    act(() => ipc.emit("pet-attachment-changed", { generation: 1, phase: "attached" }));
    expect(result.current.state).toBe("attaching");
    act(() => ipc.emit("pet-attachment-preview", { generation: 1, phase: "preview" }));
    expect(result.current.state).toBe("dragging");
    act(() => ipc.emit("pet-attachment-changed", { generation: 1, phase: "free" }));
    expect(result.current.state).toBe("detached");
  });

  it("sends the geometry again when it is invalidated or the scale changes", async () => {
    const { rerender } = mount();
    await waitFor(() => expect(geometries()).toHaveLength(1));
    act(() => ipc.emit("pet-attachment-geometry-invalidated", { generation: 7, observedScaleFactor: 2 }));
    act(() => ipc.emit("pet-attachment-geometry-invalidated", { generation: 1, observedScaleFactor: 2 }));
    await waitFor(() => expect(geometries()).toHaveLength(2));
    expect(geometries()[1]).toMatchObject({ generation: 2, windowScaleFactor: 2 });
    rerender({ visible: true, scale: 0.8 });
    await waitFor(() => expect(geometries()).toHaveLength(3));
    expect(geometries()[2]).toMatchObject({ generation: 3, userScale: 0.8 });
    expect(ipc.commands()).not.toContain("detach_pet_attachment"); // a new scale is no detach
  });

  it("detaches when hidden, and a failed geometry leaves the pet detached", async () => {
    const { result, rerender } = mount();
    await waitFor(() => expect(geometries()).toHaveLength(1));
    act(() => ipc.emit("pet-attachment-changed", { generation: 1, phase: "attached" }));
    rerender({ visible: false, scale: 1.2 });
    expect(result.current.state).toBe("detached");
    expect(ipc.commands()).toContain("detach_pet_attachment");
    // Events of the old generation no longer count.
    act(() => ipc.emit("pet-attachment-changed", { generation: 1, phase: "attached" }));
    expect(result.current.state).toBe("detached");

    const refused = deferred();
    ipc.answers.set_pet_attachment_geometry = refused.answer;
    rerender({ visible: true, scale: 1.2 });
    await waitFor(() => expect(geometries()).toHaveLength(2));
    const generation = geometries()[1].generation;
    act(() => ipc.emit("pet-attachment-changed", { generation, phase: "attached" }));
    expect(result.current.state).toBe("attaching");
    await act(async () => refused.reject("pet attachment owner is unavailable"));
    expect(result.current.state).toBe("detached");
  });

  it("sends nothing while hidden", async () => {
    mount(false);
    await act(async () => {});
    expect(geometries()).toHaveLength(0);
  });
});
