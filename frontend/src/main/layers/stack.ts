// The screens, sheets, panels, dialogs, menus and inline forms laid over one
// another, as a tree: each layer sits in the layer it was opened in, the root
// being the whole page. Plain DOM work: Layer.tsx ties it to the components.
//
// What is on top, at each level of the tree: among layers shown side by side the
// one opened last, unless another one overlaps it and is drawn over it there: a
// layer drawn under another yields to it. A dialog of the UI library is above all.
// The top-most layer is the top of the top, down the tree: a menu in a popover in
// a page is above both.
//
// While a layer is shown, what it covers is inert: a screen or a dialog with a
// backdrop covers the whole screen it is opened in, a side panel only what lies
// under its own box, a menu or an inline form nothing. The covers follow the
// page: controls added, moved or scrolled under a side panel are covered too.
//
// Escape acts once, on the top-most layer, wherever the focus is: a control that
// used the key, or an input method ending its composition, keeps it. It never
// throws away typed text: a layer whose fields hold text typed since they took
// the focus stays open (unless its close keeps the text), as do app screens.
//
// The focus goes into a layer that opens, once its first control can be seen
// (but for one a select's change brings, where the focus stays on the select),
// and back to its opener when it closes; it is never left on the page itself: a
// press on a backdrop or on blank space gives it back to the control that last
// had it. Where that control (or the opener) went with what it removed, its
// place says where the user goes on (places.ts): the same control of the next
// item of its list, else of the previous one, else the list's home, else a
// place where a key does nothing; never the screen's first control.
//
// The place outlives a screen drawn anew (the apps put up again for another OC,
// a list read again or regrouped): its list is found again by name and its item
// by key. While the list is not there yet or is still being read, the focus rests
// where a key does nothing and the place is looked for again as the page changes,
// for a few seconds, unless the user moves the focus meanwhile. A layer that shows
// an item of a list (a chat, its row in the list of chats) takes its place from
// that item, whatever opened it.
//
// An Enter press acts once, on the element where it went down: when the focus
// moves while the key is held (a field's Enter closes its form and the focus
// lands on a button), that button gets nothing of it, nor of its repeats.
//
// A spotlight (the guided tour) makes everything but what it shows inert, and
// keeps the focus there.
import { canTakeFocus, CHROME_ATTR, entryControl, focusOnArrival, focusQuietly, inView, TABBABLE } from "./focus";
import { land, landingFor, placeOf, placeOfShown, READING, restNear, type Landing, type Place, type ShownItem } from "./places";

/**
 * What a layer covers of the layer it sits in:
 * - "all": the whole screen it is opened in, as a screen or a dialog with a backdrop;
 * - "area": only the controls under its own box, as a side panel or a popover;
 * - "none": nothing, as a menu or an inline form;
 * - "library": a dialog of the UI library, which isolates itself and handles the
 *   focus and Escape; it only counts as the top.
 */
export type Covers = "all" | "area" | "none" | "library";

export interface LayerNode {
  readonly parent: LayerNode | null;
  readonly covers: Covers;
  readonly children: LayerNode[];
  /** The layer's wrapper (display: contents) around its box; null for library dialogs. */
  element: HTMLElement | null;
  /** Shown and not on its way out. */
  shown: boolean;
  /** Order of showing. */
  seq: number;
  /** The control that had the focus when the layer was shown, and its place then. */
  opener: HTMLElement | null;
  openerPlace: Place | null;
  /** The item the layer shows (a chat, its row): its place stands for the opener's. */
  shows: ShownItem | null;
  /** What Escape does while this layer is on top; null: nothing (app screens, chats). */
  escape: (() => void) | null;
  /** Closing by Escape keeps what was typed (it saves, or the page keeps a draft). */
  keepsText: boolean;
  /** What a press outside the layer (and outside its opener) does; null: nothing. */
  outside: (() => void) | null;
  /** Parts of the layer that hold unsaved text its fields do not show as typed (a draft brought back). */
  readonly unsaved: Set<object>;
  /** A library dialog's content, once it opened. */
  libraryBox: HTMLElement | null;
}

/** What the guided tour shows: these stay reachable, all else is inert; `focus` takes the focus from elsewhere. */
export interface Spotlight {
  keep: Element[];
  focus: HTMLElement | null;
}

/** Set on each layer's wrapper (Layer.tsx). */
export const LAYER_ATTR = "data-layer";

export function newLayerNode(parent: LayerNode | null, covers: Covers): LayerNode {
  return { parent, covers, children: [], element: null, shown: false, seq: 0, opener: null, openerPlace: null, shows: null, escape: null, keepsText: false, outside: null, unsaved: new Set(), libraryBox: null };
}

function zIndexOf(el: Element | null): number {
  if (!el) return 0;
  const z = Number.parseInt(getComputedStyle(el).zIndex, 10);
  return Number.isNaN(z) ? 0 : z;
}

/** The stacking height of a child of a layer's surroundings; a layer wrapper counts by its box. */
function heightOf(el: Element): number {
  return zIndexOf(el.hasAttribute(LAYER_ATTR) ? el.firstElementChild : el);
}

/** `a` overlaps `b` and is the one seen where they overlap. */
function drawnOver(a: LayerNode, b: LayerNode): boolean {
  if (a.covers === "library") return true;
  if (b.covers === "library") return false;
  const boxA = a.element?.firstElementChild;
  const boxB = b.element?.firstElementChild;
  const doc = a.element?.ownerDocument;
  if (!boxA || !boxB || !doc || typeof doc.elementFromPoint !== "function") return false;
  const ra = boxA.getBoundingClientRect();
  const rb = boxB.getBoundingClientRect();
  const view = doc.defaultView;
  const left = Math.max(ra.left, rb.left, 0);
  const right = Math.min(ra.right, rb.right, view?.innerWidth ?? Infinity);
  const top = Math.max(ra.top, rb.top, 0);
  const bottom = Math.min(ra.bottom, rb.bottom, view?.innerHeight ?? Infinity);
  if (right - left < 1 || bottom - top < 1) return false;
  const hit = doc.elementFromPoint((left + right) / 2, (top + bottom) / 2);
  return hit !== null && a.element!.contains(hit);
}

/** `a` is above its sibling `b`: opened later, and not drawn under it. */
function above(a: LayerNode, b: LayerNode): boolean {
  if (drawnOver(b, a)) return false;
  return drawnOver(a, b) || a.seq > b.seq;
}

function topChild(node: LayerNode, covers?: Covers): LayerNode | null {
  const shown = node.children.filter((c) => c.shown && (covers === undefined || c.covers === covers));
  let best: LayerNode | null = null;
  for (const c of shown) {
    if (best === null || above(c, best)) best = c;
  }
  return best;
}

function isTextField(el: Element | null): el is HTMLInputElement | HTMLTextAreaElement | HTMLElement {
  if (el instanceof HTMLTextAreaElement) return true;
  // A password is typed again rather than kept.
  if (el instanceof HTMLInputElement) return ["text", "search", "email", "url", "tel", "number"].includes(el.type);
  return el instanceof HTMLElement && el.isContentEditable;
}

function textOf(el: HTMLElement): string {
  return el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement ? el.value : (el.textContent ?? "");
}

/**
 * What a press may land on and still act: a control, or a label that passes the
 * press to one. A surface that only takes the focus (a canvas) is not one.
 */
const CONTROL = [
  "button", "a[href]", "input:not([type=hidden])", "select", "textarea", "label", "[contenteditable='true']",
  ...["button", "menuitem", "option", "tab", "slider", "switch", "radio", "checkbox", "link"].map((r) => `[role=${r}]`),
].join(",");

/** An opener that toggles its layer: a press on it is left to its own click. */
const TOGGLE = "button, [role=button], [aria-haspopup], [aria-expanded]";

/** The UI library's dialogs while they are open. */
const OPEN_DIALOGS = "[role=dialog][data-state=open], [role=alertdialog][data-state=open]";

/**
 * How long a place whose list is not in the page yet, or still being read, is
 * looked for: a screen drawn anew reads its lists in that time even on a slow machine.
 */
const SEEK_MS = 5000;

/** A place being looked for, in `layer`, while the focus rests on `rest`. */
interface Seeking {
  place: Place;
  layer: LayerNode;
  rest: HTMLElement | null;
  until: number;
  timer: ReturnType<typeof setTimeout>;
}

/** The stacks listening in this page. */
const started = new Set<LayerStack>();

/**
 * The page is about to be drawn anew (the apps put up again for a newly active
 * OC): each stack notes where the user is, to find the place again in what is
 * drawn, and takes no control that came with the drawing for what took its place.
 */
export function drawingAnew() {
  for (const stack of started) stack.redraw();
}

/** The key events of one Enter press, down to up. */
const ENTER_EVENTS = ["keydown", "keypress", "keyup"] as const;

/** The events of a pointer press after its pointerdown, up to its click. */
const PRESS_REST = ["pointerup", "mouseup", "contextmenu", "click", "auxclick", "dblclick"] as const;

export class LayerStack {
  readonly root: LayerNode = newLayerNode(null, "all");
  private seq = 0;
  /** Elements this stack made inert, so that it only ever clears its own. */
  private readonly marked = new Set<Element>();
  private opened = new Set<LayerNode>();
  private closed: LayerNode[] = [];
  private lastTop: LayerNode = this.root;
  /** A top that had nothing to focus yet (a screen still loading). */
  private waiting: LayerNode | null = null;
  private watched: Element[] = [];
  private scheduled = false;
  private observer: MutationObserver | null = null;
  /** Sees controls leave the top layer, to catch the focus they held. */
  private focusWatch: MutationObserver | null = null;
  /** Sees controls come and go under side panels, which then cover them too. */
  private underWatch: MutationObserver | null = null;
  /** What lies under the shown side panels, watched by underWatch. */
  private under: Element[] = [];
  /** The text of each field when it first took the focus. */
  private readonly typed = new Map<HTMLElement, string>();
  /** The control that last had the focus, and its place then. */
  private lastFocused: HTMLElement | null = null;
  private lastPlace: Place | null = null;
  /** The top when the current pointer press began. */
  private pressTop: LayerNode | null = null;
  /** The current press closed a layer (or was refused) off any control: beneath, nobody sees it. */
  private swallowing = false;
  /** A pointer is down: a focus given back now would end a text selection being dragged. */
  private pointerDown = false;
  /** The focus went to the page itself during the current press. */
  private lostInPress = false;
  /** ...and stayed there when the press ended. */
  private droppedByPress = false;
  /** Where the Enter key that is down went down. */
  private enterAt: EventTarget | null = null;
  private spotlight: Spotlight | null = null;
  /** The place looked for while the page reads its lists. */
  private seeking: Seeking | null = null;
  /** Until then (performance.now()), the page is being drawn anew. */
  private redrawnUntil = 0;

  constructor(private readonly doc: Document) {}

  /** Listens for Escape, presses, the focus and window resizes; returns the stop. */
  start(): () => void {
    const onKey = (e: KeyboardEvent) => this.escape(e);
    const onPress = (e: PointerEvent) => this.press(e);
    const onMouseDown = (e: MouseEvent) => this.mouseDown(e);
    const onFocus = (e: FocusEvent) => this.focused(e);
    const onResize = () => this.schedule();
    const onPressRest = (e: Event) => this.pressRest(e);
    const onScroll = () => this.coversMoved();
    const onFocusOut = (e: FocusEvent) => this.focusLeft(e);
    const onPressEnd = () => this.pressEnded();
    const onEnter = (e: KeyboardEvent) => this.enter(e);
    const onWindowBlur = () => (this.enterAt = null);
    const view = this.doc.defaultView;
    this.doc.addEventListener("keydown", onKey);
    this.doc.addEventListener("pointerdown", onPress, true);
    this.doc.addEventListener("mousedown", onMouseDown, true);
    this.doc.addEventListener("focusin", onFocus, true);
    for (const type of PRESS_REST) this.doc.addEventListener(type, onPressRest, true);
    this.doc.addEventListener("scroll", onScroll, { capture: true, passive: true });
    this.doc.addEventListener("focusout", onFocusOut, true);
    for (const type of ["pointerup", "pointercancel"]) view?.addEventListener(type, onPressEnd, true);
    for (const type of ENTER_EVENTS) this.doc.addEventListener(type, onEnter, true);
    view?.addEventListener("blur", onWindowBlur);
    view?.addEventListener("resize", onResize);
    if (view && "MutationObserver" in view) {
      this.observer = new view.MutationObserver(() => this.schedule());
      this.underWatch = new view.MutationObserver(() => this.schedule());
      this.focusWatch = new view.MutationObserver(() => {
        if (this.focusLost()) this.schedule();
      });
    }
    started.add(this);
    this.schedule();
    return () => {
      started.delete(this);
      this.endSeeking();
      this.doc.removeEventListener("keydown", onKey);
      this.doc.removeEventListener("pointerdown", onPress, true);
      this.doc.removeEventListener("mousedown", onMouseDown, true);
      this.doc.removeEventListener("focusin", onFocus, true);
      for (const type of PRESS_REST) this.doc.removeEventListener(type, onPressRest, true);
      this.doc.removeEventListener("scroll", onScroll, { capture: true });
      this.doc.removeEventListener("focusout", onFocusOut, true);
      for (const type of ["pointerup", "pointercancel"]) view?.removeEventListener(type, onPressEnd, true);
      for (const type of ENTER_EVENTS) this.doc.removeEventListener(type, onEnter, true);
      view?.removeEventListener("blur", onWindowBlur);
      view?.removeEventListener("resize", onResize);
      this.observer?.disconnect();
      this.focusWatch?.disconnect();
      this.underWatch?.disconnect();
      this.observer = this.focusWatch = this.underWatch = null;
    };
  }

  show(node: LayerNode, element: HTMLElement | null) {
    node.element = element;
    const siblings = node.parent?.children;
    if (siblings && !siblings.includes(node)) siblings.push(node);
    if (node.shown) return;
    node.shown = true;
    node.seq = ++this.seq;
    const active = this.doc.activeElement;
    if (node.shows) {
      const place = placeOfShown(node.shows, this.doc);
      node.opener = place.control;
      node.openerPlace = place;
    } else if (active instanceof HTMLElement && active !== this.doc.body && active.isConnected) {
      node.opener = active;
      node.openerPlace = placeOf(active);
    } else {
      // Opened from a layer that closed with the same action (a menu's item, a
      // drawer's row): the closed layer's opener stands in for the control that went.
      // Opened by a control that gave way to it (a button that turns into this
      // form): that control, so that the focus comes back to its place.
      const from = this.closed.at(-1);
      const gone = this.lastFocused !== null && !this.lastFocused.isConnected;
      node.opener = from?.opener ?? (gone ? this.lastFocused : null);
      node.openerPlace = from?.openerPlace ?? (gone ? this.lastPlace : null);
    }
    this.opened.add(node);
    this.closed = this.closed.filter((n) => n !== node);
    this.schedule();
  }

  /** The layer is on its way out (its exit animation runs): no longer the top, and inert. */
  leave(node: LayerNode) {
    if (!node.shown) return;
    this.noteShown(node);
    node.shown = false;
    this.opened.delete(node);
    this.closed.push(node);
    this.schedule();
  }

  remove(node: LayerNode) {
    this.leave(node);
    const siblings = node.parent?.children;
    const at = siblings ? siblings.indexOf(node) : -1;
    if (siblings && at >= 0) siblings.splice(at, 1);
    this.schedule();
  }

  /**
   * A layer that shows an item notes the item's place while it is listed (under
   * the layer), so that the place is known once the item went with what the
   * layer did (a group dissolved from its chat).
   */
  private noteShown(node: LayerNode) {
    if (!node.shows || !node.shown) return;
    const place = placeOfShown(node.shows, this.doc);
    if (!place.control) return;
    node.opener = place.control;
    node.openerPlace = place;
  }

  /** Every shown layer, down the tree. */
  private shownLayers(): LayerNode[] {
    const out: LayerNode[] = [];
    const visit = (node: LayerNode) => {
      for (const c of node.children) {
        if (!c.shown) continue;
        out.push(c);
        visit(c);
      }
    };
    visit(this.root);
    return out;
  }

  /** See drawingAnew(). */
  redraw() {
    const active = this.doc.activeElement;
    if (active instanceof HTMLElement && active !== this.doc.body && active.isConnected && active !== this.seeking?.rest) {
      this.lastFocused = active;
      this.lastPlace = placeOf(active);
    }
    for (const node of this.shownLayers()) this.noteShown(node);
    this.redrawnUntil = performance.now() + SEEK_MS;
    this.schedule();
  }

  private redrawn(): boolean {
    return performance.now() < this.redrawnUntil;
  }

  /** The top-most shown layer; the root when none is. */
  top(): LayerNode {
    let node = this.root;
    for (let next = topChild(node); next; next = topChild(node)) node = next;
    return node;
  }

  /** Text fields in `box` hold text typed since they took the focus. */
  holdsTypedText(box: Element | null): boolean {
    if (!box) return false;
    let held = false;
    for (const [field, before] of this.typed) {
      if (!field.isConnected) this.typed.delete(field);
      else if (box.contains(field) && textOf(field) !== before) held = true;
    }
    return held;
  }

  /**
   * The one rule for every close but the layer's own buttons (Escape, a press
   * outside, a backdrop): the layer may close unless it holds text that would be lost.
   */
  mayClose(node: LayerNode): boolean {
    return node.keepsText || (node.unsaved.size === 0 && !this.holdsTypedText(node.element));
  }

  /** Closes the layer by `close` (its Escape or its outside press) if the text rule lets it. */
  dismiss(node: LayerNode, close: (() => void) | null) {
    if (close && this.mayClose(node)) close();
  }

  /** Applies what changed, after the render that changed it. */
  schedule() {
    if (this.scheduled) return;
    this.scheduled = true;
    queueMicrotask(() => this.flush());
  }

  flush() {
    this.scheduled = false;
    this.watched = [];
    this.under = [];
    this.applyInert();
    this.settleFocus();
    this.watch();
  }

  private escape(e: KeyboardEvent) {
    // Escape that ends an input method's composition, or that a control used, is not ours.
    if (e.key !== "Escape" || e.defaultPrevented || e.isComposing || e.keyCode === 229) return;
    const top = this.top();
    if (top.covers === "library" || !top.escape) return;
    e.preventDefault();
    this.dismiss(top, top.escape);
  }

  /**
   * A press outside a layer that closes on one closes it, under the text rule.
   * A press that closed a layer or was refused, and does not land on a control,
   * is the layer's alone: what lies beneath (a canvas) never sees it.
   */
  private press(e: PointerEvent) {
    this.pressTop = this.top();
    this.swallowing = false;
    this.pointerDown = true;
    this.lostInPress = false;
    const target = e.target instanceof Node ? e.target : null;
    if (!target) return;
    const hits: LayerNode[] = [];
    const visit = (node: LayerNode) => {
      for (const c of node.children) {
        if (!c.shown) continue;
        if (c.outside && !this.holds(c, target) && !this.toggles(c, target)) hits.push(c);
        visit(c);
      }
    };
    visit(this.root);
    if (hits.length === 0) return;
    for (const node of hits) this.dismiss(node, node.outside);
    if (!(target instanceof Element) || !target.closest(CONTROL)) {
      this.swallowing = true;
      e.stopPropagation();
    }
  }

  /** The press lands on the layer's opener, which opens and closes it by its own click. */
  private toggles(node: LayerNode, target: Node): boolean {
    const opener = node.opener;
    return opener !== null && opener.contains(target) && opener.closest(TOGGLE) !== null;
  }

  /**
   * The rest of a swallowed press goes the same way: its mouse events, its context
   * menu and its click, which comes in the same task as the release (a release with
   * no click, as a right one, ends the press there).
   */
  private pressRest(e: Event) {
    if (!this.swallowing) return;
    // A click by the keyboard (no press count) is no part of the press, which is over.
    if (e.type === "click" && e instanceof MouseEvent && e.detail === 0) {
      this.swallowing = false;
      return;
    }
    e.stopPropagation();
    if (e.type !== "pointerup" && e.type !== "mouseup") e.preventDefault();
    if (e.type === "mouseup") setTimeout(() => (this.swallowing = false), 0);
  }

  /**
   * A press that opened or closed a layer (on a canvas, or outside a menu) keeps
   * the focus the stack gave, unless it lands on a control that takes it.
   */
  private mouseDown(e: MouseEvent) {
    this.pressRest(e);
    const before = this.pressTop;
    this.pressTop = null;
    if (before === null || before === this.top()) return;
    const target = e.target instanceof Element ? e.target : null;
    if (target?.closest(`${TABBABLE}, label, [tabindex]`)) return;
    e.preventDefault();
  }

  /**
   * The focus left a control for nothing: a press on something that takes no
   * focus (a backdrop, blank space), or a control that went. Looked at once the
   * press is over, so that a text selection it drags is not cut short.
   */
  private focusLeft(e: FocusEvent) {
    if (e.relatedTarget !== null) return;
    if (this.pointerDown) this.lostInPress = true;
    else setTimeout(() => this.focusLost() && this.schedule(), 0);
  }

  /** After the press's click, which may itself move the focus. */
  private pressEnded() {
    this.pointerDown = false;
    if (!this.lostInPress) return;
    this.lostInPress = false;
    this.droppedByPress = true;
    setTimeout(() => this.focusLost() && this.schedule(), 0);
  }

  /**
   * An Enter press acts where it went down: its keypress (which clicks a button)
   * and its repeats are refused to any other element the focus moved to meanwhile.
   */
  private enter(e: KeyboardEvent) {
    if (e.key !== "Enter") return;
    if (e.type === "keyup") {
      this.enterAt = null;
      return;
    }
    if (e.isComposing || e.keyCode === 229) return;
    if (e.type === "keydown" && !e.repeat) {
      this.enterAt = e.target;
      return;
    }
    if (this.enterAt === null || e.target === this.enterAt) return;
    e.preventDefault();
    e.stopPropagation();
  }

  /** Shows only `spot` (the guided tour's target and bubble) while set. */
  setSpotlight(spot: Spotlight | null) {
    this.spotlight = spot;
    this.schedule();
  }

  /** The page scrolled: what lies under a side panel may have changed. */
  private coversMoved() {
    if (this.under.length > 0) this.schedule();
  }

  private focused(e: FocusEvent) {
    const el = e.target;
    if (!(el instanceof HTMLElement)) return;
    this.droppedByPress = false;
    // The focus resting while a place is looked for is no place of the user's own.
    if (this.seeking?.rest === el) return;
    // The user moved the focus on: it stays where she put it.
    this.endSeeking();
    this.lastFocused = el;
    this.lastPlace = placeOf(el);
    for (const node of this.shownLayers()) this.noteShown(node);
    if (!isTextField(el) || this.typed.has(el)) return;
    // Fields that left the page are let go as new ones come.
    for (const field of this.typed.keys()) if (!field.isConnected) this.typed.delete(field);
    this.typed.set(el, textOf(el));
  }

  /**
   * The page itself has the focus that a control had, and not because code let it
   * go: the control went (out of the page, hidden, disabled, inert), or a press on
   * nothing that takes the focus took it. Not while a press goes on or text is
   * selected: a press that selects text to copy keeps it so.
   */
  private focusLost(): boolean {
    const active = this.doc.activeElement;
    const last = this.lastFocused;
    if ((active !== null && active !== this.doc.body) || last === null || this.pointerDown) return false;
    if (!this.droppedByPress && canTakeFocus(last)) return false;
    const selection = this.doc.getSelection?.();
    return !selection || selection.isCollapsed;
  }

  /** `target` lies in the layer or in a layer opened in it. */
  private holds(node: LayerNode, target: Node): boolean {
    if (node.element?.contains(target)) return true;
    return node.children.some((c) => c.shown && this.holds(c, target));
  }

  private applyInert() {
    const want = new Set<Element>();
    const visit = (node: LayerNode) => {
      for (const c of node.children) if (!c.shown && c.element) want.add(c.element);
      const modal = topChild(node, "all");
      if (modal) this.coverAll(modal, want);
      for (const c of node.children) {
        if (c.shown && c.covers === "area" && (!modal || above(c, modal))) this.coverArea(c, want);
      }
      for (const c of node.children) if (c.shown) visit(c);
    };
    visit(this.root);
    if (this.spotlight) this.coverAllBut(this.spotlit(this.spotlight), want);
    for (const el of this.marked) {
      if (want.has(el)) continue;
      el.removeAttribute("inert");
      this.marked.delete(el);
    }
    for (const el of want) {
      if (this.marked.has(el) || el.hasAttribute("inert")) continue;
      el.setAttribute("inert", "");
      this.marked.add(el);
    }
  }

  /**
   * The element under a side panel's box: its containing block (the nearest
   * positioned ancestor), or for a fixed box the layer it sits in.
   */
  private coveredBox(node: LayerNode, box: Element): Element | null {
    const scope = node.parent?.element ?? null;
    if (getComputedStyle(box).position === "fixed") return scope;
    for (let a = node.element?.parentElement ?? null; a && a !== scope; a = a.parentElement) {
      if (getComputedStyle(a).position !== "static") return a;
    }
    return scope;
  }

  /**
   * Everything below the layer in the screen it was opened in (the layer it sits
   * in): the siblings on the way up to it, but those drawn above (window chrome,
   * guides, notes).
   */
  private coverAll(node: LayerNode, want: Set<Element>) {
    const box = node.element?.firstElementChild;
    if (!node.element || !box) return;
    const height = heightOf(node.element);
    const stop = node.parent?.element ?? null;
    for (let at: Element = node.element; ; ) {
      const parent = at.parentElement;
      if (!parent || parent === this.doc.body) break;
      this.watched.push(parent);
      for (const sib of parent.children) if (sib !== at && heightOf(sib) <= height) want.add(sib);
      if (parent === stop) break;
      at = parent;
    }
  }

  /**
   * What a spotlight shows: its own elements, the layers opened from them (a
   * field's editor), and the UI library's dialogs, which are drawn above it and
   * hold the focus themselves (a question the program asks is answered first).
   */
  private spotlit(spot: Spotlight): Element[] {
    const keep = [...spot.keep];
    const shown = this.shownLayers();
    if (shown.some((n) => n.covers === "library")) keep.push(...this.doc.querySelectorAll(OPEN_DIALOGS));
    for (const node of shown.sort((a, b) => a.seq - b.seq)) {
      const opener = node.opener;
      if (node.covers !== "library" && node.element && opener && keep.some((k) => k.contains(opener))) keep.push(node.element);
    }
    return keep;
  }

  /** Everything in the page but `keep`, the elements around them and the window's chrome. */
  private coverAllBut(keep: Element[], want: Set<Element>) {
    for (const k of keep) {
      for (let at = k; at.parentElement && at !== this.doc.body; at = at.parentElement) {
        const parent: Element = at.parentElement;
        this.watched.push(parent);
        for (const sib of parent.children) {
          if (sib === at || keep.some((x) => sib.contains(x))) continue;
          if (sib.matches(`[${CHROME_ATTR}]`) || sib.querySelector(`[${CHROME_ATTR}]`)) continue;
          want.add(sib);
        }
      }
    }
  }

  /** The controls whose centre lies under the layer's own box. */
  private coverArea(node: LayerNode, want: Set<Element>) {
    const box = node.element?.firstElementChild;
    const from = box ? this.coveredBox(node, box) : null;
    if (!node.element || !from || typeof this.doc.elementFromPoint !== "function") return;
    this.under.push(from);
    for (const el of from.querySelectorAll(TABBABLE)) {
      if (node.element.contains(el)) continue;
      const r = el.getBoundingClientRect();
      if (r.width === 0 && r.height === 0) continue;
      const hit = this.doc.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      if (hit && node.element.contains(hit)) want.add(el);
    }
  }

  /** The focus is on a live control of the layer. */
  private focusIn(node: LayerNode): boolean {
    const active = this.doc.activeElement;
    return canTakeFocus(active) && active !== this.doc.body && node.element !== null && node.element.contains(active);
  }

  /** The layer's own box (or a library dialog's content), where the focus rests when nothing nearer is left. */
  private restIn(node: LayerNode): Landing | null {
    const box = node.covers === "library" ? this.libraryBox(node) : node.element;
    // A layer's wrapper takes no box: its one child is the layer's own.
    const own = node.covers === "library" ? box : box?.firstElementChild;
    return box && own ? restNear([own], box) : null;
  }

  /** Puts the focus where a landing says: a control once it is in view, a field or a resting place at once. */
  private landOn(top: LayerNode, landing: Landing) {
    if (landing.how === "control") this.focusLater(top, landing.target);
    else land(landing);
  }

  private settleFocus() {
    const top = this.top();
    const opened = this.opened;
    const closed = this.closed;
    this.opened = new Set();
    this.closed = [];
    if (this.spotlight) {
      this.lastTop = top;
      this.waiting = null;
      this.focusInSpotlight(this.spotlight);
      return;
    }
    if (top === this.lastTop) {
      // A layer that closed under the top (a chat under the dialog that dissolved
      // its group) keeps its opener's place for when the top closes.
      this.closed = closed;
      if (this.seeking) this.retrySeeking(top);
      else if (this.waiting) this.retryWaiting();
      else if (this.focusLost()) this.giveFocusBack(top);
      return;
    }
    this.lastTop = top;
    this.waiting = null;
    this.endSeeking();
    if (top.covers === "library" || !top.element || this.focusIn(top)) return;
    const opening = opened.has(top);
    // A layer that a select's change brings (a world's form coming back with the
    // world) leaves the focus on the select, where the next arrow press goes on.
    const active = this.doc.activeElement;
    if (opening && active instanceof HTMLSelectElement && canTakeFocus(active)) return;
    if (opening) {
      this.focusLater(top, entryControl(top.element, true));
      return;
    }
    // The focus goes back to the opener of a layer that closed while the opener
    // is shown (also beside the top, as a tool bar's button beside a side panel),
    // else where the opener's place says, the last layer closed first (a dialog
    // that deleted its opener's item, over the screen the item was listed in),
    // else to rest near where an opener was. An opener that stood in a layer
    // that closed too (a chat's settings, the chat dissolved) says nothing: the
    // place of that layer's own opener does.
    const box = top.element;
    let landing: Landing | null = null;
    const inClosed = (place: Place, self: LayerNode) => closed.some((c) => c !== self && c.element !== null && place.path.includes(c.element));
    for (let i = closed.length - 1; i >= 0 && !landing; i--) {
      const { opener, openerPlace } = closed[i];
      if (canTakeFocus(opener) && inView(opener)) landing = { target: opener, how: "control" };
      else if (openerPlace && !inClosed(openerPlace, closed[i])) {
        const found = landingFor(openerPlace, box, this.redrawn());
        if (found === READING) return this.seek(top, box, openerPlace);
        landing = found;
      }
    }
    for (let i = closed.length - 1; i >= 0 && !landing; i--) {
      const place = closed[i].openerPlace;
      if (place) landing = restNear(place.path, box);
    }
    landing ??= this.restIn(top);
    if (landing) this.landOn(top, landing);
  }

  /**
   * The focus fell to the page: back to the control that had it; gone, where its
   * place says, else to rest near where it was, in the top layer.
   */
  private giveFocusBack(top: LayerNode) {
    const box = top.covers === "library" ? this.libraryBox(top) : top.element;
    if (!box) return;
    const last = this.lastFocused;
    if (canTakeFocus(last) && box.contains(last)) {
      focusQuietly(last);
      return;
    }
    const place = this.lastPlace;
    const found = place && landingFor(place, box, this.redrawn());
    if (found === READING) return this.seek(top, box, place!);
    const landing = found ?? (place && restNear(place.path, box)) ?? this.restIn(top);
    if (landing) this.landOn(top, landing);
  }

  /**
   * The place's list is not in the page yet, or is being read: the focus rests
   * near where it was, and the place is looked for again as the page changes.
   */
  private seek(top: LayerNode, box: Element, place: Place) {
    this.endSeeking();
    const rest = restNear(place.path, box) ?? this.restIn(top);
    const timer = setTimeout(() => this.schedule(), SEEK_MS);
    this.seeking = { place, layer: top, rest: rest?.target ?? null, until: performance.now() + SEEK_MS, timer };
    if (rest) land(rest);
  }

  private endSeeking() {
    if (this.seeking) clearTimeout(this.seeking.timer);
    this.seeking = null;
  }

  /** Looks for the place again: found, the user goes on there; still being read, the focus keeps resting. */
  private retrySeeking(top: LayerNode) {
    const s = this.seeking!;
    const box = top.element;
    const found = box && performance.now() < s.until ? landingFor(s.place, box, this.redrawn()) : null;
    if (found === READING) {
      // The element the focus rested on went with the drawing: it rests again.
      if (box && !canTakeFocus(s.rest)) {
        const rest = restNear(s.place.path, box) ?? this.restIn(top);
        s.rest = rest?.target ?? null;
        if (rest) land(rest);
      }
      return;
    }
    this.endSeeking();
    if (found) this.landOn(top, found);
    else if (this.focusLost() || !canTakeFocus(this.doc.activeElement)) {
      const rest = box ? (restNear(s.place.path, box) ?? this.restIn(top)) : null;
      if (rest) land(rest);
    }
  }

  /** A library dialog's content: as its hook saw it open, else the newest one the library shows. */
  private libraryBox(node: LayerNode): HTMLElement | null {
    if (node.libraryBox?.isConnected) return node.libraryBox;
    const open = this.doc.querySelectorAll<HTMLElement>(OPEN_DIALOGS);
    return open.length > 0 ? open[open.length - 1] : null;
  }

  /** Under a spotlight the focus stays in what it shows (or the window's chrome). */
  private focusInSpotlight(spot: Spotlight) {
    const active = this.doc.activeElement;
    const keep = this.spotlit(spot);
    const inside = (el: Element | null) => el !== null && keep.some((k) => k.contains(el));
    if (active && (inside(active) || active.closest(`[${CHROME_ATTR}]`))) return;
    const last = this.lastFocused;
    const target = canTakeFocus(last) && inside(last) ? last : spot.focus;
    if (canTakeFocus(target)) focusQuietly(target);
  }

  /** Focuses `target` once it is in view; with nothing to focus yet (a screen still loading), waits for the layer's content. */
  private focusLater(top: LayerNode, target: HTMLElement | null) {
    const box = top.element?.firstElementChild;
    if (target) {
      focusOnArrival(box, target);
      return;
    }
    this.waiting = top;
    if (box instanceof HTMLElement && !box.contains(this.doc.activeElement)) {
      if (!box.hasAttribute("tabindex")) box.tabIndex = -1;
      focusQuietly(box);
    }
  }

  private retryWaiting() {
    const w = this.waiting;
    const box = w?.element?.firstElementChild;
    // Done when the layer went, or the user moved the focus on.
    if (!w?.element || (this.doc.activeElement !== box && this.focusIn(w))) {
      this.waiting = null;
      return;
    }
    const target = entryControl(w.element, true);
    if (!target) return;
    this.waiting = null;
    focusOnArrival(box, target);
  }

  private watch() {
    const o = this.observer;
    if (o) {
      o.disconnect();
      for (const el of this.watched) o.observe(el, { childList: true });
      if (this.waiting?.element) o.observe(this.waiting.element, { childList: true, subtree: true });
    }
    const u = this.underWatch;
    if (u) {
      u.disconnect();
      for (const el of this.under) u.observe(el, { childList: true, subtree: true, attributes: true, attributeFilter: ["hidden", "disabled", "open"] });
    }
    // While a place is looked for, every change in its layer may bring its list.
    const seekIn = this.seeking?.layer.element;
    if (o && seekIn) o.observe(seekIn, { childList: true, subtree: true, attributes: true, attributeFilter: ["aria-busy", "data-list", "data-list-item"] });
    const f = this.focusWatch;
    const top = this.lastTop.element;
    if (f) {
      f.disconnect();
      if (top) f.observe(top, { childList: true, subtree: true, attributes: true, attributeFilter: ["disabled", "hidden", "inert"] });
    }
  }
}
