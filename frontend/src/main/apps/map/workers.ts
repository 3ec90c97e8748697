// The two module workers, made through Vite's worker constructor so that they are
// emitted under assets/ and served as scripts of their own.
export const POOL_SIZE_DEFAULT = () => {
  const hc = (globalThis.navigator as Navigator | undefined)?.hardwareConcurrency || 4;
  return Math.max(1, Math.min(8, hc - 1));
};

/** Worker count started on this page, for the browser tests. */
export function countWorker(): void {
  const w = globalThis as { __mireloMapWorkers?: number };
  w.__mireloMapWorkers = (w.__mireloMapWorkers ?? 0) + 1;
}

export function makeInterpretWorker(): Worker | null {
  if (typeof Worker === "undefined") return null;
  try {
    const w = new Worker(new URL("./interpret.worker.ts", import.meta.url), { type: "module" });
    countWorker();
    return w;
  } catch (e) {
    console.warn("[interpretPool] no worker, page mode:", e);
    return null;
  }
}

export function makeRealizeWorker(): Worker | null {
  if (typeof Worker === "undefined") return null;
  try {
    const w = new Worker(new URL("./realize.worker.ts", import.meta.url), { type: "module" });
    countWorker();
    return w;
  } catch (e) {
    console.warn("[realize] no worker:", e);
    return null;
  }
}
