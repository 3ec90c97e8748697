// @vitest-environment jsdom
// The graph's tool bar in the layer stack: its 导出 menu, the 轻节点 inline form,
// the 前文导入 panel and the import dialog. One Escape closes only what was
// opened last, never typed text, and the focus comes back to the opener. The
// forms are bound to the world shown: a switch takes them down, the way back
// brings them back, and their saves go to the world they were opened in. A menu
// or editor a press on the graph opens gives the focus back to the graph.
import { act, cleanup, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { deferred, installFakeIpc, removeFakeIpc, type FakeIpc } from "../../../test/fakeIpc";
import type { RelGraph } from "./model";
import { button, drawnCanvas, drawnNodes, graphCanvas, graphOf, lightField, linkTo, newWorld, onTheLine, openGraph, pressCanvas, ringLayout } from "./relgraphFixture";
import texts from "./texts.gen.json";
import { click, key, press, settle, type } from "../../../test/userInput";

// Each test has worlds of its own.
let W1 = "";
let W2 = "";
let W3 = "";

/** World `world_id`'s graph, named `world_name`, with its one OC `name`. */
const worldGraph = (world_id: string, world_name: string, name: string) => graphOf(world_id, { name: world_name, oc: { id: `${world_id}-o1`, name } });

let ipc: FakeIpc;
beforeEach(() => {
  [W1, W2, W3] = [newWorld("w1"), newWorld("w2"), newWorld("w3")];
  const graphs: Record<string, RelGraph> = { [W1]: worldGraph(W1, "青岚", "阿岚"), [W2]: worldGraph(W2, "海", "澄"), [W3]: worldGraph(W3, "山", "樵") };
  ipc = installFakeIpc({ get_rel_graph: (a) => graphs[a.worldId ?? W1], list_worlds: [], add_rel_light_node: "l1" });
  // jsdom draws no canvas: the canvas stays blank and takes no pointer input.
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(null);
});
afterEach(() => {
  cleanup();
  removeFakeIpc();
  vi.restoreAllMocks();
});

const menu = () => screen.queryByRole("menu");
const panel = () => screen.queryByTestId("relgraph-import-panel");
const pasteBox = () => screen.getByPlaceholderText(texts.pastePlaceholder) as HTMLTextAreaElement;
const focused = () => document.activeElement;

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
    expect(ipc.argsOf("add_rel_light_node")).toEqual([{ worldId: W1, name: "路人" }]);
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

describe("关系链's forms are bound to the world shown", () => {
  const worldSelect = () => screen.getByRole("combobox", { name: texts.title }) as HTMLSelectElement;
  const switchTo = async (world: string) => {
    await act(async () => void fireEvent.change(worldSelect(), { target: { value: world } }));
    await settle();
  };
  const frosted = () => screen.queryByRole("switch", { name: texts.frosted });
  const labels = () => screen.queryAllByPlaceholderText(texts.labelShort).map((f) => (f as HTMLInputElement).value);

  async function openWorlds() {
    ipc.answers.list_worlds = [W1, W2, W3].map((world_id, i) => ({ world_id, name: ["青岚", "海", "山"][i], shared_setting: "" }));
    await openGraph();
    expect(worldSelect().value).toBe(W1);
  }

  /**
   * A form of the tool bar: `write` fills it in, `held` reads what it holds
   * (null when it is not shown), `save` is its own save, whose calls `sent`
   * reads: `expected` of the world the form was written in.
   */
  const FORMS = [
    {
      form: "the 轻节点 form",
      write: async () => {
        await click(button(texts.lightNode));
        await type(lightField()!, "路人");
      },
      held: () => lightField()?.value ?? null,
      holdsText: true,
      save: () => click(button(texts.ok)),
      sent: () => ipc.argsOf("add_rel_light_node"),
      expected: () => [{ worldId: W1, name: "路人" }],
    },
    {
      form: "the 前文导入 panel",
      write: async () => {
        ipc.answers.parse_relations_text = JSON.stringify({ roles: ["甲", "乙"], relations: [{ src: "甲", dst: "乙", label: "师徒", summary: "" }] });
        ipc.answers.apply_relations_import = { new_light_nodes: 2, new_edges: 1 };
        await click(button(texts.textImport));
        await type(pasteBox(), "甲和乙是师徒。");
        await click(button(texts.extract));
        await type(screen.getByPlaceholderText(texts.labelShort), "师生");
      },
      held: () => (panel() ? labels() : null),
      holdsText: true,
      save: () => click(screen.getByRole("button", { name: texts.applyAria })),
      sent: () => ipc.argsOf("apply_relations_import").map((a) => [a.worldId, (a.relations as { label: string }[]).map((r) => r.label)]),
      expected: () => [[W1, ["师生"]]],
    },
    {
      form: "背景",
      write: async () => {
        await click(button(texts.bg));
        await click(frosted()!);
      },
      held: () => frosted()?.getAttribute("aria-checked") ?? null,
      // Its every close saves the choice: Escape included.
      holdsText: false,
      save: () => click(screen.getByRole("button", { name: texts.closeBackground })),
      sent: () => ipc.argsOf("set_rel_graph_style"),
      expected: () => [{ worldId: W1, bgImageFile: "", bgFrosted: true, bgBlur: 0 }],
    },
  ];

  it.each(FORMS.map((row) => [row.form, row] as const))("%s goes down with its world and comes back as it was; its save goes to that world", async (_form, row) => {
    await openWorlds();
    await row.write();
    const written = row.held();
    expect(written).not.toBeNull();

    await switchTo(W2);
    expect(worldSelect().value).toBe(W2);
    expect(row.held()).toBeNull();
    await switchTo(W1);
    expect(row.held()).toEqual(written);
    if (row.holdsText) {
      await press("Escape");
      expect(row.held()).toEqual(written);
    }

    // Saved from 青岚 after a way through 海, and nothing left for a second way.
    await row.save();
    await switchTo(W2);
    await switchTo(W1);
    expect([row.sent(), row.held()]).toEqual([row.expected(), null]);
  });

  it("a form the select's arrow keys bring back with its world leaves the focus on the select", async () => {
    await openWorlds();
    await click(button(texts.lightNode));
    await type(lightField()!, "路人");
    worldSelect().focus();
    await switchTo(W2);
    await switchTo(W1);
    expect(lightField()!.value).toBe("路人");
    expect(focused()).toBe(worldSelect());
  });

  it("keeps each world's 轻节点 name apart", async () => {
    await openWorlds();
    await click(button(texts.lightNode));
    await type(lightField()!, "路人");
    await switchTo(W2);
    await click(button(texts.lightNode));
    await type(lightField()!, "渔夫");
    await switchTo(W1);
    expect(lightField()!.value).toBe("路人");
    await switchTo(W2);
    expect(lightField()!.value).toBe("渔夫");
  });

  it("the 轻节点 form held open by its name has a 取消, which drops the name and gives the focus back", async () => {
    await openWorlds();
    await click(button(texts.lightNode));
    await type(lightField()!, "路人");
    await press("Escape");
    expect(lightField()).not.toBeNull();
    await click(button(texts.cancel));
    expect(lightField()).toBeNull();
    expect(focused()).toBe(button(texts.lightNode));
    await switchTo(W2);
    await switchTo(W1);
    expect([lightField(), ipc.argsOf("add_rel_light_node")]).toEqual([null, []]);
  });

  it.each([
    ["still on its way", false],
    ["refused", true],
  ])("with a switch %s, the select names the world shown and the 轻节点 form's node goes to it", async (_case, refused) => {
    await openWorlds();
    const slow = deferred();
    const answer = ipc.answers.get_rel_graph as (a: Record<string, string>) => RelGraph;
    ipc.answers.get_rel_graph = (a) => (a.worldId === W2 ? slow.promise : answer(a));
    await click(button(texts.lightNode));
    await type(lightField()!, "路人");
    await switchTo(W2);
    if (refused) await act(async () => slow.reject("no such world"));
    expect(worldSelect().value).toBe(W1);
    await click(button(texts.ok));
    expect(ipc.argsOf("add_rel_light_node")).toEqual([{ worldId: W1, name: "路人" }]);
    if (!refused) return;
    // The graph shown stays, and the world can be asked for again.
    ipc.answers.get_rel_graph = answer;
    expect(screen.queryByText(texts.noWorld)).toBeNull();
    await switchTo(W2);
    expect(worldSelect().value).toBe(W2);
  });

  it("shows the world picked last when an earlier pick's graph arrives after it", async () => {
    await openWorlds();
    const slow = deferred();
    const answer = ipc.answers.get_rel_graph as (a: Record<string, string>) => RelGraph;
    ipc.answers.get_rel_graph = (a) => (a.worldId === W2 ? slow.promise : answer(a));
    await switchTo(W2);
    await switchTo(W3);
    expect(worldSelect().value).toBe(W3);
    await act(async () => slow.resolve(answer({ worldId: W2 })));
    await settle();
    expect(worldSelect().value).toBe(W3);
  });
});

describe("a menu or editor opened by a press on the graph, closed without a delete", () => {
  // The node 路人, with the line 相识 to it from the OC, drawn where a press finds them.
  let drawn: ReturnType<typeof drawnCanvas>;
  beforeEach(() => {
    drawn = drawnCanvas();
    ipc.answers.get_rel_graph = () => ({ ...graphOf(W1, { lights: ["路人"] }), edges: [linkTo("e1", "路人", "相识")], layout: ringLayout(["路人"]) });
    ipc.answers.update_rel_edge = null;
  });

  const lineEditor = () => screen.queryByRole("dialog");
  const OPENS = {
    menu: { shown: menu, open: () => pressCanvas(drawnNodes().get("路人")!, true) },
    editor: { shown: lineEditor, open: () => pressCanvas(onTheLine(drawnNodes().get("阿岚")!, drawnNodes().get("路人")!)) },
  };
  /** The control focused and Enter pressed there, as the user does by keys. */
  const enterOn = async (control: HTMLElement) => {
    control.focus();
    await key("Enter");
    await settle();
  };

  it.each([
    ["the node's menu", "Escape", "menu", () => press("Escape")],
    ["the node's menu", texts.cancel, "menu", () => enterOn(screen.getByRole("menuitem", { name: texts.cancel }))],
    ["the line's editor", "Escape", "editor", () => press("Escape")],
    ["the line's editor", texts.cancel, "editor", () => enterOn(within(lineEditor()!).getByRole("button", { name: texts.cancel }))],
    ["the line's editor", texts.save, "editor", () => enterOn(within(lineEditor()!).getByRole("button", { name: texts.save }))],
  ] as const)("%s, closed by %s with 导出 focused before the press: the focus is on the graph, and Enter there opens nothing", async (_, _how, which, close) => {
    await openGraph();
    await drawn.frames();
    button(texts.export).focus();
    const { shown, open } = OPENS[which];
    await open();
    expect(shown()?.contains(focused())).toBe(true);

    await close();
    expect([shown(), focused()]).toEqual([null, graphCanvas()]);
    await key("Enter");
    expect([menu(), screen.queryByRole("dialog"), focused()]).toEqual([null, null, graphCanvas()]);
  });
});
