// The window's apps remount for a newly active OC (active-oc-changed), to load
// everything again for it. A flow that switches the OC itself and goes on after
// the switch (creating an OC, up to its example step) holds that remount until it
// leaves the screen: the remount would take it down halfway.
import { useCallback, useEffect, useState } from "react";
import { drawingAnew } from "./layers/stack";
import { useShellEvent } from "./useShellEvent";

let holds = 0;
let waiting = false;
const remounts = new Set<() => void>();

function remountNow() {
  waiting = false;
  // The user's place is found again in what the apps draw.
  if (remounts.size > 0) drawingAnew();
  for (const r of [...remounts]) r();
}

/** Holds the apps' remount for another OC until the returned release is called. */
export function holdOcRemount(): () => void {
  holds += 1;
  let held = true;
  return () => {
    if (!held) return;
    held = false;
    holds -= 1;
    if (holds === 0 && waiting) remountNow();
  };
}

/** The active OC changed and no announcement of it came: the apps go up again for her once nothing holds them. */
export function remountUnannounced(): void {
  waiting = true;
  if (holds === 0) remountNow();
}

/**
 * The count that keys the apps, raised for each newly active OC unless held; and
 * `now`, which remounts at once for a switch that waits on a hold (a request that
 * takes the holding flow down anyway).
 */
export function useOcRemount(): { remount: number; now: () => void } {
  const [remount, setRemount] = useState(0);
  useEffect(() => {
    const r = () => setRemount((n) => n + 1);
    remounts.add(r);
    return () => void remounts.delete(r);
  }, []);
  useShellEvent("active-oc-changed", () => {
    waiting = true;
    if (holds === 0) remountNow();
  });
  const now = useCallback(() => {
    if (waiting) remountNow();
  }, []);
  return { remount, now };
}
