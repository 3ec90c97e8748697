// Components driven in jsdom as a user drives them: a click focuses first, a key
// goes to the focused control, and the layer stack applies what changed before
// the next step.
import { act, fireEvent } from "@testing-library/react";

export const settle = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));

/** A key on the focused control (`init`: its modifiers, an input method's composing); answers whether something used it. */
export async function press(key: string, init: KeyboardEventInit & { keyCode?: number } = {}): Promise<boolean> {
  let used = false;
  await act(async () => void (used = !fireEvent.keyDown(document.activeElement ?? document.body, { key, ...init })));
  await settle();
  return used;
}

/** Whether a user can use the control: a disabled one (or one in a disabled fieldset) takes no click and no typing. */
export const usable = (el: HTMLElement) => !el.matches(":disabled");

/** Clicks the control as a user does: a disabled one takes nothing. */
export async function click(el: HTMLElement) {
  if (!usable(el)) return;
  el.focus();
  await act(async () => void fireEvent.click(el));
  await settle();
}

/** Types into the control as a user does: a disabled one takes nothing. */
export async function type(el: HTMLElement, text: string) {
  if (!usable(el)) return;
  el.focus();
  await act(async () => void fireEvent.change(el, { target: { value: text } }));
}

/** What a press of the mouse can focus: a control that is not disabled, a link, anything with a tab index. */
const FOCUSABLE_BY_MOUSE = "button:not(:disabled), input:not(:disabled), select:not(:disabled), textarea:not(:disabled), a[href], [tabindex], [contenteditable='true']";

/**
 * A press of the mouse on `el` as the browser makes it: it lands on the control,
 * or, where the control takes no pointer, on what holds it. Unless its mousedown
 * is prevented, the focus goes to the nearest thing there that can take it, else
 * leaves the control that had it. A disabled control takes no mouse event and no
 * click.
 */
export async function mouseClick(el: HTMLElement) {
  let target = el;
  while (target.parentElement && getComputedStyle(target).pointerEvents === "none") target = target.parentElement;
  await act(async () => {
    const focusMoves = usable(target) ? fireEvent.mouseDown(target) : true;
    if (focusMoves) {
      const taker = target.closest<HTMLElement>(FOCUSABLE_BY_MOUSE);
      if (taker) taker.focus();
      else if (document.activeElement instanceof HTMLElement) document.activeElement.blur();
    }
    if (usable(target)) {
      fireEvent.mouseUp(target);
      fireEvent.click(target);
    }
  });
  await settle();
}

const isTextField = (el: Element | null): el is HTMLInputElement | HTMLTextAreaElement =>
  el instanceof HTMLTextAreaElement || (el instanceof HTMLInputElement && ["text", "search", ""].includes(el.getAttribute("type") ?? ""));

/**
 * A key as the browser takes it, wherever the focus is: keydown; unless it is
 * prevented, a character goes into a text field at its caret, Enter presses a
 * button at once and Space as it comes up.
 */
export async function key(k: string) {
  const el = document.activeElement ?? document.body;
  const button = el instanceof HTMLButtonElement && usable(el) ? el : null;
  await act(async () => {
    if (!fireEvent.keyDown(el, { key: k })) return;
    if (k.length === 1 && isTextField(el)) {
      const at = el.selectionStart ?? el.value.length;
      const end = el.selectionEnd ?? at;
      fireEvent.change(el, { target: { value: el.value.slice(0, at) + k + el.value.slice(end) } });
      el.setSelectionRange(at + 1, at + 1);
    } else if (k === "Enter" && button) fireEvent.click(button);
    if (fireEvent.keyUp(el, { key: k }) && k === " " && button) fireEvent.click(button);
  });
  await settle();
}
