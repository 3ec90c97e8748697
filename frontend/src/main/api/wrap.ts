import { invoke } from "../../shell";

/** Drops an absent world id so that the back-end uses the active OC's world. */
export function withWorld(worldId: string | null | undefined, rest: Record<string, unknown> = {}): Record<string, unknown> {
  return worldId == null ? rest : { worldId, ...rest };
}

/** Calls a command; on failure logs "[tag] name failed:" and gives `fallback`. */
export async function call<T, F>(tag: string, name: string, command: string, args: Record<string, unknown>, fallback: F): Promise<T | F> {
  try {
    return await invoke<T>(command, args);
  } catch (e) {
    console.error(`[${tag}] ${name} failed:`, e);
    return fallback;
  }
}

/** For commands without a result: true on success, false on failure. */
export async function callFlag(tag: string, name: string, command: string, args: Record<string, unknown>): Promise<boolean> {
  try {
    await invoke(command, args);
    return true;
  } catch (e) {
    console.error(`[${tag}] ${name} failed:`, e);
    return false;
  }
}
