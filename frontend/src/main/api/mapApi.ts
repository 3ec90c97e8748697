// One wrapper per map command; a failure is logged and answered with null (false for
// the ones that only report success).
import { call, callFlag, withWorld } from "./wrap";

const T = "mapApi";
type Id = string;

export const mapApi = {
  exportDorarudar: (worldId?: Id | null) => call<string, null>(T, "exportDorarudar", "export_dorarudar", withWorld(worldId), null),
  importDorarudar: (path: string, worldId?: Id | null) => call<unknown, null>(T, "importDorarudar", "import_dorarudar", withWorld(worldId, { path }), null),
  getMap: (worldId?: Id | null) => call<unknown, null>(T, "getMap", "get_map", withWorld(worldId), null),
  saveMapChunks: (mapId: Id, chunks: unknown) => callFlag(T, "saveMapChunks", "save_map_chunks", { mapId, chunks }),
  setMapCellKm: (mapId: Id, cellKm: number) => callFlag(T, "setMapCellKm", "set_map_cell_km", { mapId, cellKm }),
  addMapPin: (mapId: Id, cellX: number, cellY: number, name: string, note: string, ocId?: Id | null) =>
    call<number, null>(T, "addMapPin", "add_map_pin", { mapId, cellX, cellY, name, note, ocId: ocId ?? null }, null),
  updateMapPin: (pinId: number, name: string, note: string) => callFlag(T, "updateMapPin", "update_map_pin", { pinId, name, note }),
  setMapPinOwner: (pinId: number, ocId: Id | null) => callFlag(T, "setMapPinOwner", "set_map_pin_owner", { pinId, ocId }),
  deleteMapPin: (pinId: number) => callFlag(T, "deleteMapPin", "delete_map_pin", { pinId }),
  saveMapPalette: (mapId: Id, brushes: unknown) => callFlag(T, "saveMapPalette", "save_map_palette", { mapId, brushes }),
  getMapMeta: (worldId?: Id | null) => call<unknown, null>(T, "getMapMeta", "get_map_meta", withWorld(worldId), null),
  getMapChunkBatch: (mapId: Id, coords: unknown) => call<unknown, null>(T, "getMapChunkBatch", "get_map_chunk_batch", { mapId, coords }, null),
  getMapOverview: (mapId: Id, level: number) => call<unknown, null>(T, "getMapOverview", "get_map_overview", { mapId, level }, null),
  realizeBackupCreate: (mapId: Id) => callFlag(T, "realizeBackupCreate", "realize_backup_create", { mapId }),
  realizeBackupRestore: (mapId: Id) => call<unknown, null>(T, "realizeBackupRestore", "realize_backup_restore", { mapId }, null),
};
