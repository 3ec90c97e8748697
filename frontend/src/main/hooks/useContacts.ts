import { useCallback, useState } from "react";
import { invoke } from "../../shell";
import type { NpcContact } from "../messages/contacts";
import type { PendingNpc } from "../oc/npc/npcLogic";
import { T } from "../texts";

/** The NPCs of every OC and the number of people waiting to be named; a failed load keeps both. */
export function useContacts() {
  const [npcs, setNpcs] = useState<NpcContact[]>([]);
  const [pendingCount, setPendingCount] = useState(0);
  const [loading, setLoading] = useState(true);

  const loadContacts = useCallback(async () => {
    setLoading(true);
    try {
      const [list, pending] = await Promise.all([
        invoke<NpcContact[] | null>("list_npc_contacts"),
        invoke<PendingNpc[] | null>("get_pending_npcs_cmd"),
      ]);
      setNpcs(list ?? []);
      setPendingCount((pending ?? []).length);
    } catch (e) {
      console.error(T.contacts.logLoadContacts, e);
    } finally {
      setLoading(false);
    }
  }, []);

  return { npcs, pendingCount, loading, loadContacts };
}
