// A box that sends what it holds: a chat line, a comment, a plan, a name. The one
// rule for all of them, as useLatestWrite is for the writes and useStoredValue
// for the reads:
//
// - the press takes the text out: the box empties at once and takes the next
//   text, so nothing typed after a press goes with it, and nothing never pressed
//   is ever sent;
// - each press is its own send: they go one at a time in the order pressed, none
//   dropped, merged or sent twice;
// - a send that fails gives its text back, with the presses waiting behind it
//   (they do not go past it, so the order holds): the box shows them before what
//   was typed since (giveBackText), with the error;
// - what is pressed and not yet stored is `pending`, to be shown where it goes.
//
// A send that cannot go yet (a chat still opening, a reply on its way) waits in
// its `send` until it can; it never answers "sent" for text it did not send.
import { useRef, useState } from "react";

export interface SendQueue<P> {
  /** Takes one press: `item` is sent after every press before it. Resolves true once stored, false once given back. */
  press(item: P): Promise<boolean>;
  /** Pressed and not yet stored, in the order pressed: the first is on its way. */
  pending(): readonly P[];
}

interface Pressed<P> {
  item: P;
  settle: (stored: boolean) => void;
}

/**
 * `send` stores one item and rejects when it could not. `giveBack` gets the item
 * that failed and those pressed after it, in order, with the error. `onChange`
 * is told whenever `pending()` changed.
 */
export function sendQueue<P>(send: (item: P) => Promise<unknown>, giveBack: (items: P[], error: unknown) => void, onChange: () => void): SendQueue<P> {
  let queue: Pressed<P>[] = [];
  let running = false;

  const drain = async () => {
    running = true;
    while (queue.length > 0) {
      const head = queue[0];
      try {
        await send(head.item);
        queue.shift();
        onChange();
        head.settle(true);
      } catch (e) {
        const back = queue;
        queue = [];
        onChange();
        try {
          giveBack(
            back.map((p) => p.item),
            e,
          );
        } finally {
          for (const p of back) p.settle(false);
        }
      }
    }
    running = false;
  };

  return {
    press(item) {
      return new Promise<boolean>((settle) => {
        queue = [...queue, { item, settle }];
        onChange();
        if (!running) void drain();
      });
    },
    pending: () => queue.map((p) => p.item),
  };
}

/**
 * What a box shows once sends failed: their texts, in the order pressed, before
 * what was typed since, one `separator` apart.
 */
export function giveBackText(back: readonly string[], typed: string, separator = " "): string {
  return [...back, typed].filter((t) => t !== "").join(separator);
}

export interface Sends<P> {
  press(item: P): Promise<boolean>;
  /** Pressed and not yet stored, as of this render. */
  pending: readonly P[];
  /** A send is on its way. */
  busy: boolean;
}

/**
 * sendQueue() for a component. `send` and `giveBack` may change from render to
 * render; each send uses those of the latest render. A queue that must outlive
 * its component (the box is taken down and put up again while it sends) is made
 * with sendQueue() by what outlives it.
 */
export function useSends<P>(send: (item: P) => Promise<unknown>, giveBack: (items: P[], error: unknown) => void): Sends<P> {
  const latest = useRef({ send, giveBack });
  latest.current = { send, giveBack };
  const [pending, setPending] = useState<readonly P[]>([]);
  const [q] = useState(() => {
    const made: SendQueue<P> = sendQueue<P>(
      (item) => latest.current.send(item),
      (items, e) => latest.current.giveBack(items, e),
      () => setPending(made.pending()),
    );
    return made;
  });
  return { press: q.press, pending, busy: pending.length > 0 };
}
