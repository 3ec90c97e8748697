// Process-wide services of the main page: the toast bus and the AI flag.
export type ToastKind = "info" | "error";
export interface ToastItem {
  id: number;
  text: string;
  kind: ToastKind;
}

const toastListeners = new Set<(t: ToastItem) => void>();
let nextToastId = 1;

export function showToast(text: string, kind: ToastKind = "info"): void {
  const item = { id: nextToastId++, text, kind };
  toastListeners.forEach((l) => l(item));
}

export function subscribeToasts(l: (t: ToastItem) => void): () => void {
  toastListeners.add(l);
  return () => {
    toastListeners.delete(l);
  };
}

let aiEnabled = true;
const aiListeners = new Set<(on: boolean) => void>();

export function getAiEnabled(): boolean {
  return aiEnabled;
}

export function setAiEnabled(on: boolean): void {
  if (on === aiEnabled) return;
  aiEnabled = on;
  aiListeners.forEach((l) => l(on));
}

export function subscribeAiEnabled(l: (on: boolean) => void): () => void {
  aiListeners.add(l);
  return () => {
    aiListeners.delete(l);
  };
}

/** Runs `action` when the AI flag is on; otherwise tells the user it is off. */
export function runIfAiEnabled<T>(action: () => T): T | undefined {
  if (!aiEnabled) {
    showToast("AI 已被禁用", "info");
    return undefined;
  }
  return action();
}

/** The stored flag: anything but "false" means on. */
export function aiFlagFromMeta(value: unknown): boolean {
  return value !== "false";
}
