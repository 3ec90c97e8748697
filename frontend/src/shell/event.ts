// Event listen / unlisten / emit over the host's IPC object.
import type { ShellEvent } from "./contract";
import { invokeShell, ipcObject } from "./core";

export type UnlistenFn = () => void;
export type { ShellEvent };

/**
 * Registers `handler` for `event`; resolves with a function that removes it.
 * Without a host the promise rejects like a failed command.
 */
export async function listen<T = unknown>(event: string, handler: (e: ShellEvent<T>) => void): Promise<UnlistenFn> {
  const ipc = ipcObject();
  if (!ipc) throw "IPC: 未连接到桌面程序";
  const id = await ipc.listen(event, handler as (e: ShellEvent) => void);
  let done = false;
  return () => {
    if (done) return;
    done = true;
    ipc.unlisten(id);
  };
}

/** Emits to every window. */
export function emit(event: string, payload: unknown = null): Promise<null> {
  return invokeShell("shell.event_emit", { event, payload });
}

/** Emits to the window with the given label only. */
export function emitTo(target: string, event: string, payload: unknown = null): Promise<null> {
  return invokeShell("shell.event_emit", { event, payload, target });
}

/**
 * Listens while something is mounted. Registration is asynchronous; when the owner
 * goes away before it completed, the listener is removed as soon as it arrives.
 * Returns the function to call on unmount.
 */
export function listenScoped<T = unknown>(
  event: string,
  handler: (e: ShellEvent<T>) => void,
  onError: (e: unknown) => void = (e) => console.error(`[listen] ${event} failed:`, e),
): UnlistenFn {
  let disposed = false;
  let remove: UnlistenFn | null = null;
  listen<T>(event, (e) => {
    if (!disposed) handler(e);
  }).then(
    (un) => {
      if (disposed) un();
      else remove = un;
    },
    (e) => {
      if (!disposed) onError(e);
    },
  );
  return () => {
    disposed = true;
    if (remove) remove();
  };
}
