// The 3D view's frame loop: hands the editor's data to the level-of-detail manager
// and the field cache, moves the camera, builds meshes within the frame's budget,
// asks for missing chunks, gathers the decor and draws. No React here; the component
// routes input into it and shows its state.
import type { ChunkStore } from "./chunkStore";
import { type Camera, type Held, newCamera, noKeys, overview, stepCamera } from "./camera3d";
import { type ChunkDecor, chunkDecor, DecorCache, decorChunks, gatherDecor, poleFoot } from "./decor";
import { FieldCache } from "./fieldCache";
import { LodManager } from "./lod";
import { ColorTable } from "./lookup";
import { CHUNK, chunkKey, parseKey } from "./mapColor";
import { boxVisible, frustumPlanes } from "./mat4";
import { buildMesh, columnTop } from "./mesher";
import type { Frame, PinLabel } from "./mapDraw";
import { viewSetup } from "./mapDraw";
import type { Item } from "./decor";
import type { MeshData } from "./mesher";
import type { Pin } from "./model";
import type { Brush, TerrainStyle } from "./tables";
import { fnv1a, readStyle } from "./terrain";
import { DEFAULT_HOUR, timeOfDay } from "./timeOfDay";

export interface ViewData {
  chunks: ChunkStore;
  palette: readonly Brush[];
  pins: readonly Pin[];
  cellKm: number;
  version: number;
  ensureChunks: (coords: [number, number][]) => Promise<boolean>;
  chunkCoords: Set<string>;
  hypsoScale: number;
  heightScale: number;
  mapId: string;
}

/** What the scene needs of the drawing side (the WebGL renderer; a fake in tests). */
export interface Drawer<G> {
  readonly shadowOk: boolean;
  upload(m: MeshData): G;
  release(g: G): void;
  setDecor(trees: Item[], houses: Item[]): void;
  setPins(pins: PinLabel[]): void;
  draw(f: Frame<G>): void;
  dispose(): void;
}

/** The part of the canvas the scene sizes. */
export interface Surface {
  clientWidth: number;
  clientHeight: number;
  width: number;
  height: number;
}

const WARM_ROUNDS = 96;
const WARM_BUDGET = 32;
const WARM_MS = 260;

export class Scene<G = unknown> {
  hour = DEFAULT_HOUR;
  shadows = true;
  held: Held = noKeys();
  cam: Camera;
  readonly renderer: Drawer<G>;
  private lod: LodManager<G>;
  private fields: FieldCache;
  private style: TerrainStyle = readStyle();
  private table: ColorTable | null = null;
  private decor = new DecorCache();
  private data: ViewData;
  private known: Set<string> | null = null;
  private knownSize = -1;
  private palette: readonly Brush[] | null = null;
  private hypso = NaN;
  private k = NaN;
  private version = NaN;
  private storeSize = -1;
  private store: ChunkStore | null = null;
  private storeGen = 0;
  private changeSig = "";
  private decorSig = "";
  private requesting = false;
  private warm = true;
  private last = 0;
  private raf = 0;
  private disposed = false;
  private offReady: () => void;

  constructor(
    private canvas: Surface,
    renderer: Drawer<G>,
    private getData: () => ViewData,
    fields: FieldCache = new FieldCache(),
  ) {
    this.renderer = renderer;
    this.shadows = this.renderer.shadowOk;
    this.fields = fields;
    this.offReady = this.fields.onReady(() => this.lod.epoch++);
    this.lod = new LodManager<G>({
      loaded: (key) => this.data.chunks.has(key),
      build: (L, gx, gy) =>
        buildMesh(
          {
            heights: (cx, cy) => this.fields.lookup(cx, cy),
            overlay: (cx, cy) => this.data.chunks.peek(chunkKey(cx, cy))?.overlay ?? null,
            table: this.table!,
            hypso: this.hypso,
            k: this.k,
            legacy: this.style.legacy,
          },
          L,
          gx,
          gy,
        ),
      upload: (m) => this.renderer.upload(m),
      release: (g) => this.renderer.release(g),
    });
    this.data = getData();
    this.sync();
    this.changeSig = ""; // the first frame uploads the pins and warms up
    this.cam = newCamera(this.lod.worldBounds(), this.waterY);
  }

  get waterY(): number {
    return columnTop(0, this.k);
  }

  start(): void {
    const loop = (now: number) => {
      if (this.disposed) return;
      this.frame(now);
      this.raf = requestAnimationFrame(loop);
    };
    this.raf = requestAnimationFrame(loop);
  }

  /** "回到全景". */
  overview(): void {
    overview(this.cam, this.lod.worldBounds(), this.waterY);
  }

  releaseKeys(): void {
    this.held = noKeys();
  }

  /** Hands new data over; true when the view must warm up again. */
  private sync(): boolean {
    const d = this.data;
    const lod = this.lod;
    if (d.chunkCoords !== this.known || d.chunkCoords.size !== this.knownSize) {
      this.known = d.chunkCoords;
      this.knownSize = d.chunkCoords.size;
      lod.setKnown(d.chunkCoords);
    }
    if (d.palette !== this.palette || d.hypsoScale !== this.hypso) {
      this.table = new ColorTable(d.palette, d.hypsoScale);
      lod.epoch++;
    }
    if (d.heightScale !== this.k) lod.epoch++;
    if (d.version !== this.version) {
      lod.epoch++;
      this.fields.invalidate("all");
    }
    if (d.chunks !== this.store) {
      this.store = d.chunks;
      this.storeGen++;
    }
    this.palette = d.palette;
    this.hypso = d.hypsoScale;
    this.k = d.heightScale;
    this.version = d.version;
    this.fields.setSource(d.chunks, d.hypsoScale, fnv1a(d.mapId), this.style);
    const pins = d.pins.map((p) => `${p.pin_id}:${p.name}:${p.cell_x},${p.cell_y}`).join("|");
    const sig = [d.version, d.palette.length, pins, d.heightScale, d.hypsoScale].join("/");
    if (sig === this.changeSig) return false;
    this.changeSig = sig;
    return true;
  }

  private heightAt(x: number, y: number): number | null {
    const cx = Math.floor(x / CHUNK);
    const cy = Math.floor(y / CHUNK);
    const hs = this.fields.lookup(cx, cy);
    return hs ? hs[(y - cy * CHUNK) * CHUNK + (x - cx * CHUNK)] : null;
  }

  private uploadPins(): void {
    const pins: PinLabel[] = this.data.pins.map((p) => ({
      x: p.cell_x + 0.5,
      z: p.cell_y + 0.5,
      foot: poleFoot(p.cell_x, p.cell_y, (x, y) => this.heightAt(x, y), this.k),
      name: p.name,
      owned: p.oc_id !== null,
    }));
    this.renderer.setPins(pins);
  }

  private uploadDecor(): void {
    const store = this.data.chunks;
    this.decor.reset(`${this.k}|${this.hypso}|${this.lod.epoch}|${this.storeGen}`);
    const keys = decorChunks(store.keys(), this.lod.big, this.lod.cameraChunk);
    const got = gatherDecor(keys, (key): ChunkDecor | null =>
      this.decor.get(key, () => {
        const c = store.peek(key);
        const [cx, cy] = parseKey(key);
        const hs = this.fields.lookup(cx, cy);
        return c && hs ? chunkDecor(cx, cy, hs, c.overlay, this.k) : null;
      }),
    );
    this.renderer.setDecor(got.trees, got.houses);
  }

  frame(now: number): void {
    const dt = this.last ? now - this.last : 1000 / 60;
    this.last = now;
    const dpr = Math.min(globalThis.devicePixelRatio || 1, 2);
    const w = Math.max(1, Math.round(this.canvas.clientWidth * dpr));
    const h = Math.max(1, Math.round(this.canvas.clientHeight * dpr));
    if (this.canvas.width !== w) this.canvas.width = w;
    if (this.canvas.height !== h) this.canvas.height = h;

    this.data = this.getData();
    const changed = this.sync();
    if (changed) {
      this.uploadPins();
      this.decorSig = "";
      this.warm = true;
    }
    if (this.data.chunks.size !== this.storeSize) {
      this.storeSize = this.data.chunks.size;
      this.lod.dataVersion++;
    }
    stepCamera(this.cam, dt, this.held);
    const bounds = this.lod.worldBounds();
    const { vp } = viewSetup(this.cam, bounds, this.lod.big, w / h);
    const planes = frustumPlanes(vp);
    const args = { eye: this.cam.eye, visible: (x0: number, y0: number, z0: number, x1: number, y1: number, z1: number) => boxVisible(planes, x0, y0, z0, x1, y1, z1), k: this.k };
    let wanted: [number, number][];
    if (this.warm) {
      this.warm = false;
      const t0 = performance.now();
      let round = this.lod.update({ ...args, budget: WARM_BUDGET });
      for (let i = 1; i < WARM_ROUNDS && round.built > 0 && performance.now() - t0 < WARM_MS; i++) round = this.lod.update({ ...args, budget: WARM_BUDGET });
      wanted = round.wanted;
    } else wanted = this.lod.update({ ...args, budget: this.lod.big ? 6 : 32 }).wanted;
    if (wanted.length && !this.requesting) {
      this.requesting = true;
      // A failed request is asked again on a later frame.
      void this.data
        .ensureChunks(wanted)
        .catch(() => false)
        .finally(() => {
          this.requesting = false;
          this.lod.dataVersion++;
        });
    }

    this.renderer.draw({
      width: w,
      height: h,
      cam: this.cam,
      light: timeOfDay(this.hour),
      shadows: this.shadows,
      meshes: this.lod.draw,
      bounds,
      big: this.lod.big,
      waterY: this.waterY,
      legacy: this.style.legacy,
      time: now / 1000,
    });
    const sig = this.lod.decorSignature(this.data.chunks.size);
    if (sig !== this.decorSig) {
      this.decorSig = sig;
      this.uploadDecor();
    }
  }

  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    if (this.raf) cancelAnimationFrame(this.raf);
    this.offReady();
    this.fields.dispose();
    this.lod.dispose();
    this.renderer.dispose();
  }
}
