// The demo's plain rules: which reply a message gets, how the emotion moves, which
// moods are nearest, how offline texts are spread, and the two line readers.
import { DEFAULT_REPLIES, KEYWORD_REPLIES, PHOTO_LINE } from "./content";
import { D } from "./texts";
import type { Emotion, MixedMood } from "./types";

export interface ReplyPick {
  /** Text segments; `photo` adds one picture after them. */
  segments: string[];
  photo: boolean;
}

/**
 * The reply to a message. Keyword groups come first (the first group with a word in
 * the message wins, its two variants taken in turn), then the photo words, then the
 * default replies in turn. `rotation` holds the next variant per group and is updated.
 */
export function chooseReply(message: string, rotation: Record<string, number>): ReplyPick {
  for (const g of D.replyGroups) {
    if (!g.words.some((w) => message.includes(w))) continue;
    const variants = KEYWORD_REPLIES[g.group];
    const i = rotation[g.group] ?? 0;
    rotation[g.group] = (i + 1) % variants.length;
    return { segments: variants[i % variants.length].split("|"), photo: false };
  }
  if (D.photoWords.some((w) => message.includes(w))) return { segments: [PHOTO_LINE], photo: true };
  const i = rotation.default ?? 0;
  rotation.default = (i + 1) % DEFAULT_REPLIES.length;
  return { segments: DEFAULT_REPLIES[i % DEFAULT_REPLIES.length].split("|"), photo: false };
}

const clamp = (x: number) => Math.min(100, Math.max(0, x));

/** The emotion after the OC's `count`-th message (counted from 1). */
export function moveEmotion(e: Emotion, count: number): Emotion {
  let a = e.a;
  if (count % 8 === 0) a += 6;
  else if (count % 4 === 0) a -= 6;
  return { v: clamp(e.v + 1), a: clamp(a), t: clamp(e.t + 2) };
}

/** The nearest mood and the next two as mixed moods with their weights. */
export function nearestMoods(e: Emotion): { mood: string; label: string; mixed: MixedMood[] } {
  const ranked = D.moods
    .map((m) => ({ m, d: Math.hypot(m.v - e.v, m.a - e.a, m.t - e.t) }))
    .sort((x, y) => x.d - y.d);
  const weight = (d: number) => Math.max(0.05, Math.round((1 - Math.min(d, 100) / 100) * 10) / 10);
  return {
    mood: ranked[0].m.name,
    label: ranked[0].m.label,
    mixed: ranked.slice(1, 3).map(({ m, d }) => ({ name: m.name, label: m.label, weight: weight(d) })),
  };
}

/**
 * Delivery times of `count` offline texts: spread evenly over the window from the
 * later of 40 minutes ago and one second after the newest message, to 20 minutes
 * ago; a single text gets the window's end. Empty when the window is empty.
 */
export function spreadOffline(count: number, now: number, newestMessage: number | null): number[] {
  const end = now - 20 * 60_000;
  const start = Math.max(now - 40 * 60_000, newestMessage === null ? -Infinity : newestMessage + 1000);
  if (count === 0 || start > end) return [];
  if (count === 1) return [end];
  const step = (end - start) / (count - 1);
  return Array.from({ length: count }, (_, i) => Math.round(start + step * i));
}

export interface ScheduleSlot {
  time: string;
  activity: string;
}

/** Each non-empty line is a slot at its leading time, or else at 08:00, 10:00, 12:00 … in turn. */
export function parseScheduleLines(text: string): ScheduleSlot[] {
  const slots: ScheduleSlot[] = [];
  let untimed = 0;
  for (const raw of text.split(/\r?\n/)) {
    const line = raw.trim();
    if (!line) continue;
    // A leading time, with an end time after a dash that is read past.
    const m = /^(\d{1,2})[:：](\d{2})(?:\s*[-~－–—]\s*\d{1,2}[:：]\d{2})?\s*(.*)$/.exec(line);
    if (m && +m[1] < 24 && +m[2] < 60) {
      slots.push({ time: `${m[1].padStart(2, "0")}:${m[2]}`, activity: m[3].trim() || line });
    } else {
      const hour = (8 + 2 * untimed++) % 24;
      slots.push({ time: `${String(hour).padStart(2, "0")}:00`, activity: line });
    }
  }
  return slots;
}

export interface NpcEntry {
  name: string;
  relationship: string;
  personality: string;
}

/** Each non-empty line is an NPC named by its first word (at most 10 characters). */
export function parseNpcLines(text: string): NpcEntry[] {
  const out: NpcEntry[] = [];
  for (const raw of text.split(/\r?\n/)) {
    const line = raw.trim();
    if (!line) continue;
    const first = line.split(/[\s,，:：、。；;]+/)[0] ?? "";
    const name = Array.from(first).slice(0, 10).join("") || D.reply.newNpc;
    out.push({ name, relationship: D.reply.npcRelationship, personality: Array.from(line).slice(0, 40).join("") });
  }
  return out;
}
