import { useCallback, useEffect, useRef, useState } from "react";
import { errorText, invoke } from "../../shell";
import { resolveRelgraphImage } from "../api/relgraphImages";
import { T } from "../texts";
import type { GroupMessage } from "./groupTypes";

export const GROUP_POLL_MS = 3500;
const PAGE = 200;

/**
 * The open group's latest messages: loaded on open (then marked read once),
 * again every 3.5 s while the screen is shown and after each send.  Each load
 * replaces the list; a failed one keeps it.
 */
export function useGroupChat(groupId: string) {
  const [messages, setMessages] = useState<GroupMessage[]>([]);
  const [sending, setSending] = useState(false);
  const [sendError, setSendError] = useState<string | null>(null);
  const current = useRef(groupId);
  current.current = groupId;

  const load = useCallback(async () => {
    try {
      const list = (await invoke<GroupMessage[] | null>("get_group_messages", { groupId, beforeId: null, limit: PAGE })) ?? [];
      if (current.current === groupId) setMessages(list);
    } catch (e) {
      console.error(T.group.log.messages, e);
    }
  }, [groupId]);

  useEffect(() => {
    setMessages([]);
    setSendError(null);
    void (async () => {
      await load();
      try {
        await invoke("mark_group_read", { groupId });
      } catch (e) {
        console.error(T.group.log.markRead, e);
      }
    })();
    const timer = setInterval(() => void load(), GROUP_POLL_MS);
    return () => clearInterval(timer);
  }, [groupId, load]);

  const send = useCallback(
    async (text: string) => {
      setSending(true);
      setSendError(null);
      try {
        await invoke("send_group_message", { groupId, content: text });
        await load();
      } catch (e) {
        setSendError(errorText(e));
      }
      setSending(false);
    },
    [groupId, load],
  );

  return { messages, sending, sendError, send };
}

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
