// Files dragged onto the page's window from outside. The host sends them to the
// window they are dragged over as the event DRAG_DROP_EVENT; pages cannot send
// that event themselves (the host refuses names in its own namespace).
import { listen, type UnlistenFn } from "./event";

export const DRAG_DROP_EVENT = "shell:drag-drop";

export type DragDropEvent =
  | { type: "enter"; paths: string[] }
  | { type: "over" }
  | { type: "drop"; paths: string[] }
  | { type: "leave" };

/** Reads the host's payload; anything malformed is dropped. */
export function readDragDrop(payload: unknown): DragDropEvent | null {
  if (!payload || typeof payload !== "object") return null;
  const p = payload as { type?: unknown; paths?: unknown };
  const paths = Array.isArray(p.paths) ? p.paths.filter((x): x is string => typeof x === "string") : [];
  switch (p.type) {
    case "enter":
    case "drop":
      return { type: p.type, paths };
    case "over":
    case "leave":
      return { type: p.type };
    default:
      return null;
  }
}

/** Registers `handler` for drags onto this window; resolves with the function that removes it. */
export function onDragDropEvent(handler: (e: DragDropEvent) => void): Promise<UnlistenFn> {
  return listen(DRAG_DROP_EVENT, (e) => {
    const d = readDragDrop(e.payload);
    if (d) handler(d);
  });
}
