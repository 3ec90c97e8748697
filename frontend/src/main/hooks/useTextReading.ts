// A box whose text is read into something else: pasted lines turned into rows or
// cards (识别), prose into relations. The rules, beside those of the sends:
//
// - while the text is read the box takes no input (`reading`; ui/ReadGate.tsx
//   disables it), so what comes back is of the text shown;
// - what comes back is the box's preview only while the box holds the text it
//   was read from: a change drops it, and an answer for older text never lands
//   on newer text;
// - taking the preview empties the box only when it still holds that text
//   (`taken`), so no line the preview did not read is lost;
// - a model's answer does not say which lines it read: the page tells them by
//   their words (lineWords.ts), and the box keeps the others.
import { useRef, useState } from "react";

interface Read<R> {
  from: string;
  result: R;
}

export interface TextReading<R> {
  /** The box's text is being read. */
  reading: boolean;
  /** What was read from `text`, or null when the box has changed since (or nothing was read). */
  previewOf(text: string): R | null;
  /** Reads `text` with `how`; its answer becomes the preview of that text. A read asked later wins. */
  read(text: string, how: (text: string) => Promise<R>): Promise<void>;
  /** Drops the preview (it was applied, or the box went). */
  clear(): void;
}

export function useTextReading<R>(): TextReading<R> {
  const [done, setDone] = useState<Read<R> | null>(null);
  const [reading, setReading] = useState(false);
  const asked = useRef(0);
  return {
    reading,
    previewOf: (text) => (done !== null && done.from === text ? done.result : null),
    async read(text, how) {
      const mine = ++asked.current;
      setReading(true);
      try {
        const result = await how(text);
        if (mine === asked.current) setDone({ from: text, result });
      } finally {
        if (mine === asked.current) setReading(false);
      }
    },
    clear() {
      asked.current += 1;
      setDone(null);
      setReading(false);
    },
  };
}

/** The box once its preview `from` was taken: empty if it still holds that text, else as it is. */
export function taken(box: string, from: string): string {
  return box === from ? "" : box;
}
