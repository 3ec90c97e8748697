// Whether the user works from the keyboard right now: the page's root carries
// data-keyboard from a key press until the next pointer press. The focus ring of a
// <select> follows it, because the browser counts a select focused by a click as
// :focus-visible (it takes typed keys), and a mouse click shows no ring.
const KEYBOARD_ATTR = "data-keyboard";

export function trackKeyboardUse(doc: Document) {
  const root = doc.documentElement;
  doc.addEventListener("keydown", () => root.hasAttribute(KEYBOARD_ATTR) || root.setAttribute(KEYBOARD_ATTR, ""), true);
  doc.addEventListener("pointerdown", () => root.removeAttribute(KEYBOARD_ATTR), true);
}
