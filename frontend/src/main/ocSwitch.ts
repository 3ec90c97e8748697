// The switches of the active OC as this page knows them: each one it asks for
// (switchActiveOc, the only way the page switches) and each one it hears of
// (active-oc-changed, whoever switched: another window, a deletion, the pet).
//
// Sends typed for the active OC (a chat line, a plan, a comment) stop at a
// switch (hooks/useSends.ts). One the page asked for holds them until the host
// answers: done, what has not gone yet is given back to its box; refused, the
// OC they were typed for is still the active one and they go on. One heard has
// happened already: what has not gone yet is given back at once. What has gone
// names its OC, so that the host stores it for her or refuses it.
import { invoke, listenScoped, type UnlistenFn } from "../shell";

// Each switch asked or heard is numbered; those the host refused are struck off.
let last = 0;
const refused = new Set<number>();
// Switches asked and not answered yet, and what waits for their answers.
let asking = 0;
let waiters: (() => void)[] = [];
const listeners = new Set<() => void>();

/** The switches asked or heard so far, for ocSwitchedSince(). */
export function ocSwitchMark(): number {
  return last;
}

/** Whether a switch was heard, or asked and not refused, since `mark` (the host may not have answered it yet). */
export function ocSwitchedSince(mark: number): boolean {
  for (let n = mark + 1; n <= last; n++) if (!refused.has(n)) return true;
  return false;
}

/** Calls `listener` at each switch made: asked and done, or heard. Returns the function that stops it. */
export function onOcSwitch(listener: () => void): () => void {
  listeners.add(listener);
  return () => void listeners.delete(listener);
}

function switched(): void {
  for (const l of [...listeners]) l();
}

/** A switch asked by the page is still waiting for the host's answer. */
export function ocSwitchAsked(): boolean {
  return asking > 0;
}

/** Resolves once every switch the page asked for was answered (done or refused). */
export function ocSwitchesAnswered(): Promise<void> {
  if (asking === 0) return Promise.resolve();
  return new Promise((resolve) => waiters.push(resolve));
}

/** A switch was heard: everything waiting for the OC active before learns it now. */
export function noteOcSwitch(): void {
  last += 1;
  switched();
}

/**
 * Makes `ocId` the active OC; rejects with the host's refusal. The sends still
 * waiting for the OC before wait for the answer: given back once it is done,
 * sent on once it was refused.
 */
export async function switchActiveOc(ocId: string): Promise<void> {
  const mine = ++last;
  asking += 1;
  try {
    await invoke("switch_active_oc", { ocId });
  } catch (e) {
    refused.add(mine);
    answered();
    throw e;
  }
  // Given back before anything held is let go.
  try {
    switched();
  } finally {
    answered();
  }
}

function answered(): void {
  asking -= 1;
  if (asking > 0) return;
  const woken = waiters;
  waiters = [];
  for (const w of woken) w();
}

/** Hears the switches the host announces, until the returned function is called (once per page). */
export function hearOcSwitches(): UnlistenFn {
  return listenScoped("active-oc-changed", noteOcSwitch);
}
