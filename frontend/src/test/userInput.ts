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
