// The map's two local-storage keys, read and written defensively: a failing storage
// (disabled, full, sandboxed) is ignored.
export const LAST_PIN_OWNER_KEY = "mirelo_map_last_pin_owner";
export const STYLE_KEY = "mirelo.map3d.style";

export function readLocal(key: string): string | null {
  try {
    return globalThis.localStorage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeLocal(key: string, value: string): void {
  try {
    globalThis.localStorage?.setItem(key, value);
  } catch {
    // Not kept; the next session starts from the default.
  }
}
