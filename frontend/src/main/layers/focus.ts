// Which controls can take the focus, and where a layer's focus starts.

/** Controls that Tab stops at. */
export const TABBABLE = [
  "button",
  "a[href]",
  "input:not([type=hidden])",
  "select",
  "textarea",
  "[tabindex]:not([tabindex='-1'])",
  "[contenteditable='true']",
].join(",");

/** Marks the control a layer's user starts with (a chat's input); it takes the focus when the layer opens. */
export const START_ATTR = "data-layer-start";
/** Marks the window's own chrome (the title bar): never covered, never where the focus is put. */
export const CHROME_ATTR = "data-chrome";

/** Drawn: not hidden, nor inside something hidden or not displayed. */
export function shown(el: Element): boolean {
  const check = (el as Element & { checkVisibility?: () => boolean }).checkVisibility;
  if (typeof check === "function") return check.call(el);
  return el.closest("[hidden]") === null;
}

/** Connected, enabled, visible and not inside an inert part of the page. */
export function canTakeFocus(el: Element | null): el is HTMLElement {
  if (!(el instanceof HTMLElement) || !el.isConnected) return false;
  if (el.matches(":disabled") || el.closest("[inert]")) return false;
  return shown(el);
}

/**
 * Where the focus goes in a layer: the marked start control (when `start`, for a
 * layer that opens), else the first control, else the first heading, made
 * focusable without joining the Tab order.
 */
export function entryControl(container: Element, start: boolean): HTMLElement | null {
  const marked = start ? container.querySelector(`[${START_ATTR}]`) : null;
  if (canTakeFocus(marked)) return marked;
  for (const el of container.querySelectorAll(TABBABLE)) {
    if (canTakeFocus(el) && !el.closest(`[${CHROME_ATTR}]`)) return el;
  }
  const heading = container.querySelector("h1, h2, h3, [role=heading]");
  if (heading instanceof HTMLElement && heading.closest("[inert]") === null && shown(heading)) {
    if (!heading.hasAttribute("tabindex")) heading.tabIndex = -1;
    return heading;
  }
  return null;
}

/**
 * The control's middle lies in the window (a control of a screen still sliding
 * in may not yet). A box without a size (nothing laid out) counts as seen.
 */
export function inView(el: Element): boolean {
  const r = el.getBoundingClientRect();
  if (r.width === 0 && r.height === 0) return true;
  const view = el.ownerDocument.defaultView;
  const x = r.left + r.width / 2;
  const y = r.top + r.height / 2;
  return x >= 0 && y >= 0 && x < (view?.innerWidth ?? Infinity) && y < (view?.innerHeight ?? Infinity);
}

/** Focuses without scrolling: a layer that slides in must not scroll the screen it slides over. */
export function focusQuietly(el: HTMLElement) {
  el.focus({ preventScroll: true });
}

/** Focuses a text field with the caret after what it holds, where typing goes on. */
export function focusAtEnd(el: HTMLInputElement | HTMLTextAreaElement) {
  focusQuietly(el);
  const end = el.value.length;
  try {
    el.setSelectionRange(end, end);
  } catch {
    // A field without a caret (a time, a colour) keeps its own.
  }
}

/**
 * How long a box that slides in may keep its first control out of view before it
 * is focused anyway, once the control has stopped moving (a busy page can draw a
 * frame late, with the box where it was before the pause).
 */
const ARRIVAL_MS = 1000;
/** Frames the control must stay put, after ARRIVAL_MS, to count as arrived out of view. */
const STILL_FRAMES = 3;

/**
 * Focuses `target` once it can be seen. Until then (a screen or a drawer still
 * sliding in) `box`, the thing that arrives, holds the focus without a ring, and
 * the target takes it on the first frame it is in view, unless the user has
 * moved the focus on.
 */
export function focusOnArrival(box: Element | null | undefined, target: HTMLElement) {
  if (inView(target) || !(box instanceof HTMLElement)) {
    focusQuietly(target);
    return;
  }
  if (!box.hasAttribute("tabindex")) box.tabIndex = -1;
  focusQuietly(box);
  const view = box.ownerDocument.defaultView;
  const start = performance.now();
  let was = "";
  let still = 0;
  const step = () => {
    if (box.ownerDocument.activeElement !== box) return;
    const r = target.getBoundingClientRect();
    const at = `${r.left},${r.top}`;
    still = at === was ? still + 1 : 1;
    was = at;
    if (inView(target) || (performance.now() - start >= ARRIVAL_MS && still >= STILL_FRAMES)) {
      if (canTakeFocus(target)) focusQuietly(target);
    } else {
      view?.requestAnimationFrame(step);
    }
  };
  view?.requestAnimationFrame(step);
}
