// Which lines of a box a model's answer read. The model answers with what it
// found, not with the lines it found it in, so the page tells by the words: a
// line was read by an item of the answer only when that one item carries all of
// it. Whatever the model did with the lines (merged them, left one out, put them
// in another order, wrote a row twice), a line no single item carries whole stays
// in the box: leaving one too many there costs the user a delete, dropping one
// loses what she wrote.
//
// Times, digits and punctuation are no words (a model writes times of its own).
// A Latin word (any letters but CJK) is carried when the item has it as a whole
// word, in any case. A run of CJK characters (spaces inside it do not split it)
// is carried when each of its characters is covered or a filler: a character is
// covered when a two-character piece of the run holding it appears in the item's
// text (a run of one character: when the character does); fillers are time words
// and grammatical characters, which a reading drops without losing what the line
// says. So "在院子里扫地" is carried by "院子·扫地", "在院子里发呆" is not, and a
// line that loses its 不 was not carried. A line of fillers alone is carried by
// nothing.

const CJK = String.raw`\p{Script=Han}\p{Script=Hiragana}\p{Script=Katakana}\p{Script=Hangul}`;
const WORD = new RegExp(String.raw`[${CJK}]+(?:\s+[${CJK}]+)*|(?:(?![${CJK}])\p{L})+`, "gu");
const IS_CJK = new RegExp(`^[${CJK}]`, "u");

// Time words, written out: a model writes the time of a line in its own way.
const TIME_WORDS = /每天|每晚|早上|早晨|上午|中午|下午|傍晚|晚上|夜里|深夜|半夜|凌晨|周末|(?:周|星期|礼拜)[一二三四五六日天]/gu;
// Numerals and the parts of a clock time (七点半, 十分).
const TIME_CHARS = "〇零一二三四五六七八九十两点半分刻钟";
// Grammatical characters: particles, pronouns, the copula and 有/叫 of "她有个哥哥叫
// 阿明", common prepositions, degree adverbs. Never a negation (不, 没).
const GRAMMAR = "的地得了着过吗呢吧啊呀是有叫在里和与跟把被给对从到去也都就还很挺最我你他她它们这那个些";
const FILLER = new Set([...TIME_CHARS, ...GRAMMAR]);
// Latin words of a time (7am), which the model's own time replaces as well.
const LATIN_TIME = new Set(["am", "pm"]);

/** The words of `text`, in order: CJK runs without their spaces, other words in lower case. */
export function words(text: string): string[] {
  return (text.match(WORD) ?? []).map((w) => (IS_CJK.test(w) ? w.replace(/\s+/gu, "") : w.toLowerCase()));
}

/** For each character of a CJK run: whether it is a filler. */
function fillers(chars: readonly string[]): boolean[] {
  const out = chars.map((c) => FILLER.has(c));
  const run = chars.join("");
  for (const m of run.matchAll(TIME_WORDS)) {
    const at = [...run.slice(0, m.index)].length;
    for (let i = 0; i < [...m[0]].length; i++) out[at + i] = true;
  }
  return out;
}

/** For each character of a CJK run: whether a two-character piece holding it (a lone character: itself) appears in `text`. */
function covered(chars: readonly string[], text: string): boolean[] {
  if (chars.length === 1) return [text.includes(chars[0])];
  const pairs = chars.slice(1).map((c, i) => text.includes(chars[i] + c));
  return chars.map((_, i) => pairs[i - 1] === true || pairs[i] === true);
}

/** Whether `text` (the texts of one item) carries a line whole. */
export function readerOf(text: string): (line: string) => boolean {
  const whole = new Set(words(text));
  return (line) => {
    // Whether something of the line besides fillers is carried.
    let some = false;
    for (const w of words(line)) {
      if (!IS_CJK.test(w)) {
        if (LATIN_TIME.has(w)) continue;
        if (!whole.has(w)) return false;
        some = true;
        continue;
      }
      const chars = [...w];
      const filler = fillers(chars);
      const cover = covered(chars, text);
      if (chars.some((_, i) => !cover[i] && !filler[i])) return false;
      if (chars.some((_, i) => cover[i] && !filler[i])) some = true;
    }
    return some;
  };
}

/** A line of the box, as it was written, and the items of the answer that carry it whole (their indices). */
export interface LineRead {
  text: string;
  by: number[];
}

/** The box's lines (an empty line is none), each with the items that carry it whole. */
export function linesRead(box: string, items: readonly (readonly string[])[]): LineRead[] {
  const readers = items.map((fields) => readerOf(fields.join("\n")));
  return box
    .split("\n")
    .filter((l) => l.trim() !== "")
    .map((text) => ({ text, by: readers.flatMap((reads, i) => (reads(text) ? [i] : [])) }));
}

/** The lines of the box no item carries whole, in their order, as they were written. */
export function unreadLines(box: string, items: readonly (readonly string[])[]): string {
  return linesRead(box, items)
    .filter((l) => l.by.length === 0)
    .map((l) => l.text)
    .join("\n");
}
