// The people around the OC (`npc_relationships`): their stored list and the local
// reading of pasted lines.
import type { LineRead } from "../hooks/lineWords";
import { T } from "../texts";

export interface NpcRelation {
  name: string;
  relationship: string;
  personality: string;
  shared_experience?: string;
}

export const MAX_NPCS = 10;

export function parseNpcs(text: string): NpcRelation[] {
  try {
    const v: unknown = JSON.parse(text);
    if (!Array.isArray(v)) return [];
    return v
      .filter((x): x is Record<string, unknown> => !!x && typeof x === "object")
      .map((x) => {
        const s = (k: string) => (typeof x[k] === "string" ? (x[k] as string) : "");
        const n: NpcRelation = { name: s("name"), relationship: s("relationship"), personality: s("personality") };
        if (s("shared_experience")) n.shared_experience = s("shared_experience");
        return n;
      });
  } catch {
    return [];
  }
}

export function serializeNpcs(list: readonly NpcRelation[]): string {
  return JSON.stringify(
    list.slice(0, MAX_NPCS).map(({ name, relationship, personality, shared_experience }) =>
      shared_experience ? { name, relationship, personality, shared_experience } : { name, relationship, personality },
    ),
  );
}

// Brackets and colon, full-width or ASCII.
const OPEN = `[${T.npc.openParen}(]`;
const CLOSE = `[${T.npc.closeParen})]`;
const COLON = `[${T.common.colon}:]`;
const DASH = "\\s*[-—]\\s*";
const SHAPES = [
  new RegExp(`^(.+?)${OPEN}(.+?)${CLOSE}\\s*${COLON}\\s*(.+)$`),
  new RegExp(`^(.+?)${OPEN}(.+?)${CLOSE}\\s*(.+)$`),
  /^(.+?)\s{2,}(.+?)\s{2,}(.+)$/,
  new RegExp(`^([^-—]+?)${DASH}([^-—]+?)${DASH}(.+)$`),
];

// A line written back for a person not added (see linesLeft) ends in " | " and the shared experience.
const SHARED = " | ";

function readLine(line: string): NpcRelation | null {
  for (const re of SHAPES) {
    const m = re.exec(line);
    if (!m) continue;
    const n: NpcRelation = { name: m[1].trim(), relationship: m[2].trim(), personality: m[3].trim() };
    const at = n.personality.lastIndexOf(SHARED);
    if (at > 0) {
      n.shared_experience = n.personality.slice(at + SHARED.length).trim();
      n.personality = n.personality.slice(0, at).trim();
    }
    return n;
  }
  return null;
}

/** A line of the paste box, and the people read from it (their indices in the reading). */
export type PastedLine = LineRead;

/**
 * The local reading: the people it found, whether it is enough to take, and the
 * box's lines with the person each was read into.
 */
export function readNpcLines(text: string): { entries: NpcRelation[]; enough: boolean; lines: PastedLine[] } {
  const entries: NpcRelation[] = [];
  const lines = text
    .split("\n")
    .filter((l) => l.trim() !== "")
    .map((l): PastedLine => {
      const n = readLine(l.trim());
      if (n) entries.push(n);
      return { text: l, by: n ? [entries.length - 1] : [] };
    });
  return { entries, enough: entries.length >= 1 && entries.length * 2 >= lines.length, lines };
}

/** The texts of a person that show which lines of the box she was read from. */
export const npcTexts = (n: NpcRelation): string[] => [n.name, n.relationship, n.personality, n.shared_experience ?? ""];

/** A person as a line of the box, in the form the local reading takes back. */
const asLine = (n: NpcRelation) => `${n.name}${T.npc.openParen}${n.relationship}${T.npc.closeParen}${T.common.colon}${n.personality}${n.shared_experience ? SHARED + n.shared_experience : ""}`;

/**
 * What the box keeps once the first `added` people went into the list: the lines
 * no one was read from and those of a person left out, in their order; a person
 * left out whom no line carries is written back after them.
 */
export function linesLeft(lines: readonly PastedLine[], entries: readonly NpcRelation[], added: number): string {
  const kept = lines.filter((l) => l.by.length === 0 || l.by.some((p) => p >= added)).map((l) => l.text);
  const carried = new Set(lines.flatMap((l) => l.by));
  const written = entries.flatMap((n, i) => (i >= added && !carried.has(i) ? [asLine(n)] : []));
  return [...kept, ...written].join("\n");
}

/** One previewed person: name, the relationship in brackets, personality, " | " and the shared experience. */
export function describeNpc(n: NpcRelation): string {
  const base = `${n.name}${T.npc.openParen}${n.relationship}${T.npc.closeParen}${n.personality}`;
  return n.shared_experience ? `${base}${SHARED}${n.shared_experience}` : base;
}

/** The list with the preview appended, kept to the limit, and how many were added. */
export function appendNpcs(list: readonly NpcRelation[], preview: readonly NpcRelation[]): { list: NpcRelation[]; added: number } {
  const next = [...list, ...preview].slice(0, MAX_NPCS);
  return { list: next, added: next.length - Math.min(list.length, MAX_NPCS) };
}
