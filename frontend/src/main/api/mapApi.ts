// One wrapper per map command; a failure is logged and answered with null (false for
// the ones that only report success).
import { call, callFlag, withWorld } from "./wrap";

const T = "mapApi";
type Id = string;

export interface ChunkWire {
  cx: number;
  cy: number;
  heights: number[];
  overlay: number[];
}
export interface BrushWire {
  slot: number;
  color: string;
  label: string;
}
export interface PinWire {
  pin_id: string;
  cell_x: number;
  cell_y: number;
  name: string;
  note: string;
  oc_id: string | null;
}
interface MapHead {
  map_id: string;
  world_id: string;
  world_name: string;
  cell_km: number;
  hypso_scale: number;
  height_scale_3d: number;
  palette: BrushWire[];
  pins: PinWire[];
}
export interface MapView extends MapHead {
  chunks: ChunkWire[];
}
export interface MapMetaView extends MapHead {
  chunk_coords: [number, number][];
}
export interface ChunkBatch {
  /** One entry per requested pair: 1 when the chunk exists, 0 when not. */
  present: number[];
  data_b64: string;
}
export interface MapOverview {
  level: number;
  origin_cx: number;
  origin_cy: number;
  w: number;
  h: number;
  rgb_b64: string;
}
export interface ImportResult {
  chunk_count: number;
  pin_count: number;
  palette_count: number;
  backed_up?: boolean;
}

export const mapApi = {
  exportDorarudar: (worldId?: Id | null) => call<string, null>(T, "exportDorarudar", "export_dorarudar", withWorld(worldId), null),
  importDorarudar: (path: string, worldId?: Id | null) => call<ImportResult, null>(T, "importDorarudar", "import_dorarudar", withWorld(worldId, { path }), null),
  getMap: (worldId?: Id | null) => call<MapView, null>(T, "getMap", "get_map", withWorld(worldId), null),
  saveMapChunks: (mapId: Id, chunks: ChunkWire[]) => callFlag(T, "saveMapChunks", "save_map_chunks", { mapId, chunks }),
  setMapCellKm: (mapId: Id, cellKm: number) => callFlag(T, "setMapCellKm", "set_map_cell_km", { mapId, cellKm }),
  /** Answers the new pin's id (UUID text). */
  addMapPin: (mapId: Id, cellX: number, cellY: number, name: string, note: string, ocId?: Id | null) =>
    call<string, null>(T, "addMapPin", "add_map_pin", { mapId, cellX, cellY, name, note, ocId: ocId ?? null }, null),
  updateMapPin: (pinId: Id, name: string, note: string) => callFlag(T, "updateMapPin", "update_map_pin", { pinId, name, note }),
  setMapPinOwner: (pinId: Id, ocId: Id | null) => callFlag(T, "setMapPinOwner", "set_map_pin_owner", { pinId, ocId }),
  deleteMapPin: (pinId: Id) => callFlag(T, "deleteMapPin", "delete_map_pin", { pinId }),
  saveMapPalette: (mapId: Id, brushes: BrushWire[]) => callFlag(T, "saveMapPalette", "save_map_palette", { mapId, brushes }),
  getMapMeta: (worldId?: Id | null) => call<MapMetaView, null>(T, "getMapMeta", "get_map_meta", withWorld(worldId), null),
  getMapChunkBatch: (mapId: Id, coords: [number, number][]) => call<ChunkBatch, null>(T, "getMapChunkBatch", "get_map_chunk_batch", { mapId, coords }, null),
  getMapOverview: (mapId: Id, level: number) => call<MapOverview, null>(T, "getMapOverview", "get_map_overview", { mapId, level }, null),
  /** Answers the number of chunks copied into the backup. */
  realizeBackupCreate: (mapId: Id) => call<number, null>(T, "realizeBackupCreate", "realize_backup_create", { mapId }, null),
  /** Answers the number of chunks restored (0 without a backup). */
  realizeBackupRestore: (mapId: Id) => call<number, null>(T, "realizeBackupRestore", "realize_backup_restore", { mapId }, null),
};

export type MapApi = typeof mapApi;
