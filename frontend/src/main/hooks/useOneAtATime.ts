// A form that sends what it holds (a message, a comment, a plan), one send at a
// time. A press while one is on its way is not dropped: it is taken once that one
// is stored, with what the form holds then (what was sent has left it, so nothing
// goes twice). After a failed send the form stays as it is for the user to see,
// and a press made meanwhile is not taken.
import { useRef, useState } from "react";

/** One send of what the form holds now; resolves false when it failed (it shows or logs why, and does not reject). */
export type Send = () => Promise<boolean>;

export function useOneAtATime() {
  const [busy, setBusy] = useState(false);
  const running = useRef(false);
  const pressed = useRef<Send | null>(null);

  const run = async (send: Send) => {
    if (running.current) {
      pressed.current = send;
      return;
    }
    running.current = true;
    setBusy(true);
    try {
      let next: Send | null = send;
      while (next) {
        pressed.current = null;
        const ok = await next();
        next = ok ? pressed.current : null;
      }
    } finally {
      pressed.current = null;
      running.current = false;
      setBusy(false);
    }
  };

  /** `busy`: a send is on its way. */
  return { busy, run };
}
