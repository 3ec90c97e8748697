// @vitest-environment jsdom
// 关系链's light nodes while their names are on their way: a name pressed leaves
// its form at once and shows as on its way; each press makes its own node, in
// the order pressed; a name whose node was not made goes back to the form it was
// typed in (the double click's prompt opens again where it was), each whole,
// after what that form holds now, with why: also when 关系链 was closed meanwhile, when it
// is opened again. Why stays said until the form sends again or the user
// dismisses it.
//
// jsdom draws no canvas: in its place a button that double-clicks its empty space.
import { act, cleanup, fireEvent, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import "../../../test/jsdom";
import { holdEach, installFakeIpc, removeFakeIpc, type FakeIpc } from "../../../test/fakeIpc";
import { click, press, settle, type } from "../../../test/userInput";
import { T } from "../../texts";
import { button, graphOf, lightField, newWorld, openGraph } from "./relgraphFixture";
import texts from "./texts.gen.json";

/** Where the next double click of the empty space lands on the canvas. */
const canvas = vi.hoisted(() => ({ at: { x: 20, y: 30 } }));
vi.mock("./RelGraphCanvas", async () => {
  const { createElement: h } = await import("react");
  return {
    default: (p: { onEmptyDoubleClick: (world: { x: number; y: number }, at: { x: number; y: number }) => void }) =>
      h("button", { type: "button", onClick: () => p.onEmptyDoubleClick({ x: 5, y: 6 }, canvas.at) }, "empty space"),
  };
});

// Each test has a world of its own.
let W = "";
let ipc: FakeIpc;
let adds: ReturnType<typeof holdEach>["held"];
beforeEach(() => {
  canvas.at = { x: 20, y: 30 };
  W = newWorld("w-sends");
  const held = holdEach();
  adds = held.held;
  ipc = installFakeIpc({ get_rel_graph: () => graphOf(W), list_worlds: [], add_rel_light_node: held.answer });
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  removeFakeIpc();
  vi.restoreAllMocks();
});

const promptField = () => screen.queryByLabelText(texts.newNodeName) as HTMLInputElement | null;
const pending = () => screen.queryAllByTestId("relgraph-node-pending").map((p) => p.textContent);
const alert = () => screen.queryByRole("alert")?.textContent ?? null;
const sent = () => ipc.argsOf("add_rel_light_node").map((a) => a.name);
/** The names given back that wait behind the form, as listed under it. */
const waitingBack = () => [...(screen.queryByTestId("given-back-waiting")?.querySelectorAll("li") ?? [])].map((li) => li.textContent?.replace(/×$/, ""));
/** Answers the `n`-th add: its node's id, or (null) a refusal. */
const answer = async (n: number, id: string | null) => {
  await act(async () => (id === null ? adds[n].reject("数据库错误") : adds[n].resolve(id)));
  await settle();
};

/**
 * The two forms a light node's name is typed in: `open` opens it empty,
 * `field` finds its name field (null while it is closed), `confirm` presses it.
 */
const FORMS = [
  {
    form: "the 轻节点 form",
    open: () => click(button(texts.lightNode)),
    field: lightField,
    confirm: () => click(button(texts.ok)),
  },
  {
    form: "the double click's prompt",
    open: () => click(button("empty space")),
    field: promptField,
    confirm: () => click(button(texts.create)),
  },
];

describe.each(FORMS)("$form", ({ open, field, confirm }) => {
  it("takes the name out at the press: the form closes, the name shows as on its way until its node is made", async () => {
    await openGraph();
    await open();
    await type(field()!, "路人");
    await confirm();
    expect([field(), pending(), sent()]).toEqual([null, ["路人"], ["路人"]]);
    await answer(0, "l1");
    expect([pending(), alert()]).toEqual([[], null]);
  });

  it("a name whose node was not made comes back to the form, with why; pressed again, it is sent again", async () => {
    await openGraph();
    await open();
    await type(field()!, "路人");
    await confirm();
    await answer(0, null);
    expect([field()?.value, pending(), alert()]).toEqual(["路人", [], texts.nodeFailed]);
    await confirm();
    expect([field(), sent(), alert()]).toEqual([null, ["路人", "路人"], null]);
  });

  it("why a name came back is dismissed alone: the name stays in the form, and why does not come back", async () => {
    await openGraph();
    await open();
    await type(field()!, "路人");
    await confirm();
    await answer(0, null);
    await click(button(T.common.dismissError));
    expect([field()?.value, alert()]).toEqual(["路人", null]);
    cleanup();
    await openGraph();
    expect([field()?.value, alert()]).toEqual(["路人", null]);
  });

  it("a name given back while 关系链 was closed comes back with why when it is opened again, until the next press", async () => {
    await openGraph();
    await open();
    await type(field()!, "路人");
    await confirm();
    cleanup();
    await answer(0, null);
    await openGraph();
    expect([field()?.value, alert()]).toEqual(["路人", texts.nodeFailed]);
    await confirm();
    expect([field(), alert(), sent()]).toEqual([null, null, ["路人", "路人"]]);
  });

  it("each press is its own node, made in order; a failed one comes back with those pressed after it, each whole, after what was typed since", async () => {
    await openGraph();
    for (const name of ["路人", "渔夫"]) {
      await open();
      await type(field()!, name);
      await confirm();
    }
    // One at a time: the second waits for the first.
    expect([sent(), pending()]).toEqual([["路人"], ["路人", "渔夫"]]);
    await open();
    await type(field()!, "樵");
    await answer(0, null);
    expect([field()?.value, waitingBack(), sent(), pending()]).toEqual(["樵", ["路人", "渔夫"], ["路人"], []]);
    // Each press makes what the form shows and brings in the next name given back.
    const shown: (string | undefined)[] = [];
    for (let i = 1; i <= 3; i++) {
      await confirm();
      shown.push(field()?.value);
      await answer(i, `l${i}`);
    }
    expect([shown, waitingBack(), sent()]).toEqual([["路人", "渔夫", undefined], [], ["路人", "樵", "路人", "渔夫"]]);
  });
});

describe("the double click's prompt given back", () => {
  it("opens again where the name was asked for, and its 取消 drops the name and why", async () => {
    await openGraph();
    await click(button("empty space"));
    await type(promptField()!, "路人");
    await click(button(texts.create));
    await answer(0, null);
    expect([promptField()!.value, promptField()!.parentElement!.style.left, promptField()!.parentElement!.style.top]).toEqual(["路人", "20px", "30px"]);
    // Holding a name, Escape leaves it open.
    promptField()!.focus();
    await press("Escape");
    expect(promptField()).not.toBeNull();
    await click(button(texts.cancel));
    await click(button("empty space"));
    expect([promptField()?.value, alert()]).toEqual(["", null]);
  });

  it("names asked at two places come back each at its own place, one after the other", async () => {
    await openGraph();
    const place = () => [promptField()?.value, promptField()?.parentElement?.style.left, promptField()?.parentElement?.style.top];
    for (const [name, at] of [["路人", { x: 20, y: 30 }], ["渔夫", { x: 120, y: 140 }]] as const) {
      canvas.at = at;
      await click(button("empty space"));
      await type(promptField()!, name);
      await click(button(texts.create));
    }
    await answer(0, null);
    expect([place(), waitingBack()]).toEqual([["路人", "20px", "30px"], ["渔夫"]]);
    await click(button(texts.create));
    expect([place(), waitingBack()]).toEqual([["渔夫", "120px", "140px"], []]);
  });
});

describe("a name given back after a switch of world", () => {
  it("goes to the form of the world it was typed in", async () => {
    const W2 = `${W}-2`;
    ipc.answers.list_worlds = [W, W2].map((world_id) => ({ world_id, name: world_id, shared_setting: "" }));
    ipc.answers.get_rel_graph = (a) => graphOf(a.worldId ?? W);
    await openGraph();
    await click(button(texts.lightNode));
    await type(lightField()!, "路人");
    await click(button(texts.ok));
    const select = screen.getByRole("combobox", { name: texts.title });
    await act(async () => void fireEvent.change(select, { target: { value: W2 } }));
    await settle();
    await answer(0, null);
    expect([lightField(), alert()]).toEqual([null, null]);
    await act(async () => void fireEvent.change(select, { target: { value: W } }));
    await settle();
    expect([lightField()?.value, alert()]).toEqual(["路人", texts.nodeFailed]);
  });
});
