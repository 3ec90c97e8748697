// The map editor's boxes that take back what the host refused, as the table of
// every such box (ui/SendError.test.tsx) drives them: the pin prompt and the
// palette's 自定义 form, in the editor as the user has it (2D view).
import { screen } from "@testing-library/react";
import { vi } from "vitest";
import { installFakeIpc } from "../../../test/fakeIpc";
import type { GivenBackBoxCase, GivenBackSetUp } from "../../../test/givenBackBox";
import { key, mouseClick, settle, type } from "../../../test/userInput";
import type { BrushWire } from "../../api/mapApi";
import { fill, T } from "../../texts";
import { clickCell, mapMeta, openMapEditor, stubCanvas } from "./mapFixture";
import { M } from "./tables";

/** The editor as a case drives it: what the host stored since it stores, and what puts the page back. */
interface Editor {
  stored: string[];
  restore: () => void;
}

/**
 * The editor over world w-1's map, mounted in the page's layer stack; the host
 * refuses `command` until the returned `store` is called, then stores each call
 * by `stores` (which keeps what it stored in `ed.stored`) and answers with what
 * it gives.
 */
async function editor(command: string, stores: (args: Record<string, unknown>) => unknown, ed: Editor) {
  const restoreCanvas = stubCanvas();
  // A refused call is logged by the api's wrapper.
  const quiet = vi.spyOn(console, "error").mockImplementation(() => {});
  ed.restore = () => {
    restoreCanvas();
    quiet.mockRestore();
  };
  let refusing = true;
  installFakeIpc({
    get_map_meta: mapMeta("w-1"),
    get_map: { ...mapMeta("w-1"), chunks: [] },
    list_worlds: [],
    list_ocs: [],
    [command]: (args) => {
      if (refusing) return Promise.reject("数据库被锁");
      return stores(args);
    },
  });
  await openMapEditor();
  return () => {
    refusing = false;
  };
}

/** Types `text` into the field as the user does, and presses Enter there. */
async function enter(field: HTMLInputElement, text: string) {
  await type(field, text);
  await key("Enter");
  // The refusal comes back before the next step.
  await settle();
}

const pinName = () => screen.queryByLabelText(M.pinName) as HTMLInputElement | null;
/** A pin placed by a click (x, y) cells in, as the list names it: its name at the cell the click addresses. */
const pinLabel = (name: string, x: number, y: number) => fill(T.map.pinBackAt, { name, x: x + 1, y: y + 1 });

/**
 * The pin prompt: 落钉, two pins placed with Enter and refused; `anew`, then a
 * click that opens a new, empty prompt with both listed in it (else they wait
 * listed on the map, no prompt open).
 */
function pinPrompt(anew: boolean): GivenBackBoxCase {
  const ed: Editor = { stored: [], restore: () => {} };
  const open = () => clickCell(14, 2);
  return {
    name: `地图 pin prompt, ${anew ? "opened anew" : "closed"}`,
    async setUp(): Promise<GivenBackSetUp> {
      ed.stored = [];
      // The host answers a stored pin with its id.
      const store = await editor("add_map_pin", (a) => `pin-${ed.stored.push(a.name as string)}`, ed);
      await mouseClick(screen.getByRole("button", { name: M.toolPin }));
      await clickCell(8, 8);
      await enter(pinName()!, "钉一");
      await clickCell(3, 20);
      await enter(pinName()!, "钉二");
      if (anew) await open();
      store();
      return { first: "钉一", labels: [pinLabel("钉一", 8, 8), pinLabel("钉二", 3, 20)] };
    },
    field: pinName,
    open,
    // With no prompt open, the pins listed belong to the map a click on which opens one.
    home: () => screen.getByTestId("map-canvas"),
    stored: () => ed.stored,
    tearDown: () => ed.restore(),
  };
}

const brushName = () => screen.queryByLabelText(M.brushName) as HTMLInputElement | null;

/**
 * The palette's 自定义 form: two brushes added with Enter and refused, the form
 * going with each; `anew`, then opened again, empty, with both listed in it (else
 * they wait listed under 自定义).
 */
function brushForm(anew: boolean): GivenBackBoxCase {
  const ed: Editor = { stored: [], restore: () => {} };
  const open = () => mouseClick(screen.getByRole("button", { name: M.customOpen }));
  return {
    name: `地图 custom brush form, ${anew ? "opened anew" : "closed"}`,
    async setUp(): Promise<GivenBackSetUp> {
      ed.stored = [];
      // Each save stores the whole custom list: what it holds is what is stored.
      const store = await editor("save_map_palette", (a) => ((ed.stored = (a.brushes as BrushWire[]).map((b) => b.label)), true), ed);
      for (const [colour, name] of [["#c2b280", "刷一"], ["#336699", "刷二"]]) {
        await open();
        await type(screen.getByLabelText(M.brushColor), colour);
        await enter(brushName()!, name);
      }
      if (anew) await open();
      store();
      return { first: "刷一", labels: ["刷一", "刷二"] };
    },
    field: brushName,
    open,
    // The form closed, its list is under 自定义, which opens it.
    home: () => screen.getByRole("button", { name: M.customOpen }),
    stored: () => ed.stored,
    tearDown: () => ed.restore(),
  };
}

export const mapBoxes: GivenBackBoxCase[] = [pinPrompt(true), pinPrompt(false), brushForm(true), brushForm(false)];
