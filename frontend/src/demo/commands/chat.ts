// The one-to-one chat: sending with the canned replies, history, unread marks,
// offline texts, the reply tier and the emotion.
import { message } from "../data";
import { type Args, type Ctx, type Table, activeOc, chars, needOc, optText, text } from "../ctx";
import { chooseReply, moveEmotion, nearestMoods, spreadOffline } from "../rules";
import { D, fill } from "../texts";
import { parseUtc, utc } from "../time";
import type { ChatMessage, OcData } from "../types";

const PHOTOS = ["/mock/photo-1.png", "/mock/photo-2.png", "/mock/photo-3.png", "/mock/photo-4.png"];
export const IMAGE_DONE_MS = 2000;
const TIERS = ["real", "relaxed", "instant"];

function store(oc: OcData, role: "user" | "assistant", content: string, ts: string): ChatMessage {
  const m = message(oc.nextMsgId++, role, content, ts);
  oc.chat.push(m);
  return m;
}

function sortChat(oc: OcData): void {
  oc.chat.sort((a, b) => (a.timestamp < b.timestamp ? -1 : a.timestamp > b.timestamp ? 1 : a.id - b.id));
}

/** The OC's emotion moves with every message the user sends. */
function noteMessage(oc: OcData): void {
  oc.sendCount += 1;
  oc.emotion = moveEmotion(oc.emotion, oc.sendCount);
  oc.seedMixed = null;
}

/** A line typed for the OC `ocId` (none: whoever is active) is refused once
 *  she is no longer active: the page may send it after a switch. */
function checkSentFor(args: Args, oc: OcData): void {
  const sentFor = optText(args, "ocId");
  if (sentFor !== null && sentFor !== oc.registry.oc_id) throw D.refuse.ocNoLongerActive;
}

function sendChat(args: Args, ctx: Ctx) {
  const oc = needOc(ctx);
  const msg = text(args, "message");
  if (chars(msg) > 3000) throw D.refuse.groupMessageTooLong;
  checkSentFor(args, oc);
  const ts = utc(ctx.now());
  store(oc, "user", msg, ts);
  noteMessage(oc);
  const result = { segments: [] as { id: number; msg_type: "text" | "image"; content: string }[], used_fallback: false, fallback_reason: null, queued: false, debounced: false, scheduled_at: null, ai_disabled: false };
  if (oc.meta.ai_enabled === "false") return { ...result, ai_disabled: true };
  const pick = chooseReply(msg, oc.replyRotation);
  for (const line of pick.segments) {
    const m = store(oc, "assistant", line, ts);
    result.segments.push({ id: m.id, msg_type: "text", content: line });
  }
  if (pick.photo) {
    const m = store(oc, "assistant", D.reply.imagePlaceholder, ts);
    m.msg_type = "image";
    m.image_status = "pending";
    const photo = PHOTOS[(m.id - 1) % PHOTOS.length];
    result.segments.push({ id: m.id, msg_type: "image", content: D.reply.imagePlaceholder });
    ctx.later(IMAGE_DONE_MS, () => {
      const stored = oc.chat.find((c) => c.id === m.id);
      if (!stored) return;
      stored.image_status = "done";
      stored.image_abs_path = photo;
    });
  }
  return result;
}

/** Delivers the pending offline texts of the active OC; the number delivered. */
function deliverOffline(oc: OcData, now: number): number {
  const texts = oc.pendingOffline;
  oc.pendingOffline = [];
  const newest = oc.chat.reduce<number | null>((m, c) => {
    const t = parseUtc(c.timestamp);
    return Number.isNaN(t) ? m : Math.max(m ?? t, t);
  }, null);
  const times = spreadOffline(texts.length, now, newest);
  times.forEach((t, i) => store(oc, "assistant", texts[i], utc(t)));
  if (times.length) sortChat(oc);
  oc.unread += times.length;
  return times.length;
}

function lastLine(m: ChatMessage): string {
  return m.msg_type === "image" ? D.reply.imagePlaceholder : m.content;
}

export const chatCommands: Table = {
  send_chat: sendChat,
  send_chat_as_oc: (args, ctx) => {
    const oc = needOc(ctx);
    const msg = text(args, "message");
    if (msg.trim() === "") throw D.refuse.emptyMessage;
    if (chars(msg) > 2000) throw D.refuse.ocMessageTooLong;
    checkSentFor(args, oc);
    const m = store(oc, "assistant", msg, utc(ctx.now()));
    m.authored_by_user = true;
    return m;
  },
  get_chat_history_cmd: (_a, ctx) => activeOc(ctx)?.chat.slice(-20) ?? [],
  clear_chat_history_cmd: (_a, ctx) => {
    const oc = needOc(ctx);
    oc.chat = [];
    oc.unread = 0;
    return null;
  },
  mark_chat_read: (_a, ctx) => {
    const oc = activeOc(ctx);
    if (oc) oc.unread = 0;
    return null;
  },
  get_unread_count: (_a, ctx) => {
    const oc = activeOc(ctx);
    return oc?.unread ?? 0;
  },
  list_conversations: (_a, ctx) => {
    const rows = Object.values(ctx.store.ocs).map((oc) => {
      const last = oc.chat[oc.chat.length - 1];
      return {
        oc_id: oc.registry.oc_id,
        display_name: oc.registry.display_name,
        last_message: last ? lastLine(last) : null,
        last_ts: last ? last.timestamp : null,
        unread: oc.unread,
        queue_pending: false,
      };
    });
    const withMsg = rows.filter((r) => r.last_ts !== null).sort((a, b) => (a.last_ts! < b.last_ts! ? 1 : a.last_ts! > b.last_ts! ? -1 : 0));
    return [...withMsg, ...rows.filter((r) => r.last_ts === null)];
  },
  sync_conversation: (_a, ctx) => {
    const oc = activeOc(ctx);
    if (!oc) return { delivered: 0, queue_pending: false, scheduled_at: null, unread: 0 };
    const delivered = deliverOffline(oc, ctx.now());
    return { delivered, queue_pending: false, scheduled_at: null, unread: oc.unread };
  },
  check_offline_events: (_a, ctx) => (activeOc(ctx)?.pendingOffline.length ?? 0) > 0,
  get_queue_status: () => ({ pending: false, scheduled_at: null }),
  // The active OC's own tier, as set; the demo's default while it has none.
  get_reply_delay_tier: (_a, ctx) => activeOc(ctx)?.meta.reply_delay_tier ?? D.reply.delayTier,
  set_reply_delay_tier: (args, ctx) => {
    const tier = text(args, "tier");
    if (!TIERS.includes(tier)) throw fill(D.refuse.tierUnsupported, tier);
    needOc(ctx).meta.reply_delay_tier = tier;
    return null;
  },
  get_emotion_state: (_a, ctx) => {
    const oc = activeOc(ctx);
    if (!oc) return null;
    const near = nearestMoods(oc.emotion);
    const seeded = oc.seedMixed;
    const mood = seeded ? "neutral" : near.mood;
    return {
      current_mood: mood,
      mood_label: seeded ? D.moods.find((m) => m.name === "neutral")!.label : near.label,
      v_score: oc.emotion.v,
      a_score: oc.emotion.a,
      t_score: oc.emotion.t,
      mixed: seeded ?? near.mixed,
      last_return_at: oc.meta.last_return_at ?? null,
    };
  },
  on_user_return: (_a, ctx) => {
    const oc = activeOc(ctx);
    if (oc) oc.meta.last_return_at = utc(ctx.now());
    return null;
  },
};
