// What the user wrote in a form and has not saved or sent yet, kept by the page
// while the form is away. A switch (of world, tab, day or view) takes the form
// down with what it was bound to; its draft, kept under a key that names that
// thing, brings the form back as it was when the user returns to it. Only the
// form's own buttons end a draft: saving or sending it, or cancelling.
//
// Drafts live as long as the page: they are not written anywhere.
//
// Text that a send gives back goes into its box's draft with the error beside
// it (giveBackDraft): the box shows the error when it is up, or when it is put
// up again, until the box sends again or the user dismisses it.
import { useCallback, useSyncExternalStore } from "react";
import { errorText } from "../../shell";

const drafts = new Map<string, unknown>();
const listeners = new Set<() => void>();
/** Stands for "no draft under this key", so that a fresh `initial` is never taken for a change. */
const NONE = Symbol("no draft");

function subscribe(listener: () => void) {
  listeners.add(listener);
  return () => void listeners.delete(listener);
}

function changed() {
  for (const l of [...listeners]) l();
}

/** The draft kept under `key`, or undefined. */
export function peekDraft<T>(key: string): T | undefined {
  return drafts.get(key) as T | undefined;
}

/** Keeps `value` as the draft under `key`. */
export function keepDraft<T>(key: string, value: T) {
  drafts.set(key, value);
  changed();
}

/** Ends the draft under `key` (it was saved, sent or cancelled). */
export function endDraft(key: string) {
  if (drafts.delete(key)) changed();
}

/**
 * State that outlives its component: the draft under `key`, `initial` while there
 * is none. When the key changes (another world, another day), the state is that
 * key's draft; coming back to the first key brings its draft back. `end` drops
 * the draft, back to `initial`.
 */
export function useDraft<T>(key: string, initial: T): [T, (next: T | ((prev: T) => T)) => void, () => void] {
  const kept = useSyncExternalStore(subscribe, () => (drafts.has(key) ? drafts.get(key) : NONE));
  const value = kept === NONE ? initial : (kept as T);
  const set = useCallback(
    (next: T | ((prev: T) => T)) => {
      const prev = drafts.has(key) ? (drafts.get(key) as T) : initial;
      keepDraft(key, typeof next === "function" ? (next as (prev: T) => T)(prev) : next);
    },
    // `initial` is read only when there is no draft yet: a new object each render must not renew the setter.
    [key],
  );
  const end = useCallback(() => endDraft(key), [key]);
  return [value, set, end];
}

/** Where the error of the sends given back into the draft under `key` is kept. */
const sendErrorKey = (key: string) => `${key}\u0000send-error`;

/**
 * Puts what sends gave back into the draft under `key` (`merge` gets the draft as
 * it is now, undefined when there is none) and keeps their error beside it.
 */
export function giveBackDraft<T>(key: string, merge: (now: T | undefined) => T, error: unknown) {
  drafts.set(key, merge(peekDraft<T>(key)));
  drafts.set(sendErrorKey(key), errorText(error));
  changed();
}

/** Drops the error kept beside the draft under `key` (the box sends again, or the user dismissed it). */
export function dropSendError(key: string) {
  endDraft(sendErrorKey(key));
}

/** The error of the sends last given back into the draft under `key`, or null; and the function that drops it. */
export function useSendError(key: string): [string | null, () => void] {
  const [error, , drop] = useDraft<string | null>(sendErrorKey(key), null);
  return [error, drop];
}
