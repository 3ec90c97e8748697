// Where the focus goes when the control the keys were on goes away with what it
// removed or dismissed: an item dropped by its ×, a row deleted by its button, an
// item deleted through its menu and a dialog, an error line dismissed.
//
// Each control that takes the focus has its place noted: the elements around it
// and, in a list, its item, the items beside it and where in its item it sits.
// When the control is gone, its place says where the user goes on:
// - the same control of the next item still there, else of the previous one;
// - with no item left, the list's home: the box the list belongs to (its field,
//   the caret at its end), its add control, its empty note;
// - outside a list, what took its place, when something did (a button that
//   turned into a form and back, a button replaced by what it made);
// - else a place where a key does nothing: the nearest element still there,
//   holding the focus itself. Never the screen's first control (its 返回), a
//   switch or a button the next key would press.
//
// A list is an element marked `data-list`; its items are the elements marked
// `data-list-item` in it (an element can be both: an error line is a list of
// one). A control outside the items that acts for one (a delete button in the
// document's own pane) names it: `data-list-for` holds the item's
// `data-list-item` value.
import { canTakeFocus, focusAtEnd, focusQuietly, shown, TABBABLE } from "./focus";

export const LIST_ATTR = "data-list";
export const ITEM_ATTR = "data-list-item";
export const FOR_ATTR = "data-list-for";
/** Set on an element the focus rests on, where a key does nothing: it shows no ring (main.css). */
export const REST_ATTR = "data-focus-rest";

/** Where the focus goes in a list once no item is left. */
export type ListHome = () => HTMLElement | null;

const homes = new WeakMap<Element, ListHome>();

/**
 * A ref for a list element: `home` is where the focus goes once its last item is
 * gone (the box's field, the list's add control, its empty note), given the list.
 * Read when the focus goes there, so it may name what only shows then.
 */
export function listHome(home: (list: HTMLElement) => HTMLElement | null): (el: HTMLElement | null) => void {
  return (el) => {
    if (el) homes.set(el, () => home(el));
  };
}

/** A list's home that is the control right after it (its add button). */
export const controlAfter = (list: HTMLElement) => (list.nextElementSibling instanceof HTMLElement ? list.nextElementSibling : null);

/**
 * The props of an element that is a list of one item (an error line): once it is
 * gone, the focus its controls had goes to `home`, else rests where it was.
 */
export function oneItemList(home?: ListHome): { ref?: (el: HTMLElement | null) => void; [LIST_ATTR]: ""; [ITEM_ATTR]: "" } {
  return { ...(home ? { ref: listHome(home) } : {}), [LIST_ATTR]: "", [ITEM_ATTR]: "" };
}

/** Where a control stood, to find the user's place again once it is gone. */
export interface Place {
  readonly control: HTMLElement;
  /** The elements around the control, innermost first, as they were. */
  readonly path: Element[];
  /** The controls the page held then: one that came since took the place of what went. */
  readonly known: WeakSet<Element>;
  /** Its list's items as last seen, and the one it is in or acts for; null outside a list. */
  readonly items: Element[] | null;
  readonly item: Element | null;
  /** Which control of its item it is: its index among the item's controls; -1 for the item itself, or a control acting for it from outside. */
  readonly slot: number;
  readonly home: ListHome | null;
}

function ancestors(el: Element): Element[] {
  const path: Element[] = [];
  for (let a = el.parentElement; a; a = a.parentElement) path.push(a);
  return path;
}

/** The controls inside an item, in order. */
function controlsOf(item: Element): Element[] {
  return [...item.querySelectorAll(TABBABLE)];
}

/** The item a control sits in, or acts for. */
function itemOf(control: HTMLElement): { item: Element; inside: boolean } | null {
  const inside = control.closest(`[${ITEM_ATTR}]`);
  if (inside?.closest(`[${LIST_ATTR}]`)) return { item: inside, inside: true };
  const key = control.getAttribute(FOR_ATTR);
  if (key === null) return null;
  const item = [...control.ownerDocument.querySelectorAll(`[${ITEM_ATTR}]`)].find((el) => el.getAttribute(ITEM_ATTR) === key);
  return item?.closest(`[${LIST_ATTR}]`) ? { item, inside: false } : null;
}

/** The control's place as the page stands now. */
export function placeOf(control: HTMLElement): Place {
  const path = ancestors(control);
  const known = new WeakSet(control.ownerDocument.querySelectorAll(TABBABLE));
  const found = itemOf(control);
  if (!found) return { control, path, known, items: null, item: null, slot: -1, home: null };
  const { item, inside } = found;
  const list = item.closest(`[${LIST_ATTR}]`)!;
  const items = [...list.querySelectorAll(`[${ITEM_ATTR}]`)].filter((el) => el.closest(`[${LIST_ATTR}]`) === list);
  if (list.hasAttribute(ITEM_ATTR)) items.unshift(list);
  const slot = inside && control !== item ? controlsOf(item).indexOf(control) : -1;
  return { control, path, known, items, item, slot, home: homes.get(list) ?? null };
}

/** Where the user lands, and how: on a control, in a field the caret at its end, or at rest where a key does nothing. */
export interface Landing {
  target: HTMLElement;
  how: "control" | "field" | "rest";
}

const isTextField = (el: Element): el is HTMLInputElement | HTMLTextAreaElement =>
  el instanceof HTMLTextAreaElement || (el instanceof HTMLInputElement && ["text", "search", "email", "url", "tel", ""].includes(el.getAttribute("type") ?? ""));

/** The same control of another item, when the item is still in the page and the control can take the focus. */
function sameControl(item: Element, slot: number, within: Element): HTMLElement | null {
  if (!item.isConnected || !within.contains(item)) return null;
  const el = slot < 0 ? (item.matches(TABBABLE) ? item : controlsOf(item)[0]) : controlsOf(item)[slot];
  return canTakeFocus(el ?? null) ? (el as HTMLElement) : null;
}

/**
 * Where the user goes on from `place`, in `within` (the layer on top), now that
 * its control is gone or hidden: the list's next item, previous item or home, or
 * what took the control's place. Null when the place says nothing of it (then
 * `restNear` is the guess).
 */
export function landingFor(place: Place, within: Element): Landing | null {
  const { control, items, item } = place;
  if (canTakeFocus(control) && within.contains(control)) return { target: control, how: "control" };
  if (items && item) {
    const at = items.indexOf(item);
    const order = [...items.slice(at + 1), ...items.slice(0, Math.max(at, 0)).reverse()];
    for (const other of order) {
      const target = other === item ? null : sameControl(other, place.slot, within);
      if (target) return { target, how: "control" };
    }
    const home = place.home?.() ?? null;
    if (canTakeFocus(home) && within.contains(home)) {
      // A note that says the list is empty holds the focus as a resting place does.
      const how = isTextField(home) ? "field" : home.matches(TABBABLE) || home.hasAttribute("tabindex") ? "control" : "rest";
      return { target: home, how };
    }
  }
  const target = tookThePlace(place, within);
  return target ? { target, how: "control" } : null;
}

/**
 * The first control that came, since the place was noted, into the innermost
 * element still there around the control: what took its place (the form it
 * turned into and back, the result that replaced it). Nothing when nothing came
 * (it was only taken away).
 */
function tookThePlace(place: Place, within: Element): HTMLElement | null {
  const near = nearestStill(place.path, within);
  if (!near) return null;
  for (const el of near.querySelectorAll<HTMLElement>(TABBABLE)) {
    if (!place.known.has(el) && canTakeFocus(el)) return el;
  }
  return null;
}

/** The innermost element of `path` still in the page, inside `within`. */
function nearestStill(path: Element[], within: Element): Element | null {
  for (const el of path) {
    if (!el.isConnected) continue;
    return within.contains(el) ? el : null;
  }
  return null;
}

/**
 * A place where a key does nothing, near where `path` was, in `within`: the
 * innermost element of it still shown there, holding the focus itself (Tab goes
 * on from it into what it holds).
 */
export function restNear(path: Element[], within: Element): Landing | null {
  let at = nearestStill(path, within);
  for (; at && within.contains(at); at = at.parentElement) {
    if (at instanceof HTMLElement && at.closest("[inert]") === null && shown(at) && getComputedStyle(at).display !== "contents") return { target: at, how: "rest" };
  }
  return null;
}

/** Puts the focus on a landing, without scrolling. */
export function land({ target, how }: Landing) {
  if (how === "field" && isTextField(target)) {
    focusAtEnd(target);
    return;
  }
  if (how === "rest" && !target.matches(TABBABLE) && !target.hasAttribute("tabindex")) {
    target.tabIndex = -1;
    target.setAttribute(REST_ATTR, "");
  }
  focusQuietly(target);
}
