// How replies are laid onto the conversation: one bubble after another, each after
// a pause that grows with its length, and which stored replies count as new.
import { countChars } from "../ui/textCount";
import { T } from "../texts";
import type { ChatMessage, ReplySegment } from "./types";

const BASE_MS = 600;
const PER_CHAR_MS = 35;
const MAX_MS = 2500;

/** Pause before a bubble shows, counted from the previous one. */
export function paceDelay(text: string): number {
  return Math.min(BASE_MS + PER_CHAR_MS * countChars(text), MAX_MS);
}

/** More new replies than this are shown at once instead of one by one. */
export const MAX_PACED_REPLIES = 8;

/**
 * The OC's replies at the end of `loaded` that the list does not show yet: walking
 * back from the end while the message is the OC's and its stored id is not shown.
 * Local records (negative ids) never count as shown.
 */
export function trailingNewReplies(shown: readonly ChatMessage[], loaded: readonly ChatMessage[]): ChatMessage[] {
  const known = new Set(shown.filter((m) => m.id > 0).map((m) => m.id));
  let i = loaded.length;
  while (i > 0 && loaded[i - 1].role === "assistant" && !known.has(loaded[i - 1].id)) i--;
  return loaded.slice(i);
}

const pad2 = (n: number) => String(n).padStart(2, "0");

/** A time as the back-end writes it: UTC "YYYY-MM-DD HH:MM:SS". */
export function utcText(d: Date): string {
  return `${d.getUTCFullYear()}-${pad2(d.getUTCMonth() + 1)}-${pad2(d.getUTCDate())} ${pad2(d.getUTCHours())}:${pad2(d.getUTCMinutes())}:${pad2(d.getUTCSeconds())}`;
}

/** The user's message as shown before the history reloads. */
export function userRecord(text: string, now: Date = new Date()): ChatMessage {
  return {
    id: -now.getTime(),
    role: "user",
    content: text,
    msg_type: "text",
    image_abs_path: null,
    image_status: "none",
    timestamp: utcText(now),
    used_fallback: false,
    authored_by_user: false,
  };
}

/** A reply bubble as shown before the history reloads; a picture waits for its file. */
export function segmentRecord(seg: ReplySegment, now: Date = new Date()): ChatMessage {
  const image = seg.msg_type === "image";
  return {
    id: seg.id,
    role: "assistant",
    content: image ? T.chat.imagePlaceholder : seg.content,
    msg_type: image ? "image" : "text",
    image_abs_path: null,
    image_status: image ? "pending" : "none",
    timestamp: utcText(now),
    used_fallback: false,
    authored_by_user: false,
  };
}
