import { useCallback } from "react";
import { invoke } from "../../shell";
import { T } from "../texts";
import { useStoredValue } from "./useStoredValue";

export interface OcRegistryEntry {
  oc_id: string;
  display_name: string;
  created_at?: string;
  last_active_at?: string;
  world_id: string | null;
}

/**
 * The OC registry rows; a failed load is logged, keeps the previous list and is
 * said where the list is shown (`ocsFailed`), never shown as no OC. A failed
 * deletion is logged and answers false. (The active OC is switched through
 * ocSwitch.ts.)
 */
export function useOcRegistry() {
  const ocs = useStoredValue<OcRegistryEntry[]>([]);
  const loadOcs = useCallback(async (): Promise<OcRegistryEntry[] | null> => {
    try {
      return await ocs.read(async () => (await invoke<OcRegistryEntry[] | null>("list_ocs")) ?? []);
    } catch (e) {
      console.error("[useOcRegistry] loadOcs failed:", e);
      return null;
    }
  }, []);
  const deleteOc = useCallback(async (ocId: string): Promise<boolean> => {
    try {
      await invoke("delete_oc", { ocId });
      return true;
    } catch (e) {
      console.error(T.contacts.logDeleteOc, e);
      return false;
    }
  }, []);
  return {
    ocs: ocs.value,
    /** Why the list asked last could not be read, or null. */
    ocsFailed: ocs.failed,
    /** The list was read. */
    ocsReady: ocs.ready,
    loadOcs,
    deleteOc,
  };
}
