import { palette } from "../shared/palette";

/** The first-OC screen: greeting above, the OC editor in create mode below. */
export function FirstOcSetup() {
  return (
    <div className="j-paper-sprinkle" style={{ position: "absolute", inset: "36px 0 0 0", display: "flex", flexDirection: "column", padding: "24px 20px 16px" }}>
      <h1 style={{ fontSize: 22, fontWeight: 700, margin: 0, color: palette.onSecondaryFixed }}>欢迎来到岚舟</h1>
      <p style={{ fontSize: 13, margin: "6px 0 16px", color: palette.onSurfaceVariant }}>先把你的 OC 请进来，之后随时可以再建新的</p>
      {/* The OC editor in create mode takes this place. */}
      <div
        data-testid="first-oc-editor-slot"
        className="j-ruling"
        style={{ flex: 1, borderRadius: 12, border: `2px dashed ${palette.outlineVariant}`, background: palette.surface, display: "flex", alignItems: "center", justifyContent: "center", color: palette.outline, fontSize: 13 }}
      >
        OC 编辑器尚未开放
      </div>
    </div>
  );
}
