// The moments feed as the back-end answers it, and the journal's small rules.
import { initials } from "../ui/textCount";

export interface MomentCommentView {
  id: number;
  moment_id: number;
  author_type: string;
  author_name: string;
  text: string;
  created_at: string;
}

export interface MomentView {
  id: number;
  author_type: string;
  author_name: string;
  text_content: string;
  image_abs_path: string | null;
  image_status: string;
  posted_at: string;
  /** JSON text of an array of the NPCs' names who liked it. */
  likes_json: string;
  user_liked: boolean;
  comments: MomentCommentView[];
  oc_id: string;
  oc_display_name: string;
}

/** The names shown as liking: the non-empty names of the JSON array, with `you` first (once) when the user liked it. */
export function likeNames(likesJson: string, userLiked: boolean, you: string): string[] {
  let names: string[] = [];
  try {
    const value: unknown = JSON.parse(likesJson);
    if (Array.isArray(value)) names = value.filter((n): n is string => typeof n === "string" && n !== "");
  } catch {
    // Unreadable text counts as nobody.
  }
  return userLiked ? [you, ...names.filter((n) => n !== you)] : names;
}

/** Cards lean one way for even ids and the other for odd ones (degrees). */
export function cardTilt(id: number): number {
  return id % 2 === 0 ? 0.5 : -0.4;
}

/** Seconds a card waits before it enters. */
export function cardDelay(index: number): number {
  return 0.05 * Math.min(index, 6);
}

/** The header's ticket: today's local month and day, without leading zeros. */
export function dateTicket(now: Date, month: string, day: string): string {
  return `${now.getMonth() + 1}${month}${now.getDate()}${day}`;
}

/** The draft of a moment's comment box: it outlives the card, and a comment that could not be stored goes back into it. */
export const commentDraftKey = (momentId: number) => `moment-comment:${momentId}`;

export const isOcAuthor = (m: Pick<MomentView, "author_type">) => m.author_type === "oc";

/** The stamp's text: the name's first two characters, else "OC" or "NPC" by type. */
export function authorStamp(m: Pick<MomentView, "author_type" | "author_name">, oc: string, npc: string): string {
  return initials(m.author_name) || (isOcAuthor(m) ? oc : npc);
}
