// A value that a form or control reads from the store while the user can already
// work in it: a world to pick, a text to edit, a list the user adds to. The one
// rule for all of them, as useLatestWrite is for the writes:
//
// - what the user changed lies over what the reads bring, so an answer that comes
//   late never undoes it;
// - of the reads and the values stored by the page itself, the one asked last
//   wins: an answer to a read asked before it is dropped;
// - a field that shows the stored text takes input only once a read has answered
//   (`ready`; ui/ReadGate.tsx disables a part of a form until then), so nothing is
//   typed over a text not shown yet and no stored text is replaced unseen;
// - a read that fails leaves it so: the field stays closed and says why
//   (`failed`), and the form offers to read again. Nothing is saved over a value
//   the page could not read.
import { useState } from "react";

export interface StoredValue<V> {
  /** Reads the value; its answer is shown unless a newer read or store came first. Rejects as `load` does. */
  read(load: () => Promise<V>): Promise<V>;
  /** The stored value, known without a read (a write answered): reads still on their way are dropped. */
  store(v: V): void;
  /** The user's change: shown over every read from now on, until reverted. */
  change(v: V | ((prev: V) => V)): void;
  /** Drops the user's change: the stored value shows again. */
  revert(): void;
  /** What the field shows: the user's change, else the stored value. */
  shown(): V;
  /** The value as last read or stored. */
  stored(): V;
  /** Whether the user's change lies over the stored value. */
  changed(): boolean;
  /** A read has answered, or a value was stored: the field may take input. */
  ready(): boolean;
  /** Why the read asked last failed, while nothing was read or stored since; else null. */
  failed(): unknown;
}

export function storedValue<V>(initial: V, onShow: () => void): StoredValue<V> {
  let stored = initial;
  let mine: { value: V } | null = null;
  let ready = false;
  let failed: unknown = null;
  // Every read and store is numbered: only the latest may set the stored value.
  let asked = 0;
  const shown = () => (mine ? mine.value : stored);
  const settle = (v: V) => {
    const wasFailed = failed !== null;
    failed = null;
    if (ready && v === stored && !wasFailed) return;
    stored = v;
    ready = true;
    onShow();
  };
  return {
    async read(load) {
      const n = ++asked;
      if (failed !== null) {
        // Reading again: the field says it reads, not that it failed.
        failed = null;
        onShow();
      }
      try {
        const v = await load();
        if (n === asked) settle(v);
        return v;
      } catch (e) {
        if (n === asked) {
          failed = e ?? "";
          onShow();
        }
        throw e;
      }
    },
    store(v) {
      asked += 1;
      settle(v);
    },
    change(v) {
      const next = typeof v === "function" ? (v as (prev: V) => V)(shown()) : v;
      mine = { value: next };
      onShow();
    },
    revert() {
      if (!mine) return;
      mine = null;
      onShow();
    },
    shown,
    stored: () => stored,
    changed: () => mine !== null,
    ready: () => ready,
    failed: () => failed,
  };
}

export interface StoredField<V> extends Pick<StoredValue<V>, "read" | "store" | "change" | "revert" | "shown"> {
  /** What the field shows (as of this render). */
  value: V;
  stored: V;
  changed: boolean;
  ready: boolean;
  failed: unknown;
}

/** storedValue() for a component: `value`, `stored`, `changed`, `ready` and `failed` as of this render. */
export function useStoredValue<V>(initial: V): StoredField<V> {
  const [, setShown] = useState(0);
  const [s] = useState(() => storedValue(initial, () => setShown((n) => n + 1)));
  return { read: s.read, store: s.store, change: s.change, revert: s.revert, shown: s.shown, value: s.shown(), stored: s.stored(), changed: s.changed(), ready: s.ready(), failed: s.failed() };
}
