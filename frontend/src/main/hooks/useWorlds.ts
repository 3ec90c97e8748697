import { useCallback } from "react";
import { invoke } from "../../shell";
import { useStoredValue } from "./useStoredValue";

export interface World {
  world_id: string;
  name: string;
  world_type?: string;
  world_description?: string;
  shared_setting: string;
}

/**
 * The worlds and the active OC's world. Each load returns what it read (null, or
 * undefined for the active world, when it failed, after logging) so that callers
 * can go on from it; a read that failed is said where its list is shown
 * (`worldsFailed`, `activeWorldFailed`), never shown as no world. A change
 * rejects when it was not made, for the caller to say why where it was asked.
 */
export function useWorlds() {
  const worlds = useStoredValue<World[]>([]);
  const activeWorld = useStoredValue<World | null>(null);

  const loadWorlds = useCallback(async (): Promise<World[] | null> => {
    try {
      return await worlds.read(async () => (await invoke<World[] | null>("list_worlds")) ?? []);
    } catch (e) {
      console.error("[useWorlds] loadWorlds failed:", e);
      return null;
    }
  }, []);

  const loadActiveWorld = useCallback(async (): Promise<World | null | undefined> => {
    try {
      return await activeWorld.read(async () => (await invoke<World | null>("get_world_of_active_oc")) ?? null);
    } catch (e) {
      console.error("[useWorlds] loadActiveWorld failed:", e);
      return undefined;
    }
  }, []);

  const renameWorld = useCallback(async (worldId: string, name: string): Promise<void> => {
    await invoke("rename_world", { worldId, name });
  }, []);

  const setOcWorld = useCallback(async (ocId: string, worldId: string): Promise<void> => {
    await invoke("set_oc_world", { ocId, worldId });
  }, []);

  return {
    worlds: worlds.value,
    /** Why the world list asked last could not be read, or null. */
    worldsFailed: worlds.failed,
    /** The world list was read. */
    worldsReady: worlds.ready,
    activeWorld: activeWorld.value,
    /** Why the active OC's world could not be read, or null. */
    activeWorldFailed: activeWorld.failed,
    /** The active OC's world was read (it may be none). */
    activeWorldReady: activeWorld.ready,
    loadWorlds,
    loadActiveWorld,
    renameWorld,
    setOcWorld,
  };
}
