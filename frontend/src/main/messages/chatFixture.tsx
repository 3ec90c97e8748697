// What the one-to-one chat's tests share: the OC Yachiyo, a back-end that answers
// for her chat from a history the test keeps, and the messages app mounted and
// her chat opened on the fake clock.
import { act, fireEvent, render, screen } from "@testing-library/react";
import { vi } from "vitest";
import { installFakeIpc } from "../../test/fakeIpc";
import { fill, T } from "../texts";
import { MessagesApp } from "./MessagesApp";
import type { ChatMessage, SendChatResult } from "./types";

export const OC = { user_id: "oc-1", oc_name: "Yachiyo", core_personality: "calm" };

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
