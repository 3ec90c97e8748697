import { motion } from "motion/react";
import type { ReactNode } from "react";

const spring = { type: "spring", stiffness: 380, damping: 38 } as const;

interface Props {
  /** Stacking height over the app's other screens. */
  z: number;
  /** How long the page waits before it slides in (another one slides out first). */
  delayMs?: number;
  /** Already in place (a chat handed over to the app put up again for its OC): it does not slide in. */
  still?: boolean;
  children: ReactNode;
}

/**
 * A screen of the messages app that slides in from the right, as the one child of
 * its <Layer>. The outer box stands still over the whole app while the page in it
 * moves: it holds the focus until the page's first control has arrived, so the
 * focus is never off-screen. It clips without scrolling, so no focus given while
 * the page moves can scroll it sideways.
 */
export function SlideScreen({ z, delayMs = 0, still = false, children }: Props) {
  return (
    <div style={{ position: "absolute", inset: 0, zIndex: z, overflow: "clip" }}>
      <motion.div initial={{ x: still ? 0 : "100%" }} animate={{ x: 0, transition: { ...spring, delay: delayMs / 1000 } }} exit={{ x: "100%", transition: spring }} style={{ height: "100%" }}>
        {children}
      </motion.div>
    </div>
  );
}
