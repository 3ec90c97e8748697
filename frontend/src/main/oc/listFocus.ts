// Where the focus goes when an item of a list is deleted by its own button.
import { flushSync } from "react-dom";
import { canTakeFocus, focusQuietly } from "../layers/focus";

/**
 * Runs `remove`, which takes out the item of `button` (a delete button marked
 * `data-remove`, in a list marked `data-list`), and gives the focus the button
 * had to the delete button now in its place: the next item's, else the last
 * one's, with none left the control after the list (its add button). The
 * keyboard stays where the user works down the list.
 */
export function removeKeepingPlace(button: HTMLElement, remove: () => void) {
  const list = button.closest("[data-list]");
  const buttons = () => (list ? [...list.querySelectorAll<HTMLElement>("[data-remove]")] : []);
  const at = buttons().indexOf(button);
  const hadFocus = button === document.activeElement;
  flushSync(remove);
  if (!hadFocus || button.isConnected) return;
  const rest = buttons();
  const next = rest[Math.min(at, rest.length - 1)] ?? list?.nextElementSibling ?? null;
  if (canTakeFocus(next)) focusQuietly(next);
}
