import { useCallback, useState } from "react";
import { invoke } from "../../shell";

export interface OcRegistryEntry {
  oc_id: string;
  display_name: string;
  created_at?: string;
  last_active_at?: string;
  world_id: string | null;
}

/** The OC registry rows; a failed load is logged and keeps the previous list. */
export function useOcRegistry() {
  const [ocs, setOcs] = useState<OcRegistryEntry[]>([]);
  const loadOcs = useCallback(async (): Promise<OcRegistryEntry[] | null> => {
    try {
      const list = (await invoke<OcRegistryEntry[] | null>("list_ocs")) ?? [];
      setOcs(list);
      return list;
    } catch (e) {
      console.error("[useOcRegistry] loadOcs failed:", e);
      return null;
    }
  }, []);
  return { ocs, loadOcs };
}
