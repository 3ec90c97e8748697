// Ending and restarting the application (main window only).
import { invokeShell } from "./core";

export function exit(code = 0): Promise<null> {
  return invokeShell("shell.process_exit", { code });
}

export function relaunch(): Promise<null> {
  return invokeShell("shell.process_relaunch", {} as Record<string, never>);
}
