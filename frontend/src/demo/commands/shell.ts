// The shell's own commands: actions do nothing in a browser; queries answer from it.
import { DATA_DIR } from "../content";
import type { Table } from "../ctx";

const size = () => {
  const k = window.devicePixelRatio || 1;
  return { width: Math.round(window.innerWidth * k), height: Math.round(window.innerHeight * k) };
};
const none = () => null;

/** `emit` is this page's delivery: a browser has no other windows. */
export function shellCommands(emit: (event: string, payload: unknown) => void): Table {
  return {
    "shell.event_emit": (args) => {
      const target = args.target;
      if (target === undefined || target === null || target === "main") emit(String(args.event), args.payload ?? null);
      return null;
    },
    "shell.window_close": none,
    "shell.window_minimize": none,
    "shell.window_toggle_maximize": none,
    "shell.window_start_dragging": none,
    "shell.window_set_position": none,
    "shell.window_show": none,
    "shell.window_hide": none,
    "shell.process_exit": none,
    "shell.process_relaunch": none,
    "shell.window_outer_position": () => ({ x: window.screenX || 0, y: window.screenY || 0 }),
    "shell.window_outer_size": () => {
      const k = window.devicePixelRatio || 1;
      return { width: Math.round((window.outerWidth || window.innerWidth) * k), height: Math.round((window.outerHeight || window.innerHeight) * k) };
    },
    "shell.window_inner_size": size,
    "shell.window_scale_factor": () => window.devicePixelRatio || 1,
    "shell.window_is_visible": () => true,
    "shell.window_is_maximized": () => false,
    "shell.path_app_data_dir": () => DATA_DIR,
  };
}
