import { palette } from "../shared/palette";
import { OcSetup } from "./oc/OcSetup";
import { T } from "./texts";

/** The first-OC screen: greeting above, the creation form below; no way back. */
export function FirstOcSetup({ onFinished }: { onFinished: () => void }) {
  return (
    <div className="j-paper-sprinkle" style={{ position: "absolute", inset: "36px 0 0 0", display: "flex", flexDirection: "column", padding: "20px 20px 16px" }}>
      <h1 style={{ fontSize: 22, fontWeight: 700, margin: 0, color: palette.onSecondaryFixed }}>{T.first.title}</h1>
      <p style={{ fontSize: 13, margin: "6px 0 12px", color: palette.onSurfaceVariant }}>{T.first.line}</p>
      <div className="paper-shadow" style={{ flex: 1, minHeight: 0, borderRadius: 14, background: palette.surface, border: `1px solid ${palette.outlineVariant}`, padding: "14px 14px 12px" }}>
        <OcSetup onFinished={onFinished} />
      </div>
    </div>
  );
}
