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
//
// The user chooses an OC (chooseOc: a row of the chat list) as often as she
// likes, also while a switch is on its way: the last one chosen wins. One switch
// goes at a time; when it lands and another OC was chosen meanwhile, the page
// switches on to her. The apps are put up again once, for the OC chosen last,
// when every switch made for her was heard, not for each one on the way.
import { holdOcRemount, remountUnannounced } from "./ocRemount";
import { invoke, listenScoped, type UnlistenFn } from "../shell";

// Each switch asked or heard is numbered; those the host refused are struck off.
let last = 0;
const refused = new Set<number>();
// Switches heard from the host, and what waits for a count of them.
let heard = 0;
let hearWaiters: { count: number; wake: () => void }[] = [];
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
  heard += 1;
  const woken = hearWaiters.filter((w) => heard >= w.count);
  hearWaiters = hearWaiters.filter((w) => heard < w.count);
  for (const w of woken) w.wake();
  switched();
}

/** Resolves once `count` switches were heard in all, or after `ms` (an announcement that never came must not hold the page). */
function heardAtLeast(count: number, ms: number): Promise<void> {
  if (heard >= count) return Promise.resolve();
  return new Promise((resolve) => {
    const timer = setTimeout(() => {
      hearWaiters = hearWaiters.filter((w) => w !== waiter);
      resolve();
    }, ms);
    const waiter = {
      count,
      wake: () => {
        clearTimeout(timer);
        resolve();
      },
    };
    hearWaiters.push(waiter);
  });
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

// Whether the page hears the host's announcements (it does from its start; tests may not).
let hearing = 0;

/** Hears the switches the host announces, until the returned function is called (once per page). */
export function hearOcSwitches(): UnlistenFn {
  hearing += 1;
  const stop = listenScoped("active-oc-changed", noteOcSwitch);
  return () => {
    hearing -= 1;
    stop();
  };
}

/** How a choice of the user's ended: she is the active OC, or another was chosen after her. */
export type Choice = "made" | "passed";

interface Chooser {
  ocId: string;
  settle: (choice: Choice) => void;
  fail: (e: unknown) => void;
}

// The choices not settled yet, the last one last; whether switches run for them;
// and what wakes the switches waiting for announcements when another OC is chosen.
let choosers: Chooser[] = [];
let choosing = false;
let chosenAgain: (() => void) | null = null;
const choosingListeners = new Set<() => void>();
/** How long the apps wait to be put up again for an announcement of a switch made that does not come. */
const ANNOUNCED_MS = 5000;

/** Ends every choice waiting: those chosen before the last are passed, the last one ends by `end`. */
function settleChoosers(end: (c: Chooser) => void) {
  const all = choosers;
  choosers = [];
  for (const c of all.slice(0, -1)) c.settle("passed");
  if (all.length > 0) end(all[all.length - 1]);
}

function setChoosing(on: boolean) {
  choosing = on;
  for (const l of [...choosingListeners]) l();
}

/** Whether switches run for an OC the user chose (until the apps are put up for her). */
export function ocChoiceOnItsWay(): boolean {
  return choosing;
}

/** Calls `listener` when switches for a choice start or end. Returns the function that stops it. */
export function onOcChoice(listener: () => void): () => void {
  choosingListeners.add(listener);
  return () => void choosingListeners.delete(listener);
}

/**
 * The user chose `ocId`; `activeNow` is the OC active as the caller knows her.
 * Resolves "made" once she is active, "passed" once another was chosen after
 * her; rejects with the host's refusal of the switch to her while she was still
 * the one chosen last. A switch to an OC no longer chosen that is refused is
 * passed over.
 */
export function chooseOc(ocId: string, activeNow: string | null): Promise<Choice> {
  const choice = new Promise<Choice>((settle, fail) => choosers.push({ ocId, settle, fail }));
  if (!choosing) void runChoices(activeNow);
  else chosenAgain?.();
  return choice;
}

async function runChoices(activeNow: string | null): Promise<void> {
  setChoosing(true);
  // The apps are put up again once, for the OC chosen last.
  const release = holdOcRemount();
  const heardBefore = heard;
  let made = 0;
  let active = activeNow;
  try {
    // An OC chosen while the announcements are awaited is switched to as well.
    while (choosers.length > 0) {
      while (choosers.length > 0) {
        const to = choosers[choosers.length - 1].ocId;
        if (to === active) {
          settleChoosers((c) => c.settle("made"));
          break;
        }
        try {
          await switchActiveOc(to);
          made += 1;
          active = to;
        } catch (e) {
          // Refused while she is still the one chosen: the choice ends there.
          if (choosers[choosers.length - 1]?.ocId === to) settleChoosers((c) => c.fail(e));
        }
      }
      // The announcements of the switches made come before the apps go up for her.
      if (made > 0 && hearing > 0 && choosers.length === 0) {
        await Promise.race([heardAtLeast(heardBefore + made, ANNOUNCED_MS), new Promise<void>((wake) => (chosenAgain = wake))]);
        chosenAgain = null;
        // Not announced in time: the apps go up for her all the same.
        if (choosers.length === 0 && heard < heardBefore + made) remountUnannounced();
      }
    }
  } finally {
    release();
    setChoosing(false);
  }
}
