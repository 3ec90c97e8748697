// A box whose sends give back what was not stored, as the table of every such box
// (ui/SendError.test.tsx) drives it: two items pressed and refused wait listed
// under it with why, then 放回 takes one in and the user goes on in its field,
// or a × takes one (or the line saying why) away and she goes on where she was.

export interface GivenBackBoxCase {
  /** The box, as the table names its rows. */
  name: string;
  /**
   * Puts the box up as the user finds it (its app mounted in the page's layer
   * stack), has two items typed and pressed in it and refused, so that both wait
   * listed with why beside them, then lets its sends store from then on. The box
   * is left as the user left it: its field up, or gone with the form it was in.
   */
  setUp(): Promise<GivenBackSetUp>;
  /** The text field the first item fills, or null while it is not up (its form is closed). */
  field(): HTMLInputElement | HTMLTextAreaElement | null;
  /** Opens the box's field empty as the user does (a click on the map, the form's button), when it is not up. */
  open?(): Promise<void>;
  /**
   * Where the user goes on from a × pressed from the keyboard (the list's last
   * item's, the line's that says why) while the field is not up: the control that
   * opens the box, else the part of the page it opens on, where a key does
   * nothing. A row whose field is up once set up needs none.
   */
  home?(): HTMLElement | null;
  /** The label of the × of the line that says why; T.common.dismissError unless said. */
  errorDismiss?: string;
  /** The texts stored from this box since its sends store, in order, as its field held each. */
  stored(): string[];
  /** Ends what setUp started (a fake clock). */
  tearDown?(): Promise<void> | void;
}

export interface GivenBackSetUp {
  /** The first item's text as its field shows it put back. */
  first: string;
  /** The two items as the list labels them, in the order pressed. */
  labels: [string, string];
}
