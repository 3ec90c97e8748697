import { ChevronLeft } from "lucide-react";
import { palette } from "../../shared/palette";
import { chrome } from "../../shared/chromeTokens";

interface Props {
  title: string;
  dark?: boolean;
  onClose: () => void;
}

/** An app screen that later work fills in; it already opens, closes and switches form. */
export default function PendingApp({ title, dark = false, onClose }: Props) {
  return (
    <div
      data-testid={`app-${title}`}
      style={{ height: "100%", display: "flex", flexDirection: "column", background: dark ? chrome.bg : palette.surface, color: dark ? chrome.textStrong : palette.onSurface }}
    >
      <div style={{ height: 48, display: "flex", alignItems: "center", padding: "0 8px", borderBottom: `1px solid ${dark ? chrome.line : palette.outlineVariant}` }}>
        <button type="button" aria-label="返回" onClick={onClose} style={{ background: "none", border: "none", color: "inherit", cursor: "pointer", display: "flex", padding: 6 }}>
          <ChevronLeft size={22} />
        </button>
        <span style={{ fontSize: 16, fontWeight: 600 }}>{title}</span>
      </div>
      <div style={{ flex: 1, display: "flex", alignItems: "center", justifyContent: "center", fontSize: 13, color: dark ? chrome.text : palette.onSurfaceVariant }}>
        {title}尚未开放
      </div>
    </div>
  );
}
