import { useEffect, useRef, useState } from "react";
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

const SHEET_WIDTH = CELL_WIDTH * 8;
const SHEET_HEIGHT = CELL_HEIGHT * 11;

interface Props {
  row: RowKey;
  scale: number;
  sheetUrl: string;
  paused?: boolean;
  /** Rows of the cell to draw (peek); null or absent draws the whole cell. */
  clipRows?: number | null;
  /** One frame to hold instead of playing the row. */
  staticFrame?: number | null;
  /** Plays the row in place of `row` and cancels the static frame. */
  forcedRow?: RowKey | null;
  /** A row that does not loop holds its last frame without reporting its end. */
  freezeOnComplete?: boolean;
  onComplete?: () => void;
  timers?: Timers;
}

/**
 * Plays one row of the pixel pet's sheet at `scale`.  The cell is shown as a
 * window onto the sheet (a background position), which every web view paints
 * the same way, with or without an accelerated canvas.
 */
export function PixelSpriteCanvas({
  row: rowKey,
  scale,
  sheetUrl,
  paused = false,
  clipRows = null,
  staticFrame: heldFrame = null,
  forcedRow = null,
  freezeOnComplete = false,
  onComplete,
  timers = realTimers,
}: Props) {
  const row = forcedRow ?? rowKey;
  const staticFrame = forcedRow ? null : heldFrame;
  const completeRef = useRef(onComplete);
  completeRef.current = onComplete;
  const [loaded, setLoaded] = useState(false);
  const [frame, setFrame] = useState(0);

  useEffect(() => {
    const img = new Image();
    img.onload = () => setLoaded(true);
    img.src = sheetUrl;
    return () => {
      img.onload = null;
    };
  }, [sheetUrl]);

  useEffect(() => {
    const spec = PIXEL_SPRITE_ROWS[row];
    if (staticFrame !== null) {
      setFrame(Math.max(0, Math.min(spec.frames - 1, staticFrame)));
      return;
    }
    const start = timers.now();
    let done = false;
    const step = () => {
      const { frame: f, complete } = frameAt(spec, timers.now() - start);
      setFrame(f);
      if (complete && !done) {
        done = true;
        if (!freezeOnComplete) completeRef.current?.();
      }
    };
    step();
    if (paused) return;
    const id = timers.setInterval(step, 1000 / spec.fps);
    return () => timers.clearInterval(id);
  }, [row, staticFrame, paused, freezeOnComplete, timers]);

  const spec = PIXEL_SPRITE_ROWS[row];
  const rows = clipRows === null ? CELL_HEIGHT : Math.max(0, Math.min(CELL_HEIGHT, clipRows));
  const flip = "flipX" in spec && spec.flipX;
  return (
    <div
      data-testid="pixel-pet"
      data-row={row}
      data-frame={frame}
      data-loaded={loaded ? "yes" : "no"}
      style={{
        width: CELL_WIDTH * scale,
        height: rows * scale,
        backgroundImage: loaded && rows > 0 ? `url("${sheetUrl}")` : "none",
        backgroundRepeat: "no-repeat",
        backgroundSize: `${SHEET_WIDTH * scale}px ${SHEET_HEIGHT * scale}px`,
        backgroundPosition: `${-frame * CELL_WIDTH * scale}px ${-spec.rowIndex * CELL_HEIGHT * scale}px`,
        imageRendering: "pixelated",
        transform: flip ? "scaleX(-1)" : undefined,
      }}
    />
  );
}
