// Access to the host's IPC object and the command door.
import type { MireloIpc, ShellCommandName, ShellCommands } from "./contract";

/** The host's IPC object, or undefined when the page runs in a plain browser. */
export function ipcObject(): MireloIpc | undefined {
  return typeof window === "undefined" ? undefined : window.__MIRELO_IPC__;
}

export function hasShell(): boolean {
  return ipcObject() !== undefined;
}

function requireIpc(): MireloIpc {
  const ipc = ipcObject();
  if (!ipc) throw "IPC: 未连接到桌面程序";
  return ipc;
}

/** Calls an application command; rejects with the back-end's error value. */
export function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  let ipc: MireloIpc;
  try {
    ipc = requireIpc();
  } catch (e) {
    return Promise.reject(e);
  }
  return ipc.invoke(command, args) as Promise<T>;
}

/** Calls one of the shell's own commands. */
export function invokeShell<K extends ShellCommandName>(
  command: K,
  args: ShellCommands[K]["args"],
): Promise<ShellCommands[K]["result"]> {
  return invoke<ShellCommands[K]["result"]>(command, args as Record<string, unknown>);
}

/** Text of an error value as the user should see it (the back-end sends Chinese text). */
export function errorText(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  if (e && typeof e === "object" && "message" in e && typeof (e as { message: unknown }).message === "string")
    return (e as { message: string }).message;
  try {
    return JSON.stringify(e);
  } catch {
    return String(e);
  }
}
