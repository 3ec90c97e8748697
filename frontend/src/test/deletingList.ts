// A list whose items the user deletes from the keyboard, as the table of every
// such list (layers/deletes.test.tsx) drives it: once the item is gone, the user
// is on the same control of the item now in its place, else of the previous one,
// else on what the list belongs to (its home); never on the screen's 返回, a
// switch, or a button that the next key presses.

export interface DeletingListCase {
  /** The list, as the table names its rows. */
  name: string;
  /**
   * Puts the list up as the user finds it (its app mounted in the page's layer
   * stack, read from a fake host), holding `count` items, and lets it settle.
   */
  setUp(count: number): Promise<void>;
  /**
   * Deletes the item at `index` from the keyboard as the user does: the focus put
   * on the control she starts from, then its keys (its own delete, or its menu and
   * the dialog's confirm), and lets all it set off settle (the host's answer, the
   * list read again, the dialog's close).
   */
  remove(index: number): Promise<void>;
  /** The labels of the items listed now, in order (to see that the right one went). */
  listed(): string[];
  /** The control the delete started from, of the item listed at `index` now. */
  control(index: number): HTMLElement | null;
  /** Where the user goes on once no item is left: the list's add control, its empty note, the box's field, the graph. */
  home(): HTMLElement | null;
  /** Ends what setUp started (a fake clock, a fake host). */
  tearDown?(): Promise<void> | void;
}
