// A value the user sets on a control (a switch, a choice, a slider) and the
// program stores behind it. The control shows each choice at once and keeps
// showing the last one: the writes go one at a time in the order chosen, a choice
// made while one is on its way takes the place of any still waiting (a slider's
// drag sends its latest value, not every step), and an answer never puts its
// value back over a newer choice. A write that fails shows the last value stored,
// unless a newer choice is waiting to be written.
import { useRef, useState } from "react";

export interface LatestWrite<V> {
  /**
   * Shows `v` and stores it after the writes before it. Resolves true once it is
   * stored, false when a newer choice took its place before it was sent; rejects
   * with the write's error.
   */
  choose(v: V): Promise<boolean>;
  /** What the control shows now: the last choice, or the stored value after a failed write. */
  shown(): V;
  /** A value read from the store: shown (true), unless the user has chosen since the page opened. */
  loaded(v: V): boolean;
}

interface Waiting<V> {
  value: V;
  settle: (stored: boolean) => void;
  fail: (e: unknown) => void;
}

export function latestWrite<V>(initial: V, write: (v: V) => Promise<unknown>, onShow: (v: V) => void): LatestWrite<V> {
  let shown = initial;
  const show = (v: V) => {
    shown = v;
    onShow(v);
  };
  let stored = initial;
  let chosen = false;
  // A write answered: a read sent before it may hold an older value.
  let written = false;
  let writing = false;
  let waiting: Waiting<V> | null = null;

  const drain = async () => {
    writing = true;
    while (waiting) {
      const { value, settle, fail } = waiting;
      waiting = null;
      try {
        await write(value);
        stored = value;
        written = true;
        settle(true);
      } catch (e) {
        if (!waiting) show(stored);
        fail(e);
      }
    }
    writing = false;
  };

  return {
    choose(value) {
      chosen = true;
      show(value);
      return new Promise<boolean>((settle, fail) => {
        waiting?.settle(false);
        waiting = { value, settle, fail };
        if (!writing) void drain();
      });
    },
    shown: () => shown,
    loaded(value) {
      if (!written) stored = value;
      if (!chosen) show(value);
      return !chosen;
    },
  };
}

/**
 * latestWrite() for a component: `value` is what the control shows. `write` may
 * change from render to render; each write uses the one of the latest render.
 */
export function useLatestWrite<V>(initial: V, write: (v: V) => Promise<unknown>): LatestWrite<V> & { value: V } {
  const [value, setValue] = useState(initial);
  const latest = useRef(write);
  latest.current = write;
  const [w] = useState(() => latestWrite(initial, (v: V) => latest.current(v), setValue));
  return { value, choose: w.choose, shown: w.shown, loaded: w.loaded };
}
