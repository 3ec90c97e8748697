import { ChevronLeft } from "lucide-react";
import type { ReactNode } from "react";
import { palette } from "../../shared/palette";
import { useLayerEscape } from "../layers/Layer";
import { T } from "../texts";

/** Header of a screen laid over the settings: the back button, the title, an optional action. */
export function OverlayHeader({ title, onBack, disabled = false, action }: { title: string; onBack: () => void; disabled?: boolean; action?: ReactNode }) {
  useLayerEscape(disabled ? null : onBack);
  return (
    <div style={{ display: "flex", alignItems: "center", padding: "8px 12px", borderBottom: `1px solid ${palette.outlineVariant}`, background: palette.surfaceBright }}>
      <button type="button" disabled={disabled} onClick={onBack} style={{ display: "flex", alignItems: "center", border: "none", background: "transparent", color: palette.onSurfaceVariant, fontSize: 14, cursor: disabled ? "default" : "pointer", padding: 4, opacity: disabled ? 0.5 : 1 }}>
        <ChevronLeft size={20} />
        {T.common.back}
      </button>
      <h2 style={{ flex: 1, textAlign: "center", margin: 0, fontSize: 16, fontWeight: 700, color: palette.onSecondaryFixed }}>{title}</h2>
      <span style={{ minWidth: 64, display: "flex", justifyContent: "flex-end" }}>{action}</span>
    </div>
  );
}
