// A box that sends what it holds: a chat line, a comment, a plan, a name. The one
// rule for all of them, as useLatestWrite is for the writes and useStoredValue
// for the reads:
//
// - the press takes the text out: the box empties at once and takes the next
//   text, so nothing typed after a press goes with it, and nothing never pressed
//   is ever sent;
// - each press is its own send: they go one at a time in the order pressed, none
//   dropped, merged or sent twice;
// - a send that fails gives its press back, with the presses waiting behind it
//   (they do not go past it, so the order holds): each waits listed under its
//   box, whole, as it was pressed, never in it (layers/drafts.ts, giveBackDraft),
//   with the error;
// - what is pressed and not yet stored is `pending`, to be shown where it goes.
//
// A press that cannot go yet (a reply still laid out before it) waits unsent
// until its queue's `ready` says it can; nothing answers "sent" for text it did
// not send.
//
// Sends typed for the active OC (`forActiveOc`) stop at a switch of the OC
// (ocSwitch.ts). At one the page asked for, the presses not gone yet wait for
// the host's answer: done, they are given back with ocSwitchedError; refused,
// they go on, as their OC is still the active one. At one heard, they are given
// back at once. The one on its way names its OC, and the host stores it for her
// or refuses it.
import { useRef, useState } from "react";
import { ocSwitchAsked, ocSwitchesAnswered, onOcSwitch } from "../ocSwitch";
import { T } from "../texts";

export interface SendQueue<P> {
  /** Takes one press: `item` is sent after every press before it. Resolves true once stored, false once given back. */
  press(item: P): Promise<boolean>;
  /** Pressed and not yet stored, in the order pressed: the first may be on its way. */
  pending(): readonly P[];
}

export interface SendRules {
  /** Resolves once the next press may go (a reply still laid out before it): until then the press waits, unsent. A rejection fails it. */
  ready?: () => Promise<void>;
  /** The presses are for the active OC: a switch asked holds every press not sent yet until it is answered, one made gives them back. */
  forActiveOc?: boolean;
}

/** What the presses given back at a switch of the OC failed with. */
export const ocSwitchedError = () => new Error(T.common.ocSwitched);

interface Pressed<P> {
  item: P;
  settle: (stored: boolean) => void;
}

/**
 * `send` stores one item and rejects when it could not. `giveBack` gets the item
 * that failed and those pressed after it, in order, with the error. `onChange`
 * is told whenever `pending()` changed.
 */
export function sendQueue<P>(send: (item: P) => Promise<unknown>, giveBack: (items: P[], error: unknown) => void, onChange: () => void, rules: SendRules = {}): SendQueue<P> {
  // Pressed and not sent yet; and the one sent and not answered.
  let queue: Pressed<P>[] = [];
  let flying: Pressed<P> | null = null;
  let running = false;

  const giveBackAll = (back: Pressed<P>[], e: unknown) => {
    onChange();
    try {
      giveBack(
        back.map((p) => p.item),
        e,
      );
    } finally {
      for (const p of back) p.settle(false);
    }
  };

  // At a switch of the OC made, what waits goes back; the one on its way names its OC.
  const switched = () => {
    if (queue.length === 0) return;
    const back = queue;
    queue = [];
    giveBackAll(back, ocSwitchedError());
  };

  const drain = async () => {
    running = true;
    const stopWatching = rules.forActiveOc ? onOcSwitch(switched) : () => {};
    try {
      while (queue.length > 0) {
        if (rules.ready) {
          try {
            await rules.ready();
          } catch (e) {
            const back = queue;
            queue = [];
            if (back.length > 0) giveBackAll(back, e);
            continue;
          }
          // Given back while it waited.
          if (queue.length === 0) break;
        }
        // A switch asked: nothing goes before the host answers; what is still here after it goes on.
        if (rules.forActiveOc && ocSwitchAsked()) {
          await ocSwitchesAnswered();
          continue;
        }
        const head = queue.shift()!;
        flying = head;
        try {
          await send(head.item);
          flying = null;
          onChange();
          head.settle(true);
        } catch (e) {
          flying = null;
          const back = [head, ...queue];
          queue = [];
          giveBackAll(back, e);
        }
      }
    } finally {
      stopWatching();
      running = false;
    }
  };

  return {
    press(item) {
      return new Promise<boolean>((settle) => {
        queue = [...queue, { item, settle }];
        onChange();
        if (!running) void drain();
      });
    },
    pending: () => [...(flying ? [flying.item] : []), ...queue.map((p) => p.item)],
  };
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
export function useSends<P>(send: (item: P) => Promise<unknown>, giveBack: (items: P[], error: unknown) => void, rules: SendRules = {}): Sends<P> {
  const latest = useRef({ send, giveBack, rules });
  latest.current = { send, giveBack, rules };
  const [pending, setPending] = useState<readonly P[]>([]);
  const [q] = useState(() => {
    const made: SendQueue<P> = sendQueue<P>(
      (item) => latest.current.send(item),
      (items, e) => latest.current.giveBack(items, e),
      () => setPending(made.pending()),
      { forActiveOc: rules.forActiveOc, ready: rules.ready && (() => latest.current.rules.ready?.() ?? Promise.resolve()) },
    );
    return made;
  });
  return { press: q.press, pending, busy: pending.length > 0 };
}
