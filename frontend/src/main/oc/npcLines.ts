// The people around the OC (`npc_relationships`): their stored list and the local
// reading of pasted lines.
import { T } from "../texts";
import { nonEmptyLines } from "./schedule";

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

function readLine(line: string): NpcRelation | null {
  for (const re of SHAPES) {
    const m = re.exec(line);
    if (m) return { name: m[1].trim(), relationship: m[2].trim(), personality: m[3].trim() };
  }
  return null;
}

/** The local reading: the people it found and whether it is enough to take. */
export function readNpcLines(text: string): { entries: NpcRelation[]; enough: boolean } {
  const lines = nonEmptyLines(text);
  const entries = lines.map(readLine).filter((n): n is NpcRelation => n !== null);
  return { entries, enough: entries.length >= 1 && entries.length * 2 >= lines.length };
}

/** One previewed person: name, the relationship in brackets, personality, " | " and the shared experience. */
export function describeNpc(n: NpcRelation): string {
  const base = `${n.name}${T.npc.openParen}${n.relationship}${T.npc.closeParen}${n.personality}`;
  return n.shared_experience ? `${base} | ${n.shared_experience}` : base;
}

/** The list with the preview appended, kept to the limit, and how many were added. */
export function appendNpcs(list: readonly NpcRelation[], preview: readonly NpcRelation[]): { list: NpcRelation[]; added: number } {
  const next = [...list, ...preview].slice(0, MAX_NPCS);
  return { list: next, added: next.length - Math.min(list.length, MAX_NPCS) };
}
