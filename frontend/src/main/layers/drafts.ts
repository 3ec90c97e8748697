// What the user wrote in a form and has not saved or sent yet, kept by the page
// while the form is away. A switch (of world, tab, day or view) takes the form
// down with what it was bound to; its draft, kept under a key that names that
// thing, brings the form back as it was when the user returns to it. Only the
// form's own buttons end a draft: saving or sending it, or cancelling.
//
// Drafts live as long as the page: they are not written anywhere.
//
// What a send gives back comes back into its box as it was pressed, each item
// whole (giveBackDraft): never joined to another item or to what was typed since,
// and with every field it was pressed with (the voice of a chat line, the time of
// a plan). The first goes into the box when the box holds nothing; the others
// wait behind it, and each end of the box's draft (a press, a cancel) brings in
// the next. The error is kept beside the draft: the box shows it when it is up,
// or when it is put up again, until the box sends again or the user dismisses it.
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

/** Forgets every draft, what waits for each and their errors: the page as it starts (for tests). */
export function forgetDrafts() {
  if (drafts.size === 0) return;
  drafts.clear();
  changed();
}

/** Ends the draft under `key` (it was saved, sent or cancelled): the next item given back to it, if any, takes its place. */
export function endDraft(key: string) {
  takeDraft(key);
}

/**
 * The box took its draft out (a press): it holds the next item given back to it,
 * if one waits, else `left` (what a press leaves in the form; nothing when undefined).
 */
export function takeDraft<T>(key: string, left?: T) {
  const waiting = peekDraft<readonly T[]>(waitingKey(key)) ?? [];
  if (waiting.length > 0) {
    drafts.set(key, waiting[0]);
    setWaiting(key, waiting.slice(1));
  } else if (left !== undefined) {
    drafts.set(key, left);
  } else if (!drafts.delete(key)) {
    return;
  }
  changed();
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
/** Where the items given back to the draft under `key` wait for the box, in the order pressed. */
const waitingKey = (key: string) => `${key}\u0000given-back`;

function setWaiting(key: string, items: readonly unknown[]) {
  if (items.length > 0) drafts.set(waitingKey(key), items);
  else drafts.delete(waitingKey(key));
}

/**
 * Gives `items` back to the box under `key`, each as it was pressed: the first
 * goes into the box when the box holds nothing (`isEmpty` of its draft), the
 * others wait behind it, after those already waiting. Their error is kept beside.
 */
export function giveBackDraft<T>(key: string, items: readonly T[], error: unknown, isEmpty: (draft: T) => boolean) {
  const waiting = [...(peekDraft<readonly T[]>(waitingKey(key)) ?? []), ...items];
  if (waiting.length > 0 && (!drafts.has(key) || isEmpty(drafts.get(key) as T))) drafts.set(key, waiting.shift());
  setWaiting(key, waiting);
  drafts.set(sendErrorKey(key), errorText(error));
  changed();
}

/** Whether a text box holds nothing but spaces: the test giveBackDraft needs for a box of text. */
export const blankText = (text: string) => text.trim() === "";

/**
 * Closes the form whose draft is under `key`: the draft ends and the next item
 * given back to it, if any, comes in. At a press (`sent`) why the last ones came
 * back goes, as the form sends again; at a cancel it stays beside the item that
 * came in, which was not stored either, and goes only when none came in.
 */
export function closeDraft(key: string, sent: boolean) {
  endDraft(key);
  if (sent || !drafts.has(key)) dropSendError(key);
}

/** Drops the error kept beside the draft under `key` (the box sends again, or the user dismissed it). */
export function dropSendError(key: string) {
  if (drafts.delete(sendErrorKey(key))) changed();
}

/** The error of the sends last given back into the draft under `key`, or null; and the function that drops it. */
export function useSendError(key: string): [string | null, () => void] {
  const [error, , drop] = useDraft<string | null>(sendErrorKey(key), null);
  return [error, drop];
}

const NOTHING_WAITING: readonly never[] = [];

/** The items given back to the box under `key` that wait behind its draft, and the function that drops one (the user does not want it). */
export function useWaitingGivenBack<T>(key: string): [readonly T[], (index: number) => void] {
  const wkey = waitingKey(key);
  const waiting = useSyncExternalStore(subscribe, () => (drafts.get(wkey) as readonly T[] | undefined) ?? NOTHING_WAITING);
  const drop = useCallback(
    (index: number) => {
      const now = (drafts.get(wkey) as readonly T[] | undefined) ?? [];
      setWaiting(key, [...now.slice(0, index), ...now.slice(index + 1)]);
      changed();
    },
    [key, wkey],
  );
  return [waiting, drop];
}
