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
// A list is an element marked `data-list`, whose value names it ("contacts");
// its items are the elements marked `data-list-item` in it, whose values are
// their keys (the OC's, the memory's id). An element can be both: an error line
// is a list of one, and such a list has no name. A control outside the items
// that acts for one (a delete button in the document's own pane) names it:
// `data-list-for` holds the item's key. A list still being read says so with
// `aria-busy="true"`.
//
// Names and keys let the place outlive the elements: where the screen is drawn
// anew (the apps put up again for another OC, a list read again or regrouped),
// the list is found again by its name and the item by its key. While the list is
// not there yet, or still being read, the place is "reading": the caller lets the
// focus rest and asks again once the page has changed.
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
  /** Null for a place a layer takes from what it shows (its row in a list), which no control stood in. */
  readonly control: HTMLElement | null;
  /** The elements around the control, innermost first, as they were. */
  readonly path: Element[];
  /** The controls the page held then: one that came since took the place of what went. */
  readonly known: WeakSet<Element>;
  /** Its list, as an element and by name ("" for a list without one); null outside a list. */
  readonly list: Element | null;
  readonly name: string;
  /**
   * The list's items as last seen with their keys, and the one the control is in
   * or acts for, with its key. `items` is null for a place whose list was not
   * seen: its item's neighbours are unknown.
   */
  readonly items: Element[] | null;
  readonly keys: string[];
  readonly item: Element | null;
  readonly key: string;
  /** Which control of its item it is: its index among the item's controls; -1 for the item itself, or a control acting for it from outside. */
  readonly slot: number;
  readonly home: ListHome | null;
}

/** A place that is not found yet: its list is not in the page, or still being read. */
export const READING = "reading";

function ancestors(el: Element): Element[] {
  const path: Element[] = [];
  for (let a = el.parentElement; a; a = a.parentElement) path.push(a);
  return path;
}

/** The controls inside an item, in order. */
function controlsOf(item: Element): Element[] {
  return [...item.querySelectorAll(TABBABLE)];
}

const keyOf = (item: Element) => item.getAttribute(ITEM_ATTR) ?? "";
const nameOf = (list: Element) => list.getAttribute(LIST_ATTR) ?? "";

/** The items of a list, in order: its own marked elements (not those of a list inside it). */
function itemsOf(list: Element): Element[] {
  const items = [...list.querySelectorAll(`[${ITEM_ATTR}]`)].filter((el) => el.closest(`[${LIST_ATTR}]`) === list);
  if (list.hasAttribute(ITEM_ATTR)) items.unshift(list);
  return items;
}

/** The item a control sits in, or acts for. */
function itemOf(control: HTMLElement): { item: Element; inside: boolean } | null {
  const inside = control.closest(`[${ITEM_ATTR}]`);
  if (inside?.closest(`[${LIST_ATTR}]`)) return { item: inside, inside: true };
  const key = control.getAttribute(FOR_ATTR);
  if (key === null) return null;
  const item = [...control.ownerDocument.querySelectorAll(`[${ITEM_ATTR}]`)].find((el) => keyOf(el) === key);
  return item?.closest(`[${LIST_ATTR}]`) ? { item, inside: false } : null;
}

function placeIn(control: HTMLElement | null, path: Element[], doc: Document, list: Element | null, item: Element | null, slot: number): Place {
  const known = new WeakSet(doc.querySelectorAll(TABBABLE));
  if (!list) return { control, path, known, list: null, name: "", items: null, keys: [], item: null, key: "", slot: -1, home: null };
  const items = itemsOf(list);
  return { control, path, known, list, name: nameOf(list), items, keys: items.map(keyOf), item, key: item ? keyOf(item) : "", slot, home: homes.get(list) ?? null };
}

/** The control's place as the page stands now. */
export function placeOf(control: HTMLElement): Place {
  const path = ancestors(control);
  const found = itemOf(control);
  if (!found) return placeIn(control, path, control.ownerDocument, null, null, -1);
  const { item, inside } = found;
  const slot = inside && control !== item ? controlsOf(item).indexOf(control) : -1;
  return placeIn(control, path, control.ownerDocument, item.closest(`[${LIST_ATTR}]`)!, item, slot);
}

/**
 * A named list in `within`: the first one of that name that is shown (a list may
 * draw no box of its own), and that can be reached unless `covered` (a list under
 * a layer that shows one of its items).
 */
function findList(name: string, within: Element, covered = false): Element | null {
  if (!name) return null;
  for (const el of within.querySelectorAll(`[${LIST_ATTR}]`)) {
    if (nameOf(el) !== name || (!covered && el.closest("[inert]") !== null)) continue;
    if (shown(el) || (el.parentElement && shown(el.parentElement) && getComputedStyle(el).display === "contents")) return el;
  }
  return null;
}

/** What a layer shows, as a place: the item `key` of the list `name`. */
export interface ShownItem {
  list: string;
  item: string;
}

/**
 * The place of the item a layer shows (a chat's row in the list of chats), as the
 * page stands now: the item itself when it is listed, else the list with the item
 * where it is not known (the user goes on from the list's first item).
 */
export function placeOfShown({ list: name, item: key }: ShownItem, doc: Document): Place {
  const list = doc.body ? findList(name, doc.body, true) : null;
  const item = list ? (itemsOf(list).find((el) => keyOf(el) === key) ?? null) : null;
  if (item instanceof HTMLElement) return placeOf(item);
  const place = placeIn(null, list ? [list, ...ancestors(list)] : [], doc, list, null, -1);
  return { ...place, name, items: null, keys: [], key };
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

/** A list's home as a landing, when it can take the focus in `within`. */
function homeLanding(home: ListHome | null | undefined, within: Element): Landing | null {
  const el = home?.() ?? null;
  if (!canTakeFocus(el) || !within.contains(el)) return null;
  // A note that says the list is empty holds the focus as a resting place does.
  const how = isTextField(el) ? "field" : el.matches(TABBABLE) || el.hasAttribute("tabindex") ? "control" : "rest";
  return { target: el, how };
}

/**
 * The place's list as it stands now in `within`: the element it was, else (drawn
 * anew) the list of the same name.
 */
function listNow(place: Place, within: Element): Element | null {
  if (place.list?.isConnected && within.contains(place.list)) return place.list;
  return findList(place.name, within);
}

/**
 * Where the user goes on in the list `list` (the place's list, or the one drawn
 * in its place): the same control of the same item drawn anew, of the next item
 * still there, else of the previous one (each found as the element it was, else
 * by its key), else the list's home. An item whose neighbours are not known
 * leads to the list's first item.
 */
function inList(place: Place, list: Element, within: Element): Landing | null {
  const now = itemsOf(list);
  // A key names an item only where no other item of the list has it (bare marks all read "true").
  const byKey = (key: string) => {
    const found = key ? now.filter((el) => keyOf(el) === key) : [];
    return found.length === 1 ? found[0] : null;
  };
  const onItem = (item: Element | null) => {
    const target = item && item !== place.item ? sameControl(item, place.slot, within) : null;
    return target ? ({ target, how: "control" } as const) : null;
  };
  // The same item drawn anew (the OC moved to another world, the screen put up again).
  const same = onItem(byKey(place.key));
  if (same) return same;
  const { items, keys } = place;
  if (items === null) {
    for (const item of now) {
      const found = onItem(item);
      if (found) return found;
    }
  } else {
    const at = place.item ? items.indexOf(place.item) : -1;
    const order = [...items.keys()].filter((i) => i > at).concat([...items.keys()].filter((i) => i < at).reverse());
    for (const i of order) {
      const found = onItem(now.includes(items[i]) ? items[i] : byKey(keys[i]));
      if (found) return found;
    }
  }
  return homeLanding(homes.get(list) ?? place.home, within);
}

/**
 * Where the user goes on from `place`, in `within` (the layer on top), now that
 * its control is gone or hidden: the list's next item, previous item or home, or
 * what took the control's place. READING while its list is not in the page or is
 * still being read (a screen drawn anew reads its lists). Null when the place
 * says nothing of it (then `restNear` is the guess). `redrawn`: the screen was
 * drawn anew, and every control in it is new: none took the control's place.
 */
export function landingFor(place: Place, within: Element, redrawn = false): Landing | typeof READING | null {
  const { control } = place;
  if (canTakeFocus(control) && within.contains(control)) return { target: control, how: "control" };
  if (place.list || place.name) {
    const list = listNow(place, within);
    if (list?.getAttribute("aria-busy") === "true") return READING;
    if (list) {
      const found = inList(place, list, within);
      if (found) return found;
      // A list drawn anew, or one a layer's place names, with nothing to go on to holds the focus itself.
      if ((list !== place.list || place.control === null) && list instanceof HTMLElement) return { target: list, how: "rest" };
    } else {
      const home = homeLanding(place.home, within);
      if (home) return home;
      if (place.name) return READING;
    }
  }
  if (redrawn) return null;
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
