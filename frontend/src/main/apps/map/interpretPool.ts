// Runs chunk interpretations on a pool of workers, newest request first; in page mode
// (no workers) two chunks per 0 ms timer on the page thread. Replies are accepted only
// for the request still in flight for their chunk.
import { handleInterpret, type InterpretReply, type InterpretRequest } from "./interpretProtocol";
import { POOL_SIZE_DEFAULT } from "./workers";

export const QUEUE_MAX = 4096;

/** What the pool needs of a worker: the browser's Worker has this shape. */
export interface WorkerLike {
  onmessage: ((e: MessageEvent<InterpretReply>) => void) | null;
  onerror: ((e: ErrorEvent) => void) | null;
  postMessage(m: InterpretRequest, transfer: Transferable[]): void;
  terminate(): void;
}

export interface PoolDeps {
  /** Builds the request of a key, or null when its chunk is gone. */
  request: (key: string, id: number) => InterpretRequest | null;
  deliver: (key: string, field: Float32Array) => void;
  makeWorker: () => WorkerLike | null;
  size?: number;
}

interface Slot {
  worker: WorkerLike;
  busy: boolean;
}

export class InterpretPool {
  private queue: string[] = [];
  private queued = new Set<string>();
  private inFlight = new Map<string, number>();
  private slots: Slot[] | null = null;
  private pageTimer: ReturnType<typeof setTimeout> | null = null;
  private seq = 0;
  private disposed = false;

  constructor(private deps: PoolDeps) {}

  get pageMode(): boolean {
    return this.slots !== null && this.slots.length === 0;
  }

  enqueue(key: string): void {
    if (this.queued.has(key) || this.inFlight.has(key) || this.disposed) return;
    this.queue.push(key);
    this.queued.add(key);
    if (this.queue.length > QUEUE_MAX) this.queued.delete(this.queue.shift()!);
    this.dispatch();
  }

  cancel(key: string): void {
    if (this.queued.delete(key)) this.queue.splice(this.queue.indexOf(key), 1);
    this.inFlight.delete(key);
  }

  clear(): void {
    this.queue = [];
    this.queued.clear();
    this.inFlight.clear();
  }

  dispose(): void {
    this.disposed = true;
    this.clear();
    for (const s of this.slots ?? []) s.worker.terminate();
    this.slots = [];
    if (this.pageTimer) clearTimeout(this.pageTimer);
  }

  private startWorkers(): Slot[] {
    const slots: Slot[] = [];
    const n = this.deps.size ?? POOL_SIZE_DEFAULT();
    for (let i = 0; i < n; i++) {
      const worker = this.deps.makeWorker();
      if (!worker) break;
      const slot = { worker, busy: false };
      worker.onmessage = (e) => this.reply(slot, e.data);
      worker.onerror = () => {
        slot.busy = false;
        this.dispatch();
      };
      slots.push(slot);
    }
    return slots;
  }

  private next(): { key: string; req: InterpretRequest } | null {
    while (this.queue.length) {
      const key = this.queue.pop()!;
      this.queued.delete(key);
      const id = ++this.seq;
      const req = this.deps.request(key, id);
      if (!req) continue;
      this.inFlight.set(key, id);
      return { key, req };
    }
    return null;
  }

  private dispatch(): void {
    if (this.disposed) return;
    this.slots ??= this.startWorkers();
    if (this.slots.length === 0) {
      if (!this.pageTimer && this.queue.length) this.pageTimer = setTimeout(() => this.pageRun(), 0);
      return;
    }
    for (const slot of this.slots) {
      if (slot.busy) continue;
      const job = this.next();
      if (!job) return;
      slot.busy = true;
      slot.worker.postMessage(job.req, [job.req.heights.buffer, job.req.overlay.buffer]);
    }
  }

  private reply(slot: Slot, r: InterpretReply): void {
    slot.busy = false;
    const key = `${r.cx},${r.cy}`;
    if (this.inFlight.get(key) === r.id) {
      this.inFlight.delete(key);
      if (r.type === "done") this.deps.deliver(key, r.field);
    }
    this.dispatch();
  }

  private pageRun(): void {
    this.pageTimer = null;
    for (let n = 0; n < 2; n++) {
      const job = this.next();
      if (!job) break;
      const r = handleInterpret(job.req);
      this.inFlight.delete(job.key);
      if (r.type === "done") this.deps.deliver(job.key, r.field);
    }
    if (this.queue.length && !this.disposed) this.pageTimer = setTimeout(() => this.pageRun(), 0);
  }
}
