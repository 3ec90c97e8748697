import { AnimatePresence, motion } from "motion/react";

/** Covers the whole screen while the window changes form, so the resize is not seen. */
export function ModeVeil({ shown }: { shown: boolean }) {
  return (
    <AnimatePresence>
      {shown && (
        <motion.div
          data-testid="mode-veil"
          initial={{ opacity: 0 }}
          animate={{ opacity: 1 }}
          exit={{ opacity: 0 }}
          transition={{ duration: 0.08 }}
          style={{
            position: "fixed",
            left: 0,
            top: 0,
            width: window.screen.width,
            height: window.screen.height,
            zIndex: 10050,
            pointerEvents: "none",
            backdropFilter: "blur(38px) saturate(1.4) brightness(1.06)",
            WebkitBackdropFilter: "blur(38px) saturate(1.4) brightness(1.06)",
            background: "rgba(255, 250, 244, 0.52)",
          }}
        />
      )}
    </AnimatePresence>
  );
}
