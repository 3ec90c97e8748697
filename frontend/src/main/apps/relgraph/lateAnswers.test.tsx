// @vitest-environment jsdom
// 关系链 while its answers are on their way: only the graph asked for last is
// shown, what the page shows at once of a write (a node or an edge fading out, a
// background) no graph read before it puts back, and a picture that comes in
// after its upload keeps what the user chose meanwhile. A read that fails is said
// where the graph goes, with 重试, and never shown as a graph or as no world.
//
// jsdom draws no canvas: in its place a list of the layout's nodes, each marked
// while it fades out, whose buttons open the node's menu.
import { act, cleanup, fireEvent, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import "../../../test/jsdom";
import { deferred, holdEach, installFakeIpc, removeFakeIpc, type FakeIpc } from "../../../test/fakeIpc";
import { click, settle } from "../../../test/userInput";
import { storeRelgraphImage } from "../../api/relgraphImages";
import type { RelGraph } from "./model";
import type { Layout } from "./force";
import { T } from "../../texts";
import { button, graphOf, mountGraph, newWorld, openGraph as openWith, PLAIN } from "./relgraphFixture";
import texts from "./texts.gen.json";

vi.mock("./RelGraphCanvas", async () => {
  const { createElement: h } = await import("react");
  return {
    default: (p: { layout: Layout; onNodeMenu: (key: string, at: { x: number; y: number }) => void }) =>
      h(
        "ul",
        { "data-testid": "graph-nodes" },
        [...p.layout.nodes.values()].map((n) =>
          h("li", { key: n.key, "data-fading": String(n.removing) }, h("button", { type: "button", onClick: () => p.onNodeMenu(n.key, { x: 0, y: 0 }) }, n.name)),
        ),
      ),
  };
});
vi.mock("../../api/relgraphImages", async (original) => ({ ...(await original<typeof import("../../api/relgraphImages")>()), storeRelgraphImage: vi.fn() }));

// The background choice is a draft of the page under its world: each test has a world of its own.
let W = "";
/** The world's graph: its OC, the light nodes named, and the background. */
const graph = (lights: string[], style = PLAIN) => graphOf(W, { lights, style });

let ipc: FakeIpc;
let reads: ReturnType<typeof holdEach>["held"];
beforeEach(() => {
  W = newWorld("w-late");
  const held = holdEach();
  reads = held.held;
  ipc = installFakeIpc({ get_rel_graph: held.answer, list_worlds: [], add_rel_light_node: (a) => a.name, delete_rel_light_node: null, set_rel_graph_style: null });
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  removeFakeIpc();
  vi.restoreAllMocks();
});

/** Each node shown, with whether it fades out. */
const nodes = () => Object.fromEntries(Array.from(screen.getByTestId("graph-nodes").querySelectorAll("li"), (li) => [li.textContent, li.dataset.fading === "true"]));
/** Answers the `n`-th read of the graph. */
const answer = async (n: number, g: RelGraph) => {
  await act(async () => reads[n].resolve(g));
  await settle();
};

/** Opens 关系链, its first read answered with `first`. */
const openGraph = (first: RelGraph) => openWith(() => answer(0, first));
/** Refuses the `n`-th read of the graph. */
const refuse = async (n: number) => {
  await act(async () => reads[n].reject("数据库错误"));
  await settle();
};
const alertText = () => screen.queryByRole("alert")?.textContent ?? null;
/** The tools offered on a graph: none before one is read. */
const tools = () => [texts.lightNode, texts.textImport, texts.bg, texts.export].filter((name) => screen.queryByRole("button", { name }) !== null);

/** Adds the light node `name` by the tool bar's form: its reload is the next read. */
async function addLight(name: string) {
  await click(button(texts.lightNode));
  fireEvent.change(screen.getByLabelText(texts.lightNodeName), { target: { value: name } });
  await click(button(texts.ok));
}

describe("关系链's reads", () => {
  it("show the graph asked for last: an earlier read answering after it fades out no node it brought", async () => {
    await openGraph(graph([]));
    await addLight("路人");
    await addLight("渔夫");
    expect(reads).toHaveLength(3);
    await answer(2, graph(["路人", "渔夫"]));
    await answer(1, graph(["路人"]));
    expect(nodes()).toEqual({ 阿岚: false, 路人: false, 渔夫: false });
  });

  it("a node deleted fades out, and a graph read before the delete does not bring it back", async () => {
    await openGraph(graph(["路人"]));
    await addLight("渔夫");
    await click(button("路人"));
    await click(screen.getByRole("menuitem", { name: texts.del }));
    expect(ipc.argsOf("delete_rel_light_node")).toEqual([{ nodeId: "路人" }]);
    expect(nodes()["路人"]).toBe(true);
    // Read before the delete, answered after it.
    await answer(1, graph(["路人", "渔夫"]));
    expect(nodes()["路人"]).toBe(true);
    await answer(2, graph(["渔夫"]));
    expect(nodes()).toEqual({ 阿岚: false, 路人: true, 渔夫: false });
  });

  it("a background closed is shown, and a graph read before its save does not put the old one back", async () => {
    await openGraph(graph([]));
    await addLight("路人");
    await click(button(texts.bg));
    await click(screen.getByRole("switch", { name: texts.frosted }));
    await click(button(texts.closeBackground));
    expect(ipc.argsOf("set_rel_graph_style")).toEqual([{ worldId: W, bgImageFile: "", bgFrosted: true, bgBlur: 0 }]);
    // Read before the save, answered after it.
    await answer(1, graph(["路人"]));
    await click(button(texts.bg));
    expect(screen.getByRole("switch", { name: texts.frosted }).getAttribute("aria-checked")).toBe("true");
    // A read after the save brings the node the outdated one brought.
    await answer(reads.length - 1, graph(["路人"], { ...PLAIN, bg_frosted: true }));
    expect(nodes()).toEqual({ 阿岚: false, 路人: false });
  });
});

describe("关系链's reads that fail", () => {
  it("a first read refused says so where the graph goes, with 重试, and offers nothing to edit; 重试 shows the graph", async () => {
    await mountGraph();
    await refuse(0);
    expect([alertText(), screen.queryByText(texts.noWorld), screen.queryByTestId("graph-nodes"), tools()]).toEqual([`${T.common.readFailed}数据库错误${T.common.retry}`, null, null, []]);
    await click(button(T.common.retry));
    expect([reads.length, alertText(), screen.queryByText(texts.loading) !== null]).toEqual([2, null, true]);
    await answer(1, graph(["路人"]));
    expect([nodes(), alertText(), tools()]).toEqual([{ 阿岚: false, 路人: false }, null, [texts.lightNode, texts.textImport, texts.bg, texts.export]]);
  });

  it("a reload refused keeps the graph shown, editable, and says so; 重试 brings what the write stored", async () => {
    await openGraph(graph([]));
    await addLight("路人");
    await refuse(1);
    expect([nodes(), alertText(), tools()]).toEqual([{ 阿岚: false }, `${T.common.readFailed}数据库错误${T.common.retry}`, [texts.lightNode, texts.textImport, texts.bg, texts.export]]);
    await click(button(T.common.retry));
    expect([ipc.argsOf("get_rel_graph")[2], alertText()]).toEqual([{ worldId: W }, null]);
    await answer(2, graph(["路人"]));
    expect(nodes()).toEqual({ 阿岚: false, 路人: false });
  });

  it("a switch refused keeps the world shown and says so; 重试 asks for the world chosen", async () => {
    const W2 = `${W}-2`;
    ipc.answers.list_worlds = [W, W2].map((world_id) => ({ world_id, name: world_id, shared_setting: "" }));
    await openGraph(graph([]));
    const select = () => screen.getByRole("combobox", { name: texts.title }) as HTMLSelectElement;
    await act(async () => void fireEvent.change(select(), { target: { value: W2 } }));
    await settle();
    await refuse(1);
    expect([select().value, nodes(), alertText()]).toEqual([W, { 阿岚: false }, `${T.common.readFailed}数据库错误${T.common.retry}`]);
    await click(button(T.common.retry));
    expect(ipc.argsOf("get_rel_graph")[2]).toEqual({ worldId: W2 });
    await answer(2, graphOf(W2, { oc: { id: "o2", name: "澄" } }));
    expect([select().value, nodes(), alertText()]).toEqual([W2, { 澄: false }, null]);
  });

  it("a world list refused says so in the tool bar, with 重试 that offers the worlds", async () => {
    const W2 = `${W}-2`;
    let refused = true;
    ipc.answers.list_worlds = () => (refused ? Promise.reject("数据库错误") : [W, W2].map((world_id) => ({ world_id, name: world_id, shared_setting: "" })));
    await openGraph(graph([]));
    expect([alertText(), screen.queryByRole("combobox", { name: texts.title })]).toEqual([`${T.common.readFailed}数据库错误${T.common.retry}`, null]);
    refused = false;
    await click(button(T.common.retry));
    expect([alertText(), screen.queryByRole("combobox", { name: texts.title }) !== null]).toEqual([null, true]);
  });
});

describe("关系链's 背景 with its picture on its way", () => {
  const store = vi.mocked(storeRelgraphImage);
  /** Opens 背景 and picks a picture, whose upload is held. */
  async function pickPicture() {
    const upload = deferred<string>();
    store.mockImplementation(() => upload.promise);
    await openGraph(graph([]));
    await click(button(texts.bg));
    const input = screen.getByRole("dialog", { name: texts.background }).querySelector<HTMLInputElement>('input[type="file"]')!;
    await act(async () => void fireEvent.change(input, { target: { files: [new File(["x"], "bg.png", { type: "image/png" })] } }));
    return upload;
  }

  it("keeps the frosted glass and blur chosen meanwhile", async () => {
    const upload = await pickPicture();
    await click(screen.getByRole("switch", { name: texts.frosted }));
    await act(async () => void fireEvent.change(screen.getByRole("slider", { name: texts.blurStrength }), { target: { value: "7" } }));
    await act(async () => upload.resolve("bg-1.png"));
    await settle();
    await click(button(texts.closeBackground));
    expect(ipc.argsOf("set_rel_graph_style")).toEqual([{ worldId: W, bgImageFile: "bg-1.png", bgFrosted: true, bgBlur: 7 }]);
  });

  it("closed before the picture came in, stays closed with the choice it saved, and the picture is let go", async () => {
    const upload = await pickPicture();
    await click(button(texts.closeBackground));
    await act(async () => upload.resolve("bg-1.png"));
    await settle();
    expect([screen.queryByRole("dialog", { name: texts.background }), ipc.argsOf("delete_relgraph_image")]).toEqual([null, [{ file: "bg-1.png" }]]);
    expect(ipc.argsOf("set_rel_graph_style")).toEqual([{ worldId: W, bgImageFile: "", bgFrosted: false, bgBlur: 0 }]);
  });
});
