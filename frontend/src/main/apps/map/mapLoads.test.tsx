// @vitest-environment jsdom
// The map editor's loads: opening it loads the map of the active OC's world once,
// so nothing begun on it is replaced by the same map again; and while another
// world's map is on its way the canvas takes no stroke and opens no pin prompt,
// which the map coming in would throw away with the world being left.
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import "../../../test/jsdom";
import { deferred, installFakeIpc, removeFakeIpc } from "../../../test/fakeIpc";
import { settle } from "../../../test/userInput";
import type { MapMetaView } from "../../api/mapApi";
import { endDraft, peekDraft } from "../../layers/drafts";
import { LayerStackProvider } from "../../layers/Layer";
import MapApp from "./MapApp";
import MapCanvas2D from "./MapCanvas2D";
import { MapModel } from "./model";
import { pinDraftKey } from "./PinPanels";
import { fakeMap } from "./testApi";

beforeEach(() => {
  // jsdom draws no canvas: no frame runs, the view stays at its first scale (16 px a cell, origin at the corner).
  vi.spyOn(window, "requestAnimationFrame").mockReturnValue(0);
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(null);
  HTMLElement.prototype.setPointerCapture ??= () => {};
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  removeFakeIpc();
  vi.restoreAllMocks();
});

describe("the map editor opened", () => {
  const meta = (world_id: string): MapMetaView => ({
    map_id: `map-${world_id}`,
    world_id,
    world_name: "青岚",
    cell_km: 1,
    hypso_scale: 1,
    height_scale_3d: 0.35,
    palette: [],
    pins: [],
    chunk_coords: [[0, 0]],
  });

  it("loads the active OC's map once", async () => {
    const ipc = installFakeIpc({ get_map_meta: (a) => meta(a.worldId ?? "w-lan"), get_map: { ...meta("w-lan"), chunks: [] }, list_worlds: [], list_ocs: [] });
    render(
      <LayerStackProvider>
        <MapApp onClose={() => {}} />
      </LayerStackProvider>,
    );
    await screen.findByTestId("map-canvas");
    await settle();
    expect(ipc.argsOf("get_map_meta")).toEqual([{}]);
    expect(ipc.commands().filter((c) => c === "get_map")).toHaveLength(1);
  });
});

describe("the canvas while another world's map is on its way", () => {
  /** The canvas over world w-1's map, its tool `tool`, with a load of w-2's map asked and held. */
  async function switching(tool: "raise" | "pin") {
    const f = fakeMap({ "0,0": 5 });
    const held = deferred<MapMetaView | null>();
    let hold = false;
    const getMapMeta = f.api.getMapMeta;
    const model = new MapModel({ ...f.api, getMapMeta: (w) => (hold ? held.promise : getMapMeta(w)) }, { overview: false });
    await model.reload();
    render(<MapCanvas2D model={model} tool={tool} brushSize={2} slot={1} owners={[]} onScale={() => {}} />);
    hold = true;
    void model.reload("w-2");
    await settle();
    expect(model.loading).toBe(true);
    return { f, model, held };
  }
  /** A click on the map's one chunk. */
  const clickCell = () =>
    act(async () => {
      const canvas = screen.getByTestId("map-canvas");
      const at = { clientX: 8 * 16 + 8, clientY: 8 * 16 + 8, button: 0, pointerId: 1 };
      fireEvent.pointerDown(canvas, at);
      fireEvent.pointerUp(canvas, at);
    });

  afterEach(() => ["w-1", "w-2"].forEach((w) => endDraft(pinDraftKey(w))));

  it.each([
    ["takes no stroke of the raise tool, and takes it once the map came in", "raise" as const],
    ["opens no prompt on a click of the pin tool, and opens it once the map came in", "pin" as const],
  ])("%s", async (_case, tool) => {
    const { model, held } = await switching(tool);
    const before = Array.from(model.store.peek("0,0")!.heights);
    await clickCell();
    expect({
      heights: Array.from(model.store.peek("0,0")!.heights).every((h, i) => h === before[i]),
      unsaved: model.dirty.size,
      undo: model.undoStack.length,
      prompt: peekDraft(pinDraftKey("w-1")) ?? null,
    }).toEqual({ heights: true, unsaved: 0, undo: 0, prompt: null });

    const other = await fakeMap({ "0,0": 5 }).api.getMapMeta("w-2");
    await act(async () => held.resolve({ ...other!, world_id: "w-2", map_id: "map-2" }));
    await settle();
    expect(model.loading).toBe(false);
    await clickCell();
    const taken = tool === "pin" ? peekDraft(pinDraftKey("w-2")) !== undefined : model.dirty.size === 1 && model.undoStack.length === 1;
    expect(taken).toBe(true);
  });
});
