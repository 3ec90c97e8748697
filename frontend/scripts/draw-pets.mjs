// Draws the pixel pet's sprite sheet (8 columns x 11 rows of 192 x 208 cells)
// into public/pets/yachiyo/spritesheet.png: a small round character whose pose
// changes from frame to frame (arms, legs, eyes, a frame mark), so every frame
// of every row looks different.  It also writes the shimeji package of
// public/pets/shimeji/owned: the standing frame, the seven frames of the pet
// holding on to a window's top edge (hands on the mount point's line), and the
// package's three JSON files.  Our own art; only node's zlib is used.
//   node scripts/draw-pets.mjs
import { writeFileSync, mkdirSync } from "node:fs";
import { deflateSync } from "node:zlib";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const CELL_W = 192, CELL_H = 208, COLS = 8, ROWS = 11;
const FRAMES = [3, 7, 7, 5, 2, 4, 7, 6, 7, 1, 7];

function png(width, height, rgba) {
  const crcTable = new Uint32Array(256).map((_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => {
    let c = 0xffffffff;
    for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const out = Buffer.alloc(12 + data.length);
    out.writeUInt32BE(data.length, 0);
    out.write(type, 4, "ascii");
    data.copy(out, 8);
    out.writeUInt32BE(crc(out.subarray(4, 8 + data.length)), 8 + data.length);
    return out;
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8; // bit depth
  header[9] = 6; // RGBA
  const raw = Buffer.alloc((width * 4 + 1) * height);
  for (let y = 0; y < height; y++) {
    raw[y * (width * 4 + 1)] = 0;
    rgba.copy(raw, y * (width * 4 + 1) + 1, y * width * 4, (y + 1) * width * 4);
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(raw, { level: 9 })),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

function canvas(width, height) {
  const data = Buffer.alloc(width * height * 4);
  const set = (x, y, [r, g, b, a = 255]) => {
    x = Math.round(x);
    y = Math.round(y);
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    const i = (y * width + x) * 4;
    data[i] = r; data[i + 1] = g; data[i + 2] = b; data[i + 3] = a;
  };
  const disc = (cx, cy, r, color) => {
    for (let y = -r; y <= r; y++) for (let x = -r; x <= r; x++) if (x * x + y * y <= r * r) set(cx + x, cy + y, color);
  };
  const rect = (x0, y0, w, h, color) => {
    for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) set(x0 + x, y0 + y, color);
  };
  const line = (x0, y0, x1, y1, r, color) => {
    const n = Math.max(Math.abs(x1 - x0), Math.abs(y1 - y0), 1);
    for (let i = 0; i <= n; i++) disc(x0 + ((x1 - x0) * i) / n, y0 + ((y1 - y0) * i) / n, r, color);
  };
  return { data, disc, rect, line };
}

const ROW_COLORS = [
  [235, 120, 140], [120, 170, 235], [120, 170, 235], [250, 190, 90], [250, 140, 60], [150, 140, 210],
  [230, 120, 160], [120, 190, 150], [230, 150, 120], [200, 200, 120], [170, 150, 200],
];
const SKIN = [252, 224, 200], HAIR = [90, 60, 70], INK = [40, 30, 40], WHITE = [255, 255, 255];

function drawFrame(c, ox, oy, row, frame, frames) {
  const t = frames > 1 ? frame / (frames - 1) : 0;
  const swing = Math.sin(t * Math.PI * 2) * 18;
  const bob = row === 5 ? frame * 6 : Math.round(Math.sin(t * Math.PI * 2) * 4);
  const cx = ox + 96 + (row === 1 ? frame * 2 : row === 2 ? -frame * 2 : 0);
  const top = oy + 36 + bob;
  const dress = ROW_COLORS[row];
  // legs
  c.line(cx - 14, top + 120, cx - 18 - swing / 2, top + 150, 6, INK);
  c.line(cx + 14, top + 120, cx + 18 + swing / 2, top + 150, 6, INK);
  // body
  for (let y = 0; y < 70; y++) c.rect(cx - 22 - y / 3, top + 60 + y, 44 + (2 * y) / 3, 1, dress);
  // arms: raised when cheering or greeting, otherwise swinging
  const raise = row === 3 || row === 4 ? -40 - frame * 6 : swing;
  c.line(cx - 24, top + 72, cx - 46, top + 100 + raise, 5, SKIN);
  c.line(cx + 24, top + 72, cx + 46, top + 100 - (row === 4 ? 40 + frame * 8 : swing), 5, SKIN);
  if (row === 7) c.rect(cx + 40, top + 80 - frame * 3, 18, 16, [200, 120, 80]); // a teacup
  // head and hair
  c.disc(cx, top + 36, 34, HAIR);
  c.disc(cx, top + 42, 28, SKIN);
  c.rect(cx - 30, top + 6, 60, 14, HAIR);
  // eyes: closed lines when sleeping, otherwise looking around
  const look = row === 9 || row === 10 ? Math.round(Math.cos(t * Math.PI * 2) * 5) : 0;
  if (row === 5) {
    c.rect(cx - 16, top + 44, 10, 2, INK);
    c.rect(cx + 6, top + 44, 10, 2, INK);
  } else {
    c.disc(cx - 11 + look, top + 44, 4, INK);
    c.disc(cx + 11 + look, top + 44, 4, INK);
    c.disc(cx - 12 + look, top + 42, 1, WHITE);
    c.disc(cx + 10 + look, top + 42, 1, WHITE);
  }
  c.rect(cx - 5, top + 56, 10, row === 3 || row === 4 ? 5 : 2, [190, 80, 90]);
  // the frame's mark: one dot per frame along the hem
  for (let k = 0; k <= frame; k++) c.disc(cx - 24 + k * 8, top + 126, 2, WHITE);
}

const sheet = canvas(CELL_W * COLS, CELL_H * ROWS);
FRAMES.forEach((frames, row) => {
  for (let frame = 0; frame < frames; frame++) drawFrame(sheet, frame * CELL_W, row * CELL_H, row, frame, frames);
});
const out = join(here, "../public/pets/yachiyo/spritesheet.png");
mkdirSync(dirname(out), { recursive: true });
writeFileSync(out, png(CELL_W * COLS, CELL_H * ROWS, sheet.data));
console.log(`wrote ${out}`);

// The shimeji package.  Every frame is anchored on the mount point (96, 151):
// standing, the feet rest near the cell's bottom; clinging, the hands grip the
// line y = 151 (the other window's top edge) and the body hangs above it.
const MOUNT = { x: 96, y: 151 };
const SHIMEJI_DIR = join(here, "../public/pets/shimeji/owned");
const PET_DRESS = [235, 120, 140];

function drawHead(c, cx, top, eyesShut) {
  c.disc(cx, top + 36, 34, HAIR);
  c.disc(cx, top + 42, 28, SKIN);
  c.rect(cx - 30, top + 6, 60, 14, HAIR);
  if (eyesShut) {
    c.rect(cx - 16, top + 44, 10, 2, INK);
    c.rect(cx + 6, top + 44, 10, 2, INK);
  } else {
    c.disc(cx - 11, top + 44, 4, INK);
    c.disc(cx + 11, top + 44, 4, INK);
    c.disc(cx - 12, top + 42, 1, WHITE);
    c.disc(cx + 10, top + 42, 1, WHITE);
  }
  c.rect(cx - 5, top + 56, 10, 2, [190, 80, 90]);
}

function drawStanding() {
  const c = canvas(CELL_W, CELL_H);
  const cx = MOUNT.x, top = 44;
  c.line(cx - 14, top + 120, cx - 18, top + 156, 6, INK);
  c.line(cx + 14, top + 120, cx + 18, top + 156, 6, INK);
  for (let y = 0; y < 70; y++) c.rect(cx - 22 - y / 3, top + 60 + y, 44 + (2 * y) / 3, 1, PET_DRESS);
  c.line(cx - 24, top + 72, cx - 40, top + 110, 5, SKIN);
  c.line(cx + 24, top + 72, cx + 40, top + 110, 5, SKIN);
  drawHead(c, cx, top, false);
  return c;
}

// pose: how far the body has pulled up (0 hanging low .. 1 chin over the edge),
// lean: a sideways sway in pixels, shut: eyes closed for a blink.
function drawClinging(pose, lean, shut) {
  const c = canvas(CELL_W, CELL_H);
  const cx = MOUNT.x + lean;
  const top = Math.round(MOUNT.y - 150 + (1 - pose) * 40);
  for (let y = 0; y < 70; y++) c.rect(cx - 22 - y / 3, top + 60 + y, 44 + (2 * y) / 3, 1, PET_DRESS);
  drawHead(c, cx, top, shut);
  // arms from the shoulders down (or up) to the hands on the edge line
  c.line(cx - 24, top + 72, MOUNT.x - 36, MOUNT.y - 2, 5, SKIN);
  c.line(cx + 24, top + 72, MOUNT.x + 36, MOUNT.y - 2, 5, SKIN);
  c.disc(MOUNT.x - 36, MOUNT.y - 3, 6, SKIN);
  c.disc(MOUNT.x + 36, MOUNT.y - 3, 6, SKIN);
  return c;
}

const SHIMEJI_FRAMES = {
  "detached.png": drawStanding(),
  "cling-start-01.png": drawClinging(0.2, 0, false),
  "cling-start-02.png": drawClinging(0.6, 0, false),
  "cling-loop-01.png": drawClinging(1, -4, false),
  "cling-loop-02.png": drawClinging(1, 0, true),
  "cling-loop-03.png": drawClinging(1, 4, false),
  "cling-end-01.png": drawClinging(0.6, 0, true),
  "cling-end-02.png": drawClinging(0.2, 0, true),
};
mkdirSync(join(SHIMEJI_DIR, "sprites"), { recursive: true });
for (const [name, c] of Object.entries(SHIMEJI_FRAMES))
  writeFileSync(join(SHIMEJI_DIR, "sprites", name), png(CELL_W, CELL_H, c.data));

const frame = (name) => ({ src: `sprites/${name}`, anchor: { ...MOUNT } });
const clip = (loop, names) => ({ loop, fps: 8, allowHorizontalFlip: true, frames: names.map(frame) });
const bounds = { x: 49, y: 0, width: 93, height: 204 };
const json = (name, value) => writeFileSync(join(SHIMEJI_DIR, name), JSON.stringify(value, null, 2) + "\n");
json("pet.json", {
  protocolVersion: 1,
  packageId: "owned",
  assetVersion: "yachiyo-shimeji-test-6",
  development: false,
  canvas: { width: CELL_W, height: CELL_H, mountPoint: { ...MOUNT } },
  visibleBounds: bounds,
  hitRegions: [bounds],
  detachedFallbackFrame: frame("detached.png"),
});
json("actions.json", {
  clips: {
    cling_start: clip(false, ["cling-start-01.png", "cling-start-02.png"]),
    cling_loop: clip(true, ["cling-loop-01.png", "cling-loop-02.png", "cling-loop-03.png"]),
    cling_end: clip(false, ["cling-end-01.png", "cling-end-02.png"]),
  },
});
json("behaviors.json", {
  behaviors: [
    {
      id: "window-cling-validation",
      priority: 100,
      cooldown: 0,
      conditions: ["window-top-edge"],
      sequence: ["cling_start", "cling_loop"],
      fallback: "detached",
    },
  ],
});
console.log(`wrote ${SHIMEJI_DIR}`);
