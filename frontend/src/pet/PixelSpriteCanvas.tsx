import { useEffect, useRef } from "react";
import { CELL_HEIGHT, CELL_WIDTH, frameAt, PIXEL_SPRITE_ROWS, type RowKey } from "./sprites";

export interface Timers {
  now: () => number;
  setInterval: (fn: () => void, ms: number) => unknown;
  clearInterval: (id: unknown) => void;
}

const realTimers: Timers = {
  now: () => performance.now(),
  setInterval: (fn, ms) => window.setInterval(fn, ms),
  clearInterval: (id) => window.clearInterval(id as number),
};

interface Props {
  row: RowKey;
  scale: number;
  sheetUrl: string;
  paused?: boolean;
  /** Rows of the cell to draw (peek); null or absent draws the whole cell. */
  clipRows?: number | null;
  onComplete?: () => void;
  timers?: Timers;
}

/** Plays one row of the pixel pet's sheet on a canvas of one cell at `scale`. */
export function PixelSpriteCanvas({ row, scale, sheetUrl, paused = false, clipRows = null, onComplete, timers = realTimers }: Props) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const image = useRef<HTMLImageElement | null>(null);
  const completeRef = useRef(onComplete);
  completeRef.current = onComplete;

  useEffect(() => {
    const img = new Image();
    img.src = sheetUrl;
    image.current = img;
  }, [sheetUrl]);

  useEffect(() => {
    const spec = PIXEL_SPRITE_ROWS[row];
    const start = timers.now();
    let done = false;
    const draw = () => {
      const c = canvas.current;
      const img = image.current;
      if (!c || !img || !img.complete || img.naturalWidth === 0) return;
      const ctx = c.getContext("2d");
      if (!ctx) return;
      const { frame, complete } = frameAt(spec, timers.now() - start);
      ctx.clearRect(0, 0, c.width, c.height);
      const rows = clipRows === null ? CELL_HEIGHT : Math.max(0, Math.min(CELL_HEIGHT, clipRows));
      if (rows > 0) {
        ctx.save();
        ctx.imageSmoothingEnabled = false;
        if ("flipX" in spec && spec.flipX) {
          ctx.translate(c.width, 0);
          ctx.scale(-1, 1);
        }
        ctx.drawImage(img, frame * CELL_WIDTH, spec.rowIndex * CELL_HEIGHT, CELL_WIDTH, rows, 0, 0, c.width, rows * scale);
        ctx.restore();
      }
      if (complete && !done) {
        done = true;
        completeRef.current?.();
      }
    };
    draw();
    if (paused) return;
    const id = timers.setInterval(draw, 1000 / spec.fps);
    return () => timers.clearInterval(id);
  }, [row, scale, paused, clipRows, timers]);

  return (
    <canvas
      ref={canvas}
      data-testid="pixel-pet"
      data-row={row}
      width={Math.round(CELL_WIDTH * scale)}
      height={Math.round(CELL_HEIGHT * scale)}
      style={{ display: "block", imageRendering: "pixelated" }}
    />
  );
}
