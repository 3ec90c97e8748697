import { palette } from "../shared/palette";

/** Shown when the page runs without the desktop program around it. */
export function NoShellNotice() {
  return (
    <div className="j-paper-sprinkle" style={{ position: "fixed", inset: 0, display: "flex", alignItems: "center", justifyContent: "center", padding: 24 }}>
      <div data-testid="no-shell-notice" className="paper-shadow" style={{ maxWidth: 340, background: palette.surface, borderRadius: 14, padding: "22px 20px", border: `1px solid ${palette.outlineVariant}`, textAlign: "center" }}>
        <h1 style={{ fontSize: 18, fontWeight: 700, margin: "0 0 10px", color: palette.onSecondaryFixed }}>岚舟需要在桌面程序中打开</h1>
        <p style={{ fontSize: 13, lineHeight: 1.7, margin: 0, color: palette.onSurfaceVariant }}>
          这个页面没有连接到岚舟桌面程序，无法读取你的数据。浏览器演示模式尚未提供，请从桌面程序启动岚舟。
        </p>
      </div>
    </div>
  );
}
