/**
 * The IPC object that a host installs in every page before any page script runs.
 *
 * This file is the whole agreement between the pages and the native hosts; the rest
 * of the front-end reaches the back-end only through `src/shell/`, which wraps it.
 *
 * Installation
 *   The host sets `window.__MIRELO_IPC__` to an object of type `MireloIpc` before the
 *   page's module script is evaluated:
 *   - The headless test host (loopback HTTP) inserts a classic, same-origin
 *     `<script src="...">` into each page it serves, before the first module script
 *     (the pages themselves hold no inline script, and the content-security policy
 *     forbids one). That script carries the label's bearer token, sends commands as
 *     `POST /ipc/<command>` with `Authorization: Bearer <token>` and the JSON arguments
 *     as body (answer `{"ok": value}` or `{"err": value}`), and receives events from
 *     the server-sent stream `/events/stream`.
 *   - The desktop host adds a user script at document start that builds the object
 *     over a script-message handler and delivers replies and events by calling back
 *     into the object.
 *   When the object is missing the main page knows it runs in a plain browser and
 *   installs the demo's in-page object (src/demo/), unless its address shows that a
 *   host served it (src/shell/startup.ts).
 *
 * Commands
 *   `invoke` carries two kinds of command through one door:
 *   - The application's own commands (snake_case names such as `get_cloud_status`):
 *     arguments are one JSON object keyed by camelCase names; any window may call
 *     them, and the ones meant for the main window check the caller's label in the
 *     back-end.
 *   - The shell's own commands, named `shell.<name>` (see `ShellCommands` below).
 *     The host runs one only when the calling window's label is granted it, and
 *     otherwise rejects with a not-allowed error that names the command.
 *   The caller's label is always the one the host bound to the page; a page never
 *   chooses it (there is no label argument anywhere).
 *
 * Results and errors
 *   `invoke` resolves with the command's JSON value (`null` for none) and rejects with
 *   the error value as the back-end gave it: for nearly every command a Chinese error
 *   text (a string); a few pet-window commands reject with an object. Transport
 *   failures reject with a string that begins with "IPC:".
 *
 * Events
 *   Events are named; their payload is any JSON value. The host delivers an event to a
 *   page when it was emitted to all windows or to that page's label. `listen`
 *   registers a handler and resolves with an id once registration is in effect;
 *   `unlisten` removes it (unknown ids are ignored). Handlers run on the page's
 *   script thread, in emission order, never re-entrantly from `invoke`.
 *   Names that begin with "shell:" are the host's own; `shell.event_emit` refuses
 *   them, so a page hears them only from the host:
 *   - "shell:drag-drop" (to the window the files are dragged over): {type: "enter",
 *     paths} when files enter the window, {type: "over"} while they move over it,
 *     {type: "drop", paths} when they are dropped, {type: "leave"} when the drag
 *     leaves without a drop. `paths` are absolute local paths; only local files
 *     are offered, and the page never navigates to a dropped file.
 */

export type WindowLabel = "main" | "pet" | "toast";

/** One delivered event. */
export interface ShellEvent<T = unknown> {
  event: string;
  payload: T;
}

export interface MireloIpc {
  /** Label of the window this page lives in, fixed by the host. */
  readonly label: string;

  /**
   * Prefix that turns an absolute local file path into a URL the page may load
   * through the host's asset protocol: the URL is `assetBase` followed by the
   * percent-encoded path (`encodeURIComponent`). The host serves only files inside
   * its allowed folders and refuses every other path. Empty in the browser demo,
   * whose paths are the page's own assets and are used as they are.
   */
  readonly assetBase: string;

  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;

  listen(event: string, handler: (event: ShellEvent) => void): Promise<number>;

  unlisten(id: number): void;
}

/**
 * The shell's own commands, as `invoke` names them, with their arguments and results.
 * Window commands act on the calling window only. The grant column says which
 * labels may call them.
 */
export interface ShellCommands {
  /** all labels: deliver an event to every window, or to `target` only. */
  "shell.event_emit": { args: { event: string; payload: unknown; target?: string }; result: null };

  /** main: close, minimize, toggle maximize (the maximum size still applies). */
  "shell.window_close": { args: Record<string, never>; result: null };
  "shell.window_minimize": { args: Record<string, never>; result: null };
  "shell.window_toggle_maximize": { args: Record<string, never>; result: null };
  /** main, pet: let the operating system move the window with the pointer. */
  "shell.window_start_dragging": { args: Record<string, never>; result: null };
  /** pet: move the window (outer position, physical pixels). */
  "shell.window_set_position": { args: { x: number; y: number }; result: null };
  /** toast: show or hide the window. */
  "shell.window_show": { args: Record<string, never>; result: null };
  "shell.window_hide": { args: Record<string, never>; result: null };

  /** all labels: queries of the calling window (physical pixels). */
  "shell.window_outer_position": { args: Record<string, never>; result: { x: number; y: number } };
  "shell.window_outer_size": { args: Record<string, never>; result: { width: number; height: number } };
  "shell.window_inner_size": { args: Record<string, never>; result: { width: number; height: number } };
  "shell.window_scale_factor": { args: Record<string, never>; result: number };
  "shell.window_is_visible": { args: Record<string, never>; result: boolean };
  "shell.window_is_maximized": { args: Record<string, never>; result: boolean };

  /** main: the application-data folder as an absolute path. */
  "shell.path_app_data_dir": { args: Record<string, never>; result: string };

  /** main: end the process with `code`, or start a fresh copy and end this one. */
  "shell.process_exit": { args: { code: number }; result: null };
  "shell.process_relaunch": { args: Record<string, never>; result: null };
}

export type ShellCommandName = keyof ShellCommands;

/** Global name under which the host installs the object. */
export const IPC_GLOBAL = "__MIRELO_IPC__";

declare global {
  interface Window {
    __MIRELO_IPC__?: MireloIpc;
  }
}
