// What the user wrote in a form and has not saved or sent yet, kept by the page
// while the form is away. A switch (of world, tab, day or view) takes the form
// down with what it was bound to; its draft, kept under a key that names that
// thing, brings the form back as it was when the user returns to it. Only the
// form's own buttons end a draft: saving or sending it, or cancelling.
//
// Drafts live as long as the page: they are not written anywhere.
//
// What a send gives back never lands under the user's fingers: each item, whole
// and with every field it was pressed with (the voice of a chat line, the time of
// a plan), waits listed under its box (giveBackDraft), after those already
// waiting. The user takes one into the box with its 放回 when the box holds
// nothing, or drops it; 放回 leaves her in the box's field, where she goes on. A
// press takes nothing in. An item comes in by itself only when its box is put up
// again with nothing in it (useGivenBack: a switch away and back, the screen
// opened again), as the user left it. The error is kept beside the draft: the box
// shows it when it is up, or when it is put up again, until the box sends again
// or the user dismisses it.
import { useCallback, useLayoutEffect, useRef, useSyncExternalStore, type RefObject } from "react";
import { errorText } from "../../shell";
import { canTakeFocus, focusAtEnd } from "./focus";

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

/** Ends the draft under `key` (it was saved, sent or cancelled). What waits for the box stays waiting. */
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

/** Where the error of the sends given back to the box under `key` is kept. */
const sendErrorKey = (key: string) => `${key}\u0000send-error`;
/** Where the items given back to the draft under `key` wait for the box, in the order pressed. */
const waitingKey = (key: string) => `${key}\u0000given-back`;

function setWaiting(key: string, items: readonly unknown[]) {
  if (items.length > 0) drafts.set(waitingKey(key), items);
  else drafts.delete(waitingKey(key));
}

/**
 * Gives `items` back to the box under `key`, each as it was pressed: they wait
 * under the box, after those already waiting, never in it. Their error is kept beside.
 */
export function giveBackDraft<T>(key: string, items: readonly T[], error: unknown) {
  setWaiting(key, [...(peekDraft<readonly T[]>(waitingKey(key)) ?? []), ...items]);
  drafts.set(sendErrorKey(key), errorText(error));
  changed();
}

/** Whether the box under `key` holds nothing: no draft, or one `isEmpty` says is empty. */
function boxEmpty<T>(key: string, isEmpty: (draft: T) => boolean): boolean {
  return !drafts.has(key) || isEmpty(drafts.get(key) as T);
}

/**
 * Takes the item waiting at `index` into the box under `key`, when the box holds
 * nothing: as `into` makes it of the item and what the box holds, else as it was
 * pressed. Returns whether it came in.
 */
export function putBackDraft<T>(key: string, index: number, isEmpty: (draft: T) => boolean, into?: (item: T, now: T | undefined) => T): boolean {
  const waiting = peekDraft<readonly T[]>(waitingKey(key)) ?? [];
  if (index < 0 || index >= waiting.length || !boxEmpty(key, isEmpty)) return false;
  drafts.set(key, into ? into(waiting[index], drafts.get(key) as T | undefined) : waiting[index]);
  setWaiting(key, [...waiting.slice(0, index), ...waiting.slice(index + 1)]);
  changed();
  return true;
}

/**
 * Sets what the box under `key` holds aside, whole, first among the items that
 * wait under it; the box then holds nothing (a given-back item that must not
 * stand in the way of a new one).
 */
export function putAsideDraft(key: string) {
  if (!drafts.has(key)) return;
  setWaiting(key, [drafts.get(key), ...(peekDraft<readonly unknown[]>(waitingKey(key)) ?? [])]);
  drafts.delete(key);
  changed();
}

/** Whether a text box holds nothing but spaces: the emptiness useGivenBack needs for a box of text. */
export const blankText = (text: string) => text.trim() === "";

/**
 * Closes the form whose draft is under `key`: the draft ends. At a press (`sent`)
 * why the last ones came back goes, as the form sends again; at a cancel it stays
 * while items given back wait, which were not stored either.
 */
export function closeDraft(key: string, sent: boolean) {
  endDraft(key);
  if (sent || !drafts.has(waitingKey(key))) dropSendError(key);
}

/** Drops the error kept beside the draft under `key` (the box sends again, or the user dismissed it). */
export function dropSendError(key: string) {
  if (drafts.delete(sendErrorKey(key))) changed();
}

/** The error of the sends last given back to the box under `key`, or null; and the function that drops it. */
export function useSendError(key: string): [string | null, () => void] {
  const [error, , drop] = useDraft<string | null>(sendErrorKey(key), null);
  return [error, drop];
}

const NOTHING_WAITING: readonly never[] = [];

/** What a box that sends shows of the items given back to it (useGivenBack). */
export interface GivenBack<T> {
  /** The items waiting under the box, in the order pressed. */
  waiting: readonly T[];
  /** Whether the box holds nothing: an item can be put back into it. */
  boxEmpty: boolean;
  /** Takes the item at `index` into the box, with all its fields, when the box holds nothing, and the focus into the box's field. Returns whether it came in. */
  putBack: (index: number) => boolean;
  /** Drops the item at `index`: the user does not want it. */
  drop: (index: number) => void;
  /** Where the user goes on once no item is left (the list's home): the box's field, else its closedHome. */
  home: () => HTMLElement | null;
}

/** What a box that takes items back tells of itself (useGivenBack). */
export interface GivenBackBox<T> {
  /** Whether what the box holds is nothing: an item can come in. It should not change from render to render in what it says of a draft. */
  isEmpty: (draft: T) => boolean;
  /**
   * The text field an item put back fills (the text of a line, the name of a
   * pin). 放回 leaves the user there, the caret at its end, once it shows the
   * item: in a form that opens with it too, whatever else the list shows.
   */
  field: RefObject<HTMLInputElement | HTMLTextAreaElement | null>;
  /**
   * Where the user goes on from the list while the field is not up (its form
   * closed): the control that opens it, or what it opens on.
   */
  closedHome?: () => HTMLElement | null;
  /** How an item comes into the box, given what the box holds (no draft: undefined); by default as it was pressed. */
  into?: (item: T, now: T | undefined) => T;
}

/**
 * The box under `key` is up while the calling component is, and while `key`
 * names it: put up with nothing in it (`isEmpty` of its draft, or no draft), it
 * takes the first item waiting, as the user left it; while up, what is given back
 * only waits under it, and 放回 takes one into the box and the user into its field.
 */
export function useGivenBack<T>(key: string, box: GivenBackBox<T>): GivenBack<T> {
  const wkey = waitingKey(key);
  const waiting = useSyncExternalStore(subscribe, () => (drafts.get(wkey) as readonly T[] | undefined) ?? NOTHING_WAITING);
  const latest = useRef(box);
  latest.current = box;
  const empty = useSyncExternalStore(subscribe, () => boxEmpty(key, latest.current.isEmpty));
  // Before the box is painted, so that what it shows first is what it holds.
  useLayoutEffect(() => {
    putBackDraft(key, 0, latest.current.isEmpty, latest.current.into);
  }, [key]);
  // An item put back: its field takes the focus after the render that shows it
  // in the field (the field's own component, or a form opening with it, is
  // rendered within the caller's, so it is there by the caller's layout effect).
  const focusDue = useRef(false);
  useLayoutEffect(() => {
    if (!focusDue.current) return;
    focusDue.current = false;
    const field = latest.current.field.current;
    if (canTakeFocus(field)) focusAtEnd(field);
  });
  const putBack = useCallback(
    (index: number) => {
      const came = putBackDraft(key, index, latest.current.isEmpty, latest.current.into);
      if (came) focusDue.current = true;
      return came;
    },
    [key],
  );
  const drop = useCallback(
    (index: number) => {
      const now = (drafts.get(wkey) as readonly T[] | undefined) ?? [];
      if (index < 0 || index >= now.length) return;
      setWaiting(key, [...now.slice(0, index), ...now.slice(index + 1)]);
      changed();
    },
    [key, wkey],
  );
  const home = useCallback(() => latest.current.field.current ?? latest.current.closedHome?.() ?? null, []);
  return { waiting, boxEmpty: empty, putBack, drop, home };
}
