// @vitest-environment jsdom
// The graph's tool bar in the layer stack: its 导出 menu, the 轻节点 inline form,
// the 前文导入 panel and the import dialog. One Escape closes only what was
// opened last, never typed text, and the focus comes back to the opener.
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeIpc, removeFakeIpc, type FakeIpc } from "../../../test/fakeIpc";
import { Layer, LayerStackProvider } from "../../layers/Layer";
import type { RelGraph } from "./model";
import RelGraphApp from "./RelGraphApp";
import texts from "./texts.gen.json";
import { click, press, settle, type } from "../../../test/userInput";

const graph: RelGraph = {
  world_id: "w1",
  world_name: "青岚",
  nodes: [{ node_type: "oc", id: "o1", name: "阿岚" }],
  edges: [],
  node_styles: [],
  graph_style: { bg_image_file: "", bg_frosted: false, bg_blur: 0 },
  layout: null,
};

let ipc: FakeIpc;
beforeEach(() => {
  ipc = installFakeIpc({ get_rel_graph: graph, list_worlds: [], add_rel_light_node: "l1" });
  // jsdom draws no canvas: the canvas stays blank and takes no pointer input.
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(null);
});
afterEach(() => {
  cleanup();
  removeFakeIpc();
  vi.restoreAllMocks();
});

const button = (name: string) => screen.getByRole("button", { name });
const menu = () => screen.queryByRole("menu");
const panel = () => screen.queryByTestId("relgraph-import-panel");
const pasteBox = () => screen.getByPlaceholderText(texts.pastePlaceholder) as HTMLTextAreaElement;
const lightField = () => screen.queryByLabelText(texts.lightNodeName) as HTMLInputElement | null;
const focused = () => document.activeElement;

async function openGraph() {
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
  await screen.findByRole("button", { name: texts.export });
}

describe("关系链's tool bar: Escape closes the last thing opened and gives the focus back", () => {
  it.each([
    ["the 导出 menu", texts.export, () => menu()],
    ["the 轻节点 name field", texts.lightNode, () => lightField()],
  ])("%s closes on Escape alone and the focus goes back to its button", async (_what, opener, box) => {
    await openGraph();
    await click(button(opener));
    expect(box()).not.toBeNull();
    expect(box()!.contains(focused())).toBe(true);

    await press("Escape");
    expect(box()).toBeNull();
    expect(screen.getByTestId("app-relgraph")).toBeTruthy();
    expect(focused()).toBe(button(opener));
  });

  it("the 导出 menu over the 前文导入 panel: Escape closes the menu, the panel keeps the pasted text", async () => {
    await openGraph();
    await click(button(texts.textImport));
    await type(pasteBox(), "阿岚和白自小同门。");
    await click(button(texts.export));
    expect(screen.getByRole("menuitem", { name: texts.exportJson })).toBe(focused());

    await press("Escape");
    expect([menu(), panel()]).toEqual([null, expect.anything()]);
    // The panel holds typed text: a second Escape leaves it as it is.
    await press("Escape");
    expect(panel()).not.toBeNull();
    expect(pasteBox().value).toBe("阿岚和白自小同门。");
  });

  it("the 导出 menu closes on a press outside it; a press on 导出 itself toggles it", async () => {
    await openGraph();
    const opener = button(texts.export);
    await click(opener);
    await act(async () => void fireEvent.pointerDown(opener));
    await click(opener);
    expect(menu()).toBeNull();

    await click(opener);
    await act(async () => void fireEvent.pointerDown(screen.getByText(texts.title)));
    await settle();
    expect(menu()).toBeNull();
  });

  it("Enter in the 轻节点 name field adds the node, closes the field and is used there, not passed on as a click", async () => {
    await openGraph();
    await click(button(texts.lightNode));
    await type(lightField()!, "  路人  ");
    expect(await press("Enter")).toBe(true);
    expect(ipc.argsOf("add_rel_light_node")).toEqual([{ worldId: "w1", name: "路人" }]);
    expect(lightField()).toBeNull();
    expect(focused()).toBe(button(texts.lightNode));
  });

  it("the import dialog covers the tool bar; Escape keeps it open with a typed path", async () => {
    await openGraph();
    await click(button(texts.export));
    await click(screen.getByRole("menuitem", { name: texts.importJson }));
    const dialog = screen.getByRole("dialog", { name: texts.importTitle });
    expect(dialog.contains(focused())).toBe(true);
    expect(button(texts.bg).closest("[inert]")).not.toBeNull();

    await type(screen.getByPlaceholderText(texts.pathPlaceholder), "/tmp/g.mirelorel.json");
    await press("Escape");
    expect(screen.queryByRole("dialog", { name: texts.importTitle })).not.toBeNull();

    await click(screen.getByRole("button", { name: texts.cancel }));
    expect(screen.queryByRole("dialog", { name: texts.importTitle })).toBeNull();
    expect(focused()).toBe(button(texts.export));
  });
});
