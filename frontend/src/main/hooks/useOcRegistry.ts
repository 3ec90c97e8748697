import { useCallback, useState } from "react";
import { invoke } from "../../shell";
import { switchActiveOc } from "../ocSwitch";
import { T } from "../texts";

export interface OcRegistryEntry {
  oc_id: string;
  display_name: string;
  created_at?: string;
  last_active_at?: string;
  world_id: string | null;
}

/**
 * The OC registry rows; a failed load is logged and keeps the previous list. A
 * failed deletion is logged and answers false; a failed switch rejects with the
 * back-end's text.
 */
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
  const switchOc = useCallback((ocId: string) => switchActiveOc(ocId), []);
  const deleteOc = useCallback(async (ocId: string): Promise<boolean> => {
    try {
      await invoke("delete_oc", { ocId });
      return true;
    } catch (e) {
      console.error(T.contacts.logDeleteOc, e);
      return false;
    }
  }, []);
  return { ocs, loadOcs, switchOc, deleteOc };
}
