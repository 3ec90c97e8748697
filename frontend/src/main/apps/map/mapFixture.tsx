// The map editor in jsdom, for the tests that drive it: a canvas that draws
// nothing, clicks on its cells, and the map meta the fake host answers with.
import { act, fireEvent, render, screen } from "@testing-library/react";
import { vi } from "vitest";
// The canvas watches its size: jsdom has no ResizeObserver.
import "../../../test/jsdom";
import { settle } from "../../../test/userInput";
import type { MapMetaView } from "../../api/mapApi";
import { LayerStackProvider } from "../../layers/Layer";
import MapApp from "./MapApp";

/**
 * jsdom draws no canvas: no frame runs, the view stays at its first scale (16 px
 * a cell, origin at the corner). Returns what puts the page's drawing back.
 */
export function stubCanvas(): () => void {
  const spies = [vi.spyOn(window, "requestAnimationFrame").mockReturnValue(0), vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(null)];
  HTMLElement.prototype.setPointerCapture ??= () => {};
  return () => spies.forEach((s) => s.mockRestore());
}

/** The map editor opened in the page's layer stack, once its canvas is up and what it read is shown. */
export async function openMapEditor() {
  render(
    <LayerStackProvider>
      <MapApp onClose={() => {}} />
    </LayerStackProvider>,
  );
  await screen.findByTestId("map-canvas");
  await settle();
}

/** A click (x, y) cells into the map's one chunk, (8, 8) unless said (the pin tool opens a new pin's prompt there). */
export async function clickCell(x = 8, y = 8) {
  const canvas = screen.getByTestId("map-canvas");
  const at = { clientX: x * 16 + 8, clientY: y * 16 + 8, button: 0, pointerId: 1 };
  await act(async () => {
    fireEvent.pointerDown(canvas, at);
    fireEvent.pointerUp(canvas, at);
  });
  await settle();
}

/** The meta of a world's map of one chunk, no pins and no custom brushes. */
export const mapMeta = (world_id: string): MapMetaView => ({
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
