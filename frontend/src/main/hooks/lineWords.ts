// Which lines of a box a model's answer read. The model answers with what it
// found, not with the lines it found it in, so the page tells by the words: a
// line was read by an item of the answer when one of the line's words appears in
// the item's text. Times and digits are no words (a model writes times of its
// own), and a line without a word was read by nothing.
//
// Words are runs of letters. A Latin word (any letters but CJK) matches a whole
// word of the answer, in any case; a run of CJK characters matches when any
// two-character piece of it appears in the answer (a single character by
// itself), so "去图书馆" is read by "图书馆" and not by "买菜".

const CJK = String.raw`\p{Script=Han}\p{Script=Hiragana}\p{Script=Katakana}\p{Script=Hangul}`;
const WORD = new RegExp(String.raw`[${CJK}]+|(?:(?![${CJK}])\p{L})+`, "gu");
const IS_CJK = new RegExp(`^[${CJK}]`, "u");

/** The words of `text`, in order: CJK runs as they are, other words in lower case. */
export function words(text: string): string[] {
  return (text.match(WORD) ?? []).map((w) => (IS_CJK.test(w) ? w : w.toLowerCase()));
}

/** The pieces of a CJK run that show it in another text: every two characters in a row, or the one character. */
function pieces(run: string): string[] {
  const chars = [...run];
  return chars.length === 1 ? chars : chars.slice(1).map((c, i) => chars[i] + c);
}

/** Whether `text` reads a line: some word of the line appears in it. */
export function readerOf(text: string): (line: string) => boolean {
  const whole = new Set(words(text));
  return (line) => words(line).some((w) => (IS_CJK.test(w) ? pieces(w).some((p) => text.includes(p)) : whole.has(w)));
}

/** A line of the box, as it was written, and the items of the answer that read it (their indices). */
export interface LineRead {
  text: string;
  by: number[];
}

/** The box's lines (an empty line is none), each with the items whose texts read it. */
export function linesRead(box: string, items: readonly (readonly string[])[]): LineRead[] {
  const readers = items.map((fields) => readerOf(fields.join("\n")));
  return box
    .split("\n")
    .filter((l) => l.trim() !== "")
    .map((text) => ({ text, by: readers.flatMap((reads, i) => (reads(text) ? [i] : [])) }));
}

/** The lines of the box no item read, in their order, as they were written. */
export function unreadLines(box: string, items: readonly (readonly string[])[]): string {
  return linesRead(box, items)
    .filter((l) => l.by.length === 0)
    .map((l) => l.text)
    .join("\n");
}
