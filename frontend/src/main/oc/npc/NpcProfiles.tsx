import { Coffee, Flame } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { errorText, invoke } from "../../../shell";
import { palette } from "../../../shared/palette";
import { useDraft } from "../../layers/drafts";
import { Layer, useHoldsText } from "../../layers/Layer";
import { inputStyle } from "../../styles";
import { T } from "../../texts";
import { Chip, heldOff } from "../../ui/bits";
import { ReadFailed } from "../../ui/ReadGate";
import { useLastAsked } from "../../useLastAsked";
import { namingDraft } from "../draftKeys";
import { affinityCups, relationLines, type NpcProfile, type NpcRelation, type PendingNpc } from "./npcLogic";

const P = T.npcProfiles;

interface Naming {
  name: string;
  role: string;
  personality: string;
  /** The name is on its way: the form takes no input until it is stored or refused. */
  sending?: boolean;
}

/**
 * A person waiting for a name, with 命名 and 忽略 or the naming form. Each person
 * has a form of their own, kept by the page until it is saved or cancelled: it
 * comes back open, with its fields, when the panel is opened again.
 */
function PendingPerson({ person, onNamed, onDismiss }: { person: PendingNpc; onNamed: () => void; onDismiss: () => void }) {
  const [naming, setNaming, endNaming] = useDraft<Naming | null>(namingDraft(person.id), null);
  const [error, setError] = useState("");
  // Held at once, before the draft shows it: a second press names no one twice.
  const promoting = useRef(false);
  const busy = naming?.sending === true;

  const close = () => {
    setError("");
    endNaming();
  };
  // The fields are locked while the name is on its way, so the form that ends
  // with it holds nothing typed since. A refused name keeps the form as it was,
  // with the back-end's reason.
  const confirm = async () => {
    if (!naming?.name.trim() || naming.sending || promoting.current) return;
    promoting.current = true;
    setError("");
    setNaming((n) => n && { ...n, sending: true });
    try {
      await invoke("promote_pending_npc", {
        pendingId: person.id, name: naming.name.trim(), personality: naming.personality.trim() || P.defaultPersonality, role: naming.role.trim() || P.defaultRole,
      });
    } catch (e) {
      console.error("[NpcProfiles] promote failed:", e);
      setNaming((n) => n && { ...n, sending: false });
      setError(errorText(e));
      return;
    } finally {
      promoting.current = false;
    }
    close();
    onNamed();
  };

  return (
    <div data-testid="npc-pending" style={{ background: palette.tertiaryContainer, border: `1px dashed ${palette.tertiary}66`, borderRadius: palette.radiusFull, padding: "12px 14px", display: "flex", flexDirection: "column", gap: 8 }}>
      <div style={{ fontSize: 13, color: palette.onSurface, lineHeight: 1.6 }}>
        {P.pendingBefore}
        <b>{person.descriptor}</b>
        {P.pendingMiddle}
        {person.appearance_count}
        {P.pendingAfter}
      </div>
      {naming ? (
        // An inline form: Escape closes it alone (not the panel), and the focus
        // goes to its name field and back to 命名.
        <Layer covers="none" onEscape={() => !busy && close()}>
          <NamingForm naming={naming} error={error} busy={busy} onChange={(c) => setNaming({ ...naming, ...c })} onConfirm={() => void confirm()} onCancel={close} />
        </Layer>
      ) : (
        <div style={{ display: "flex", gap: 6 }}>
          <Chip
            selected
            onClick={() => {
              setError("");
              setNaming({ name: "", role: "", personality: "" });
            }}
          >
            {P.name}
          </Chip>
          <Chip onClick={onDismiss}>{P.ignore}</Chip>
        </div>
      )}
    </div>
  );
}

interface NamingFormProps {
  naming: Naming;
  error: string;
  busy: boolean;
  onChange: (change: Partial<Naming>) => void;
  onConfirm: () => void;
  onCancel: () => void;
}

function NamingForm({ naming, error, busy, onChange, onConfirm, onCancel }: NamingFormProps) {
  // Brought back, its fields hold the form open as typed text does.
  useHoldsText(naming.name !== "" || naming.role !== "" || naming.personality !== "");
  return (
    <div style={{ display: "flex", flexDirection: "column", gap: 6 }}>
      {/* Locked while the name is on its way: 确认 holds the focus meanwhile. */}
      <fieldset disabled={busy} style={{ border: 0, margin: 0, padding: 0, minWidth: 0, display: "flex", flexDirection: "column", gap: 6 }}>
        <input aria-label={P.nameField} placeholder={P.nameField} value={naming.name} onChange={(e) => onChange({ name: e.target.value })} style={inputStyle} />
        <div style={{ display: "flex", gap: 6 }}>
          <input aria-label={P.roleField} placeholder={P.roleField} value={naming.role} onChange={(e) => onChange({ role: e.target.value })} style={{ ...inputStyle, flex: 1, minWidth: 0 }} />
          <input aria-label={P.personalityField} placeholder={P.personalityField} value={naming.personality} onChange={(e) => onChange({ personality: e.target.value })} style={{ ...inputStyle, flex: 1, minWidth: 0 }} />
        </div>
      </fieldset>
      {error && <div role="alert" style={{ color: "#b42318", fontSize: 12 }}>{error}</div>}
      <div style={{ display: "flex", gap: 6 }}>
        <Chip selected {...heldOff(busy, onConfirm)}>{P.confirm}</Chip>
        <Chip {...heldOff(busy, onCancel)}>{P.cancel}</Chip>
      </div>
    </div>
  );
}

/** The active OC's NPC cards, and in the semi-automatic mode the people waiting for a name. */
export default function NpcProfiles({ mode }: { mode: string }) {
  const [npcs, setNpcs] = useState<NpcProfile[]>([]);
  const [pending, setPending] = useState<PendingNpc[]>([]);
  const [rels, setRels] = useState<NpcRelation[]>([]);

  // The three lists are shown together, so a person just named never shows as a card
  // and as still waiting at once; of the reloads after each naming or dismissal, only
  // the one asked last is shown, so a person dismissed never comes back.
  // A list that could not be read keeps what was shown, and says so with a way to read again.
  const [loaded, setLoaded] = useState(false);
  const [failed, setFailed] = useState<unknown>(null);
  const [dismissError, setDismissError] = useState("");
  const reads = useLastAsked();
  const reload = () => {
    const asked = reads.ask();
    let error: unknown = null;
    const got = <R,>(cmd: string) =>
      invoke<R>(cmd).catch((e) => {
        console.error(`[NpcProfiles] ${cmd} failed:`, e);
        error ??= e;
        return null;
      });
    Promise.all([got<NpcProfile[]>("get_npc_profiles"), got<PendingNpc[]>("get_pending_npcs_cmd"), got<NpcRelation[]>("get_npc_npc_rels_cmd")])
      .then(([cards, waiting, relations]) => {
        if (!reads.isLast(asked)) return;
        if (cards) setNpcs(cards);
        if (waiting) setPending(waiting);
        if (relations) setRels(relations);
        setFailed(error);
        if (error === null) setLoaded(true);
      });
  };
  useEffect(reload, []);
  const retry = () => {
    setFailed(null);
    reload();
  };

  const dismiss = async (pendingId: number) => {
    setDismissError("");
    try {
      await invoke("dismiss_pending_npc", { pendingId });
    } catch (e) {
      console.error("[NpcProfiles] dismiss failed:", e);
      setDismissError(errorText(e));
    }
    reload();
  };

  const active = npcs.filter((n) => n.active);
  const shownPending = mode === "semi-auto" ? pending : [];

  return (
    <div data-testid="npc-profiles" style={{ display: "flex", flexDirection: "column", gap: 10 }}>
      {failed !== null && <ReadFailed error={failed} onRetry={retry} />}
      {dismissError && (
        <div role="alert" style={{ color: "#b42318", fontSize: 12 }}>
          {P.dismissFailed}
          {dismissError}
        </div>
      )}
      {shownPending.map((p) => (
        <PendingPerson key={p.id} person={p} onNamed={reload} onDismiss={() => void dismiss(p.id)} />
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

      {loaded && failed === null && active.length === 0 && pending.length === 0 && (
        <div style={{ fontSize: 13, color: palette.outline, textAlign: "center", padding: "12px 0" }}>{P.empty}</div>
      )}
    </div>
  );
}
