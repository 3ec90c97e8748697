// 关系链's two forms a light node's name is typed in, as rows of the table of
// boxes that take back what was not sent (ui/SendError.test.tsx): the tool bar's
// 轻节点 form, and the prompt a double click on the empty canvas opens. Each
// closes at the press, so the names refused wait listed with the form closed.
import { screen } from "@testing-library/react";
import { vi, type MockInstance } from "vitest";
import "../../../test/jsdom";
import { fail, installFakeIpc } from "../../../test/fakeIpc";
import type { GivenBackBoxCase } from "../../../test/givenBackBox";
import { key, mouseClick, type } from "../../../test/userInput";
import { askedAt, button, doubleClickEmpty, graphOf, lightField, newWorld, openGraph, promptField } from "./relgraphFixture";
import texts from "./texts.gen.json";

/** Where on the canvas a double click of its empty space asks for a node. */
const asked = vi.hoisted(() => ({ x: 20, y: 30 }));
// jsdom draws no canvas: in its place a box whose double click asks for a node there.
vi.mock("./RelGraphCanvas", async () => {
  const { createElement: h } = await import("react");
  return {
    default: (p: { onEmptyDoubleClick: (world: { x: number; y: number }, at: { x: number; y: number }) => void }) =>
      h("div", { "data-testid": "empty-space", onDoubleClick: () => p.onEmptyDoubleClick({ x: 5, y: 6 }, asked) }),
  };
});

const NAMES = ["路人", "渔夫"] as const;

/** Names the host stored since it stopped refusing, in order. */
let stored: string[] = [];
/** The api wrapper logs each refusal: kept out of the run's output. */
let logged: MockInstance | null = null;

/**
 * A form of 关系链 a name is typed in: `opener` opens it empty, `home` is where
 * the user goes on from its list once it closed, `label` is how its list shows a
 * name pressed in it.
 */
interface NameForm {
  name: string;
  field: () => HTMLInputElement | null;
  opener: () => Promise<void>;
  home: () => HTMLElement | null;
  label: (name: string) => string;
}

function nameFormBox({ name, field, opener, home, label }: NameForm): GivenBackBoxCase {
  return {
    name,
    field,
    open: opener,
    home,
    stored: () => stored,
    async setUp() {
      stored = [];
      logged = vi.spyOn(console, "error").mockImplementation(() => {});
      const world = newWorld("w-given-back");
      // A graph read after a store shows the nodes made.
      const ipc = installFakeIpc({ get_rel_graph: () => graphOf(world, { lights: [...stored] }), list_worlds: [], add_rel_light_node: fail("数据库错误") });
      await openGraph();
      for (const n of NAMES) {
        await opener();
        await type(field()!, n);
        await key("Enter");
      }
      ipc.answers.add_rel_light_node = (args) => {
        stored.push(args.name);
        return `l${stored.length}`;
      };
      return { first: NAMES[0], labels: [label(NAMES[0]), label(NAMES[1])] };
    },
    tearDown() {
      logged?.mockRestore();
      logged = null;
    },
  };
}

export const relgraphBoxes: GivenBackBoxCase[] = [
  // Closed, the form's names are listed under its button, which opens it.
  nameFormBox({ name: "关系链 轻节点 form", field: lightField, opener: () => mouseClick(button(texts.lightNode)), home: () => button(texts.lightNode), label: (n) => n }),
  // No control opens the prompt: its names belong to the canvas's box, where a key does nothing.
  nameFormBox({ name: "关系链 name prompt", field: promptField, opener: doubleClickEmpty, home: () => screen.getByTestId("empty-space").parentElement, label: (n) => askedAt(n, asked) }),
];
