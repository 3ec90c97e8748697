// The map model behind the editor: loading, streaming, the chunks in memory, undo
// history, debounced saving, pins and custom brushes. It calls the map commands
// through `mapApi` (which logs and answers null or false) and tells its listeners
// about every change.
//
// A pin's name and a custom brush are sends: each press is stored in its turn,
// after those before it, and one that was not stored is handed back (with those
// pressed after it) to the page, which puts it back in the form it came from.
import type { MapApi, PinWire } from "../../api/mapApi";
import { sendQueue } from "../../hooks/useSends";
import { ChunkStore, STORE_CAPACITY } from "./chunkStore";
import { chunkKey, copyChunk, newChunk, parseKey, type Chunk } from "./mapColor";
import { createStreamer, type Streamer } from "./mapStream";
import { OverviewLayer } from "./overview";
import { BUILTIN_BRUSHES, type Brush } from "./tables";
import { T } from "../../texts";

export const LARGE_CHUNKS = 512;
export const UNDO_LIMIT = 30;
const SAVE_DELAY = 1000;
const SAVE_LATEST = 3000;

export type Pin = PinWire;
type Snapshot = Map<string, Chunk | null>;

/** A pin's name and note as pressed in its prompt: a new pin at `cell`, or `pin` renamed. */
export interface PinSend {
  /** The world and map the prompt was opened on. */
  worldId: string;
  mapId: string;
  /** Where the prompt was on the canvas: given back, it opens there again. */
  x: number;
  y: number;
  cell: [number, number];
  pin?: Pin;
  name: string;
  note: string;
  owner: string | null;
}

/** A change of a map's custom brushes: the whole list to store, as the changes pressed before it leave it. */
export interface BrushEdit {
  worldId: string;
  mapId: string;
  custom: Brush[];
  /** The brush it adds; null for a delete. */
  added: Brush | null;
}

export interface MapModelOptions {
  overview?: boolean;
  /** Pin sends not stored: the one that failed and those pressed after it, in order. */
  pinsBack?: (sends: PinSend[], error: unknown) => void;
  /** Brush edits not stored, as pinsBack. */
  brushesBack?: (edits: BrushEdit[], error: unknown) => void;
}

export class MapModel {
  loading = false;
  /** Why the load asked last failed, until the next load; null when it did not. */
  loadFailed: unknown = null;
  mapId = "";
  worldId = "";
  worldName = "";
  cellKm = 1;
  hypsoScale = 1;
  heightScale3d = 0.35;
  customPalette: Brush[] = [];
  palette: readonly Brush[] = BUILTIN_BRUSHES;
  pins: Pin[] = [];
  version = 0;
  bakeEpoch = 0;
  large = false;
  known = new Set<string>();
  store = new ChunkStore();
  overview: OverviewLayer | null = null;
  dirty = new Set<string>();
  undoStack: Snapshot[] = [];
  redoStack: Snapshot[] = [];
  /** The store's capacity for new stores (tests make it small). */
  capacity = STORE_CAPACITY;

  private streamer: Streamer;
  private stroke: Snapshot | null = null;
  private saveTimer: ReturnType<typeof setTimeout> | null = null;
  private firstUnsaved: number | null = null;
  private listeners = new Set<() => void>();
  private loadSeq = 0;
  private pinSends = sendQueue<PinSend>(
    (s) => this.storePin(s),
    (sends, e) => this.opts.pinsBack?.(sends, e),
    () => this.emit(),
  );
  private brushEdits = sendQueue<BrushEdit>(
    (edit) => this.storeBrushes(edit),
    (edits, e) => this.opts.brushesBack?.(edits, e),
    () => this.emit(),
  );

  constructor(
    readonly api: MapApi,
    private opts: MapModelOptions = {},
  ) {
    this.streamer = this.makeStreamer();
  }

  subscribe(fn: () => void): () => void {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  }
  private emit(): void {
    for (const fn of this.listeners) fn();
  }
  private makeStreamer(): Streamer {
    const mapId = this.mapId;
    return createStreamer({ store: () => this.store, known: this.known, fetch: (coords) => this.api.getMapChunkBatch(mapId, coords) });
  }

  /**
   * Loads the map of `worldId` (or of the active OC's world); false when it
   * could not be read. The map is read whole (its meta, then its terrain unless
   * it is streamed) before anything of it is shown: a map whose terrain was not
   * read is not shown as an empty sea with its pins on it. A load that fails
   * keeps the map shown, unless it was to show what replaced it (`dropDirty`):
   * then none is shown, and nothing is painted over the replaced one.
   */
  async reload(worldId?: string | null, { dropDirty = false } = {}): Promise<boolean> {
    const seq = ++this.loadSeq;
    if (dropDirty) this.dropDirty();
    else await this.flushSave();
    this.loading = true;
    this.loadFailed = null;
    this.emit();
    const meta = await this.api.getMapMeta(worldId);
    if (seq !== this.loadSeq) return false;
    const large = meta !== null && meta.chunk_coords.length > LARGE_CHUNKS;
    const view = meta && !large ? await this.api.getMap(meta.world_id) : null;
    if (seq !== this.loadSeq) return false;
    if (!meta || (!large && !view)) {
      this.loading = false;
      this.loadFailed = meta ? T.map.terrainUnread : T.map.mapUnread;
      if (dropDirty) this.mapId = "";
      this.emit();
      return false;
    }
    this.large = large;
    this.store = new ChunkStore(this.capacity);
    this.dirty = new Set();
    this.undoStack = [];
    this.redoStack = [];
    this.stroke = null;
    this.version++;
    this.bakeEpoch++;
    this.mapId = meta.map_id;
    this.worldId = meta.world_id;
    this.worldName = meta.world_name;
    this.cellKm = meta.cell_km;
    this.hypsoScale = meta.hypso_scale || 1;
    this.heightScale3d = meta.height_scale_3d ?? 0.35;
    this.setPaletteLocal(meta.palette.filter((b) => b.slot >= 9));
    this.pins = meta.pins.slice();
    this.known = new Set(meta.chunk_coords.map(([cx, cy]) => chunkKey(cx, cy)));
    this.streamer = this.makeStreamer();
    for (const c of view?.chunks ?? []) {
      if (c.heights.length !== 1024) continue;
      const overlay = new Uint8Array(1024);
      overlay.set(c.overlay.slice(0, 1024));
      this.store.set(chunkKey(c.cx, c.cy), { heights: Int16Array.from(c.heights), overlay });
    }
    if (this.opts.overview !== false) {
      this.overview = new OverviewLayer(this.mapId, (id, level) => this.api.getMapOverview(id, level));
      void this.overview.load().then(() => this.emit());
    }
    this.version++;
    this.loading = false;
    this.emit();
    return true;
  }

  ensureChunks(coords: [number, number][]): Promise<boolean> {
    return this.streamer.ensureChunks(coords);
  }

  /** The chunk at (cx, cy), created empty when missing. */
  ensureChunk(cx: number, cy: number): Chunk {
    const key = chunkKey(cx, cy);
    let c = this.store.get(key);
    if (!c) {
      c = newChunk();
      this.store.set(key, c);
    }
    return c;
  }

  markTouched(keys: Iterable<string>): void {
    for (const key of keys) {
      if (!this.dirty.has(key)) {
        this.dirty.add(key);
        this.store.pin(key);
      }
      this.known.add(key);
      const c = this.store.peek(key);
      if (c && this.overview) {
        const [cx, cy] = parseKey(key);
        this.overview.updateCell(cx, cy, c, this.palette, this.hypsoScale);
      }
    }
    this.version++;
    this.scheduleSave();
    this.emit();
  }

  commitBulkEdit(keys: Iterable<string>): void {
    this.bakeEpoch++;
    this.markTouched(keys);
  }

  private scheduleSave(): void {
    const now = Date.now();
    if (this.firstUnsaved === null) this.firstUnsaved = now;
    if (this.saveTimer) clearTimeout(this.saveTimer);
    const delay = Math.max(0, Math.min(SAVE_DELAY, SAVE_LATEST - (now - this.firstUnsaved)));
    this.saveTimer = setTimeout(() => void this.save(), delay);
  }

  private async save(): Promise<void> {
    if (this.saveTimer) clearTimeout(this.saveTimer);
    this.saveTimer = null;
    this.firstUnsaved = null;
    const keys = [...this.dirty];
    this.dirty.clear();
    if (keys.length === 0) return;
    const store = this.store;
    const chunks = [];
    for (const key of keys) {
      const c = store.peek(key);
      if (!c) continue;
      const [cx, cy] = parseKey(key);
      chunks.push({ cx, cy, heights: Array.from(c.heights), overlay: Array.from(c.overlay) });
    }
    let ok = false;
    try {
      ok = await this.api.saveMapChunks(this.mapId, chunks);
    } catch (e) {
      console.error("[map] save failed", e);
    }
    if (store !== this.store) return; // a reload replaced the map meanwhile
    if (!ok) {
      for (const key of keys) this.dirty.add(key);
      return;
    }
    for (const key of keys) if (!this.dirty.has(key)) store.unpin(key);
    store.evict();
  }

  flushSave(): Promise<void> {
    return this.save();
  }

  /** Forgets unsaved edits of a map whose content was replaced on the back-end. */
  private dropDirty(): void {
    if (this.saveTimer) clearTimeout(this.saveTimer);
    this.saveTimer = null;
    this.firstUnsaved = null;
    for (const key of this.dirty) this.store.unpin(key);
    this.dirty.clear();
  }

  beginStroke(): void {
    this.stroke = new Map();
    this.redoStack = [];
  }
  touchForUndo(key: string): void {
    if (!this.stroke || this.stroke.has(key)) return;
    const c = this.store.peek(key);
    this.stroke.set(key, c ? copyChunk(c) : null);
  }
  endStroke(): void {
    const s = this.stroke;
    this.stroke = null;
    if (s && s.size > 0) push(this.undoStack, s);
    this.emit();
  }

  undo(): void {
    this.swap(this.undoStack, this.redoStack);
  }
  redo(): void {
    this.swap(this.redoStack, this.undoStack);
  }
  private swap(from: Snapshot[], to: Snapshot[]): void {
    const rec = from.pop();
    if (!rec) return;
    const back: Snapshot = new Map();
    for (const [key, snap] of rec) {
      const cur = this.store.peek(key);
      back.set(key, cur ? copyChunk(cur) : null);
      this.store.set(key, snap ? copyChunk(snap) : newChunk());
    }
    push(to, back);
    this.commitBulkEdit(rec.keys());
  }

  /** Stores the pin pressed after those pressed before it; resolves false when it was handed back (see MapModelOptions.pinsBack). */
  placePin(s: PinSend): Promise<boolean> {
    return this.pinSends.press(s);
  }
  /** Pins pressed and not yet stored, in order. */
  pendingPins(): readonly PinSend[] {
    return this.pinSends.pending();
  }
  private storePin(s: PinSend): Promise<void> {
    return s.pin ? this.updatePin(s.pin.pin_id, s.name, s.note) : this.addPin(s.mapId, s.cell[0], s.cell[1], s.name, s.note, s.owner);
  }

  /**
   * A pin on the map `mapId`: the map its prompt was opened on, which the editor
   * may have left for another world by the time the user places it. Rejects when
   * it was not stored.
   */
  async addPin(mapId: string, cellX: number, cellY: number, name: string, note: string, ocId: string | null): Promise<void> {
    const n = name.trim();
    if (!n) return;
    const id = await this.api.addMapPin(mapId, cellX, cellY, n, note, ocId);
    if (id == null) throw new Error(T.map.pinFailed);
    // Stored; shown only while that map is the one loaded (also after a switch during the call).
    if (mapId !== this.mapId) return;
    this.pins = [...this.pins, { pin_id: id, cell_x: cellX, cell_y: cellY, name: n, note, oc_id: ocId }];
    this.emit();
  }
  /** Rejects when it was not stored. */
  async updatePin(pinId: string, name: string, note: string): Promise<void> {
    const n = name.trim();
    if (!n) return;
    if (!(await this.api.updateMapPin(pinId, n, note))) throw new Error(T.map.pinFailed);
    this.pins = this.pins.map((p) => (p.pin_id === pinId ? { ...p, name: n, note } : p));
    this.emit();
  }
  async setPinOwner(pinId: string, ocId: string | null): Promise<void> {
    if (!(await this.api.setMapPinOwner(pinId, ocId))) return;
    this.pins = this.pins.map((p) => (p.pin_id === pinId ? { ...p, oc_id: ocId } : p));
    this.emit();
  }
  async deletePin(pinId: string): Promise<void> {
    if (!(await this.api.deleteMapPin(pinId))) return;
    this.pins = this.pins.filter((p) => p.pin_id !== pinId);
    this.emit();
  }

  /**
   * The custom brushes as the edits pressed leave them: a brush added shows (as
   * on its way) until it is stored, one deleted goes at once. Only stored ones
   * paint (`palette`).
   */
  customShown(): readonly Brush[] {
    const mine = this.brushEdits.pending().filter((e) => e.mapId === this.mapId);
    return mine.length > 0 ? mine[mine.length - 1].custom : this.customPalette;
  }
  /** Whether `b`, shown by customShown(), is on its way. */
  brushPending(b: Brush): boolean {
    return !this.customPalette.includes(b);
  }

  /**
   * Each edit stores the whole list, so they go one at a time in the order made,
   * each onto the list the one before it leaves. Resolves false when the edit was
   * handed back (see MapModelOptions.brushesBack).
   */
  addCustomBrush(color: string, label: string): Promise<boolean> {
    const l = label.trim();
    if (!l) return Promise.resolve(false);
    const custom = this.customShown();
    const brush = { slot: Math.max(8, ...custom.map((b) => b.slot)) + 1, color, label: l };
    return this.brushEdits.press({ worldId: this.worldId, mapId: this.mapId, custom: [...custom, brush], added: brush });
  }
  deleteCustomBrush(slot: number): Promise<boolean> {
    return this.brushEdits.press({ worldId: this.worldId, mapId: this.mapId, custom: this.customShown().filter((b) => b.slot !== slot), added: null });
  }
  private setPaletteLocal(custom: Brush[]): void {
    this.customPalette = custom;
    this.palette = [...BUILTIN_BRUSHES, ...custom];
  }
  private async storeBrushes(edit: BrushEdit): Promise<void> {
    if (!(await this.api.saveMapPalette(edit.mapId, edit.custom))) throw new Error(edit.added ? T.map.brushFailed : T.map.brushDeleteFailed);
    // Stored; shown only while that map is the one loaded.
    if (edit.mapId !== this.mapId) return;
    this.setPaletteLocal(edit.custom);
    this.bakeEpoch++;
    this.emit();
    if (this.overview) {
      this.overview.invalidate();
      void this.overview.load().then(() => this.emit());
    }
  }

  dispose(): void {
    if (this.saveTimer) clearTimeout(this.saveTimer);
    this.listeners.clear();
  }
}

function push(stack: Snapshot[], rec: Snapshot): void {
  stack.push(rec);
  if (stack.length > UNDO_LIMIT) stack.shift();
}
