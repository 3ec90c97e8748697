import { AnimatePresence, motion } from "motion/react";
import { useEffect, useState } from "react";
import { palette } from "../../shared/palette";
import { subscribeToasts, type ToastItem } from "../services";

/** Shows the newest toast alone, for four seconds or until clicked. */
export function ToastArea() {
  const [toast, setToast] = useState<ToastItem | null>(null);
  useEffect(() => subscribeToasts(setToast), []);
  useEffect(() => {
    if (!toast) return;
    const t = setTimeout(() => setToast((cur) => (cur?.id === toast.id ? null : cur)), 4000);
    return () => clearTimeout(t);
  }, [toast]);
  return (
    <div style={{ position: "fixed", left: 0, right: 0, bottom: 24, display: "flex", justifyContent: "center", pointerEvents: "none", zIndex: 10100 }}>
      <AnimatePresence>
        {toast && (
          <motion.div
            key={toast.id}
            role="status"
            initial={{ opacity: 0, y: 8 }}
            animate={{ opacity: 1, y: 0 }}
            exit={{ opacity: 0, y: 8 }}
            transition={{ duration: 0.18 }}
            onClick={() => setToast(null)}
            style={{
              pointerEvents: "auto",
              maxWidth: "calc(100vw - 48px)",
              background: palette.surfaceBright,
              color: palette.onSurface,
              border: `1px solid ${toast.kind === "error" ? "#b42318" : palette.outlineVariant}`,
              borderRadius: 12,
              padding: "8px 14px",
              fontSize: 13,
              boxShadow: palette.elev2,
              cursor: "pointer",
            }}
          >
            {toast.text}
          </motion.div>
        )}
      </AnimatePresence>
    </div>
  );
}
