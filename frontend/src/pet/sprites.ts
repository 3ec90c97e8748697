// The pixel pet's sprite sheet: 8 columns x 11 rows of 192 x 208 cells; frame n
// of a row is the cell at column n.

export const CELL_WIDTH = 192;
export const CELL_HEIGHT = 208;
export const SHEET_URL = "/pets/yachiyo/spritesheet.png?v=3";

export interface SpriteRow {
  rowIndex: number;
  frames: number;
  fps: number;
  loop: boolean;
  flipX?: boolean;
}

export const PIXEL_SPRITE_ROWS = {
  idle: { rowIndex: 0, frames: 3, fps: 8, loop: true },
  walkRight: { rowIndex: 1, frames: 7, fps: 10, loop: true },
  walkLeft: { rowIndex: 2, frames: 7, fps: 10, loop: true, flipX: true },
  greet: { rowIndex: 3, frames: 5, fps: 8, loop: false },
  cheer: { rowIndex: 4, frames: 2, fps: 8, loop: false },
  sleep: { rowIndex: 5, frames: 4, fps: 8, loop: false },
  idleFold: { rowIndex: 6, frames: 7, fps: 8, loop: true },
  tea: { rowIndex: 7, frames: 6, fps: 8, loop: false },
  idleTilt: { rowIndex: 8, frames: 7, fps: 8, loop: true },
  gazeDirs: { rowIndex: 9, frames: 1, fps: 8, loop: false },
  gazeBack: { rowIndex: 10, frames: 7, fps: 8, loop: false },
} as const satisfies Record<string, SpriteRow>;

export type RowKey = keyof typeof PIXEL_SPRITE_ROWS;

/**
 * The frame a row shows `elapsedMs` after it started, and whether a row that
 * does not loop has played to its end (it then holds its last frame).
 */
export function frameAt(row: SpriteRow, elapsedMs: number): { frame: number; complete: boolean } {
  const step = Math.floor(Math.max(elapsedMs, 0) / (1000 / row.fps));
  if (row.loop) return { frame: step % row.frames, complete: false };
  if (step >= row.frames) return { frame: row.frames - 1, complete: true };
  return { frame: step, complete: false };
}

/**
 * Rows of the cell to draw while peeking, from the peek clip (logical pixels
 * from the window's top), the sprite's top and the drawing scale: null draws the
 * whole cell, 0 draws nothing.
 */
export function peekClipRows(clipY: number, windowHeight: number, offsetY: number, scale: number): number | null {
  if (clipY <= 0) return null;
  const spriteTop = windowHeight / 2 - (CELL_HEIGHT * scale) / 2 + offsetY;
  const visible = clipY - spriteTop;
  if (visible <= 0) return 0;
  const rows = visible / scale;
  return rows >= CELL_HEIGHT ? null : rows;
}
