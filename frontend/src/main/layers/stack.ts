// The screens, sheets, panels and dialogs laid over one another, as a tree: each
// layer sits in the layer it was opened in, the root being the whole page. While a
// layer is shown, what it covers is inert; the focus moves into a layer that opens
// and back to its opener when it closes; Escape goes to the top-most layer. Plain
// DOM work: Layer.tsx ties it to the components.
import { canTakeFocus, entryControl, focusQuietly, TABBABLE } from "./focus";

/**
 * What a layer covers of the layer it sits in:
 * - "all": the whole box it is laid over, as a screen or a dialog with a backdrop;
 * - "area": only the controls under its own box, as a side panel;
 * - "library": a dialog of the UI library, which isolates itself and handles the
 *   focus and Escape; it only counts as the top.
 */
export type Covers = "all" | "area" | "library";

export interface LayerNode {
  readonly parent: LayerNode | null;
  readonly covers: Covers;
  readonly children: LayerNode[];
  /** The layer's wrapper (display: contents) around its box; null for library dialogs. */
  element: HTMLElement | null;
  /** Shown and not on its way out. */
  shown: boolean;
  /** Order of showing, for layers at the same height. */
  seq: number;
  /** The control that had the focus when the layer was shown. */
  opener: HTMLElement | null;
  /** What Escape does while this layer is on top; null: nothing (app screens, chats). */
  escape: (() => void) | null;
}

/** Set on each layer's wrapper (Layer.tsx). */
export const LAYER_ATTR = "data-layer";

export function newLayerNode(parent: LayerNode | null, covers: Covers): LayerNode {
  return { parent, covers, children: [], element: null, shown: false, seq: 0, opener: null, escape: null };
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

function rank(node: LayerNode): number {
  return node.covers === "library" ? Number.POSITIVE_INFINITY : zIndexOf(node.element?.firstElementChild ?? null);
}

function above(a: LayerNode, b: LayerNode): boolean {
  const ra = rank(a);
  const rb = rank(b);
  return ra > rb || (ra === rb && a.seq > b.seq);
}

function topChild(node: LayerNode, covers?: Covers): LayerNode | null {
  let best: LayerNode | null = null;
  for (const c of node.children) {
    if (c.shown && (covers === undefined || c.covers === covers) && (best === null || above(c, best))) best = c;
  }
  return best;
}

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

  constructor(private readonly doc: Document) {}

  /** Listens for Escape and for window resizes; returns the stop. */
  start(): () => void {
    const onKey = (e: KeyboardEvent) => this.escape(e);
    const onResize = () => this.schedule();
    const view = this.doc.defaultView;
    this.doc.addEventListener("keydown", onKey);
    view?.addEventListener("resize", onResize);
    if (view && "MutationObserver" in view) this.observer = new view.MutationObserver(() => this.schedule());
    return () => {
      this.doc.removeEventListener("keydown", onKey);
      view?.removeEventListener("resize", onResize);
      this.observer?.disconnect();
      this.observer = null;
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
    node.opener = active instanceof HTMLElement && active !== this.doc.body ? active : null;
    this.opened.add(node);
    this.closed = this.closed.filter((n) => n !== node);
    this.schedule();
  }

  /** The layer is on its way out (its exit animation runs): no longer the top, and inert. */
  leave(node: LayerNode) {
    if (!node.shown) return;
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

  /** The top-most shown layer; the root when none is. */
  top(): LayerNode {
    let node = this.root;
    for (let next = topChild(node); next; next = topChild(node)) node = next;
    return node;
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
    top.escape();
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
   * The element a layer's box covers: its containing block (the nearest positioned
   * ancestor), or for a fixed box the layer it sits in.
   */
  private coveredBox(node: LayerNode, box: Element): Element | null {
    const scope = node.parent?.element ?? null;
    if (getComputedStyle(box).position === "fixed") return scope;
    for (let a = node.element?.parentElement ?? null; a && a !== scope; a = a.parentElement) {
      if (getComputedStyle(a).position !== "static") return a;
    }
    return scope;
  }

  /** Everything in the covered box below the layer: the siblings on the way up to it. */
  private coverAll(node: LayerNode, want: Set<Element>) {
    const box = node.element?.firstElementChild;
    if (!node.element || !box) return;
    const height = heightOf(node.element);
    const stop = this.coveredBox(node, box);
    for (let at: Element = node.element; ; ) {
      const parent = at.parentElement;
      if (!parent || parent === this.doc.body) break;
      this.watched.push(parent);
      for (const sib of parent.children) if (sib !== at && heightOf(sib) <= height) want.add(sib);
      if (parent === stop) break;
      at = parent;
    }
  }

  /** The controls whose centre lies under the layer's own box. */
  private coverArea(node: LayerNode, want: Set<Element>) {
    const box = node.element?.firstElementChild;
    const from = box ? this.coveredBox(node, box) : null;
    if (!node.element || !from || typeof this.doc.elementFromPoint !== "function") return;
    for (const el of from.querySelectorAll(TABBABLE)) {
      if (node.element.contains(el)) continue;
      const r = el.getBoundingClientRect();
      if (r.width === 0 && r.height === 0) continue;
      const hit = this.doc.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      if (hit && node.element.contains(hit)) want.add(el);
    }
  }

  /** The focus is on a live control of the top layer. */
  private holds(top: LayerNode): boolean {
    const active = this.doc.activeElement;
    return canTakeFocus(active) && active !== this.doc.body && top.element !== null && top.element.contains(active);
  }

  private settleFocus() {
    const top = this.top();
    const opened = this.opened;
    const closed = this.closed;
    this.opened = new Set();
    this.closed = [];
    if (top === this.lastTop) {
      this.retryWaiting();
      return;
    }
    this.lastTop = top;
    this.waiting = null;
    if (top.covers === "library" || !top.element || this.holds(top)) return;
    const opening = opened.has(top);
    let target: HTMLElement | null = null;
    // A layer uncovered by one that closed takes the focus back on that one's opener.
    if (!opening) {
      for (let i = closed.length - 1; i >= 0 && !target; i--) {
        const o = closed[i].opener;
        if (canTakeFocus(o) && top.element.contains(o)) target = o;
      }
    }
    target ??= entryControl(top.element, opening);
    if (target) focusQuietly(target);
    else this.waiting = top;
  }

  private retryWaiting() {
    const w = this.waiting;
    if (!w?.element || this.holds(w)) {
      this.waiting = null;
      return;
    }
    const target = entryControl(w.element, true);
    if (!target) return;
    this.waiting = null;
    focusQuietly(target);
  }

  private watch() {
    const o = this.observer;
    if (!o) return;
    o.disconnect();
    for (const el of this.watched) o.observe(el, { childList: true });
    if (this.waiting?.element) o.observe(this.waiting.element, { childList: true, subtree: true });
  }
}
