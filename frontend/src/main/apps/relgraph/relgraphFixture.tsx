// What the 关系链 tests share: worlds of their own, a world's graph, and the app
// mounted in the layer stack as the page mounts it.
import { act, fireEvent, render, screen } from "@testing-library/react";
import { settle } from "../../../test/userInput";
import { Layer, LayerStackProvider } from "../../layers/Layer";
import { fill } from "../../texts";
import type { GraphStyle, RelGraph } from "./model";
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
