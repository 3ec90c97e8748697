import { useCallback, useEffect, useRef, useState } from "react";
import { invoke } from "../../shell";
import { resolveRelgraphImage } from "../api/relgraphImages";
import { sendQueue, type SendQueue } from "../hooks/useSends";
import { blankText, dropSendError, giveBackDraft } from "../layers/drafts";
import { T } from "../texts";
import { useLastAsked } from "../useLastAsked";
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

/**
 * The open group's latest messages: loaded on open (then marked read), again
 * every 3.5 s while the screen is shown and when a line is stored (`reload`); a
 * load that shows newer messages marks the group read again.  Each load replaces
 * the list; a failed one keeps it, and one asked before another is not shown (a
 * poll asked before a send would hide the message sent).
 */
export function useGroupChat(groupId: string) {
  const [messages, setMessages] = useState<GroupMessage[]>([]);
  const current = useRef(groupId);
  current.current = groupId;
  // The newest id shown, and whether the screen is still up (a load that ends after it closed marks nothing).
  const newest = useRef(-Infinity);
  const shown = useRef(false);
  const asked = useLastAsked();

  /** Loads the list; true when it shows a newer message than before. */
  const load = useCallback(async () => {
    const mine = asked.ask();
    try {
      const list = (await invoke<GroupMessage[] | null>("get_group_messages", { groupId, beforeId: null, limit: PAGE })) ?? [];
      if (current.current !== groupId || !asked.isLast(mine)) return false;
      setMessages(list);
      const top = Math.max(...list.map((m) => m.id));
      if (top <= newest.current) return false;
      newest.current = top;
      return true;
    } catch (e) {
      console.error(T.group.log.messages, e);
      return false;
    }
  }, [groupId]);

  const loadAndMark = useCallback(async () => {
    if ((await load()) && shown.current) await markGroupRead(groupId);
  }, [groupId, load]);

  useEffect(() => {
    setMessages([]);
    newest.current = -Infinity;
    shown.current = true;
    void (async () => {
      await load();
      if (shown.current) await markGroupRead(groupId);
    })();
    const timer = setInterval(() => void loadAndMark(), GROUP_POLL_MS);
    return () => {
      shown.current = false;
      clearInterval(timer);
    };
  }, [groupId, load, loadAndMark]);

  return { messages, reload: loadAndMark };
}

/** The draft of a group's unsent line: it outlives the chat screen, only a send ends it. */
export const groupDraftKey = (groupId: string) => `group-input:${groupId}`;

const NOTHING: readonly string[] = [];

/**
 * The group lines pressed and not yet stored, one queue per group, kept by what
 * outlives the chat screen (the messages app): a chat taken down while its lines
 * go (back to the list, another chat shown in its place) finds them still on
 * their way, in order, when it is opened again. A line that failed goes back
 * to its group's box with those pressed after it, each as it was pressed
 * (layers/drafts.ts), and its error is kept beside that draft until the group's
 * next press: the screen shows it whenever it is put up again, also after the
 * app remounted.
 */
export function useGroupSends() {
  const [pending, setPending] = useState<ReadonlyMap<string, readonly string[]>>(new Map());
  const queues = useRef(new Map<string, SendQueue<string>>());
  // The open chat reads its list again once a line is stored, before the line
  // leaves the pending ones: it never vanishes in between.
  const reloads = useRef(new Map<string, () => Promise<unknown>>());

  const queueOf = (groupId: string) => {
    const known = queues.current.get(groupId);
    if (known) return known;
    const made: SendQueue<string> = sendQueue<string>(
      async (content) => {
        await invoke("send_group_message", { groupId, content });
        await reloads.current.get(groupId)?.();
      },
      (texts, e) => giveBackDraft<string>(groupDraftKey(groupId), texts, e, blankText),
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

  /** `reload` runs after each line of the group is stored, until the returned function is called. */
  const onStored = useCallback((groupId: string, reload: () => Promise<unknown>) => {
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

/** The group's OC members, loaded when the chat opens. */
export function useGroupMembers(groupId: string, initial: string[]) {
  const [members, setMembers] = useState(initial);
  useEffect(() => {
    let live = true;
    invoke<string[] | null>("list_group_members", { groupId }).then(
      (m) => live && setMembers(m ?? []),
      (e) => console.error(T.group.log.memberLoad, e),
    );
    return () => {
      live = false;
    };
  }, [groupId]);
  return members;
}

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
