import { T } from "../texts";

/** Number of characters as a person counts them (code points, not UTF-16 units). */
export function countChars(s: string): number {
  let n = 0;
  for (const _ of s) n++;
  return n;
}

/** First two characters of a name, for avatar initials. */
export function initials(name: string, upper = false): string {
  const two = Array.from(name.trim()).slice(0, 2).join("");
  return upper ? two.toUpperCase() : two;
}

/**
 * The text as far as it fits in `max` pixels: whole, or cut after a character and
 * ended with "…"; null when not even one character and "…" fit.
 */
export function fitText(text: string, max: number, measure: (t: string) => number): string | null {
  if (measure(text) <= max) return text;
  const chars = Array.from(text);
  for (let n = chars.length - 1; n >= 1; n--) {
    const cut = chars.slice(0, n).join("") + T.common.ellipsis;
    if (measure(cut) <= max) return cut;
  }
  return null;
}
