// The apps' lists whose items the user deletes from the keyboard, as rows of the
// table of every such list (layers/deletes.test.tsx): 日历's plans of the day,
// 历史's documents, 地图's own brushes, and 关系链's nodes and links, deleted on
// the graph through the menu or editor a press on it opens.
import { render, screen, within } from "@testing-library/react";
import "../../test/jsdom";
import type { DeletingListCase } from "../../test/deletingList";
import { installFakeIpc } from "../../test/fakeIpc";
import { key, mouseClick, settle } from "../../test/userInput";
import type { BrushWire } from "../api/mapApi";
import { Layer, LayerStackProvider } from "../layers/Layer";
import { T } from "../texts";
import { card, mountCalendar, planText } from "./calendar/calendarFixture";
import { localToday, type CalendarEvent } from "./calendar/calendarLogic";
import HistoryApp from "./HistoryApp";
import { mapMeta, openMapEditor, stubCanvas } from "./map/mapFixture";
import { M } from "./map/tables";
import type { GraphEdge } from "./relgraph/model";
import { drawnCanvas, drawnNodes, graphCanvas, graphOf, linkTo, newWorld, onTheLine, openGraph, pressCanvas, ringLayout } from "./relgraph/relgraphFixture";
import relTexts from "./relgraph/texts.gen.json";

const button = (name: string) => screen.getByRole("button", { name });

/** Puts the focus on `control` and presses Enter there, as the user does by keys, then lets what it set off settle. */
async function enterOn(control: HTMLElement) {
  control.focus();
  await key("Enter");
  await settle();
}

/** 日历: the user's plans of the day shown, each with its delete; the add row's field is the list's home. */
function calendarPlans(): DeletingListCase {
  let plans: CalendarEvent[] = [];
  const deletes = () => card("user").queryAllByRole("button", { name: T.calendar.delete });
  return {
    name: "日历 plans of the day",
    async setUp(count) {
      const today = localToday();
      plans = ["甲计划", "乙计划", "丙计划"].slice(0, count).map((text, i) => ({ id: i + 1, date: today, time: null, text }));
      installFakeIpc({
        get_oc_persona: { user_id: "oc-1" },
        list_oc_events: [],
        list_calendar_marks: [],
        list_user_events: ({ from, to }) => plans.filter((p) => p.date >= from && p.date <= to),
        delete_user_event: ({ id }) => void (plans = plans.filter((p) => p.id !== id)),
      });
      await mountCalendar();
    },
    remove: (index) => enterOn(deletes()[index]),
    listed: () => card("user").queryAllByTestId("calendar-item").map((item) => item.textContent ?? ""),
    control: (index) => deletes()[index] ?? null,
    home: planText,
  };
}

interface HistoryDoc {
  id: number;
  title: string;
  body: string;
  summary: string;
  summary_source: string;
}

/**
 * 历史: the documents listed beside the one open, which its own 删除 deletes
 * through the confirm dialog; 新建 is the list's add control, its home.
 */
function historyDocs(): DeletingListCase {
  let docs: HistoryDoc[] = [];
  const rows = () => screen.queryAllByTestId("history-list-item");
  return {
    name: "历史 documents, the open one by its 删除",
    async setUp(count) {
      docs = ["甲稿", "乙稿", "丙稿"].slice(0, count).map((title, i) => ({ id: i + 1, title, body: `${title}的正文`, summary: "", summary_source: "manual" }));
      installFakeIpc({
        list_histories: () => docs.map((d) => ({ id: d.id, title: d.title, summary: d.summary, body_len: d.body.length })),
        get_history: ({ id }) => docs.find((d) => d.id === id) ?? null,
        update_history_text: null,
        delete_history: ({ id }) => void (docs = docs.filter((d) => d.id !== id)),
        get_world_of_active_oc: null,
      });
      render(
        <LayerStackProvider>
          <Layer onEscape={null}>
            <HistoryApp onClose={() => {}} />
          </Layer>
        </LayerStackProvider>,
      );
      await settle();
    },
    async remove(index) {
      // Her row opens the document; its 删除 asks, and the dialog's confirm (its last button) deletes.
      await enterOn(rows()[index]);
      await enterOn(button(T.common.delete));
      await enterOn(within(screen.getByRole("alertdialog")).getAllByRole("button").at(-1)!);
    },
    listed: () => rows().map((row) => row.firstElementChild?.textContent ?? ""),
    control: (index) => rows()[index] ?? null,
    home: () => button(T.history.create),
  };
}

/**
 * 地图: the user's own brushes in the palette, each with its delete beside it,
 * while a built-in one (沙漠) is the brush; 自定义, which adds one, is the list's home.
 */
function mapBrushes(): DeletingListCase {
  let restore = () => {};
  const deletes = () => screen.queryAllByRole("button").filter((b) => b.getAttribute("aria-label")?.startsWith(`${M.deleteBrush} `));
  return {
    name: "地图 custom brushes",
    async setUp(count) {
      restore = stubCanvas();
      const palette: BrushWire[] = ["甲笔", "乙笔", "丙笔"].slice(0, count).map((label, i) => ({ slot: 9 + i, color: "#336699", label }));
      installFakeIpc({
        get_map_meta: { ...mapMeta("w-1"), palette },
        get_map: { ...mapMeta("w-1"), palette, chunks: [] },
        list_worlds: [],
        list_ocs: [],
        save_map_palette: true,
      });
      await openMapEditor();
      await mouseClick(button("沙漠"));
    },
    remove: (index) => enterOn(deletes()[index]),
    listed: () => deletes().map((b) => b.getAttribute("aria-label")!.slice(M.deleteBrush.length + 1)),
    control: (index) => deletes()[index] ?? null,
    home: () => button(M.customOpen),
    tearDown: () => restore(),
  };
}

const LIGHTS = ["路人", "渔夫", "樵夫"];
const LINKS = ["相识", "同乡", "旧邻"];

/**
 * 关系链: the light nodes, deleted by 删除 of the menu a right press on one opens,
 * or (`links`) the lines from the OC to them, deleted by 删除 of the editor a
 * press on one opens. Either way the graph is where the user goes on from: the
 * canvas is the control, and the home.
 */
function relgraphItems(links: boolean): DeletingListCase {
  let canvas: ReturnType<typeof drawnCanvas> | null = null;
  let lights: string[] = [];
  let edges: GraphEdge[] = [];
  return {
    name: links ? "关系链 links, by their editor" : "关系链 light nodes, by their menu",
    async setUp(count) {
      canvas = drawnCanvas();
      const world = newWorld("w-deletes");
      lights = LIGHTS.slice(0, count);
      edges = lights.map((l, i) => linkTo(`e${i}`, l, LINKS[i]));
      const layout = ringLayout(lights);
      installFakeIpc({
        get_rel_graph: () => ({ ...graphOf(world, { lights }), edges, layout }),
        list_worlds: [],
        delete_rel_light_node: ({ nodeId }) => {
          lights = lights.filter((l) => l !== nodeId);
          edges = edges.filter((e) => e.dst_id !== nodeId);
          return null;
        },
        delete_rel_edge: ({ edgeId }) => void (edges = edges.filter((e) => e.edge_id !== edgeId)),
        save_relgraph_layout_cmd: null,
      });
      await openGraph();
      await canvas.frames();
    },
    async remove(index) {
      const at = drawnNodes();
      if (links) {
        await pressCanvas(onTheLine(at.get("阿岚")!, at.get(edges[index].dst_id)!));
        await enterOn(within(screen.getByRole("dialog")).getByRole("button", { name: relTexts.del }));
      } else {
        await pressCanvas(at.get(lights[index])!, true);
        await enterOn(screen.getByRole("menuitem", { name: relTexts.del }));
      }
      await settle();
      // The canvas publishes what it draws once in ten frames.
      await canvas!.frames();
    },
    // The nodes as the canvas draws them; the links as the host holds them, the canvas naming none.
    listed: () => (links ? edges.map((e) => e.label) : [...drawnNodes().keys()].filter((name) => name !== "阿岚")),
    control: graphCanvas,
    home: graphCanvas,
    tearDown: () => canvas?.restore(),
  };
}

export const appsDeletingLists: DeletingListCase[] = [calendarPlans(), historyDocs(), mapBrushes(), relgraphItems(false), relgraphItems(true)];
