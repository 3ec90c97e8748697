// Where edge labels go on the canvas: at a fraction of the line, 11 px to its
// left, turned along it, and pushed along the normal while they overlap a label
// already placed.
export interface LabelBox {
  cx: number;
  cy: number;
  w: number;
  h: number;
  angle: number;
}

const SIDE = 11;
const PUSHES = [12, -12, 24, -24, 36, -36];

/** The box of a label at `t` of the line from a to b, `textWidth` wide. */
export function labelBox(ax: number, ay: number, bx: number, by: number, t: number, textWidth: number): LabelBox {
  const dx = bx - ax;
  const dy = by - ay;
  const len = Math.hypot(dx, dy) || 1;
  const nx = dy / len;
  const ny = -dx / len;
  let angle = Math.atan2(dy, dx);
  if (dx < 0) angle += Math.PI;
  return { cx: ax + dx * t + nx * SIDE, cy: ay + dy * t + ny * SIDE, w: Math.max(8, textWidth + 10), h: 20, angle };
}

export function overlaps(a: LabelBox, b: LabelBox): boolean {
  return Math.abs(a.cx - b.cx) < a.w / 2 + b.w / 2 + 4 && Math.abs(a.cy - b.cy) < a.h / 2 + b.h / 2 + 3;
}

/** The box moved off the placed ones (at most six moves along the line's normal); it is added to `placed`. */
export function placeLabel(box: LabelBox, lineAngle: number, placed: LabelBox[]): LabelBox {
  const nx = Math.sin(lineAngle);
  const ny = -Math.cos(lineAngle);
  let at = box;
  for (let i = 0; i < PUSHES.length && placed.some((p) => overlaps(at, p)); i++) {
    at = { ...box, cx: box.cx + nx * PUSHES[i], cy: box.cy + ny * PUSHES[i] };
  }
  placed.push(at);
  return at;
}

export function hitLabel(boxes: LabelBox[], x: number, y: number): number {
  for (let i = boxes.length - 1; i >= 0; i--) {
    const b = boxes[i];
    const c = Math.cos(-b.angle);
    const s = Math.sin(-b.angle);
    const lx = (x - b.cx) * c - (y - b.cy) * s;
    const ly = (x - b.cx) * s + (y - b.cy) * c;
    if (Math.abs(lx) <= b.w / 2 && Math.abs(ly) <= b.h / 2) return i;
  }
  return -1;
}
