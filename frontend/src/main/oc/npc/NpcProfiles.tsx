import { Coffee, Flame } from "lucide-react";
import { useEffect, useState } from "react";
import { invoke } from "../../../shell";
import { palette } from "../../../shared/palette";
import { Layer } from "../../layers/Layer";
import { inputStyle } from "../../styles";
import { T } from "../../texts";
import { Chip } from "../../ui/bits";
import { affinityCups, relationLines, type NpcProfile, type NpcRelation, type PendingNpc } from "./npcLogic";

const P = T.npcProfiles;

/** The active OC's NPC cards, and in the semi-automatic mode the people waiting for a name. */
export default function NpcProfiles({ mode }: { mode: string }) {
  const [npcs, setNpcs] = useState<NpcProfile[]>([]);
  const [pending, setPending] = useState<PendingNpc[]>([]);
  const [rels, setRels] = useState<NpcRelation[]>([]);
  const [naming, setNaming] = useState<number | null>(null);
  const [name, setName] = useState("");
  const [personality, setPersonality] = useState("");
  const [role, setRole] = useState("");

  // The three lists are shown together, so a person just named never shows as a card
  // and as still waiting at once.
  const reload = () => {
    const got = <R,>(cmd: string) => invoke<R>(cmd).catch((e) => { console.error(`[NpcProfiles] ${cmd} failed:`, e); return null; });
    Promise.all([got<NpcProfile[]>("get_npc_profiles"), got<PendingNpc[]>("get_pending_npcs_cmd"), got<NpcRelation[]>("get_npc_npc_rels_cmd")])
      .then(([cards, waiting, relations]) => {
        if (cards) setNpcs(cards);
        if (waiting) setPending(waiting);
        if (relations) setRels(relations);
      });
  };
  useEffect(reload, []);

  const confirm = async (pendingId: number) => {
    if (!name.trim()) return;
    try {
      await invoke("promote_pending_npc", {
        pendingId, name: name.trim(), personality: personality.trim() || P.defaultPersonality, role: role.trim() || P.defaultRole,
      });
    } catch (e) {
      console.error("[NpcProfiles] promote failed:", e);
    }
    setNaming(null);
    setName("");
    setPersonality("");
    setRole("");
    reload();
  };

  const dismiss = async (pendingId: number) => {
    try {
      await invoke("dismiss_pending_npc", { pendingId });
    } catch (e) {
      console.error("[NpcProfiles] dismiss failed:", e);
    }
    reload();
  };

  const active = npcs.filter((n) => n.active);
  const shownPending = mode === "semi-auto" ? pending : [];

  return (
    <div data-testid="npc-profiles" style={{ display: "flex", flexDirection: "column", gap: 10 }}>
      {shownPending.map((p) => (
        <div key={p.id} data-testid="npc-pending" style={{ background: palette.tertiaryContainer, border: `1px dashed ${palette.tertiary}66`, borderRadius: palette.radiusFull, padding: "12px 14px", display: "flex", flexDirection: "column", gap: 8 }}>
          <div style={{ fontSize: 13, color: palette.onSurface, lineHeight: 1.6 }}>
            {P.pendingBefore}
            <b>{p.descriptor}</b>
            {P.pendingMiddle}
            {p.appearance_count}
            {P.pendingAfter}
          </div>
          {naming === p.id ? (
            // An inline form: Escape closes it alone (not the panel), and the focus
            // goes to its name field and back to 命名.
            <Layer covers="none" onEscape={() => setNaming(null)}>
              <div style={{ display: "flex", flexDirection: "column", gap: 6 }}>
                <input aria-label={P.nameField} placeholder={P.nameField} value={name} onChange={(e) => setName(e.target.value)} style={inputStyle} />
                <div style={{ display: "flex", gap: 6 }}>
                  <input aria-label={P.roleField} placeholder={P.roleField} value={role} onChange={(e) => setRole(e.target.value)} style={{ ...inputStyle, flex: 1, minWidth: 0 }} />
                  <input aria-label={P.personalityField} placeholder={P.personalityField} value={personality} onChange={(e) => setPersonality(e.target.value)} style={{ ...inputStyle, flex: 1, minWidth: 0 }} />
                </div>
                <div style={{ display: "flex", gap: 6 }}>
                  <Chip selected onClick={() => void confirm(p.id)}>{P.confirm}</Chip>
                  <Chip onClick={() => setNaming(null)}>{P.cancel}</Chip>
                </div>
              </div>
            </Layer>
          ) : (
            <div style={{ display: "flex", gap: 6 }}>
              <Chip selected onClick={() => setNaming(p.id)}>{P.name}</Chip>
              <Chip onClick={() => void dismiss(p.id)}>{P.ignore}</Chip>
            </div>
          )}
        </div>
      ))}

      {active.map((n) => {
        const cups = affinityCups(n.affinity);
        const lines = relationLines(n.id, rels, P.with, P.colon);
        return (
          <div key={n.id} data-testid="npc-card" className="paper-shadow" style={{ background: palette.surfaceContainerLowest, border: `1px solid ${palette.surfaceVariant}`, borderRadius: 12, padding: "12px 14px", display: "flex", flexDirection: "column", gap: 6 }}>
            <div style={{ display: "flex", alignItems: "baseline", gap: 8 }}>
              <span style={{ fontWeight: 500, fontSize: 15, color: palette.onSurface, flex: 1 }}>{n.npc_name}</span>
              <span style={{ fontSize: 12, color: palette.onSurfaceVariant }}>{n.role}</span>
            </div>
            <div style={{ fontSize: 12, color: palette.onSurfaceVariant }}>{n.personality}</div>
            <div style={{ display: "flex", alignItems: "center", gap: 6, fontSize: 12, color: palette.onSurfaceVariant }}>
              <span>{P.affinity}</span>
              <span data-testid="npc-cups" style={{ display: "flex", gap: 2, flex: 1 }}>
                {cups === 0 ? P.noAffinity : Array.from({ length: cups }, (_, i) => <Coffee key={i} size={13} fill={palette.tertiaryFixedDim} color={palette.tertiaryFixedDim} />)}
              </span>
              <span>{n.affinity}</span>
            </div>
            {n.tension > 0 && (
              <div style={{ display: "flex", alignItems: "center", gap: 6, fontSize: 12, color: palette.onSurfaceVariant }}>
                <Flame size={13} color={palette.secondary} />
                <div style={{ flex: 1, height: 4, borderRadius: 2, background: palette.surfaceContainerHigh, overflow: "hidden" }}>
                  <div style={{ width: `${n.tension}%`, height: "100%", background: palette.secondary, transition: "width 0.3s" }} />
                </div>
                <span>{n.tension}</span>
              </div>
            )}
            {n.last_event && <div style={{ fontSize: 12, color: palette.onSurfaceVariant }}>{P.recent}{n.last_event}</div>}
            {lines.length > 0 && <div style={{ fontSize: 12, color: palette.tertiary, opacity: 0.85 }}>{lines.join(P.separator)}</div>}
          </div>
        );
      })}

      {active.length === 0 && pending.length === 0 && (
        <div style={{ fontSize: 13, color: palette.outline, textAlign: "center", padding: "12px 0" }}>{P.empty}</div>
      )}
    </div>
  );
}
