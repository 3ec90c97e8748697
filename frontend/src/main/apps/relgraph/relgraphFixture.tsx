// What the 关系链 tests share: worlds of their own, a world's graph, the app
// mounted in the layer stack as the page mounts it, and its canvas drawn and
// pressed as the browser does.
import { act, fireEvent, render, screen } from "@testing-library/react";
import { vi } from "vitest";
// The canvas watches its size: jsdom has no ResizeObserver.
import "../../../test/jsdom";
import { settle } from "../../../test/userInput";
import { Layer, LayerStackProvider } from "../../layers/Layer";
import { fill } from "../../texts";
import type { GraphEdge, GraphStyle, Point, RelGraph } from "./model";
import RelGraphApp from "./RelGraphApp";
import texts from "./texts.gen.json";

let run = 0;
/** A world no earlier test used: the forms keep their drafts for the page's life, under their world. */
export const newWorld = (prefix: string) => `${prefix}-${++run}`;

export const PLAIN: GraphStyle = { bg_image_file: "", bg_frosted: false, bg_blur: 0 };

/** The graph of world `world_id`: its OC, the light nodes named, and the background. */
export function graphOf(
  world_id: string,
  { name = "青岚", oc = { id: "o1", name: "阿岚" }, lights = [] as string[], style = PLAIN } = {},
): RelGraph {
  return {
    world_id,
    world_name: name,
    nodes: [{ node_type: "oc", ...oc }, ...lights.map((light) => ({ node_type: "light" as const, id: light, name: light }))],
    edges: [],
    node_styles: [],
    graph_style: style,
    layout: null,
  };
}

/** A link from the OC (o1) to the light node `light`, named `label`. */
export const linkTo = (edge_id: string, light: string, label: string): GraphEdge => ({
  edge_id, src_type: "oc", src_id: "o1", dst_type: "light", dst_id: light, label, summary: "", reverse_label: "", reverse_summary: "", bidirectional: false, color: null,
});

/**
 * The stored layout of the OC (o1) with the light nodes on a ring around her,
 * far enough apart for a press to find each node, and each line between them.
 */
export function ringLayout(lights: string[]): string {
  const at = (i: number) => ({ x: Math.round(300 * Math.cos((2 * Math.PI * i) / lights.length)), y: Math.round(300 * Math.sin((2 * Math.PI * i) / lights.length)) });
  return JSON.stringify(Object.fromEntries([["oc:o1", { x: 0, y: 0 }], ...lights.map((l, i) => [`light:${l}`, at(i)])]));
}

export const button = (name: string) => screen.getByRole("button", { name });
export const lightField = () => screen.queryByLabelText(texts.lightNodeName) as HTMLInputElement | null;
export const promptField = () => screen.queryByLabelText(texts.newNodeName) as HTMLInputElement | null;
/** What the prompt's list says of a name asked for at `at`. */
export const askedAt = (name: string, at: { x: number; y: number }) => fill(texts.promptGivenBack, { name, x: at.x, y: at.y });

/**
 * A double click on the canvas's empty space as the browser sends it: two
 * presses, each of which the layer stack sees first, then the double click.
 * jsdom draws no canvas: the test puts in its place a box (test id
 * "empty-space") whose double click asks for a node.
 */
export async function doubleClickEmpty() {
  const space = screen.getByTestId("empty-space");
  for (const detail of [1, 2]) {
    await act(async () => {
      fireEvent.pointerDown(space);
      fireEvent.mouseDown(space, { detail });
      fireEvent.pointerUp(space);
      fireEvent.mouseUp(space, { detail });
      fireEvent.click(space, { detail });
      if (detail === 2) fireEvent.dblClick(space, { detail });
    });
    await settle();
  }
}

/** Mounts 关系链 as the page does, and lets its first reads go out. */
export async function mountGraph() {
  render(
    <LayerStackProvider>
      <Layer>
        <div>
          <RelGraphApp onClose={() => {}} />
        </div>
      </Layer>
    </LayerStackProvider>,
  );
  await settle();
}

/** Mounts 关系链 and waits for its tool bar; `meanwhile` runs before that wait (a test holding the graph's read answers it there). */
export async function openGraph(meanwhile: () => Promise<void> = async () => {}) {
  await mountGraph();
  await meanwhile();
  await screen.findByRole("button", { name: texts.export });
}

/**
 * jsdom draws no canvas: the graph's canvas gets a context that draws nothing,
 * and its frames run only when the test runs them (`frames`), so that between
 * them the nodes stay where the canvas last published them (`drawnNodes`).
 * `restore` puts the page's drawing back.
 */
export function drawnCanvas() {
  const ctx = new Proxy({} as Record<string | symbol, unknown>, {
    get: (own, k) => (k in own ? own[k] : k === "measureText" ? () => ({ width: 10 }) : () => {}),
  });
  const due = new Map<number, FrameRequestCallback>();
  let next = 0;
  const spies = [
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(ctx as never),
    vi.spyOn(window, "requestAnimationFrame").mockImplementation((cb) => (due.set(++next, cb), next)),
    vi.spyOn(window, "cancelAnimationFrame").mockImplementation((id) => void due.delete(id)),
  ];
  return {
    /** Runs `n` frames; the canvas publishes its nodes every tenth. */
    frames: (n = 10) =>
      act(async () => {
        for (let i = 0; i < n; i++) {
          const now = [...due.values()];
          due.clear();
          for (const cb of now) cb(performance.now());
        }
      }),
    restore: () => spies.forEach((s) => s.mockRestore()),
  };
}

export const graphCanvas = () => screen.getByTestId("relgraph-canvas");

/** Where the canvas last drew each node, by name, in its own pixels. */
export function drawnNodes(): Map<string, Point> {
  const drawn = JSON.parse(graphCanvas().dataset.nodes ?? "[]") as [string, number, number][];
  return new Map(drawn.map(([name, x, y]) => [name, { x, y }]));
}

/**
 * A press of the mouse at `at` on the canvas as the browser sends it: unless
 * its mousedown is prevented, the canvas takes the focus, if it can; a right
 * press ends in the context menu, a left one in a click.
 */
export async function pressCanvas(at: Point, right = false) {
  const canvas = graphCanvas();
  const init = { clientX: at.x, clientY: at.y, button: right ? 2 : 0, pointerId: 1 };
  await act(async () => {
    fireEvent.pointerDown(canvas, init);
    if (fireEvent.mouseDown(canvas, init)) canvas.focus();
    fireEvent.pointerUp(canvas, init);
    fireEvent.mouseUp(canvas, init);
    if (right) fireEvent.contextMenu(canvas, init);
    else fireEvent.click(canvas, init);
  });
  await settle();
}

/** A point on the line from `a` to `b`, `t` of the way: off both nodes, and off the label at the line's middle. */
export const onTheLine = (a: Point, b: Point, t = 0.3): Point => ({ x: a.x + (b.x - a.x) * t, y: a.y + (b.y - a.y) * t });
