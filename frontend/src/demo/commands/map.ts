// The world maps: chunks, palette, cell size and pins of the store.
import { DESKTOP_DIR } from "../content";
import { emptyMap } from "../data";
import { type Ctx, type Table, activeOc, text } from "../ctx";
import { D, fill } from "../texts";
import { stamp } from "../time";
import type { MapChunk, MapData } from "../types";

function worldOf(ctx: Ctx, v: unknown): string {
  const id = typeof v === "string" ? v : activeOc(ctx)?.registry.world_id;
  if (!id || !ctx.store.worlds[id]) throw fill(D.refuse.worldMissing, String(id ?? ""));
  return id;
}

function mapOfWorld(ctx: Ctx, worldId: string): MapData {
  return (ctx.store.mapWorlds[worldId] ??= emptyMap(worldId));
}

function mapById(ctx: Ctx, mapId: unknown): MapData {
  const m = Object.values(ctx.store.mapWorlds).find((x) => x.map_id === mapId);
  if (!m) throw fill(D.refuse.worldMissing, String(mapId));
  return m;
}

function pinById(ctx: Ctx, pinId: unknown) {
  return Object.values(ctx.store.mapWorlds).flatMap((m) => m.pins).find((p) => p.pin_id === pinId) ?? null;
}

/** A chunk as the batch carries it: 1024 little-endian int16 heights, then 1024 overlay bytes. */
function chunkBytes(c: MapChunk): Uint8Array {
  const out = new Uint8Array(3072);
  const view = new DataView(out.buffer);
  c.heights.forEach((h, i) => view.setInt16(i * 2, h, true));
  c.overlay.forEach((o, i) => (out[2048 + i] = o));
  return out;
}

function base64(bytes: Uint8Array): string {
  let bin = "";
  for (const b of bytes) bin += String.fromCharCode(b);
  return btoa(bin);
}

export const mapCommands: Table = {
  get_map: (args, ctx) => {
    const m = mapOfWorld(ctx, worldOf(ctx, args.worldId));
    return { map_id: m.map_id, chunks: m.chunks };
  },
  get_map_meta: (args, ctx) => {
    const worldId = worldOf(ctx, args.worldId);
    const m = mapOfWorld(ctx, worldId);
    return {
      map_id: m.map_id,
      world_id: worldId,
      world_name: ctx.store.worlds[worldId].name,
      cell_km: m.cell_km,
      hypso_scale: 1,
      height_scale_3d: 0.35,
      palette: m.palette,
      pins: m.pins,
      chunk_coords: m.chunks.map((c) => [c.cx, c.cy]),
    };
  },
  get_map_chunk_batch: (args, ctx) => {
    const m = mapById(ctx, args.mapId);
    const coords = Array.isArray(args.coords) ? (args.coords as [number, number][]) : [];
    const found = coords.map(([x, y]) => m.chunks.find((c) => c.cx === x && c.cy === y) ?? null);
    const parts = found.filter((c): c is MapChunk => c !== null).map(chunkBytes);
    const all = new Uint8Array(parts.length * 3072);
    parts.forEach((p, i) => all.set(p, i * 3072));
    return { present: found.map((c) => c !== null), data_b64: base64(all) };
  },
  get_map_overview: (args, ctx) => {
    mapById(ctx, args.mapId);
    return { level: Number(args.level) || 0, w: 0, h: 0, rgb_b64: "" };
  },
  save_map_chunks: (args, ctx) => {
    const m = mapById(ctx, args.mapId);
    for (const c of (Array.isArray(args.chunks) ? args.chunks : []) as MapChunk[]) {
      m.chunks = m.chunks.filter((x) => x.cx !== c.cx || x.cy !== c.cy);
      m.chunks.push({ cx: c.cx, cy: c.cy, heights: [...c.heights], overlay: [...c.overlay] });
    }
    return null;
  },
  save_map_palette: (args, ctx) => {
    mapById(ctx, args.mapId).palette = Array.isArray(args.brushes) ? args.brushes : [];
    return null;
  },
  set_map_cell_km: (args, ctx) => {
    mapById(ctx, args.mapId).cell_km = Number(args.cellKm) || 1;
    return null;
  },
  add_map_pin: (args, ctx) => {
    const m = mapById(ctx, args.mapId);
    const name = text(args, "name").trim();
    if (!name) throw D.refuse.pinNameEmpty;
    const pin_id = `pin-${m.nextPin++}-${ctx.now().toString(36)}`;
    m.pins.push({ pin_id, cell_x: Number(args.cellX), cell_y: Number(args.cellY), name, note: text(args, "note"), oc_id: typeof args.ocId === "string" ? args.ocId : null });
    return pin_id;
  },
  update_map_pin: (args, ctx) => {
    const name = text(args, "name").trim();
    if (!name) throw D.refuse.pinNameEmpty;
    const p = pinById(ctx, args.pinId);
    if (p) Object.assign(p, { name, note: text(args, "note") });
    return null;
  },
  set_map_pin_owner: (args, ctx) => {
    const p = pinById(ctx, args.pinId);
    if (p) p.oc_id = typeof args.ocId === "string" ? args.ocId : null;
    return null;
  },
  delete_map_pin: (args, ctx) => {
    for (const m of Object.values(ctx.store.mapWorlds)) m.pins = m.pins.filter((p) => p.pin_id !== args.pinId);
    return null;
  },
  realize_backup_create: (args, ctx) => mapById(ctx, args.mapId).chunks.length,
  realize_backup_restore: () => 0,
  realize_backup_discard: () => null,
  export_dorarudar: (args, ctx) => `${DESKTOP_DIR}/${ctx.store.worlds[worldOf(ctx, args.worldId)].name}_${stamp(ctx.now())}.zip`,
  import_dorarudar: () => ({ chunks: 0, pins: 0 }),
};
