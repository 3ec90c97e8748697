import { useRef, useState } from "react";
import { invoke } from "../../shell";
import { palette } from "../../shared/palette";
import { REPLY_TIERS, type ReplyTier } from "./tourLogic";

/** The reply-delay choice of the tour; confirming stores it and moves on. */
export function ReplyDelayWidget({ onDone }: { onDone: () => void }) {
  const [tier, setTier] = useState<ReplyTier>("real");
  const running = useRef(false);
  const [busy, setBusy] = useState(false);
  const confirm = async () => {
    if (running.current) return;
    running.current = true;
    setBusy(true);
    try {
      await invoke("set_reply_delay_tier", { tier });
    } catch (e) {
      console.error("[TutorialWidgets] set_reply_delay_tier 失败:", e);
    }
    onDone();
  };
  return (
    <div style={{ marginTop: 10 }}>
      <div style={{ display: "flex", flexDirection: "column", gap: 6 }}>
        {REPLY_TIERS.map((t) => (
          <button
            key={t.tier}
            type="button"
            aria-pressed={tier === t.tier}
            {...(tier === t.tier ? { "data-tour-start": "" } : {})}
            onClick={() => setTier(t.tier)}
            style={{
              textAlign: "left",
              padding: "7px 10px",
              borderRadius: 8,
              cursor: "pointer",
              border: `1px solid ${tier === t.tier ? palette.secondary : palette.outlineVariant}`,
              background: tier === t.tier ? palette.secondaryContainer : palette.surfaceContainerLow,
            }}
          >
            <span style={{ fontSize: 14, fontWeight: 600, color: palette.onSurface }}>{t.title}</span>
            {t.badge && (
              <span style={{ marginLeft: 6, fontSize: 10, padding: "1px 6px", borderRadius: 999, background: palette.tertiary, color: "#fff" }}>{t.badge}</span>
            )}
            <span style={{ display: "block", fontSize: 12, color: palette.onSurfaceVariant }}>{t.note}</span>
          </button>
        ))}
      </div>
      <div style={{ display: "flex", alignItems: "center", marginTop: 8 }}>
        <span style={{ fontSize: 11, color: palette.outline }}>之后随时可以在设置里改</span>
        <button type="button" disabled={busy} onClick={() => void confirm()} style={{ marginLeft: "auto", border: "none", borderRadius: 8, padding: "5px 14px", background: palette.tertiary, color: "#fff", fontSize: 13, cursor: "pointer" }}>
          确定
        </button>
      </div>
    </div>
  );
}
