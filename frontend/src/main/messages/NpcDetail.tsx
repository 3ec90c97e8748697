import { ChevronLeft } from "lucide-react";
import type { ReactNode } from "react";
import { palette } from "../../shared/palette";
import { useLayerEscape } from "../layers/Layer";
import { Avatar } from "../ui/Avatar";
import { fill, T } from "../texts";
import type { NpcContact } from "./contacts";

const C = T.contacts;

function Card({ title, children }: { title?: string; children: ReactNode }) {
  return (
    <section className="paper-shadow" style={{ background: palette.surfaceBright, border: `1px solid ${palette.outlineVariant}`, borderRadius: 10, padding: "12px 14px" }}>
      {title && <div className="j-label" style={{ marginBottom: 6 }}>{title}</div>}
      {children}
    </section>
  );
}

function Meter({ label, value, color }: { label: string; value: number; color: string }) {
  const v = Math.max(0, Math.min(100, value));
  return (
    <div style={{ flex: 1 }}>
      <div style={{ fontSize: 12, color: palette.onSurfaceVariant, marginBottom: 6 }}>{label}</div>
      <div role="meter" aria-label={label} aria-valuenow={v} aria-valuemin={0} aria-valuemax={100} style={{ height: 6, borderRadius: 3, background: palette.surfaceContainerHigh, overflow: "hidden" }}>
        <div style={{ width: `${v}%`, height: "100%", background: color }} />
      </div>
      <div style={{ fontSize: 11, color: palette.outline, marginTop: 4 }}>{fill(C.score, { value })}</div>
    </div>
  );
}

/** One NPC's page: relation scores, then what is known of it. */
export function NpcDetail({ npc, onClose }: { npc: NpcContact; onClose: () => void }) {
  useLayerEscape(onClose);
  const role = npc.role.trim() || C.npc;
  const text = { margin: 0, fontSize: 13, lineHeight: 1.6, color: palette.onSurface, whiteSpace: "pre-wrap" } as const;
  return (
    <div data-testid="npc-detail" style={{ height: "100%", overflowY: "auto", overflowWrap: "anywhere", background: palette.background }}>
      <div style={{ display: "flex", alignItems: "center", padding: "8px 12px", gap: 6 }}>
        <button type="button" aria-label={C.closeNpc} onClick={onClose} style={{ display: "flex", border: "none", background: "transparent", color: palette.onSurfaceVariant, cursor: "pointer", padding: 4 }}>
          <ChevronLeft size={20} />
        </button>
        <h2 style={{ flex: 1, textAlign: "center", margin: "0 30px 0 0", fontSize: 18, fontWeight: 700, color: palette.onSecondaryFixed, overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>{npc.npc_name}</h2>
      </div>
      <div style={{ display: "flex", flexDirection: "column", alignItems: "center", gap: 6, padding: "12px 0 18px" }}>
        <Avatar name={npc.npc_name} size={72} color={palette.tertiary} />
        <div style={{ fontSize: 17, fontWeight: 700, color: palette.onSurface }}>{npc.npc_name}</div>
        <div style={{ fontSize: 13, color: palette.onSurfaceVariant }}>{role}</div>
      </div>
      <div style={{ display: "flex", flexDirection: "column", gap: 12, padding: "0 16px 32px" }}>
        <Card>
          <div style={{ display: "flex", gap: 18 }}>
            <Meter label={C.affinity} value={npc.affinity} color={palette.tertiaryFixedDim} />
            <Meter label={C.tension} value={npc.tension} color={palette.secondary} />
          </div>
        </Card>
        {npc.personality && (
          <Card title={C.personality}>
            <p style={text}>{npc.personality}</p>
          </Card>
        )}
        {npc.world_context && (
          <Card title={C.worldContext}>
            <p style={text}>{npc.world_context}</p>
          </Card>
        )}
        {npc.last_event && (
          <Card title={C.lastEvent}>
            <p style={text}>{npc.last_event}</p>
          </Card>
        )}
      </div>
    </div>
  );
}
