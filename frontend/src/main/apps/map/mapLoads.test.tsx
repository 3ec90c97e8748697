// @vitest-environment jsdom
// The map editor's loads and sends. Opening it loads the map of the active OC's
// world once, so nothing begun on it is replaced by the same map again; while
// another world's map is on its way the canvas takes no stroke and opens no pin
// prompt, which the map coming in would throw away with the world being left;
// and a map that could not be read (its meta or its terrain) says so, offers to
// read it again, and takes no edit until it is shown; one that fails over a map
// shown keeps that map, unless it was to show what replaced it. A custom brush and a pin's name leave their form at
// the press and show as on their way; each is stored in its turn, in the order
// pressed, the brushes each onto the list the one before left. One that was not
// stored, and those pressed after it, wait listed whole (a pin with its place,
// note and owner, a brush with its colour), never in the form under what the
// user types; 放回 takes one into the empty form, a press takes none in, and the
// form put up again with nothing in it takes the first. A pin given back in the
// prompt stands aside, whole, for a click that places a new one. Why stays said
// until the form sends again, or is cancelled with none of them left, or the
// user dismisses it.
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useEffect, useReducer, type ReactElement } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import "../../../test/jsdom";
import { deferred, fail, installFakeIpc, removeFakeIpc } from "../../../test/fakeIpc";
import { click, settle, type, usable } from "../../../test/userInput";
import type { MapApi, MapMetaView } from "../../api/mapApi";
import { forgetDrafts, peekDraft } from "../../layers/drafts";
import { LayerStackProvider } from "../../layers/Layer";
import { subscribeToasts } from "../../services";
import { T } from "../../texts";
import { ImportDialog } from "./ImportDialog";
import MapApp from "./MapApp";
import MapCanvas2D from "./MapCanvas2D";
import { clickCell, mapMeta as meta, stubCanvas } from "./mapFixture";
import { MapModel } from "./model";
import { giveBackBrushes, PalettePanel } from "./PalettePanel";
import { giveBackPins, pinDraftKey, type OwnerOption, type PinDraft } from "./PinPanels";
import { LAST_PIN_OWNER_KEY } from "./storage";
import { M, type Brush } from "./tables";
import { fakeMap } from "./testApi";

beforeEach(() => {
  stubCanvas();
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  removeFakeIpc();
  // Each test starts without a draft, nor any pin or brush given back waiting for one.
  forgetDrafts();
  vi.restoreAllMocks();
});

/** The pins or brushes given back that wait for their form, as listed: each is named by the button that drops it. */
const dropPrefix = T.common.dropGivenBack + T.common.colon;
const dropButtons = () => screen.queryAllByRole("button").filter((b) => b.getAttribute("aria-label")?.startsWith(dropPrefix));
const waitingBack = () => dropButtons().map((b) => b.getAttribute("aria-label")!.slice(dropPrefix.length));
/** Each listed item's 放回, in the order listed, and whether it can be pressed (the form holds nothing). */
const putBackPrefix = T.common.putBack + T.common.colon;
const putBackUsable = () => screen.queryAllByRole("button").filter((b) => b.getAttribute("aria-label")?.startsWith(putBackPrefix)).map(usable);
const putBack = (label: string) => click(screen.getByRole("button", { name: putBackPrefix + label }));
/** Why the sends came back, as said beside their form or list. */
const alert = () => screen.queryByRole("alert")?.textContent ?? null;
/** The colour drawn beside each listed brush. */
const listedColours = () => screen.queryAllByTestId("given-back-item").map((item) => (item.previousElementSibling as HTMLElement | null)?.style.background ?? null);

describe("the map editor opened", () => {
  const renderEditor = () =>
    render(
      <LayerStackProvider>
        <MapApp onClose={() => {}} />
      </LayerStackProvider>,
    );

  it("loads the active OC's map once", async () => {
    const ipc = installFakeIpc({ get_map_meta: (a) => meta(a.worldId ?? "w-lan"), get_map: { ...meta("w-lan"), chunks: [] }, list_worlds: [], list_ocs: [] });
    renderEditor();
    await screen.findByTestId("map-canvas");
    await settle();
    expect(ipc.argsOf("get_map_meta")).toEqual([{}]);
    expect(ipc.commands().filter((c) => c === "get_map")).toHaveLength(1);
  });

  /** What a load fails on: the map's meta, or its terrain. */
  const PARTS = [
    { part: "map", command: "get_map_meta", said: T.map.mapUnread },
    { part: "terrain", command: "get_map", said: T.map.terrainUnread },
  ];
  it.each(PARTS)("with its $part not read, says so in place of the map (no pins on an empty sea), offers nothing to edit, realize or export, and 重试 reads it again", async ({ command, said }) => {
    const pinned = { ...meta("w-1"), pins: [{ pin_id: "p1", cell_x: 3, cell_y: 4, name: "灯塔", note: "", oc_id: null }] };
    const answers = { get_map_meta: pinned, get_map: { ...pinned, chunks: [] } };
    const ipc = installFakeIpc({ ...answers, [command]: fail("数据库被锁"), list_worlds: [], list_ocs: [] });
    renderEditor();
    await settle();
    await settle();
    expect([screen.getByRole("alert").textContent, screen.queryByTestId("map-canvas"), screen.queryByRole("button", { name: M.toolRaise }), screen.queryByRole("button", { name: M.customOpen })]).toEqual([
      expect.stringContaining(T.common.readFailed + said),
      null,
      null,
      null,
    ]);
    expect([screen.getByRole("button", { name: M.realize }).matches(":disabled"), screen.getByRole("button", { name: M.exportMenu }).matches(":disabled")]).toEqual([true, true]);
    ipc.answers[command] = answers[command as keyof typeof answers];
    await click(screen.getByRole("button", { name: T.common.retry }));
    await screen.findByTestId("map-canvas");
    expect([screen.queryByRole("alert"), ipc.argsOf("get_map_meta"), screen.getByRole("button", { name: M.realize }).matches(":disabled")]).toEqual([null, [{}, {}], false]);
  });

  /** What a load of another world fails on: its meta, or its terrain. */
  const SWITCHES = [
    { part: "map", command: "get_map_meta", said: T.map.mapUnread },
    { part: "terrain", command: "get_map", said: T.map.terrainUnread },
  ];
  it.each(SWITCHES)("with another world's $part not read, keeps the map shown and says so", async ({ command, said }) => {
    const answers = { get_map_meta: (a: { worldId?: string }) => meta(a.worldId ?? "w-1"), get_map: (a: { worldId?: string }) => ({ ...meta(a.worldId ?? "w-1"), chunks: [] }) };
    installFakeIpc({
      ...answers,
      [command]: (a: { worldId?: string }) => (a.worldId === "w-2" ? Promise.reject("数据库被锁") : answers[command as keyof typeof answers](a)),
      list_worlds: [meta("w-1"), { ...meta("w-1"), world_id: "w-2", world_name: "海" }].map((m) => ({ world_id: m.world_id, name: m.world_name, shared_setting: "" })),
      list_ocs: [],
    });
    const toasts: string[] = [];
    const stop = subscribeToasts((t) => toasts.push(t.text));
    renderEditor();
    await screen.findByTestId("map-canvas");
    await act(async () => void fireEvent.change(screen.getByRole("combobox", { name: "world" }), { target: { value: "w-2" } }));
    await settle();
    await settle();
    stop();
    expect([toasts, (screen.getByRole("combobox", { name: "world" }) as HTMLSelectElement).value, screen.queryByTestId("map-canvas") !== null]).toEqual([[T.common.readFailed + said], "w-1", true]);
  });

  it("with its map imported and then not read, shows no longer the map it replaced: it says so in its place, and 重试 shows the new one", async () => {
    const ipc = installFakeIpc({ get_map_meta: meta("w-1"), get_map: { ...meta("w-1"), chunks: [] }, import_dorarudar: { chunk_count: 1, pin_count: 0, palette_count: 0 }, list_worlds: [], list_ocs: [] });
    renderEditor();
    await screen.findByTestId("map-canvas");
    ipc.answers.get_map = fail("数据库被锁");
    await click(screen.getByRole("button", { name: M.exportMenu }));
    await click(screen.getByRole("button", { name: M.importPackage }));
    await type(screen.getByLabelText(M.pathInput), "/d/青岚.dorarudar");
    await click(screen.getByRole("button", { name: M.importConfirm }));
    await settle();
    expect([screen.getByTestId("read-failed").textContent, screen.queryByTestId("map-canvas"), screen.queryByRole("button", { name: M.toolRaise })]).toEqual([
      expect.stringContaining(T.common.readFailed + T.map.terrainUnread),
      null,
      null,
    ]);
    ipc.answers.get_map = { ...meta("w-1"), chunks: [] };
    await click(screen.getByRole("button", { name: T.common.retry }));
    await screen.findByTestId("map-canvas");
    expect(ipc.argsOf("get_map_meta").at(-1)).toEqual({ worldId: "w-1" });
  });
});

describe("the map editor's lists not read", () => {
  const WORLDS = ["w-1", "w-2"].map((world_id) => ({ world_id, name: world_id, shared_setting: "" }));
  const OCS = [{ oc_id: "oc-1", display_name: "阿岚", world_id: "w-1" }];
  /** Where each list shows: the world select in the bar, the OCs as the owner choices of a new pin's prompt. */
  const LISTS = [
    { list: "the world list", command: "list_worlds", answer: WORLDS, reach: async () => {}, shown: () => screen.queryByRole("combobox", { name: "world" }) !== null },
    {
      list: "the OCs",
      command: "list_ocs",
      answer: OCS,
      reach: async () => {
        await click(screen.getByRole("button", { name: M.toolPin }));
        await clickCell();
      },
      shown: () => screen.queryByRole("button", { name: "阿岚" }) !== null,
    },
  ];

  it.each(LISTS)("$list says so where it shows, and 重试 shows it", async ({ command, answer, reach, shown }) => {
    let refused = true;
    installFakeIpc({ get_map_meta: meta("w-1"), get_map: { ...meta("w-1"), chunks: [] }, list_worlds: WORLDS, list_ocs: OCS, [command]: () => (refused ? Promise.reject("数据库被锁") : answer) });
    render(
      <LayerStackProvider>
        <MapApp onClose={() => {}} />
      </LayerStackProvider>,
    );
    await screen.findByTestId("map-canvas");
    await reach();
    expect([screen.getByRole("alert").textContent, shown()]).toEqual([`${T.common.readFailed}数据库被锁${T.common.retry}`, false]);
    refused = false;
    await click(screen.getByRole("button", { name: T.common.retry }));
    expect([screen.queryByRole("alert"), shown()]).toEqual([null, true]);
  });
});

describe("the canvas while another world's map is on its way", () => {
  /** The canvas over world w-1's map, its tool `tool`, with a load of w-2's map asked and held. */
  async function switching(tool: "raise" | "pin") {
    const f = fakeMap({ "0,0": 5 });
    const held = deferred<MapMetaView | null>();
    let hold = false;
    const getMapMeta = f.api.getMapMeta;
    const model = new MapModel({ ...f.api, getMapMeta: (w) => (hold ? held.promise : getMapMeta(w)) }, { overview: false });
    await model.reload();
    render(<MapCanvas2D model={model} tool={tool} brushSize={2} slot={1} owners={[]} onScale={() => {}} />);
    hold = true;
    void model.reload("w-2");
    await settle();
    expect(model.loading).toBe(true);
    return { f, model, held };
  }

  it.each([
    ["takes no stroke of the raise tool, and takes it once the map came in", "raise" as const],
    ["opens no prompt on a click of the pin tool, and opens it once the map came in", "pin" as const],
  ])("%s", async (_case, tool) => {
    const { model, held } = await switching(tool);
    const before = Array.from(model.store.peek("0,0")!.heights);
    await clickCell();
    expect({
      heights: Array.from(model.store.peek("0,0")!.heights).every((h, i) => h === before[i]),
      unsaved: model.dirty.size,
      undo: model.undoStack.length,
      prompt: peekDraft(pinDraftKey("w-1")) ?? null,
    }).toEqual({ heights: true, unsaved: 0, undo: 0, prompt: null });

    const other = await fakeMap({ "0,0": 5 }).api.getMapMeta("w-2");
    await act(async () => held.resolve({ ...other!, world_id: "w-2", map_id: "map-2" }));
    await settle();
    expect(model.loading).toBe(false);
    await clickCell();
    const taken = tool === "pin" ? peekDraft(pinDraftKey("w-2")) !== undefined : model.dirty.size === 1 && model.undoStack.length === 1;
    expect(taken).toBe(true);
  });
});

/** A call held until the test answers it. */
interface Held<A> {
  args: A;
  answer: (v: unknown) => Promise<void>;
}
/** The fake map's api, its `command` held: `held` gets each call in order. */
function holding<K extends keyof MapApi>(api: MapApi, command: K) {
  const held: Held<Parameters<MapApi[K]>>[] = [];
  const api2 = {
    ...api,
    [command]: (...args: Parameters<MapApi[K]>) =>
      new Promise((resolve) => {
        held.push({
          args,
          answer: async (v) => {
            resolve(v);
            await settle();
          },
        });
      }),
  } as MapApi;
  return { api: api2, held };
}

/** `form` in the page's layer stack, shown once it has settled. */
async function showOver(form: ReactElement) {
  render(<LayerStackProvider>{form}</LayerStackProvider>);
  await settle();
}
/** The palette of the model's map, as the editor shows it. */
const palette = (model: MapModel) => <PalettePanel model={model} slot={1} onSlot={() => {}} />;

/** A loaded model over the fake map (world w-1, map map-1), its `command` held, its sends given back as the editor gives them. */
async function loadedHolding<K extends keyof MapApi>(command: K) {
  const f = fakeMap({ "0,0": 5 });
  const { api, held } = holding(f.api, command);
  const model = new MapModel(api, { overview: false, pinsBack: giveBackPins, brushesBack: giveBackBrushes });
  await model.reload();
  return { model, held };
}

describe("custom brushes", () => {
  const labels = (list: readonly Brush[]) => list.map((b) => b.label);
  const saved = (held: Held<[string, Brush[]]>[]) => held.map((h) => labels(h.args[1]));

  it("go one at a time in the order added, each onto the list the one before left; shown as on their way until stored", async () => {
    const { model, held } = await loadedHolding("saveMapPalette");
    void model.addCustomBrush("#112233", "河");
    void model.addCustomBrush("#445566", "湖");
    expect([saved(held), labels(model.customShown()), model.customShown().map((b) => model.brushPending(b))]).toEqual([[["河"]], ["河", "湖"], [true, true]]);
    await held[0].answer(true);
    expect([saved(held), labels(model.customPalette), model.customShown().map((b) => model.brushPending(b))]).toEqual([[["河"], ["河", "湖"]], ["河"], [false, true]]);
    await held[1].answer(true);
    expect([labels(model.customPalette), model.palette.at(-1)?.slot]).toEqual([["河", "湖"], 10]);
  });

  it("one not stored is not shown; the palette put up comes with it in the form whole, those added after it listed with their colour", async () => {
    const { model, held } = await loadedHolding("saveMapPalette");
    void model.addCustomBrush("#112233", "河");
    void model.addCustomBrush("#445566", "湖");
    await held[0].answer(false);
    expect([held.length, labels(model.customShown())]).toEqual([1, []]);
    await showOver(palette(model));
    const name = screen.getByLabelText(M.brushName) as HTMLInputElement;
    const colour = screen.getByLabelText(M.brushColor) as HTMLInputElement;
    expect([name.value, colour.value, screen.getByRole("alert").textContent, waitingBack(), listedColours()]).toEqual(["河", "#112233", T.map.brushFailed, ["湖"], ["rgb(68, 85, 102)"]]);
  });

  it("in the palette: 确定 takes the brush out of the form and shows it greyed; one not stored waits listed under 自定义 with its colour and why, and 放回 opens the form with it", async () => {
    const { model, held } = await loadedHolding("saveMapPalette");
    await showOver(palette(model));
    await click(screen.getByRole("button", { name: M.customOpen }));
    await type(screen.getByLabelText(M.brushColor), "#c2b280");
    await type(screen.getByLabelText(M.brushName), "沙地");
    await click(screen.getByRole("button", { name: M.confirm }));
    expect([screen.queryByLabelText(M.brushName), screen.getAllByTestId("map-brush-pending").map((p) => p.textContent)]).toEqual([null, ["沙地"]]);
    // Not a brush to paint with yet.
    expect(screen.queryByRole("button", { name: "沙地" })).toBeNull();
    await held[0].answer(false);
    expect([screen.queryByLabelText(M.brushName), waitingBack(), listedColours(), putBackUsable(), alert(), screen.queryAllByTestId("map-brush-pending")]).toEqual([
      null,
      ["沙地"],
      ["rgb(194, 178, 128)"],
      [true],
      T.map.brushFailed,
      [],
    ]);
    await putBack("沙地");
    expect([(screen.getByLabelText(M.brushName) as HTMLInputElement).value, (screen.getByLabelText(M.brushColor) as HTMLInputElement).value, waitingBack(), alert()]).toEqual(["沙地", "#c2b280", [], T.map.brushFailed]);
  });

  it("a delete not stored shows the brush again and says so", async () => {
    const f = fakeMap({});
    f.palette = [{ slot: 9, color: "#112233", label: "河" }];
    const model = new MapModel(f.api, { overview: false, brushesBack: giveBackBrushes });
    await model.reload();
    const toasts: string[] = [];
    const stop = subscribeToasts((t) => toasts.push(t.text));
    f.fail.add("save_map_palette");
    const deleting = model.deleteCustomBrush(9);
    expect(labels(model.customShown())).toEqual([]);
    await deleting;
    stop();
    expect([labels(model.customShown()), toasts]).toEqual([["河"], [T.map.brushDeleteFailed]]);
  });
});

/** The canvas with the pin tool over the model, as the editor draws it; `owners` are the OCs a new pin may belong to. */
function PinCanvas({ model, owners = [] }: { model: MapModel; owners?: OwnerOption[] }) {
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  useEffect(() => model.subscribe(redraw), [model]);
  return <MapCanvas2D model={model} tool="pin" brushSize={2} slot={1} owners={owners} onScale={() => {}} />;
}
const nameField = () => screen.queryByLabelText(M.pinName) as HTMLInputElement | null;
const noteField = () => screen.queryByLabelText(M.pinNote) as HTMLInputElement | null;
/** Where the prompt opens and what it places: the draft it shows. */
const promptPlace = () => {
  const d = peekDraft<PinDraft | null>(pinDraftKey("w-1"));
  return d && { x: d.x, y: d.y, cell: d.cell, mapId: d.mapId, owner: d.owner };
};
/** The prompt of a click at (x, y) cells in: a click inside a cell's lower right quarter addresses the next cell's corner. */
const at = (x: number, y: number, owner: string | null) => ({ x: x * 16 + 8, y: y * 16 + 8, cell: [x + 1, y + 1], mapId: "map-1", owner });
/** The pins given back listed on the map while no prompt is open. */
const pinsPanelShown = () => screen.queryByTestId("map-pins-given-back") !== null;

describe("the pin prompt's 落钉 and 保存", () => {
  /** The canvas over the model; a click on its one chunk opens a new pin's prompt. */
  const canvas = (model: MapModel) => showOver(<PinCanvas model={model} />);
  const place = async (name: string) => {
    await clickCell();
    await type(nameField()!, name);
    await click(screen.getByRole("button", { name: M.pinPlace }));
  };
  const pending = () => screen.queryAllByTestId("map-pin-pending").map((p) => p.textContent);

  it("takes the name out at the press and shows it on its way; pins go one at a time, in order", async () => {
    const { model, held } = await loadedHolding("addMapPin");
    await canvas(model);
    await place("灯塔");
    await place("渔村");
    expect([nameField(), pending(), held.map((h) => h.args[3])]).toEqual([null, ["灯塔", "渔村"], ["灯塔"]]);
    await held[0].answer("pin-1");
    expect([pending(), held.map((h) => h.args[3])]).toEqual([["渔村"], ["灯塔", "渔村"]]);
    await held[1].answer("pin-2");
    expect([pending(), model.pins.map((p) => p.name)]).toEqual([[], ["灯塔", "渔村"]]);
  });

  it("a pin not stored is no longer shown on its way, and waits listed on the map with why while no prompt is open", async () => {
    const { model, held } = await loadedHolding("addMapPin");
    await canvas(model);
    await place("灯塔");
    await held[0].answer(null);
    expect([nameField(), pinsPanelShown(), waitingBack(), alert(), pending(), held.length, model.pins]).toEqual([null, true, ["灯塔（9, 9）"], T.map.pinFailed, [], 1, []]);
  });

  it("a rename not stored waits listed as the rename it was; 放回 opens its prompt with the name typed, and the pin keeps its name until 保存 stores it", async () => {
    const f = fakeMap({ "0,0": 5 });
    f.pins = [{ pin_id: "p1", cell_x: 3, cell_y: 4, name: "望海塔", note: "", oc_id: null }];
    const model = new MapModel(f.api, { overview: false, pinsBack: giveBackPins });
    await model.reload();
    f.fail.add("update_map_pin");
    await canvas(model);
    await act(async () => void fireEvent.contextMenu(screen.getByTestId("map-canvas"), { clientX: 3 * 16 + 8, clientY: 4 * 16 + 8 }));
    await click(screen.getByRole("button", { name: M.pinRename }));
    await type(nameField()!, "观海塔");
    await click(screen.getByRole("button", { name: M.pinSave }));
    expect([nameField(), waitingBack(), alert(), model.pins.map((p) => p.name)]).toEqual([null, ["望海塔 改名为 观海塔（3, 4）"], T.map.pinFailed, ["望海塔"]]);
    f.fail.delete("update_map_pin");
    await putBack("望海塔 改名为 观海塔（3, 4）");
    expect([nameField()?.value, screen.getByRole("button", { name: M.pinSave }) !== null, waitingBack()]).toEqual(["观海塔", true, []]);
    await click(screen.getByRole("button", { name: M.pinSave }));
    await settle();
    expect([nameField(), alert(), model.pins.map((p) => [p.pin_id, p.name])]).toEqual([null, null, [["p1", "观海塔"]]]);
  });
});

/** The two forms whose sends are given back: the pin prompt and the palette's 自定义 form. */
const FORMS = [
  {
    what: "a pin's name",
    command: "addMapPin" as const,
    show: (model: MapModel) => <PinCanvas model={model} />,
    open: () => clickCell(),
    field: () => screen.queryByLabelText(M.pinName) as HTMLInputElement | null,
    press: () => click(screen.getByRole("button", { name: M.pinPlace })),
    cancel: () => click(screen.getByRole("button", { name: M.pinCancel })),
    notStored: null,
    stored: "pin-1",
    failed: T.map.pinFailed,
    /** How the list names one given back: each of these was placed at (8, 8). */
    listed: (name: string) => `${name}（9, 9）`,
    /** The name a held send stores. */
    sent: (h: Held<unknown[]>) => h.args[3],
    /** Those shown as on their way. */
    onTheirWay: () => screen.queryAllByTestId("map-pin-pending").map((p) => p.textContent),
  },
  {
    what: "a custom brush",
    command: "saveMapPalette" as const,
    show: palette,
    open: () => click(screen.getByRole("button", { name: M.customOpen })),
    field: () => screen.queryByLabelText(M.brushName) as HTMLInputElement | null,
    press: () => click(screen.getByRole("button", { name: M.confirm })),
    cancel: () => click(screen.getByRole("button", { name: M.cancel })),
    notStored: false,
    stored: true,
    failed: T.map.brushFailed,
    listed: (name: string) => name,
    sent: (h: Held<unknown[]>) => (h.args[1] as Brush[]).map((b) => b.label).join("+"),
    onTheirWay: () => screen.queryAllByTestId("map-brush-pending").map((p) => p.textContent),
  },
];

describe("a pin or a brush given back while its form was away", () => {
  describe.each(FORMS)("$what", ({ command, show, open, field, press, notStored, failed }) => {
    /** Its form shown over a loaded model whose send is held; `name` pressed, and the form taken down before the answer. */
    async function pressedAndClosed(name: string) {
      const { model, held } = await loadedHolding(command);
      const mount = () => showOver(show(model));
      await mount();
      await open();
      await type(field()!, name);
      await press();
      cleanup();
      await held[0].answer(notStored);
      return { mount, held };
    }

    it("comes back with why when its form is shown again, and why goes at the next press", async () => {
      const { mount, held } = await pressedAndClosed("灯塔");
      await mount();
      expect([field()?.value, alert()]).toEqual(["灯塔", failed]);
      await press();
      expect([field(), alert(), held.length]).toEqual([null, null, 2]);
    });

    it("why is dismissed alone: the text stays, and why does not come back with it", async () => {
      const { mount } = await pressedAndClosed("灯塔");
      await mount();
      await click(screen.getByRole("button", { name: T.common.dismissError }));
      expect([field()?.value, alert()]).toEqual(["灯塔", null]);
      cleanup();
      await mount();
      expect([field()?.value, alert()]).toEqual(["灯塔", null]);
    });
  });
});

describe("pins and brushes given back: each whole, listed until put back, never joined", () => {
  const button = (name: string) => screen.getByRole("button", { name });
  afterEach(() => localStorage.removeItem(LAST_PIN_OWNER_KEY));

  it("two pins placed at two places wait listed, each with its place, note and owner; 放回 takes each in at its own place, map, name, note and owner; 落钉 twice stores each once, as it was placed", async () => {
    const { model, held } = await loadedHolding("addMapPin");
    await showOver(<PinCanvas model={model} owners={[{ oc_id: "oc-1", display_name: "阿岚" }]} />);
    for (const [x, y, name, note, owner] of [[8, 8, "灯塔", "北岸", M.ownerPublic], [3, 20, "渔村", "南湾", "阿岚"]] as const) {
      await clickCell(x, y);
      await type(nameField()!, name);
      await type(noteField()!, note);
      await click(button(owner));
      await click(button(M.pinPlace));
    }
    await held[0].answer(null);
    const first = "灯塔（9, 9） · 北岸";
    const second = "渔村（4, 21） · 南湾 · 阿岚";
    expect([nameField(), pinsPanelShown(), waitingBack(), putBackUsable(), alert()]).toEqual([null, true, [first, second], [true, true], T.map.pinFailed]);

    await putBack(first);
    expect([nameField()!.value, noteField()!.value, promptPlace(), waitingBack(), putBackUsable(), alert()]).toEqual(["灯塔", "北岸", at(8, 8, null), [second], [false], T.map.pinFailed]);
    await click(button(M.pinPlace));
    // The press brings none in: the next waits listed.
    expect([nameField(), pinsPanelShown(), waitingBack(), alert()]).toEqual([null, true, [second], null]);
    await putBack(second);
    expect([nameField()!.value, noteField()!.value, promptPlace(), waitingBack()]).toEqual(["渔村", "南湾", at(3, 20, "oc-1"), []]);
    await click(button(M.pinPlace));
    expect([nameField(), pinsPanelShown()]).toEqual([null, false]);
    await held[1].answer("pin-1");
    await held[2].answer("pin-2");
    expect(held.map((h) => h.args)).toEqual([
      ["map-1", 9, 9, "灯塔", "北岸", null],
      ["map-1", 9, 9, "灯塔", "北岸", null],
      ["map-1", 4, 21, "渔村", "南湾", "oc-1"],
    ]);
    expect(model.pins.map((p) => [p.name, p.note, p.cell_x, p.cell_y, p.oc_id])).toEqual([["灯塔", "北岸", 9, 9, null], ["渔村", "南湾", 4, 21, "oc-1"]]);
  });

  it("two brushes wait listed, each with its colour and name; 放回 takes each in whole; 确定 twice stores each once, as it was added", async () => {
    const { model, held } = await loadedHolding("saveMapPalette");
    await showOver(palette(model));
    const colour = () => screen.getByLabelText(M.brushColor) as HTMLInputElement;
    const name = () => screen.queryByLabelText(M.brushName) as HTMLInputElement | null;
    for (const [c, label] of [["#112233", "河"], ["#445566", "湖"]]) {
      await click(button(M.customOpen));
      await type(colour(), c);
      await type(name()!, label);
      await click(button(M.confirm));
    }
    await held[0].answer(false);
    expect([name(), waitingBack(), listedColours(), putBackUsable(), alert()]).toEqual([null, ["河", "湖"], ["rgb(17, 34, 51)", "rgb(68, 85, 102)"], [true, true], T.map.brushFailed]);

    await putBack("河");
    expect([colour().value, name()!.value, waitingBack(), putBackUsable(), alert()]).toEqual(["#112233", "河", ["湖"], [false], T.map.brushFailed]);
    await click(button(M.confirm));
    // The press brings none in: the next waits listed.
    expect([name(), waitingBack(), alert()]).toEqual([null, ["湖"], null]);
    await putBack("湖");
    expect([colour().value, name()!.value, waitingBack()]).toEqual(["#445566", "湖", []]);
    await click(button(M.confirm));
    expect(name()).toBeNull();
    await held[1].answer(true);
    await held[2].answer(true);
    const stored = held.map((h) => h.args[1].map((b) => [b.label, b.color]));
    expect(stored).toEqual([[["河", "#112233"]], [["河", "#112233"]], [["河", "#112233"], ["湖", "#445566"]]]);
    expect(model.customPalette.map((b) => [b.label, b.color])).toEqual([["河", "#112233"], ["湖", "#445566"]]);
  });

  describe.each(FORMS)("$what", ({ command, show, open, field, press, cancel, notStored, stored, failed, listed, sent, onTheirWay }) => {
    it.each([
      { when: "after the next one is typed", typedFirst: true },
      { when: "while the next one's form is open and empty", typedFirst: false },
    ])("given back $when: the box holds only what the user types, 放回 waits, and the press sends that alone and brings none in", async ({ typedFirst }) => {
      const { model, held } = await loadedHolding(command);
      await showOver(show(model));
      for (const name of ["甲", "乙"]) {
        await open();
        await type(field()!, name);
        await press();
      }
      await open();
      // Typed on after what the field shows, as keys are.
      const typeOn = (text: string) => type(field()!, field()!.value + text);
      if (typedFirst) await typeOn("丙");
      await held[0].answer(notStored);
      if (!typedFirst) await typeOn("丙");
      expect([field()?.value, waitingBack(), putBackUsable(), alert(), onTheirWay(), held.length]).toEqual(["丙", [listed("甲"), listed("乙")], [false, false], failed, [], 1]);
      await press();
      expect([field(), waitingBack(), putBackUsable(), alert(), onTheirWay()]).toEqual([null, [listed("甲"), listed("乙")], [true, true], null, ["丙"]]);
      await held[1].answer(stored);
      expect([held.length, held.map(sent)]).toEqual([2, ["甲", "丙"]]);
    });

    /** Its form over a model whose sends are held: 灯塔 and 渔村 pressed, and the first not stored. */
    async function twoGivenBack() {
      const { model, held } = await loadedHolding(command);
      await showOver(show(model));
      for (const name of ["灯塔", "渔村"]) {
        await open();
        await type(field()!, name);
        await press();
      }
      await held[0].answer(notStored);
      expect([field(), waitingBack(), alert()]).toEqual([null, [listed("灯塔"), listed("渔村")], failed]);
      return held;
    }

    it("放回 takes one in and leaves the other listed; 取消 closes the form and brings none in, why kept while one waits; with none left 取消 lets why go", async () => {
      const held = await twoGivenBack();
      await putBack(listed("灯塔"));
      expect([field()?.value, waitingBack(), putBackUsable(), alert()]).toEqual(["灯塔", [listed("渔村")], [false], failed]);
      await cancel();
      expect([field(), waitingBack(), putBackUsable(), alert()]).toEqual([null, [listed("渔村")], [true], failed]);
      await putBack(listed("渔村"));
      expect([field()?.value, waitingBack()]).toEqual(["渔村", []]);
      await cancel();
      expect([field(), waitingBack(), alert()]).toEqual([null, [], null]);
      await open();
      expect([field()?.value, alert(), held.length]).toEqual(["", null, 1]);
    });

    it("one dropped by its × is never sent; the other, put back and pressed, is sent once", async () => {
      const held = await twoGivenBack();
      await click(dropButtons()[0]);
      expect([field(), waitingBack(), alert()]).toEqual([null, [listed("渔村")], failed]);
      await putBack(listed("渔村"));
      await press();
      expect([field(), waitingBack(), alert()]).toEqual([null, [], null]);
      await held[1].answer(stored);
      expect([held.length, sent(held[1])]).toEqual([2, "渔村"]);
    });
  });
});

describe("a click for a new pin while the prompt is up", () => {
  const button = (name: string) => screen.getByRole("button", { name });
  const first = "灯塔（9, 9） · 北岸";
  const second = "渔村（4, 21）";
  /** The canvas over a model whose pins are held: 灯塔 (with a note) and 渔村 placed, and not stored; `mount` puts the map up again. */
  async function twoPinsBack() {
    const { model, held } = await loadedHolding("addMapPin");
    const mount = () => showOver(<PinCanvas model={model} />);
    await mount();
    for (const [x, y, name, note] of [[8, 8, "灯塔", "北岸"], [3, 20, "渔村", ""]] as const) {
      await clickCell(x, y);
      await type(nameField()!, name);
      await type(noteField()!, note);
      await click(button(M.pinPlace));
    }
    await held[0].answer(null);
    return { held, mount };
  }
  /** How the first pin given back came into the prompt. */
  const CAME_IN = [
    { how: "put back by its 放回", bring: async () => putBack(first) },
    {
      how: "come in as the map was put up again",
      bring: async (mount: () => Promise<void>) => {
        cleanup();
        await mount();
      },
    },
  ];

  it.each(CAME_IN)("holding a pin given back ($how): opens the new pin's prompt, the given-back pin set aside whole, first among those waiting", async ({ bring }) => {
    const { held, mount } = await twoPinsBack();
    await bring(mount);
    expect([nameField()!.value, promptPlace(), waitingBack()]).toEqual(["灯塔", at(8, 8, null), [second]]);

    await clickCell(14, 2);
    expect([nameField()!.value, noteField()!.value, promptPlace(), waitingBack(), putBackUsable(), alert()]).toEqual(["", "", at(14, 2, null), [first, second], [true, true], T.map.pinFailed]);
    await type(nameField()!, "山口");
    await click(button(M.pinPlace));
    expect([nameField(), waitingBack()]).toEqual([null, [first, second]]);
    // Set aside whole: put back, it is as it was placed.
    await putBack(first);
    expect([nameField()!.value, noteField()!.value, promptPlace(), waitingBack()]).toEqual(["灯塔", "北岸", at(8, 8, null), [second]]);
    await click(button(M.pinPlace));
    await held[1].answer("pin-1");
    await held[2].answer("pin-2");
    expect(held.map((h) => h.args)).toEqual([
      ["map-1", 9, 9, "灯塔", "北岸", null],
      ["map-1", 15, 3, "山口", "", null],
      ["map-1", 9, 9, "灯塔", "北岸", null],
    ]);
  });

  it("holding what the user typed: a click on the map leaves the prompt as typed and opens no other", async () => {
    const { model } = await loadedHolding("addMapPin");
    await showOver(<PinCanvas model={model} />);
    await clickCell(8, 8);
    await type(nameField()!, "灯塔");
    await clickCell(14, 2);
    expect([nameField()!.value, promptPlace(), waitingBack()]).toEqual(["灯塔", at(8, 8, null), []]);
  });
});

describe("the import dialog", () => {
  it("while the package is imported, its path takes no input; refused, it takes input again", async () => {
    const answer = deferred<boolean>();
    render(
      <LayerStackProvider>
        <ImportDialog path="/d/青岚.dorarudar" onPath={() => {}} onClose={() => {}} onImport={() => answer.promise} />
      </LayerStackProvider>,
    );
    await settle();
    const path = screen.getByLabelText(M.pathInput) as HTMLInputElement;
    await click(screen.getByRole("button", { name: M.importConfirm }));
    expect(usable(path)).toBe(false);
    await act(async () => answer.resolve(false));
    await settle();
    expect(usable(path)).toBe(true);
  });
});
