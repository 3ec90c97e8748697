// @vitest-environment jsdom
// 关系链's light nodes while their names are on their way: a name pressed leaves
// its form at once and shows as on its way; each press makes its own node, in
// the order pressed; a name whose node was not made goes back to the form it was
// typed in, with why, and waits listed there whole (a prompt's with where it was
// asked) until the user puts it back (放回) into the form while it holds no name,
// or drops it. Nothing given back comes into a form the user may be typing in,
// and no press takes one in: only a form put up again with nothing in it (its
// world shown again, 关系链 opened again) takes the first. Why stays said until
// the form sends again or the user dismisses it.
//
// jsdom draws no canvas: in its place a box whose double click asks for a node there.
import { act, cleanup, fireEvent, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import "../../../test/jsdom";
import { holdEach, installFakeIpc, removeFakeIpc, type FakeIpc } from "../../../test/fakeIpc";
import { click, press, settle, type } from "../../../test/userInput";
import { T } from "../../texts";
import { askedAt, button, doubleClickEmpty, graphOf, lightField, newWorld, openGraph, promptField } from "./relgraphFixture";
import texts from "./texts.gen.json";

/** Where the next double click of the empty space lands on the canvas. */
const canvas = vi.hoisted(() => ({ at: { x: 20, y: 30 } }));
vi.mock("./RelGraphCanvas", async () => {
  const { createElement: h } = await import("react");
  return {
    default: (p: { onEmptyDoubleClick: (world: { x: number; y: number }, at: { x: number; y: number }) => void }) =>
      h("div", { "data-testid": "empty-space", onDoubleClick: () => p.onEmptyDoubleClick({ x: 5, y: 6 }, canvas.at) }),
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

/** The prompt's name and where it is shown. */
const promptShown = () => {
  const f = promptField();
  return f && [f.value, f.parentElement!.style.left, f.parentElement!.style.top];
};
const pending = () => screen.queryAllByTestId("relgraph-node-pending").map((p) => p.textContent);
const alert = () => screen.queryByRole("alert")?.textContent ?? null;
const sent = () => ipc.argsOf("add_rel_light_node").map((a) => a.name);
/** The names given back that wait for their form, as listed. */
const waitingBack = () => screen.queryAllByTestId("given-back-item").map((item) => item.textContent);
const putBackButton = (label: string) => button(T.common.putBack + T.common.colon + label);
/** Answers the `n`-th add: its node's id, or (null) a refusal. */
const answer = async (n: number, id: string | null) => {
  await act(async () => (id === null ? adds[n].reject("数据库错误") : adds[n].resolve(id)));
  await settle();
};

/**
 * The two forms a light node's name is typed in: `open` opens it empty,
 * `field` finds its name field (null while it is closed), `confirm` presses it,
 * `label` is how a name pressed in it (with the canvas as it is now) is listed;
 * `asks`: it is the prompt asked at a point of the canvas.
 */
const FORMS = [
  {
    form: "the 轻节点 form",
    open: () => click(button(texts.lightNode)),
    field: lightField,
    confirm: () => click(button(texts.ok)),
    label: (name: string) => name,
    asks: false,
  },
  {
    form: "the double click's prompt",
    open: doubleClickEmpty,
    field: promptField,
    confirm: () => click(button(texts.create)),
    label: (name: string) => askedAt(name, canvas.at),
    asks: true,
  },
];

describe.each(FORMS)("$form", ({ open, field, confirm, label }) => {
  /** Opens the form, types `name` and presses it. */
  const pressName = async (name: string) => {
    await open();
    await type(field()!, name);
    await confirm();
  };

  it("takes the name out at the press: the form closes, the name shows as on its way until its node is made", async () => {
    await openGraph();
    await pressName("路人");
    expect([field(), pending(), sent()]).toEqual([null, ["路人"], ["路人"]]);
    await answer(0, "l1");
    expect([pending(), alert()]).toEqual([[], null]);
  });

  it("a name whose node was not made waits listed, whole, with why, the form left closed; 放回 takes it in, and pressed again it is sent again", async () => {
    await openGraph();
    await pressName("路人");
    await answer(0, null);
    expect([field(), waitingBack(), pending(), alert()]).toEqual([null, [label("路人")], [], texts.nodeFailed]);
    await click(putBackButton(label("路人")));
    // Why stays beside it until the next press.
    expect([field()?.value, document.activeElement, waitingBack(), alert()]).toEqual(["路人", field(), [], texts.nodeFailed]);
    await confirm();
    expect([field(), sent(), alert(), waitingBack()]).toEqual([null, ["路人", "路人"], null, []]);
  });

  it("why a name came back is dismissed alone: the name stays listed; opened again, the form takes it in, and why does not come back", async () => {
    await openGraph();
    await pressName("路人");
    await answer(0, null);
    await click(button(T.common.dismissError));
    expect([field(), alert(), waitingBack()]).toEqual([null, null, [label("路人")]]);
    cleanup();
    await openGraph();
    expect([field()?.value, alert(), waitingBack()]).toEqual(["路人", null, []]);
  });

  it("a name given back while 关系链 was closed comes back with why when it is opened again, until the next press", async () => {
    await openGraph();
    await pressName("路人");
    cleanup();
    await answer(0, null);
    await openGraph();
    expect([field()?.value, alert()]).toEqual(["路人", texts.nodeFailed]);
    await confirm();
    expect([field(), alert(), sent()]).toEqual([null, null, ["路人", "路人"]]);
  });

  it("each press is its own node, made in order; a failed one comes back with those pressed after it, each listed whole, and no press takes one in", async () => {
    await openGraph();
    await pressName("路人");
    await pressName("渔夫");
    // One at a time: the second waits for the first.
    expect([sent(), pending()]).toEqual([["路人"], ["路人", "渔夫"]]);
    await open();
    await type(field()!, "樵");
    await answer(0, null);
    expect([field()?.value, waitingBack(), sent(), pending()]).toEqual(["樵", [label("路人"), label("渔夫")], ["路人"], []]);
    await confirm();
    expect([field(), waitingBack(), sent()]).toEqual([null, [label("路人"), label("渔夫")], ["路人", "樵"]]);
    await answer(1, "l1");
    // Each 放回 takes in the name asked for, the other waiting (its 放回 not offered while the form holds a name); each press makes one node.
    for (const [i, [name, other]] of [["路人", "渔夫"], ["渔夫", null]].entries()) {
      await click(putBackButton(label(name!)));
      expect([field()?.value, other && putBackButton(label(other)).matches(":disabled")]).toEqual([name, other && true]);
      await confirm();
      expect(field()).toBeNull();
      await answer(2 + i, `l${2 + i}`);
    }
    expect([waitingBack(), sent(), pending(), alert()]).toEqual([[], ["路人", "樵", "路人", "渔夫"], [], null]);
  });

  it("names given back while the next is typed never enter the form under the typing, and are never joined with it", async () => {
    await openGraph();
    await pressName("甲");
    await pressName("乙");
    await open();
    await type(field()!, "丙");
    // The first is refused with the user halfway through the next: both pressed come back, listed.
    await answer(0, null);
    expect([field()?.value, waitingBack()]).toEqual(["丙", [label("甲"), label("乙")]]);
    await type(field()!, "丙丁");
    expect([putBackButton(label("甲")).matches(":disabled"), field()?.value]).toEqual([true, "丙丁"]);
    await confirm();
    expect([field(), sent(), waitingBack()]).toEqual([null, ["甲", "丙丁"], [label("甲"), label("乙")]]);
    await answer(1, null);
    expect([field(), waitingBack(), alert()]).toEqual([null, [label("甲"), label("乙"), label("丙丁")], texts.nodeFailed]);
    // Each put back and pressed is one node, as it was typed.
    for (const [i, name] of ["甲", "乙", "丙丁"].entries()) {
      await click(putBackButton(label(name)));
      expect(field()?.value).toBe(name);
      await confirm();
      await answer(2 + i, `l${i}`);
    }
    expect([sent(), waitingBack(), pending(), alert()]).toEqual([["甲", "丙丁", "甲", "乙", "丙丁"], [], [], null]);
  });

  it("取消 of a name put back drops it; why stays while others wait, and goes with the last", async () => {
    await openGraph();
    for (const name of ["甲", "乙"]) await pressName(name);
    await answer(0, null);
    await click(putBackButton(label("甲")));
    await click(button(texts.cancel));
    expect([field(), waitingBack(), alert()]).toEqual([null, [label("乙")], texts.nodeFailed]);
    await click(putBackButton(label("乙")));
    await click(button(texts.cancel));
    expect([field(), waitingBack(), alert(), sent()]).toEqual([null, [], null, ["甲"]]);
  });

  it("× 不要这条 drops the one name; the others wait on, in order", async () => {
    await openGraph();
    for (const name of ["甲", "乙", "丙"]) await pressName(name);
    await answer(0, null);
    await click(button(T.common.dropGivenBack + T.common.colon + label("乙")));
    expect([field(), waitingBack(), alert()]).toEqual([null, [label("甲"), label("丙")], texts.nodeFailed]);
  });
});

describe.each(FORMS)("$form put up again with its world", ({ open, field, confirm, label, asks }) => {
  const W2 = () => `${W}-2`;
  const switchTo = async (world: string) => {
    await act(async () => void fireEvent.change(screen.getByRole("combobox", { name: texts.title }), { target: { value: world } }));
    await settle();
  };

  it.each([
    ["closed, takes the first name given back, and the other waits", null, "甲", ["乙"]],
    ["holding a blank name, takes the first name given back, whole", "", "甲", ["乙"]],
    ["holding a name typed, keeps it and takes none", "樵", "樵", ["甲", "乙"]],
  ])("%s", async (_case, typed, shown, waiting) => {
    ipc.answers.list_worlds = [W, W2()].map((world_id) => ({ world_id, name: world_id, shared_setting: "" }));
    ipc.answers.get_rel_graph = (a) => graphOf(a.worldId ?? W);
    await openGraph();
    for (const name of ["甲", "乙"]) {
      await open();
      await type(field()!, name);
      await confirm();
    }
    const listed: Record<string, string> = { 甲: label("甲"), 乙: label("乙") };
    await answer(0, null);
    if (typed !== null) {
      // Elsewhere on the canvas than where the names were asked.
      canvas.at = { x: 200, y: 210 };
      await open();
      await type(field()!, "x");
      await type(field()!, typed);
    }
    await switchTo(W2());
    expect([field(), waitingBack()]).toEqual([null, []]);
    await switchTo(W);
    expect([field()?.value, waitingBack()]).toEqual([shown, waiting.map((n) => listed[n])]);
    // A prompt's name opens where it was asked; the one typed, where it was opened.
    if (asks) expect(promptShown()!.slice(1)).toEqual(typed === "樵" ? ["200px", "210px"] : ["20px", "30px"]);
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
    expect([lightField(), alert(), waitingBack()]).toEqual([null, null, []]);
    await act(async () => void fireEvent.change(select, { target: { value: W } }));
    await settle();
    expect([lightField()?.value, alert()]).toEqual(["路人", texts.nodeFailed]);
  });
});

describe("the double click's prompt given back", () => {
  /** Asks for a node at `at`, names it and presses 建. */
  const askAt = async (name: string, at: { x: number; y: number }) => {
    canvas.at = at;
    await doubleClickEmpty();
    await type(promptField()!, name);
    await click(button(texts.create));
  };

  it("waits listed with where it was asked; 放回 opens it there; Escape sets it aside again, first; typed in, it is held; its 取消 drops the name and why", async () => {
    await openGraph();
    await askAt("渔夫", { x: 120, y: 140 });
    await askAt("路人", { x: 20, y: 30 });
    await answer(0, null);
    const fisher = askedAt("渔夫", { x: 120, y: 140 });
    const walker = askedAt("路人", { x: 20, y: 30 });
    expect([promptShown(), waitingBack()]).toEqual([null, [fisher, walker]]);
    // Any one, in any order, opens where it was asked, with its name.
    await click(putBackButton(walker));
    expect([promptShown(), waitingBack(), alert()]).toEqual([["路人", "20px", "30px"], [fisher], texts.nodeFailed]);
    // Not typed in, Escape sets it aside: it waits again, first, whole.
    await press("Escape");
    expect([promptShown(), waitingBack(), alert()]).toEqual([null, [walker, fisher], texts.nodeFailed]);
    await click(putBackButton(fisher));
    expect(promptShown()).toEqual(["渔夫", "120px", "140px"]);
    // Typed in, it is the user's text: Escape leaves it open.
    await type(promptField()!, "渔夫甲");
    await press("Escape");
    expect(promptShown()).toEqual(["渔夫甲", "120px", "140px"]);
    // 取消 drops it; why stays while a name waits.
    await click(button(texts.cancel));
    expect([promptShown(), waitingBack(), alert()]).toEqual([null, [walker], texts.nodeFailed]);
    await click(putBackButton(walker));
    await click(button(texts.cancel));
    await doubleClickEmpty();
    expect([promptShown(), waitingBack(), alert(), sent()]).toEqual([["", "20px", "30px"], [], null, ["渔夫"]]);
  });

  it("in the prompt, does not stand in the way of a new one: a double click elsewhere sets it aside, first, whole, and asks there; typed in, it holds the prompt", async () => {
    await openGraph();
    await askAt("路人", { x: 20, y: 30 });
    await answer(0, null);
    const walker = askedAt("路人", { x: 20, y: 30 });
    await click(putBackButton(walker));
    expect(promptShown()).toEqual(["路人", "20px", "30px"]);

    canvas.at = { x: 200, y: 210 };
    await doubleClickEmpty();
    expect([promptShown(), waitingBack()]).toEqual([["", "200px", "210px"], [walker]]);
    // A name typed and rubbed out there leaves it empty: the name put back shows whole, at its place.
    await type(promptField()!, "樵");
    await type(promptField()!, "");
    await click(putBackButton(walker));
    expect([promptShown(), waitingBack()]).toEqual([["路人", "20px", "30px"], []]);

    await type(promptField()!, "路人甲");
    canvas.at = { x: 300, y: 310 };
    await doubleClickEmpty();
    expect([promptShown(), waitingBack(), sent()]).toEqual([["路人甲", "20px", "30px"], [], ["路人"]]);
  });
});
