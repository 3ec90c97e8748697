import { useCallback, useState } from "react";
import { invoke } from "../../shell";

export interface World {
  world_id: string;
  name: string;
  world_type?: string;
  world_description?: string;
  shared_setting: string;
}

/**
 * The worlds and the active OC's world. Each load returns what it read (null when
 * it failed, after logging) so that callers can go on from it; a change rejects
 * when it was not made, for the caller to say why where it was asked.
 */
export function useWorlds() {
  const [worlds, setWorlds] = useState<World[]>([]);
  const [activeWorld, setActiveWorld] = useState<World | null>(null);

  const loadWorlds = useCallback(async (): Promise<World[] | null> => {
    try {
      const list = (await invoke<World[] | null>("list_worlds")) ?? [];
      setWorlds(list);
      return list;
    } catch (e) {
      console.error("[useWorlds] loadWorlds failed:", e);
      return null;
    }
  }, []);

  const loadActiveWorld = useCallback(async (): Promise<World | null | undefined> => {
    try {
      const w = await invoke<World | null>("get_world_of_active_oc");
      setActiveWorld(w ?? null);
      return w ?? null;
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

  return { worlds, activeWorld, loadWorlds, loadActiveWorld, renameWorld, setOcWorld };
}
