// Level of detail of the 3D view: which terrain groups to draw, which to build next,
// which chunks to ask for, and the pool of built meshes. Groups at level L cover
// 2^L × 2^L chunks; near the camera level 0 (one sample per cell), farther coarser.
// Pure over its inputs: the caller gives the frustum test and the mesh builder.
import { CHUNK, parseKey } from "./mapColor";
import { columnTop, FLOOR_Y, type MeshData } from "./mesher";

export const LEVELS = 4;
export const POOL_MAX = 4000;
export const QUEUE_MAX = 32;
export const BIG_MAP = 512;
export const REQUEST_MAX = 256;
export const BUILD_CHUNKS_MAX = 160;
const R = [8, 24, 64];
const A = [2, 4, 8];

export interface MeshRec<G = unknown> {
  key: string;
  level: number;
  gx: number;
  gy: number;
  ox: number;
  oz: number;
  minY: number;
  maxY: number;
  epoch: number;
  dataVersion: number;
  loaded: number;
  missing: boolean;
  count: number;
  lastUsed: number;
  gpu: G;
}

export interface LodDeps<G> {
  /** Is the chunk in the store? */
  loaded(key: string): boolean;
  build(level: number, gx: number, gy: number): MeshData | null;
  upload(data: MeshData): G;
  release(gpu: G): void;
}

export interface Box {
  cx0: number;
  cy0: number;
  cx1: number;
  cy1: number;
}

export const meshKey = (level: number, gx: number, gy: number): string => `${level}:${gx},${gy}`;

interface Queued {
  level: number;
  gx: number;
  gy: number;
  dist: number;
}

export class LodManager<G = unknown> {
  epoch = 0;
  dataVersion = 0;
  big = false;
  /** Chunk box (inclusive, in chunks) or null with no known chunk. */
  box: Box | null = null;
  meshes = new Map<string, MeshRec<G>>();
  draw: MeshRec<G>[] = [];
  queue: Queued[] = [];
  /** Known keys of each level's groups. */
  private occ: Set<string>[] = [];
  /** Known chunk keys per level-0..3 group, for counting what is loaded. */
  private members: Map<string, string[]>[] = [];
  private frame = 0;
  private camCx = 0;
  private camCy = 0;
  private visible: (x0: number, y0: number, z0: number, x1: number, y1: number, z1: number) => boolean = () => true;
  private k = 0.35;

  constructor(private deps: LodDeps<G>) {}

  /** A new set of known chunk keys: occupancy, chunk box and the big-map flag. */
  setKnown(known: Iterable<string>): void {
    this.occ = [];
    this.members = [];
    for (let L = 0; L < LEVELS; L++) {
      this.occ.push(new Set());
      this.members.push(new Map());
    }
    let box: Box | null = null;
    let n = 0;
    for (const key of known) {
      n++;
      const [cx, cy] = parseKey(key);
      box = box ? { cx0: Math.min(box.cx0, cx), cy0: Math.min(box.cy0, cy), cx1: Math.max(box.cx1, cx), cy1: Math.max(box.cy1, cy) } : { cx0: cx, cy0: cy, cx1: cx, cy1: cy };
      for (let L = 0; L < LEVELS; L++) {
        const g = meshKey(L, Math.floor(cx / (1 << L)), Math.floor(cy / (1 << L)));
        this.occ[L].add(g);
        const list = this.members[L].get(g);
        if (list) list.push(key);
        else this.members[L].set(g, [key]);
      }
    }
    this.box = box;
    this.big = n > BIG_MAP;
    this.epoch++;
  }

  /** Bounds in cells (0..32 × 0..32 with no chunk). */
  worldBounds(): { x0: number; z0: number; x1: number; z1: number } {
    const b = this.box;
    if (!b) return { x0: 0, z0: 0, x1: CHUNK, z1: CHUNK };
    return { x0: b.cx0 * CHUNK, z0: b.cy0 * CHUNK, x1: (b.cx1 + 1) * CHUNK, z1: (b.cy1 + 1) * CHUNK };
  }

  /** The level a square of chunks [x0, x1) × [y0, y1) needs: the first detail region it overlaps. */
  neededLevel(x0: number, y0: number, x1: number, y1: number): number {
    for (let k = 0; k < 3; k++) {
      const r = this.region(k);
      if (r && x0 < r.cx1 && x1 > r.cx0 && y0 < r.cy1 && y1 > r.cy0) return k;
    }
    return 3;
  }

  /** Detail region k, end exclusive. */
  private region(k: number): Box | null {
    const b = this.box;
    if (!b) return null;
    if (!this.big) return { cx0: b.cx0 - 1, cy0: b.cy0 - 1, cx1: b.cx1 + 2, cy1: b.cy1 + 2 };
    const lo = (c: number) => Math.floor((c - R[k]) / A[k]) * A[k];
    const hi = (c: number) => Math.ceil((c + R[k] + 1) / A[k]) * A[k];
    return { cx0: lo(this.camCx), cy0: lo(this.camCy), cx1: hi(this.camCx), cy1: hi(this.camCy) };
  }

  private needOf(L: number, gx: number, gy: number): number {
    const n = 1 << L;
    return this.neededLevel(gx * n, gy * n, (gx + 1) * n, (gy + 1) * n);
  }

  private occupied(L: number, gx: number, gy: number): boolean {
    return this.occ[L]?.has(meshKey(L, gx, gy)) ?? false;
  }

  private inView(L: number, gx: number, gy: number, mesh: MeshRec<G> | undefined): boolean {
    const side = (1 << L) * CHUNK;
    const y0 = mesh ? mesh.minY : FLOOR_Y - 4;
    const y1 = mesh ? mesh.maxY : columnTop(32767, this.k);
    return this.visible(gx * side, y0, gy * side, (gx + 1) * side, y1, (gy + 1) * side);
  }

  /** Known chunks of a group now in the store. */
  private loadedCount(L: number, gx: number, gy: number): { loaded: number; known: number } {
    const list = this.members[L]?.get(meshKey(L, gx, gy)) ?? [];
    let loaded = 0;
    for (const key of list) if (this.deps.loaded(key)) loaded++;
    return { loaded, known: list.length };
  }

  private fresh(m: MeshRec<G>): boolean {
    if (m.epoch !== this.epoch) return false;
    if (!m.missing || m.dataVersion === this.dataVersion) return true;
    if (this.loadedCount(m.level, m.gx, m.gy).loaded === m.loaded) {
      m.dataVersion = this.dataVersion;
      return true;
    }
    return false;
  }

  private children(gx: number, gy: number): [number, number][] {
    return [
      [gx * 2, gy * 2],
      [gx * 2 + 1, gy * 2],
      [gx * 2, gy * 2 + 1],
      [gx * 2 + 1, gy * 2 + 1],
    ];
  }

  private ready(L: number, gx: number, gy: number): boolean {
    if (!this.occupied(L, gx, gy)) return true;
    const m = this.meshes.get(meshKey(L, gx, gy));
    if (!this.inView(L, gx, gy, m) || m) return true;
    return L > 0 && this.needOf(L, gx, gy) < L && this.childrenReady(L, gx, gy);
  }

  private childrenReady(L: number, gx: number, gy: number): boolean {
    return this.children(gx, gy).every(([x, y]) => this.ready(L - 1, x, y));
  }

  private queueDown(L: number, gx: number, gy: number): void {
    if (!this.occupied(L, gx, gy)) return;
    const m = this.meshes.get(meshKey(L, gx, gy));
    if (!this.inView(L, gx, gy, m)) return;
    if (L > 0 && this.needOf(L, gx, gy) < L) {
      for (const [x, y] of this.children(gx, gy)) this.queueDown(L - 1, x, y);
      return;
    }
    if (!m || !this.fresh(m)) this.enqueue(L, gx, gy);
  }

  private use(m: MeshRec<G>): void {
    m.lastUsed = this.frame;
    this.meshes.delete(m.key);
    this.meshes.set(m.key, m);
    this.draw.push(m);
  }

  /** Visits a group; true when its area is covered by what will be drawn. */
  private visit(L: number, gx: number, gy: number): boolean {
    if (!this.occupied(L, gx, gy)) return true;
    const m = this.meshes.get(meshKey(L, gx, gy));
    if (!this.inView(L, gx, gy, m)) return true;
    if (L > 0 && this.needOf(L, gx, gy) < L) {
      if (this.childrenReady(L, gx, gy)) {
        for (const [x, y] of this.children(gx, gy)) this.visit(L - 1, x, y);
        return true;
      }
      for (const [x, y] of this.children(gx, gy)) this.queueDown(L - 1, x, y);
    }
    if (m && this.fresh(m)) {
      this.use(m);
      return true;
    }
    this.enqueue(L, gx, gy);
    if (m) {
      this.use(m);
      return true;
    }
    if (L > 0 && this.childrenReady(L, gx, gy)) {
      for (const [x, y] of this.children(gx, gy)) this.visit(L - 1, x, y);
      return true;
    }
    return false;
  }

  /** Chebyshev distance in chunks from the camera chunk to a group's square. */
  private distance(L: number, gx: number, gy: number): number {
    const n = 1 << L;
    const dx = Math.max(gx * n - this.camCx, 0, this.camCx - ((gx + 1) * n - 1));
    const dy = Math.max(gy * n - this.camCy, 0, this.camCy - ((gy + 1) * n - 1));
    return Math.max(dx, dy);
  }

  private enqueue(level: number, gx: number, gy: number): void {
    if (this.queue.some((q) => q.level === level && q.gx === gx && q.gy === gy)) return;
    const dist = this.distance(level, gx, gy);
    if (this.queue.length >= QUEUE_MAX) {
      if (dist >= this.queue[this.queue.length - 1].dist) return;
      this.queue.pop();
    }
    let at = this.queue.length;
    while (at > 0 && this.queue[at - 1].dist > dist) at--;
    this.queue.splice(at, 0, { level, gx, gy, dist });
  }

  /**
   * One frame: fills `draw` and `queue`, builds up to `budget` meshes and answers the
   * known chunks to ask for (at most 256, from the queued groups in order) and the
   * number of meshes built.
   */
  update(opts: {
    eye: [number, number, number];
    visible: (x0: number, y0: number, z0: number, x1: number, y1: number, z1: number) => boolean;
    k: number;
    budget: number;
  }): { wanted: [number, number][]; built: number } {
    this.frame++;
    this.k = opts.k;
    this.visible = opts.visible;
    this.camCx = Math.floor(opts.eye[0] / CHUNK);
    this.camCy = Math.floor(opts.eye[2] / CHUNK);
    this.draw = [];
    this.queue = [];
    const b = this.box;
    if (b)
      for (let gy = Math.floor(b.cy0 / 8); gy <= Math.floor(b.cy1 / 8); gy++)
        for (let gx = Math.floor(b.cx0 / 8); gx <= Math.floor(b.cx1 / 8); gx++) this.visit(3, gx, gy);

    const wanted = new Set<string>();
    for (const q of this.queue)
      for (const key of this.members[q.level].get(meshKey(q.level, q.gx, q.gy)) ?? []) {
        if (wanted.size >= REQUEST_MAX) break;
        if (!this.deps.loaded(key)) wanted.add(key);
      }

    let built = 0;
    let chunks = 0;
    while (this.queue.length && built < opts.budget && chunks <= BUILD_CHUNKS_MAX) {
      const q = this.queue.shift()!;
      chunks += 1 << (2 * q.level);
      if (this.buildOne(q.level, q.gx, q.gy)) built++;
    }
    this.trim();
    return { wanted: [...wanted].map(parseKey), built };
  }

  /** Builds (or drops) one group's mesh; true when a mesh was made. */
  buildOne(level: number, gx: number, gy: number): boolean {
    const key = meshKey(level, gx, gy);
    const old = this.meshes.get(key);
    const { loaded, known } = this.loadedCount(level, gx, gy);
    const data = loaded > 0 ? this.deps.build(level, gx, gy) : null;
    if (old) {
      this.deps.release(old.gpu);
      this.meshes.delete(key);
      const at = this.draw.indexOf(old);
      if (at >= 0) this.draw.splice(at, 1);
    }
    if (!data) return false;
    const side = (1 << level) * CHUNK;
    const m: MeshRec<G> = {
      key, level, gx, gy, ox: gx * side, oz: gy * side,
      minY: data.minY, maxY: data.maxY, epoch: this.epoch, dataVersion: this.dataVersion,
      loaded, missing: loaded < known, count: data.idx.length, lastUsed: this.frame, gpu: this.deps.upload(data),
    };
    this.meshes.set(key, m);
    if (old) this.draw.push(m);
    return true;
  }

  /** Least recently used meshes go first; none used in this frame is dropped. */
  trim(max = POOL_MAX): void {
    for (const m of this.meshes.values()) {
      if (this.meshes.size <= max || m.lastUsed === this.frame) break;
      this.deps.release(m.gpu);
      this.meshes.delete(m.key);
    }
  }

  /** Decor signature: changes when the trees and houses must be gathered again. */
  decorSignature(storeSize: number): string {
    return [this.big ? `${this.camCx},${this.camCy}` : "all", this.epoch, storeSize].join("|");
  }

  get cameraChunk(): [number, number] {
    return [this.camCx, this.camCy];
  }

  dispose(): void {
    for (const m of this.meshes.values()) this.deps.release(m.gpu);
    this.meshes.clear();
    this.draw = [];
  }
}
