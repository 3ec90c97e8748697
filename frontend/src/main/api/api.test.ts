import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { MireloIpc } from "../../shell";
import { mapApi } from "./mapApi";
import { readParsedRelations, relgraphApi } from "./relgraphApi";
import { scaledSize } from "./relgraphImages";

let calls: { command: string; args: unknown }[];
let fail: boolean;
beforeEach(() => {
  calls = [];
  fail = false;
  const ipc: MireloIpc = {
    label: "main",
    assetBase: "",
    invoke: (command, args) => {
      calls.push({ command, args });
      return fail ? Promise.reject("数据库错误") : Promise.resolve(command === "parse_relations_text" ? '{"relations":[{"src":"a","dst":"b","label":"友"}]}' : 7);
    },
    listen: () => Promise.resolve(1),
    unlisten: () => {},
  };
  vi.stubGlobal("window", { __MIRELO_IPC__: ipc });
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("wrappers", () => {
  it.each<[string, () => Promise<unknown>, string, unknown, unknown]>([
    ["getMap without world", () => mapApi.getMap(), "get_map", {}, null],
    ["getMap with world", () => mapApi.getMap("w1"), "get_map", { worldId: "w1" }, null],
    ["addMapPin without owner", () => mapApi.addMapPin("m", 1, 2, "塔", "", undefined), "add_map_pin", { mapId: "m", cellX: 1, cellY: 2, name: "塔", note: "", ocId: null }, null],
    ["deleteMapPin by pin UUID", () => mapApi.deleteMapPin("5f0c2a1e-7b3d-4c8e-9a6f-1d2e3f4a5b6c"), "delete_map_pin", { pinId: "5f0c2a1e-7b3d-4c8e-9a6f-1d2e3f4a5b6c" }, false],
    ["realizeBackupRestore answers a count", () => mapApi.realizeBackupRestore("m"), "realize_backup_restore", { mapId: "m" }, null],
    ["setNodeStyle", () => relgraphApi.setNodeStyle(null, "oc", "o1", "a.png", "#fff"), "set_rel_node_style", { nodeType: "oc", nodeId: "o1", imageFile: "a.png", ringColor: "#fff" }, false],
    ["saveLayout as text", () => relgraphApi.saveLayout("w", { "oc:1": { x: 1, y: 2 } }), "save_relgraph_layout_cmd", { worldId: "w", layout: '{"oc:1":{"x":1,"y":2}}' }, undefined],
    ["addEdge", () => relgraphApi.addEdge({ a: 1 }), "add_rel_edge", { args: { a: 1 } }, null],
    ["setNodeStyle without picture or ring", () => relgraphApi.setNodeStyle("w", "light", "l1", "", ""), "set_rel_node_style", { worldId: "w", nodeType: "light", nodeId: "l1", imageFile: "", ringColor: "" }, false],
    ["updateEdgeSide by edge UUID", () => relgraphApi.updateEdgeSide("0b7e6a52-8d3c-4b1e-9f0a-2c4d5e6f7a8b", "reverse", "哥", ""), "update_rel_edge_side", { edgeId: "0b7e6a52-8d3c-4b1e-9f0a-2c4d5e6f7a8b", side: "reverse", label: "哥", summary: "" }, false],
  ])("%s", async (_n, run, command, args, onFailure) => {
    expect(await run()).not.toBe(onFailure === undefined ? "x" : onFailure);
    expect(calls).toEqual([{ command, args }]);
    fail = true;
    expect(await run()).toBe(onFailure);
    expect(console.error).toHaveBeenCalledWith(expect.stringMatching(/^\[(mapApi|relgraphApi)\] \w+ failed:$/), "数据库错误");
  });

  it("reads parsed relations with defaults", async () => {
    expect(await relgraphApi.parseRelationsText("x")).toEqual({
      roles: [],
      relations: [{ src: "a", dst: "b", label: "友", summary: "", reverse_label: "", reverse_summary: "", bidirectional: false }],
    });
    expect(readParsedRelations('{"roles":["甲",3],"relations":[{"bidirectional":true}]}').roles).toEqual(["甲"]);
  });
});

describe("scaledSize", () => {
  it.each([
    [1000, 500, 256, 256, 128],
    [100, 50, 256, 100, 50],
    [4000, 3, 1600, 1600, 1],
    [3, 4000, 1600, 1, 1600],
  ])("%dx%d within %d", (w, h, limit, ww, hh) => expect(scaledSize(w, h, limit)).toEqual({ width: ww, height: hh }));
});
