import type { MouseEvent } from "react";
import { getCurrentWindow } from "../../shell";
import { chrome } from "../../shared/chromeTokens";

interface Props {
  desktop: boolean;
}

function run(op: () => Promise<unknown>) {
  op().catch((e) => console.error("[TitleBar] window operation failed:", e));
}

export function TitleBar({ desktop }: Props) {
  const win = getCurrentWindow();
  const startDrag = (e: MouseEvent) => {
    if (e.button !== 0 || (e.target as HTMLElement).closest("button")) return;
    run(() => win.startDragging());
  };
  const dot = (label: string, color: string, sym: string, onClick: (() => void) | null) => (
    <button
      type="button"
      aria-label={label}
      disabled={!onClick}
      onClick={onClick ?? undefined}
      style={{
        width: 12,
        height: 12,
        borderRadius: 6,
        border: "none",
        padding: 0,
        background: onClick ? color : desktop ? "#555" : "#c8ccd1",
        color: "rgba(0,0,0,0.55)",
        fontSize: 10,
        lineHeight: "12px",
        fontWeight: 700,
        cursor: onClick ? "pointer" : "default",
        display: "flex",
        alignItems: "center",
        justifyContent: "center",
      }}
    >
      {onClick && <span className="j-dot-sym">{sym}</span>}
    </button>
  );
  return (
    <div
      className="j-titlebar"
      data-drag-region
      data-chrome
      onMouseDown={startDrag}
      style={{
        position: "fixed",
        top: 0,
        left: 0,
        right: 0,
        height: 36,
        display: "flex",
        alignItems: "center",
        gap: 8,
        padding: "0 12px",
        zIndex: 10040,
        userSelect: "none",
        background: desktop ? chrome.bg : "rgba(227,241,251,0.92)",
        backdropFilter: desktop ? undefined : "blur(20px)",
        WebkitBackdropFilter: desktop ? undefined : "blur(20px)",
        borderBottom: desktop ? `1px solid ${chrome.line}` : "none",
        color: desktop ? chrome.textStrong : "var(--j-on-surface)",
      }}
    >
      {dot("关闭", "#ff5f57", "×", () => run(() => win.close()))}
      {dot("最小化", "#febc2e", "−", () => run(() => win.minimize()))}
      {dot("最大化", "#28c840", "＋", desktop ? () => run(() => win.toggleMaximize()) : null)}
      <span style={{ marginLeft: 6, fontSize: 13, fontWeight: 600, letterSpacing: ".04em" }}>岚舟</span>
    </div>
  );
}
