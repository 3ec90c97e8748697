import { useCallback, useEffect, useMemo, useReducer, useRef, useState } from "react";
import { invoke } from "../../shell";
import { resolveRelgraphImage } from "../api/relgraphImages";
import { sendQueue, type SendQueue } from "../hooks/useSends";
import { storedValue, useStoredValue } from "../hooks/useStoredValue";
import { dropSendError, giveBackDraft } from "../layers/drafts";
import { T } from "../texts";
import type { GroupMessage } from "./groupTypes";

export const GROUP_POLL_MS = 3500;
const PAGE = 200;

/** Marks everything the group holds now as read; a failure is logged. */
export async function markGroupRead(groupId: string) {
  try {
    await invoke("mark_group_read", { groupId });
  } catch (e) {
    console.error(T.group.log.markRead, e);
  }
}

/** A line of the user's stored while the list could not be read back since. */
export interface StoredLine {
  content: string;
  /** The number of the first read asked after it was stored: one shown from there on holds it. */
  readFrom: number;
}

/**
 * The open group's latest messages: loaded on open (then marked read), again
 * every 3.5 s while the screen is shown and when a line is stored (`reload`); a
 * load that shows newer messages marks the group read again. Each load replaces
 * the list, and one asked before another is not shown (a poll asked before a
 * send would hide the message sent).
 *
 * Until a list has been read (`ready`), a failed read is said where the list
 * goes (`failed`) and the polls wait for 重试; after that a failed reload keeps
 * what is shown. A line stored while the list cannot be read back stays shown as
 * stored (`storedLines`) until a list read after it shows.
 */
export function useGroupChat(groupId: string) {
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  // A list of its own for each group: one group's read never shows in another's chat.
  const list = useMemo(() => storedValue<GroupMessage[]>([], redraw), [groupId]);
  const [storedLines, setStoredLines] = useState<StoredLine[]>([]);
  // Reads are numbered as the list numbers them: only the one asked last is shown.
  const reads = useRef(0);
  const lastShown = useRef(0);
  // The newest id shown, and whether the screen is still up (a load that ends after it closed marks nothing).
  const newest = useRef(-Infinity);
  const shown = useRef(false);

  /** Loads the list; true when it shows a newer message than before. */
  const load = useCallback(async () => {
    const mine = ++reads.current;
    try {
      const messages = await list.read(async () => (await invoke<GroupMessage[] | null>("get_group_messages", { groupId, beforeId: null, limit: PAGE })) ?? []);
      if (mine !== reads.current) return false;
      lastShown.current = mine;
      setStoredLines((lines) => (lines.some((l) => l.readFrom <= mine) ? lines.filter((l) => l.readFrom > mine) : lines));
      const top = Math.max(...messages.map((m) => m.id));
      if (top <= newest.current) return false;
      newest.current = top;
      return true;
    } catch (e) {
      console.error(T.group.log.messages, e);
      return false;
    }
  }, [groupId, list]);

  const loadAndMark = useCallback(async () => {
    if ((await load()) && shown.current) await markGroupRead(groupId);
  }, [groupId, load]);

  /** After a line of the user's was stored: reads the list, and keeps the line shown when no list read since shows it. */
  const afterStored = useCallback(
    async (content: string) => {
      const readFrom = reads.current + 1;
      await loadAndMark();
      if (lastShown.current < readFrom) setStoredLines((lines) => [...lines, { content, readFrom }]);
    },
    [loadAndMark],
  );

  useEffect(() => {
    setStoredLines([]);
    newest.current = -Infinity;
    shown.current = true;
    void (async () => {
      await load();
      // Only what was shown is marked read.
      if (shown.current && list.ready()) await markGroupRead(groupId);
    })();
    const timer = setInterval(() => {
      // A list never read that failed is read again by 重试: the notice does not blink with each poll.
      if (!list.ready() && list.failed() !== null) return;
      void loadAndMark();
    }, GROUP_POLL_MS);
    return () => {
      shown.current = false;
      clearInterval(timer);
    };
  }, [groupId, list, load, loadAndMark]);

  return { messages: list.shown(), ready: list.ready(), failed: list.failed(), storedLines, reload: loadAndMark, afterStored };
}

/** The draft of a group's unsent line: it outlives the chat screen, only a send ends it. */
export const groupDraftKey = (groupId: string) => `group-input:${groupId}`;

const NOTHING: readonly string[] = [];

/**
 * The group lines pressed and not yet stored, one queue per group, kept by what
 * outlives the chat screen (the messages app): a chat taken down while its lines
 * go (back to the list, another chat shown in its place) finds them still on
 * their way, in order, when it is opened again. A line that failed is given
 * back to its group's box with those pressed after it, each as it was pressed
 * (layers/drafts.ts): they wait listed under the box, and its error is kept
 * beside that draft until the group's next press. The screen shows them
 * whenever it is put up again, also after the app remounted.
 */
export function useGroupSends() {
  const [pending, setPending] = useState<ReadonlyMap<string, readonly string[]>>(new Map());
  const queues = useRef(new Map<string, SendQueue<string>>());
  // The open chat reads its list again once a line is stored, before the line
  // leaves the pending ones: it never vanishes in between.
  const reloads = useRef(new Map<string, (content: string) => Promise<unknown>>());

  const queueOf = (groupId: string) => {
    const known = queues.current.get(groupId);
    if (known) return known;
    const made: SendQueue<string> = sendQueue<string>(
      async (content) => {
        await invoke("send_group_message", { groupId, content });
        await reloads.current.get(groupId)?.(content);
      },
      (texts, e) => giveBackDraft<string>(groupDraftKey(groupId), texts, e),
      () => setPending((p) => new Map(p).set(groupId, made.pending())),
    );
    queues.current.set(groupId, made);
    return made;
  };

  /** Sends `text` to the group after every line pressed before it there; resolves true once stored. */
  const press = useCallback((groupId: string, text: string) => {
    dropSendError(groupDraftKey(groupId));
    return queueOf(groupId).press(text);
  }, []);

  /** `reload` runs with each line of the group once it is stored, until the returned function is called. */
  const onStored = useCallback((groupId: string, reload: (content: string) => Promise<unknown>) => {
    reloads.current.set(groupId, reload);
    return () => {
      if (reloads.current.get(groupId) === reload) reloads.current.delete(groupId);
    };
  }, []);

  return {
    /** The group's lines on their way, in the order pressed. */
    pendingOf: (groupId: string) => pending.get(groupId) ?? NOTHING,
    press,
    onStored,
  };
}

export type GroupSends = ReturnType<typeof useGroupSends>;

/**
 * The group's OC members, read when its chat opens, over those the group
 * list read (`listed`, null when it could not): a failed read keeps those shown,
 * and with none to show it is said (`failed`) where the members go.
 */
export function useGroupMembers(groupId: string, listed: string[] | null) {
  const members = useStoredValue<string[]>([]);
  const read = useCallback(async () => {
    try {
      await members.read(async () => (await invoke<string[] | null>("list_group_members", { groupId })) ?? []);
    } catch (e) {
      console.error(T.group.log.memberLoad, e);
    }
  }, [groupId]);
  useEffect(() => {
    if (listed) members.store(listed);
    void read();
    // Once per group: the list's members are where the drawer starts.
  }, [groupId]);
  return { members: members.value, ready: members.ready, failed: members.failed, read };
}

export type GroupMembers = ReturnType<typeof useGroupMembers>;

interface NodeStyle {
  node_type: string;
  node_id: string;
  image_file: string;
}

/** The OCs' pictures in the relationship graph of the group's world, by OC id. */
export function useOcPictures(worldId: string | null) {
  const [pictures, setPictures] = useState<Map<string, string>>(new Map());
  useEffect(() => {
    if (!worldId) return setPictures(new Map());
    let live = true;
    void (async () => {
      try {
        const graph = await invoke<{ node_styles?: NodeStyle[] } | null>("get_rel_graph", { worldId });
        const styled = (graph?.node_styles ?? []).filter((s) => s.node_type === "oc" && s.image_file);
        const urls = await Promise.all(styled.map(async (s) => [s.node_id, await resolveRelgraphImage(s.image_file)] as const));
        if (live) setPictures(new Map(urls));
      } catch (e) {
        console.error("[useGroupChat] get_rel_graph failed:", e);
      }
    })();
    return () => {
      live = false;
    };
  }, [worldId]);
  return pictures;
}
