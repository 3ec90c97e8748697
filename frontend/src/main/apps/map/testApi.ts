// A fake of the map commands for the model's tests: an in-memory map that answers like
// the back-end, with switches to make single commands fail; and a realization host
// over it whose workers run the real handler in this thread.
import type { ChunkBatch, ChunkWire, MapApi, MapMetaView, PinWire } from "../../api/mapApi";
import { CELLS, chunkKey, parseKey } from "./mapColor";
import { MapModel } from "./model";
import { handleRealize } from "./realizeProtocol";
import type { RealizeHost, RealizeWorker } from "./realizeRun";
import type { Brush } from "./tables";

export interface FakeMap {
  api: MapApi;
  chunks: Map<string, { heights: number[]; overlay: number[] }>;
  calls: { command: string; args: unknown[] }[];
  fail: Set<string>;
  pins: PinWire[];
  palette: Brush[];
  backup: Map<string, { heights: number[]; overlay: number[] }> | null;
}

export function encodeChunks(list: { heights: ArrayLike<number>; overlay: ArrayLike<number> }[]): string {
  const bytes = new Uint8Array(list.length * CELLS * 3);
  const view = new DataView(bytes.buffer);
  list.forEach((c, k) => {
    for (let i = 0; i < CELLS; i++) view.setInt16(k * CELLS * 3 + i * 2, c.heights[i], true);
    bytes.set(Array.from(c.overlay), k * CELLS * 3 + CELLS * 2);
  });
  let bin = "";
  for (const b of bytes) bin += String.fromCharCode(b);
  return btoa(bin);
}

export function flatChunk(h: number, overlay = 0) {
  return { heights: new Array(CELLS).fill(h), overlay: new Array(CELLS).fill(overlay) };
}

export function fakeMap(initial: Record<string, number> = {}, opts: { mapId?: string } = {}): FakeMap {
  const mapId = opts.mapId ?? "map-1";
  const f: FakeMap = {
    chunks: new Map(Object.entries(initial).map(([k, h]) => [k, flatChunk(h)])),
    calls: [],
    fail: new Set(),
    pins: [],
    palette: [],
    backup: null,
    api: null as unknown as MapApi,
  };
  const rec = (command: string, ...args: unknown[]) => {
    f.calls.push({ command, args });
    return !f.fail.has(command);
  };
  const meta = (): MapMetaView => ({
    map_id: mapId,
    world_id: "w-1",
    world_name: "青岚",
    cell_km: 0.1,
    hypso_scale: 1,
    height_scale_3d: 0.35,
    palette: f.palette.slice(),
    pins: f.pins.slice(),
    chunk_coords: [...f.chunks.keys()].map(parseKey),
  });
  let pinSeq = 0;
  const api: MapApi = {
    exportDorarudar: async () => (rec("export_dorarudar") ? "/tmp/x.dorarudar" : null),
    importDorarudar: async (path) => (rec("import_dorarudar", path) ? { chunk_count: 0, pin_count: 0, palette_count: 0, backed_up: true } : null),
    getMap: async (worldId) => {
      if (!rec("get_map", worldId)) return null;
      const chunks: ChunkWire[] = [...f.chunks].map(([k, c]) => ({ cx: parseKey(k)[0], cy: parseKey(k)[1], heights: c.heights.slice(), overlay: c.overlay.slice() }));
      return { ...meta(), chunks };
    },
    saveMapChunks: async (_m, chunks) => {
      if (!rec("save_map_chunks", chunks.map((c) => chunkKey(c.cx, c.cy)))) return false;
      for (const c of chunks) f.chunks.set(chunkKey(c.cx, c.cy), { heights: c.heights.slice(), overlay: c.overlay.slice() });
      return true;
    },
    setMapCellKm: async () => rec("set_map_cell_km"),
    addMapPin: async (mapId, cellX, cellY, name, note, ocId) => {
      if (!rec("add_map_pin", mapId, cellX, cellY, name, note, ocId)) return null;
      const id = `pin-${++pinSeq}`;
      f.pins.push({ pin_id: id, cell_x: cellX, cell_y: cellY, name, note, oc_id: ocId ?? null });
      return id;
    },
    updateMapPin: async (pinId, name, note) => rec("update_map_pin", pinId, name, note),
    setMapPinOwner: async (pinId, ocId) => rec("set_map_pin_owner", pinId, ocId),
    deleteMapPin: async (pinId) => rec("delete_map_pin", pinId),
    saveMapPalette: async (_m, brushes) => {
      if (!rec("save_map_palette", brushes)) return false;
      f.palette = brushes.slice();
      return true;
    },
    getMapMeta: async (worldId) => (rec("get_map_meta", worldId) ? meta() : null),
    getMapChunkBatch: async (_m, coords): Promise<ChunkBatch | null> => {
      if (!rec("get_map_chunk_batch", coords)) return null;
      const present = coords.map(([cx, cy]) => (f.chunks.has(chunkKey(cx, cy)) ? 1 : 0));
      const list = coords.map(([cx, cy]) => f.chunks.get(chunkKey(cx, cy))).filter((c) => c !== undefined);
      return { present, data_b64: encodeChunks(list) };
    },
    getMapOverview: async () => (rec("get_map_overview") ? null : null),
    realizeBackupCreate: async () => {
      if (!rec("realize_backup_create")) return null;
      f.backup = new Map([...f.chunks].map(([k, c]) => [k, { heights: c.heights.slice(), overlay: c.overlay.slice() }]));
      return f.backup.size;
    },
    realizeBackupRestore: async () => {
      if (!rec("realize_backup_restore")) return null;
      if (!f.backup) return 0;
      f.chunks = new Map([...f.backup].map(([k, c]) => [k, { heights: c.heights.slice(), overlay: c.overlay.slice() }]));
      return f.chunks.size;
    },
  };
  f.api = api;
  return f;
}

/** `n` × `n` chunks of flat land from (0, 0). */
export function grid(n: number, h = 5): Record<string, number> {
  const out: Record<string, number> = {};
  for (let y = 0; y < n; y++) for (let x = 0; x < n; x++) out[chunkKey(x, y)] = h;
  return out;
}

/** A worker that runs the real handler a moment later; `fail` makes it fail instead. */
export function fakeRealizeWorker(fail: { now: boolean } = { now: false }, started: { n: number } = { n: 0 }): () => RealizeWorker {
  return () => {
    started.n++;
    const w: RealizeWorker = {
      onmessage: null,
      onerror: null,
      postMessage(req) {
        setTimeout(() => {
          if (fail.now) w.onerror?.({ message: "boom" } as ErrorEvent);
          else handleRealize(req, (m) => w.onmessage?.({ data: m } as MessageEvent));
        }, 0);
      },
      terminate() {},
    };
    return w;
  };
}

export async function realizeSetup(initial: Record<string, number>, opts: { capacity?: number } = {}) {
  const f = fakeMap(initial);
  const m = new MapModel(f.api, { overview: false });
  if (opts.capacity) m.capacity = opts.capacity;
  await m.reload();
  f.calls.length = 0;
  const labels: string[] = [];
  const host: RealizeHost = { model: m, makeWorker: fakeRealizeWorker(), poolSize: 2, wait: async () => {}, report: (l) => labels.push(l) };
  return { f, m, host, labels };
}
export const savedChunks = (f: FakeMap) => f.calls.filter((c) => c.command === "save_map_chunks").flatMap((c) => c.args[0] as string[]);
