// A box opened at a point of its positioned parent (a menu at a node, a prompt at
// a pin) is kept inside that parent: near an edge it opens inward, so none of its
// controls lie out of view.
import { useLayoutEffect, useRef, useState } from "react";

const MARGIN = 8;

/** The box's ref, and its left and top: (x, y), moved in where the box would run past its parent's edge. */
export function useInside(x: number, y: number) {
  const ref = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState({ left: Math.max(MARGIN, x), top: Math.max(MARGIN, y) });
  // After every render: the box grows with its content (a menu's owner choices).
  // The point may change while the box stays up (a prompt given back at another place).
  useLayoutEffect(() => {
    const box = ref.current;
    const parent = box?.offsetParent;
    const laidOut = box && parent instanceof HTMLElement;
    const left = Math.max(MARGIN, laidOut ? Math.min(x, parent.clientWidth - box.offsetWidth - MARGIN) : x);
    const top = Math.max(MARGIN, laidOut ? Math.min(y, parent.clientHeight - box.offsetHeight - MARGIN) : y);
    setPlace((p) => (p.left === left && p.top === top ? p : { left, top }));
  });
  return { ref, place };
}
