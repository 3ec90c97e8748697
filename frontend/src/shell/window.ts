// Operations on the page's own window. The host decides which of them the window's
// label may use; a refused call rejects with the host's not-allowed error.
import { invokeShell, ipcObject } from "./core";
import { listenScoped, type UnlistenFn } from "./event";

export interface CurrentWindow {
  label: string;
  close(): Promise<null>;
  minimize(): Promise<null>;
  toggleMaximize(): Promise<null>;
  startDragging(): Promise<null>;
  setPosition(x: number, y: number): Promise<null>;
  show(): Promise<null>;
  hide(): Promise<null>;
  outerPosition(): Promise<{ x: number; y: number }>;
  outerSize(): Promise<{ width: number; height: number }>;
  innerSize(): Promise<{ width: number; height: number }>;
  scaleFactor(): Promise<number>;
  isVisible(): Promise<boolean>;
  isMaximized(): Promise<boolean>;
  /** The window moved: its new outer position in physical pixels. */
  onMoved(handler: (position: { x: number; y: number }) => void): UnlistenFn;
  /** The window's scale factor changed. */
  onScaleChanged(handler: (scaleFactor: number) => void): UnlistenFn;
}

const none = {} as Record<string, never>;

export function getCurrentWindow(): CurrentWindow {
  return {
    label: ipcObject()?.label ?? "main",
    close: () => invokeShell("shell.window_close", none),
    minimize: () => invokeShell("shell.window_minimize", none),
    toggleMaximize: () => invokeShell("shell.window_toggle_maximize", none),
    startDragging: () => invokeShell("shell.window_start_dragging", none),
    setPosition: (x, y) => invokeShell("shell.window_set_position", { x, y }),
    show: () => invokeShell("shell.window_show", none),
    hide: () => invokeShell("shell.window_hide", none),
    outerPosition: () => invokeShell("shell.window_outer_position", none),
    outerSize: () => invokeShell("shell.window_outer_size", none),
    innerSize: () => invokeShell("shell.window_inner_size", none),
    scaleFactor: () => invokeShell("shell.window_scale_factor", none),
    isVisible: () => invokeShell("shell.window_is_visible", none),
    isMaximized: () => invokeShell("shell.window_is_maximized", none),
    onMoved: (handler) => listenScoped<{ x: number; y: number }>("window-moved", (e) => handler(e.payload)),
    onScaleChanged: (handler) =>
      listenScoped<{ scaleFactor: number }>("window-scale-changed", (e) => handler(e.payload.scaleFactor)),
  };
}
