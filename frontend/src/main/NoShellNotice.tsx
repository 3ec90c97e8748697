import { palette } from "../shared/palette";

/** Shown when a host served the page but the page cannot reach it (its bridge is missing). */
export function NoShellNotice() {
  return (
    <div className="j-paper-sprinkle" style={{ position: "fixed", inset: 0, display: "flex", alignItems: "center", justifyContent: "center", padding: 24 }}>
      <div data-testid="no-shell-notice" className="paper-shadow" style={{ maxWidth: 340, background: palette.surface, borderRadius: 14, padding: "22px 20px", border: `1px solid ${palette.outlineVariant}`, textAlign: "center" }}>
        <h1 style={{ fontSize: 18, fontWeight: 700, margin: "0 0 10px", color: palette.onSecondaryFixed }}>连接不到岚舟桌面程序</h1>
        <p style={{ fontSize: 13, lineHeight: 1.7, margin: 0, color: palette.onSurfaceVariant }}>
          这个页面无法与岚舟桌面程序通信，暂时读取不到你的数据。请重新加载页面；如果仍然不行，请重新启动岚舟。
        </p>
      </div>
    </div>
  );
}
