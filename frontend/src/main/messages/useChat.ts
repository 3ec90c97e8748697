// The one-to-one chat with the active OC: sending, pacing the replies onto the
// screen, queued replies and proactive messages that arrive later, unread marks.
//
// Lines the user presses (to her or in her voice) go through one queue kept here,
// where it outlives the chat screen: each waits until the one before it is stored
// and its reply laid out, and until a reveal ends. One that fails goes back, with
// those behind it, to its chat's box, each line whole and in the voice it was
// typed in (layers/drafts.ts), the error kept beside it until that chat's next
// press or a dismiss. The lines are hers:
// a switch of the OC gives back at once those not sent yet, and each one sent
// names her, so that the host refuses it once she is no longer active.
//
// Work that waits (a reply being paced, a reveal) remembers the epoch and the OC
// it started under and stops at its next step when either changed: the epoch grows
// when the history is cleared, the OC changes with a switch. Event handlers read
// whether the chat is open, whether a reveal runs and the OC through refs, so
// they always see the current values.
//
// The history is read at many moments (the app and the chat opening, arrivals,
// after a send). Only the read asked last is shown; a read that answers while a
// send or a reveal lays out bubbles is read again at its end; a message stored
// makes the reads asked before it stale. So a list read before the user's message
// was stored never takes it off the screen. Until a read has been shown, a failed
// one is said in the chat (`historyFailed`); after that a failed reload keeps
// what is shown.
import { useCallback, useEffect, useRef, useState } from "react";
import { errorText, invoke } from "../../shell";
import { dropSendError, giveBackDraft } from "../layers/drafts";
import { sendQueue } from "../hooks/useSends";
import { useLastAsked } from "../useLastAsked";
import { useShellEvent } from "../useShellEvent";
import { useLater } from "../hooks/useLater";
import { T } from "../texts";
import { MAX_PACED_REPLIES, paceDelay, segmentRecord, trailingNewReplies, userRecord } from "./pacing";
import type { ChatMessage, QueueSyncResult, SendChatResult } from "./types";

export interface OcInfo {
  id: string;
  name: string;
  core: string;
}

interface Emotion {
  mood_label?: string;
}

/** Pictures are generated after the reply: the history is read again this much later. */
export const IMAGE_RELOADS_MS = [8000, 20000];

/** A line of a chat's box: its text and whose voice it is written in (hers when `asOc`). */
export interface ChatLine {
  text: string;
  asOc: boolean;
  /** A line put back into the box: the voice the user writes in, which the box takes again once the line is sent or taken out. */
  ownAsOc?: boolean;
}
/** The box of a chat never written in: empty, in the user's voice. */
export const NO_LINE: ChatLine = { text: "", asOc: false };

/** A line pressed in a chat: its text, whose voice it is in, and the OC whose chat it was typed in. */
export interface ChatSend extends ChatLine {
  ocId: string;
}

/**
 * Chat turns whose app was taken down before they ended (the OC switched away
 * and back while her reply was on its way): the app up now for her reads what
 * they stored, as no event announces a reply.
 */
const turnsEndedElsewhere = new Set<(ocId: string) => void>();

/** Where a chat keeps its unsent line (ChatLine). */
export const chatDraftKey = (ocId: string) => `chat-input:${ocId}`;

export function useChat(chatOpen: boolean) {
  const [oc, setOc] = useState<OcInfo | null>(null);
  const [personaFailed, setPersonaFailed] = useState<unknown>(null);
  const [messages, setMessages] = useState<ChatMessage[]>([]);
  const [loading, setLoadingState] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [info, setInfo] = useState<string | null>(null);
  const [queuedNotice, setQueuedNotice] = useState<string | null>(null);
  /** Sends that were queued: a queue status asked before the last of them is stale. */
  const queuedSends = useRef(0);
  const [emotion, setEmotion] = useState<Emotion | null>(null);
  /** Why the history could not be read, while no read has been shown yet. */
  const [historyFailed, setHistoryFailed] = useState<unknown>(null);
  const historyShown = useRef(false);
  const [unread, setUnread] = useState(0);
  const [arrivals, setArrivals] = useState(0);

  const epoch = useRef(0);
  const ocId = useRef<string | null>(null);
  const open = useRef(chatOpen);
  open.current = chatOpen;
  const revealing = useRef(false);
  const refreshWanted = useRef(false);
  const busy = useRef(false);
  const shown = useRef<ChatMessage[]>([]);
  const alive = useRef(true);
  const settled = useRef(0);
  /** Steps waiting for a pause, and sends waiting for the chat to be idle: all woken when the app goes. */
  const sleepers = useRef(new Set<() => void>());
  const idleWaiters = useRef(new Set<() => void>());
  const wake = (waiting: Set<() => void>) => {
    const all = [...waiting];
    waiting.clear();
    for (const w of all) w();
  };

  // Timers end with the app; a step waiting on one resumes then and stops there
  // (unchanged() is false), so that the sends behind it are given back.
  const later = useLater();
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
      wake(sleepers.current);
      wake(idleWaiters.current);
    };
  }, []);
  const sleep = useCallback(
    (ms: number) =>
      new Promise<void>((resolve) => {
        sleepers.current.add(resolve);
        later(ms, () => {
          sleepers.current.delete(resolve);
          resolve();
        });
      }),
    [later],
  );

  const setLoading = (on: boolean) => {
    busy.current = on;
    setLoadingState(on);
    if (!on) wake(idleWaiters.current);
  };
  /** Resolves once no reply or reveal lays out bubbles (at once when none does), or the app went. */
  const untilIdle = async () => {
    while (busy.current && alive.current) await new Promise<void>((resolve) => idleWaiters.current.add(resolve));
  };
  const show = (list: ChatMessage[]) => {
    shown.current = list;
    setMessages(list);
  };
  const append = (m: ChatMessage) => show([...shown.current, m]);
  const reads = useLastAsked();
  const unchanged = (e: number, id: string | null) => alive.current && epoch.current === e && ocId.current === id;

  /** Reads the active OC; a failed read is kept in `personaFailed` (the chat says it and reads again). */
  const loadPersona = useCallback(async () => {
    setPersonaFailed(null);
    try {
      const p = await invoke<{ user_id: string; oc_name: string; core_personality: string } | null>("get_oc_persona");
      const info = p ? { id: p.user_id, name: p.oc_name ?? "", core: p.core_personality ?? "" } : null;
      ocId.current = info?.id ?? null;
      setOc(info);
      return info;
    } catch (e) {
      console.error("[useChat] loadPersona failed:", e);
      setPersonaFailed(e);
      return null;
    }
  }, []);

  /** Shows a list read from the history: from then on a failed reload keeps what is shown. */
  const showRead = (list: ChatMessage[]) => {
    historyShown.current = true;
    setHistoryFailed(null);
    show(list);
  };

  const loadHistory = useCallback(async () => {
    const mine = reads.ask();
    try {
      const list = (await invoke<ChatMessage[]>("get_chat_history_cmd")) ?? [];
      if (!reads.isLast(mine)) return true;
      if (revealing.current || busy.current) refreshWanted.current = true;
      else showRead(list);
      return true;
    } catch (e) {
      console.error("[useChat] loadHistory failed:", e);
      if (!historyShown.current && reads.isLast(mine)) setHistoryFailed(e);
      return false;
    }
  }, []);

  // An arrival while a send or a reveal is laying out bubbles reloads after it.
  const reloadWhenIdle = useCallback(() => {
    if (revealing.current || busy.current) refreshWanted.current = true;
    else void loadHistory();
  }, [loadHistory]);

  /**
   * Clears the queued notice once nothing waits. `showPending` (the chat opening)
   * also shows it while a batch waits, as after the send that was queued.
   */
  const refreshQueueStatus = useCallback(async (showPending = false) => {
    const mySettled = settled.current;
    const mySends = queuedSends.current;
    const myOc = ocId.current;
    try {
      const s = await invoke<{ pending: boolean }>("get_queue_status");
      // Asked before a send was queued (the chat opening as the user writes): the send's notice stands.
      if (queuedSends.current !== mySends) return;
      if (!s?.pending) setQueuedNotice(null);
      // An answer that crossed a settlement is stale.
      else if (showPending && settled.current === mySettled && ocId.current === myOc) setQueuedNotice(T.chat.queued);
    } catch (e) {
      console.error("[useChat] refreshQueueStatus failed:", e);
    }
  }, []);

  const markRead = useCallback(async () => {
    try {
      await invoke("mark_chat_read");
      setUnread(0);
    } catch (e) {
      console.error("[useChat] markChatRead failed:", e);
    }
  }, []);

  const loadEmotion = useCallback(async () => {
    try {
      setEmotion(await invoke<Emotion>("get_emotion_state"));
    } catch (e) {
      console.error("[useChat] loadEmotion failed:", e);
    }
  }, []);

  const notifyUserReturn = useCallback(async () => {
    try {
      await invoke("on_user_return");
    } catch (e) {
      console.error("[useChat] notifyUserReturn failed:", e);
    }
  }, []);

  const syncConversation = useCallback(async () => {
    try {
      const r = await invoke<QueueSyncResult>("sync_conversation");
      setUnread(r.unread);
      if (r.delivered > 0 && !open.current) setArrivals((n) => n + 1);
      return r.delivered;
    } catch (e) {
      console.error("[useChat] syncConversation failed:", e);
      return 0;
    }
  }, []);

  /** The pressed line on screen as the user's bubble while it is sent: not shown among those waiting. */
  const [onScreen, setOnScreen] = useState<ChatSend | null>(null);

  /** Sends one message to her and lays out her reply; rejects when it was not stored. */
  const storeMessage = async (item: ChatSend) => {
    setError(null);
    setInfo(null);
    const myEpoch = epoch.current;
    const myOc = ocId.current;
    const bubble = userRecord(item.text);
    // The newest stored message before this one: a failure tells by it whether this one was stored.
    const newestBefore = Math.max(0, ...shown.current.map((m) => m.id));
    append(bubble);
    setOnScreen(item);
    setLoading(true);
    try {
      const r = await invoke<SendChatResult>("send_chat", { message: item.text, ocId: item.ocId }).finally(() => {
        if (!alive.current) for (const heard of [...turnsEndedElsewhere]) heard(item.ocId);
      });
      // Stored now: a read asked while it was on its way may lack it.
      reads.outdate();
      if (r.ai_disabled) {
        setLoading(false);
        await loadHistory();
        setInfo(T.chat.aiOff);
        return;
      }
      if (r.queued) {
        queuedSends.current += 1;
        if (!r.debounced) setQueuedNotice(T.chat.queued);
        setLoading(false);
        if (epoch.current === myEpoch) await loadHistory();
        return;
      }
      setQueuedNotice(null);
      for (const seg of r.segments) {
        await sleep(paceDelay(seg.content));
        if (!unchanged(myEpoch, myOc)) {
          setLoading(false);
          return;
        }
        append(segmentRecord(seg));
      }
      setLoading(false);
      if (r.used_fallback && r.fallback_reason) setInfo(r.fallback_reason);
      if (r.segments.some((s) => s.msg_type === "image")) IMAGE_RELOADS_MS.forEach((ms) => later(ms, reloadWhenIdle));
      if (epoch.current === myEpoch) {
        refreshWanted.current = false;
        await loadHistory();
      }
    } catch (e) {
      console.error("[useChat] sendMessage failed:", e);
      show(shown.current.filter((m) => m !== bubble));
      setLoading(false);
      // A message whose reply failed is stored all the same: it stays in the
      // chat, with the error, and is not given back to be sent a second time.
      // One refused is not stored: its text is given back to the box.
      const stored = await storedSince(newestBefore, item);
      if (epoch.current === myEpoch) {
        refreshWanted.current = false;
        await loadHistory();
      }
      if (!stored) throw e;
      setError(errorText(e));
    }
  };

  /**
   * Whether the history of the line's OC holds a message of the user's with its
   * text newer than `newest`; false when it cannot be told (the history cannot be
   * read, or another OC's would be read: the host refused the line for her).
   */
  const storedSince = async (newest: number, item: ChatSend) => {
    try {
      const active = await invoke<{ user_id: string } | null>("get_oc_persona");
      if (active?.user_id !== item.ocId) return false;
      const list = (await invoke<ChatMessage[]>("get_chat_history_cmd")) ?? [];
      return list.some((m) => m.role === "user" && m.id > newest && m.content === item.text);
    } catch (e) {
      console.error("[useChat] storedSince failed:", e);
      return false;
    }
  };

  /** A line the user writes in the OC's voice; rejects when it was not stored. */
  const storeAsOc = async (item: ChatSend) => {
    setError(null);
    setInfo(null);
    try {
      const line = await invoke<ChatMessage>("send_chat_as_oc", { message: item.text, ocId: item.ocId });
      // Stored: a read asked before may lack it, the one asked now has it.
      reads.outdate();
      append(line);
      void loadHistory();
    } catch (e) {
      console.error("[useChat] sendAsOc failed:", e);
      throw e;
    }
  };

  // Kept in refs: the queue is made once and calls the functions of the latest render.
  const senders = useRef({ storeMessage, storeAsOc });
  senders.current = { storeMessage, storeAsOc };
  const [waiting, setWaiting] = useState<readonly ChatSend[]>([]);
  const [sends] = useState(() => {
    const q = sendQueue<ChatSend>(
      (item) => (item.asOc ? senders.current.storeAsOc(item) : senders.current.storeMessage(item)),
      (items, e) => {
        // Each line goes back to its own chat, in the voice it was typed in.
        for (const id of new Set(items.map((i) => i.ocId))) {
          const lines = items.filter((i) => i.ocId === id).map(({ text, asOc }): ChatLine => ({ text, asOc }));
          giveBackDraft<ChatLine>(chatDraftKey(id), lines, e);
        }
      },
      () => setWaiting(q.pending()),
      {
        forActiveOc: true,
        // A line waits while a reply or a reveal lays out bubbles: it comes after them.
        ready: async () => {
          await untilIdle();
          // The app went: it is not sent, and goes back to its chat's draft.
          if (!alive.current) throw new Error(T.chat.closedUnsent);
        },
      },
    );
    return q;
  });
  /** Takes a line pressed in the chat: sent after every line pressed before it. The error of those given back before goes. */
  const press = useCallback(
    (item: ChatSend) => {
      dropSendError(chatDraftKey(item.ocId));
      void sends.press(item);
    },
    [sends],
  );

  /** Lays replies that arrived in the background onto the open chat, one by one. */
  const revealNewFromHistory = useCallback(async () => {
    const myEpoch = epoch.current;
    const myOc = ocId.current;
    const mine = reads.ask();
    let loaded: ChatMessage[];
    try {
      loaded = (await invoke<ChatMessage[]>("get_chat_history_cmd")) ?? [];
    } catch (e) {
      console.error("[useChat] revealNewFromHistory load failed:", e);
      return;
    }
    // A newer read shows the replies, or a send's reload does.
    if (!unchanged(myEpoch, myOc) || !reads.isLast(mine)) return;
    if (revealing.current || busy.current) {
      refreshWanted.current = true;
      return;
    }
    const fresh = trailingNewReplies(shown.current, loaded);
    if (fresh.length === 0 || fresh.length > MAX_PACED_REPLIES) {
      showRead(loaded);
      return;
    }
    revealing.current = true;
    showRead(loaded.slice(0, loaded.length - fresh.length));
    setLoading(true);
    for (const m of fresh) {
      await sleep(paceDelay(m.content));
      if (!unchanged(myEpoch, myOc)) break;
      append(m);
    }
    setLoading(false);
    revealing.current = false;
    if (refreshWanted.current) {
      refreshWanted.current = false;
      if (unchanged(myEpoch, myOc)) await loadHistory();
    }
  }, [loadHistory, sleep]);

  // A reply arrived for this OC while the chat was closed: badge and arrival note.
  const noteArrival = useCallback(
    async (myOc: string | null, logTag: string) => {
      await loadHistory();
      try {
        const n = await invoke<number>("get_unread_count");
        setUnread(n);
      } catch (e) {
        console.error(logTag, e);
      }
      if (!open.current && ocId.current === myOc) setArrivals((n) => n + 1);
    },
    [loadHistory],
  );

  useShellEvent<{ user_id?: string }>("queue-settled", (e) => {
    if (!ocId.current || e.payload?.user_id !== ocId.current) return;
    settled.current += 1;
    setQueuedNotice(null);
    const myOc = ocId.current;
    if (open.current && (revealing.current || busy.current)) {
      refreshWanted.current = true;
      void refreshQueueStatus();
    } else if (open.current) {
      void (async () => {
        await revealNewFromHistory();
        await refreshQueueStatus();
        await markRead();
      })();
    } else {
      void refreshQueueStatus();
      void noteArrival(myOc, "[useChat] queue-settled unread refresh failed:");
    }
  });

  /** Her lines were stored apart from this app's sends: laid onto the open chat, else counted as arrived. */
  const herLinesArrived = (id: string | undefined, log: string) => {
    if (!ocId.current || id !== ocId.current) return;
    const myOc = ocId.current;
    if (open.current && (revealing.current || busy.current)) {
      refreshWanted.current = true;
    } else if (open.current) {
      void (async () => {
        await revealNewFromHistory();
        await markRead();
      })();
    } else {
      void noteArrival(myOc, log);
    }
  };
  useShellEvent<{ oc_id?: string }>("proactive-message-arrived", (e) => herLinesArrived(e.payload?.oc_id, "[useChat] proactive unread refresh failed:"));
  const arrivedElsewhere = useRef(herLinesArrived);
  arrivedElsewhere.current = herLinesArrived;
  useEffect(() => {
    const heard = (id: string) => arrivedElsewhere.current(id, "[useChat] unread refresh after a turn of an app taken down failed:");
    turnsEndedElsewhere.add(heard);
    return () => void turnsEndedElsewhere.delete(heard);
  }, []);

  /** Clears the history; rethrows so that the screen can show the back-end's text. */
  const clearHistory = useCallback(async () => {
    try {
      await invoke("clear_chat_history_cmd");
    } catch (e) {
      console.error("[useChat] clearHistory failed:", e);
      throw e;
    }
    epoch.current += 1;
    reads.outdate();
    show([]);
    setUnread(0);
  }, []);

  const dismissBanner = useCallback(() => {
    setError(null);
    setInfo(null);
  }, []);
  const resetArrivals = useCallback(() => setArrivals(0), []);

  return {
    oc, personaFailed, historyFailed, messages, loading, error, info, queuedNotice, emotion, unread, arrivals,
    /** Lines pressed and not stored yet, but the one shown as the user's bubble while it is sent. */
    waiting: waiting.filter((w) => w !== onScreen),
    loadPersona, loadHistory, loadEmotion, notifyUserReturn, syncConversation, refreshQueueStatus, markRead,
    press, revealNewFromHistory, clearHistory, dismissBanner, resetArrivals,
  };
}

export type Chat = ReturnType<typeof useChat>;
