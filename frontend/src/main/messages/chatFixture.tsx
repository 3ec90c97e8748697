// What the one-to-one chat's tests share: the OC Yachiyo, a back-end that answers
// for her chat from a history the test keeps (or one that keeps the chats of
// Yachiyo and Mio and knows which is active), and the messages app mounted and
// her chat opened on the fake clock.
import { act, fireEvent, render, screen } from "@testing-library/react";
import { vi } from "vitest";
import { holdEach, installFakeIpc } from "../../test/fakeIpc";
import { msg } from "../../test/chat";
import { fill, T } from "../texts";
import { MessagesApp } from "./MessagesApp";
import type { ChatMessage, SendChatResult } from "./types";

export const OC = { user_id: "oc-1", oc_name: "Yachiyo", core_personality: "calm" };
export const MIO = { user_id: "oc-2", oc_name: "Mio", core_personality: "shy" };

/** send_chat's answer: no reply unless `r` says otherwise. */
export const result = (r: Partial<SendChatResult> = {}): SendChatResult => ({
  segments: [], used_fallback: false, fallback_reason: null, queued: false, debounced: false, scheduled_at: null, ai_disabled: false, ...r,
});
/** A sync that delivered `delivered` replies. */
export const synced = (delivered: number) => ({ delivered, queue_pending: false, scheduled_at: null, unread: 0 });

/** The back-end of Yachiyo's chat, its stored messages read from `history`. */
export const installChatIpc = (history: () => ChatMessage[]) =>
  installFakeIpc({
    get_oc_persona: OC,
    sync_conversation: synced(0),
    get_chat_history_cmd: history,
    list_conversations: [{ oc_id: "oc-1", display_name: "Yachiyo", last_message: null, last_ts: null, unread: 0, queue_pending: false }],
    get_emotion_state: { mood_label: "calm" },
    get_queue_status: { pending: false, scheduled_at: null },
    get_unread_count: 0,
  });

/** The conversation list's row of `oc`. */
const rowFor = (oc: typeof OC) => ({ oc_id: oc.user_id, display_name: oc.oc_name, last_message: null, last_ts: null, unread: 0, queue_pending: false });

/** What the host of two OCs answers to a line sent for one that is not active. */
export const NOT_ACTIVE = "这个 OC 现在不是当前的 OC";

/**
 * The back-end of two OCs, Yachiyo (oc-1, active at first) and Mio (oc-2), as
 * the host keeps them: each her own chat, the active one read and switched. A
 * line (to her or in her voice) is stored for the OC it names, refused when she
 * is not the active one, and one naming none goes to the active OC; her reply
 * is held in `replies` until the test answers it.
 */
export function installTwoOcHost() {
  const chats = new Map<string, ChatMessage[]>([
    [OC.user_id, []],
    [MIO.user_id, []],
  ]);
  const host = { active: OC.user_id, chats, replies: holdEach() };
  const ipc = installChatIpc(() => chats.get(host.active)!);
  Object.assign(ipc.answers, {
    get_oc_persona: () => (host.active === OC.user_id ? OC : MIO),
    list_conversations: [rowFor(OC), rowFor(MIO)],
    switch_active_oc: ({ ocId }: { ocId: string }) => void (host.active = ocId),
    send_chat: ({ message, ocId }: { message: string; ocId?: string }) => {
      if (ocId !== undefined && ocId !== host.active) return Promise.reject(NOT_ACTIVE);
      const chat = chats.get(ocId ?? host.active)!;
      chat.push(msg(100 + [...chats.values()].flat().length, "user", message));
      return host.replies.answer().then(() => result());
    },
    // A line in her voice is stored for the OC it names, as hers; refused the same way.
    send_chat_as_oc: ({ message, ocId }: { message: string; ocId?: string }) => {
      if (ocId !== undefined && ocId !== host.active) return Promise.reject(NOT_ACTIVE);
      const line = msg(100 + [...chats.values()].flat().length, "assistant", message);
      chats.get(ocId ?? host.active)!.push(line);
      return line;
    },
  });
  return { ipc, host };
}

/** Lets the fake clock run `ms` on, and what it set off settle. */
export const tick = (ms = 0) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));
/** The conversation list's row of the OC `name`. */
export const rowOf = (name: string) => screen.getByRole("button", { name: fill(T.list.open, { name }) });

export async function mount(props: Partial<Parameters<typeof MessagesApp>[0]> = {}) {
  render(<MessagesApp onClose={() => {}} {...props} />);
  await tick();
}

export async function openChat() {
  await mount();
  fireEvent.click(rowOf("Yachiyo"));
  await tick();
}
