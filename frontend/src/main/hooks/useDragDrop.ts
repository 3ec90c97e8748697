import { useEffect, useRef } from "react";
import { DRAG_DROP_EVENT, listenScoped, readDragDrop, type DragDropEvent } from "../../shell";

/** Files dragged onto this window, while the component is mounted. */
export function useDragDrop(handler: (e: DragDropEvent) => void): void {
  const ref = useRef(handler);
  ref.current = handler;
  useEffect(
    () =>
      listenScoped(DRAG_DROP_EVENT, (e) => {
        const d = readDragDrop(e.payload);
        if (d) ref.current(d);
      }),
    [],
  );
}
