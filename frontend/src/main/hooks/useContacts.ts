import { useCallback } from "react";
import { invoke } from "../../shell";
import type { NpcContact } from "../messages/contacts";
import type { PendingNpc } from "../oc/npc/npcLogic";
import { T } from "../texts";
import { useStoredValue } from "./useStoredValue";

/**
 * The NPCs of every OC and the number of people waiting to be named, read
 * together. A failed load is logged, keeps both and is said where they are shown
 * (`failed`), never shown as nobody.
 */
export function useContacts() {
  const contacts = useStoredValue<{ npcs: NpcContact[]; pendingCount: number }>({ npcs: [], pendingCount: 0 });

  const loadContacts = useCallback(async () => {
    try {
      await contacts.read(async () => {
        const [list, pending] = await Promise.all([
          invoke<NpcContact[] | null>("list_npc_contacts"),
          invoke<PendingNpc[] | null>("get_pending_npcs_cmd"),
        ]);
        return { npcs: list ?? [], pendingCount: (pending ?? []).length };
      });
    } catch (e) {
      console.error(T.contacts.logLoadContacts, e);
    }
  }, []);

  return {
    npcs: contacts.value.npcs,
    pendingCount: contacts.value.pendingCount,
    /** Nothing read yet, and nothing failed: the first read is on its way. */
    loading: !contacts.ready && contacts.failed === null,
    /** Read at least once: an empty list is no NPC. */
    ready: contacts.ready,
    /** Why the read asked last failed, or null. */
    failed: contacts.failed,
    loadContacts,
  };
}
