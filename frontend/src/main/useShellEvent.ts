import { useEffect, useRef } from "react";
import { listenScoped, type ShellEvent } from "../shell";

/** Listens to a back-end event while the component is mounted. */
export function useShellEvent<T = unknown>(event: string, handler: (e: ShellEvent<T>) => void): void {
  const ref = useRef(handler);
  ref.current = handler;
  useEffect(() => listenScoped<T>(event, (e) => ref.current(e)), [event]);
}
