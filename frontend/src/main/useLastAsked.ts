import { useRef, useState } from "react";

/**
 * Numbers the requests of one kind. Their answers can come back in any order:
 * only the answer to the request asked last may be shown (`isLast`), and a
 * value set by other means makes those still on their way stale (`outdate`).
 */
export function useLastAsked() {
  const count = useRef(0);
  const [asked] = useState(() => ({
    ask: () => ++count.current,
    isLast: (n: number) => n === count.current,
    outdate: () => void count.current++,
  }));
  return asked;
}
