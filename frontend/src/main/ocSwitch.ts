// The switches of the active OC as this page knows them: each one it asks for
// (switchActiveOc, the only way the page switches) and each one it hears of
// (active-oc-changed, whoever switched: another window, a deletion, the pet).
//
// Sends typed for the active OC (a chat line, a plan, a comment) stop at a
// switch: what has not gone yet is given back to its box (hooks/useSends.ts),
// and what has gone names its OC, so that the host stores it for her or refuses
// it. Nothing waits for the host to confirm the switch: from the moment it is
// asked, the OC the queue was typed for may no longer be the active one.
import { invoke, listenScoped, type UnlistenFn } from "../shell";

let count = 0;
const listeners = new Set<() => void>();

/** How many switches the page has asked for or heard of so far. */
export function ocSwitchCount(): number {
  return count;
}

/** Calls `listener` at each switch asked or heard; returns the function that stops it. */
export function onOcSwitch(listener: () => void): () => void {
  listeners.add(listener);
  return () => void listeners.delete(listener);
}

/** A switch was asked or heard: everything waiting for the OC active before learns it now. */
export function noteOcSwitch(): void {
  count += 1;
  for (const l of [...listeners]) l();
}

/** Makes `ocId` the active OC. The sends still waiting for the OC before are given back first. */
export async function switchActiveOc(ocId: string): Promise<void> {
  noteOcSwitch();
  await invoke("switch_active_oc", { ocId });
}

/** Hears the switches the host announces, until the returned function is called (once per page). */
export function hearOcSwitches(): UnlistenFn {
  return listenScoped("active-oc-changed", noteOcSwitch);
}
