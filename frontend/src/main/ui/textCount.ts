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
