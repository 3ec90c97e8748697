import { useCallback, useState } from "react";
import { invoke } from "../../shell";
import { T } from "../texts";
import { useStoredValue } from "../hooks/useStoredValue";
import { useLastAsked } from "../useLastAsked";
import type { Group, GroupEntry, RelationSuggestion } from "./groupTypes";

/**
 * The groups in the back-end's order, each with its unread count and members.
 * A failed load is logged, keeps the previous list and is said where the list
 * goes (`failed`), never shown as no group. What decorates the rows is logged
 * only when it fails: unread counts not read show no badge, and a group whose
 * member list fails has `members` null (its row's second line says they could
 * not be read, never that there are none). Only the load asked last is shown: an
 * older list may lack a group just created, and its open chat would close.
 */
export function useGroups() {
  const groups = useStoredValue<GroupEntry[]>([]);
  const loadGroups = useCallback(async () => {
    try {
      await groups.read(async () => {
        const [list, unread] = await Promise.all([
          invoke<Group[] | null>("list_groups"),
          // Only the badges: counts not read show none, and the list still shows.
          invoke<{ group_id: string; unread: number }[] | null>("list_group_unread").catch((e) => {
            console.error(T.group.log.unread, e);
            return null;
          }),
        ]);
        const counts = new Map((unread ?? []).map((u) => [u.group_id, u.unread]));
        return Promise.all(
          (list ?? []).map(async (g): Promise<GroupEntry> => {
            let members: string[] | null = null;
            try {
              members = (await invoke<string[] | null>("list_group_members", { groupId: g.group_id })) ?? [];
            } catch (e) {
              console.error(T.group.log.members, e);
            }
            return { group_id: g.group_id, name: g.name, world_id: g.world_id, canon: g.canon, unread: counts.get(g.group_id) ?? 0, members };
          }),
        );
      });
    } catch (e) {
      console.error(T.group.log.load, e);
    }
  }, []);
  return { groups: groups.value, ready: groups.ready, failed: groups.failed, loadGroups };
}

/**
 * The pending relation suggestions, shown one at a time, oldest first. A list
 * read before an answer was stored is not shown: it would bring the answered one back.
 */
export function useGroupSuggestions() {
  const [queue, setQueue] = useState<RelationSuggestion[]>([]);
  const [resolving, setResolving] = useState(false);
  const asked = useLastAsked();
  const refresh = useCallback(async () => {
    const mine = asked.ask();
    try {
      const list = (await invoke<RelationSuggestion[] | null>("list_pending_suggestions")) ?? [];
      if (asked.isLast(mine)) setQueue(list);
    } catch (e) {
      console.error(T.group.log.refresh, e);
    }
  }, []);
  /** Stores the answer; rejects when it could not (the card says so and keeps its text). */
  const resolve = useCallback(async (s: RelationSuggestion, accept: boolean, editedSummary: string | null): Promise<void> => {
    setResolving(true);
    try {
      await invoke("resolve_suggestion", { groupId: s.group_id, ocA: s.oc_a, ocB: s.oc_b, accept, editedSummary });
      asked.outdate();
      setQueue((q) => q.filter((x) => x !== s));
    } finally {
      setResolving(false);
    }
  }, []);
  return { current: queue[0] ?? null, resolving, refresh, resolve };
}
