// The keys that confirm a form from its field, and press what acts as a button
// without being one: the same rules everywhere, as a desktop program's controls.
import type { KeyboardEvent } from "react";

/** The key belongs to an input method that is composing (its Enter picks a word). */
function composing(e: KeyboardEvent): boolean {
  return e.nativeEvent.isComposing || e.keyCode === 229;
}

/**
 * The keydown of a form's field: Enter confirms the form, as the form's button
 * does, unless it picks an input method's word. The key is used here: when the form
 * closes, the control the focus goes to must not take its press as a click.
 */
export function enterConfirms(confirm: () => void) {
  return (e: KeyboardEvent) => {
    if (e.key !== "Enter" || composing(e)) return;
    e.preventDefault();
    confirm();
  };
}

/**
 * The keydown of an element that acts as a button but is none (a calendar day),
 * or of a button whose press is its own (a home screen icon opens on the
 * pointer's release, not on a click): Enter and Space press it, and Space does
 * not scroll the page. It acts as the key goes down; a native button's keyup
 * needs its own keydown, so the key's release on whatever has the focus next
 * presses nothing. A held Space presses once, a held Enter repeats, as on a
 * button. Shortcuts, and keys meant for a control inside, pass.
 */
export function pressKeys(press: (el: HTMLElement) => void) {
  return (e: KeyboardEvent<HTMLElement>) => {
    if (e.key !== "Enter" && e.key !== " ") return;
    if (e.target !== e.currentTarget || e.altKey || e.ctrlKey || e.metaKey || composing(e)) return;
    e.preventDefault();
    if (e.key === " " && e.repeat) return;
    press(e.currentTarget);
  };
}
