import { useLayoutEffect, useRef, type ReactNode } from "react";
import { errorText, invoke } from "../../shell";
import { palette } from "../../shared/palette";
import type { OcRegistryEntry } from "../hooks/useOcRegistry";
import { peekDraft, useDraft } from "../layers/drafts";
import { entryControl, focusQuietly } from "../layers/focus";
import { useHoldsText, useLayerEscape } from "../layers/Layer";
import { showToast } from "../services";
import { Avatar } from "../ui/Avatar";
import { FieldCardEditor } from "../ui/FieldCardEditor";
import { ReadFailed } from "../ui/ReadGate";
import { Switch } from "../ui/Switch";
import { fill, T } from "../texts";
import { ocInitials } from "./ChatScreen";

const MAX_OCS = 3;
const C = T.group.create;

interface Props {
  ocs: OcRegistryEntry[];
  /** The OCs were read: until then no "none" is said. */
  ocsReady?: boolean;
  /** Why the OCs could not be read (said in their place, with 重试), or null. */
  ocsFailed?: unknown;
  onRetryOcs?: () => void;
  onCancel: () => void;
  /** The new group's id: the list reloads, then the flow ends and the group opens. */
  onCreated: (groupId: string) => void;
}

/** The flow as the user left it, kept while it is away; 取消 or 创建 ends it. */
interface CreateDraft {
  /** On screen; a chat the desktop program asks for takes it down. */
  shown: boolean;
  step: "members" | "confirm";
  picked: string[];
  /** The names typed, each under the member set it was typed for (memberSet). */
  names: Record<string, string>;
  canon: boolean;
  /**
   * 创建 is on its way: the flow takes no input until it ends (on success) or
   * fails. Kept with the draft, so that a flow taken down meanwhile comes back
   * waiting for it instead of offering 创建 again.
   */
  creating: boolean;
}

export const NEW_FLOW: CreateDraft = { shown: true, step: "members", picked: [], names: {}, canon: true, creating: false };

const DRAFT_KEY = "group-create";

/** The flow's draft, null while no flow is under way. */
export function useCreateDraft() {
  return useDraft<CreateDraft | null>(DRAFT_KEY, null);
}

/** The same OCs in any order name the same set. */
function memberSet(ids: string[]): string {
  return [...ids].sort().join(",");
}

/** The world all the OCs share, or null (also for none). */
export function sharedWorld(ocs: OcRegistryEntry[]): string | null {
  const first = ocs[0]?.world_id;
  if (!first) return null;
  return ocs.every((o) => o.world_id === first) ? first : null;
}

/** The name shown until one is typed: the members' names with " 的群", or "未命名群". */
export function defaultGroupName(ocs: OcRegistryEntry[]): string {
  return ocs.length === 0 ? C.unnamed : ocs.map((o) => o.display_name).join(T.group.joiner) + C.nameSuffix;
}

const headerButton = { border: "none", background: "transparent", fontSize: 14, cursor: "pointer", padding: "4px 6px" } as const;

/** Two steps: pick up to three OCs, then name the group and decide whether it counts for their story. */
export function GroupCreateFlow({ ocs, ocsReady = true, ocsFailed = null, onRetryOcs, onCancel, onCreated }: Props) {
  const [kept, setKept] = useCreateDraft();
  // Sliding out after 取消 or 创建, the flow still shows what it held.
  const held = useRef(NEW_FLOW);
  if (kept) held.current = kept;
  const flow = kept ?? held.current;
  const change = (next: (f: CreateDraft) => Partial<CreateDraft>) => setKept((f) => ({ ...(f ?? NEW_FLOW), ...next(f ?? NEW_FLOW) }));
  const { step, picked, canon: canonOn } = flow;
  const busy = flow.creating === true;
  const typedName = flow.names[memberSet(picked)] ?? null;
  const setTypedName = (n: string) => change((f) => ({ names: { ...f.names, [memberSet(f.picked)]: n } }));
  const setCanonOn = (canon: boolean) => change(() => ({ canon }));
  const content = useRef<HTMLDivElement>(null);
  const stepped = useRef(false);

  // The control that moved to the other step went with it: the focus starts that
  // step's content, as it would a page of its own.
  const goTo = (next: "members" | "confirm") => {
    stepped.current = true;
    change(() => ({ step: next }));
  };
  useLayoutEffect(() => {
    if (!stepped.current || !content.current) return;
    stepped.current = false;
    const start = entryControl(content.current, false);
    if (start) focusQuietly(start);
  }, [step]);

  const members = picked.map((id) => ocs.find((o) => o.oc_id === id)).filter((o): o is OcRegistryEntry => !!o);
  const world = sharedWorld(members);
  const name = typedName ?? defaultGroupName(members);
  // Escape does what the header's left button does: cancel, or back to the first
  // step, which keeps the names. A typed name holds the flow open: only 取消 drops it.
  // While 创建 is on its way there is nothing to go back to: Escape waits for it.
  useLayerEscape(busy ? null : step === "members" ? onCancel : () => goTo("members"), { keepsText: step === "confirm" });
  useHoldsText(Object.values(flow.names).some((n) => n !== ""));
  const toggle = (id: string) => change(({ picked: p }) => ({ picked: p.includes(id) ? p.filter((x) => x !== id) : p.length < MAX_OCS ? [...p, id] : p }));

  // Once: a second press while the first is on its way is not taken (the draft
  // says so at once, before any answer). Success ends the flow, so it stays
  // locked until it is gone; a failure opens it again as it was.
  const create = async () => {
    if (peekDraft<CreateDraft | null>(DRAFT_KEY)?.creating) return;
    change(() => ({ creating: true }));
    let id: string;
    try {
      id = await invoke<string>("create_group", { name, ocIds: picked, canon: world !== null && canonOn });
    } catch (e) {
      showToast(errorText(e), "error");
      setKept((f) => f && { ...f, creating: false });
      return;
    }
    onCreated(id);
  };

  const header = (left: ReactNode, title: string, right?: ReactNode) => (
    <div style={{ display: "flex", alignItems: "center", padding: "8px 12px", borderBottom: `1px solid ${palette.outlineVariant}`, background: palette.surfaceBright }}>
      <div style={{ width: 80 }}>{left}</div>
      <h2 style={{ flex: 1, textAlign: "center", margin: 0, fontSize: 17, fontWeight: 700, color: palette.onSecondaryFixed }}>{title}</h2>
      <div style={{ width: 80, textAlign: "right" }}>{right}</div>
    </div>
  );

  if (step === "members") {
    return (
      <div data-testid="group-create" style={{ height: "100%", display: "flex", flexDirection: "column", background: palette.background }}>
        {header(
          <button type="button" onClick={onCancel} style={{ ...headerButton, color: palette.onSurfaceVariant }}>{C.cancel}</button>,
          C.pickTitle,
          <button type="button" disabled={picked.length === 0} onClick={() => goTo("confirm")} style={{ ...headerButton, color: picked.length === 0 ? palette.outline : palette.tertiary, fontWeight: 600, cursor: picked.length === 0 ? "default" : "pointer" }}>{C.next}</button>,
        )}
        <div style={{ padding: "10px 16px 4px", fontSize: 13, color: palette.onSurfaceVariant }}>{fill(C.picked, { n: picked.length, max: MAX_OCS, m: picked.length + 1 })}</div>
        <div ref={content} style={{ flex: 1, overflowY: "auto", padding: "6px 14px 20px", display: "flex", flexDirection: "column", gap: 8 }}>
          {ocsFailed !== null && <ReadFailed error={ocsFailed} onRetry={onRetryOcs} />}
          {ocsReady && ocsFailed === null && ocs.length === 0 && <div style={{ textAlign: "center", color: palette.outline, fontSize: 13, marginTop: 40 }}>{C.noOcs}</div>}
          {ocs.map((o) => {
            const on = picked.includes(o.oc_id);
            const disabled = !on && picked.length >= MAX_OCS;
            return (
              <label key={o.oc_id} style={{ display: "flex", alignItems: "center", gap: 12, padding: "10px 12px", borderRadius: 10, border: `1px solid ${on ? palette.tertiaryFixedDim : palette.outlineVariant}`, background: on ? palette.tertiaryContainer : palette.surfaceBright, opacity: disabled ? 0.45 : 1, cursor: disabled ? "default" : "pointer" }}>
                <input type="checkbox" aria-label={fill(C.pick, { name: o.display_name })} checked={on} disabled={disabled} onChange={() => toggle(o.oc_id)} style={{ width: 18, height: 18, accentColor: palette.tertiaryFixedDim }} />
                <Avatar name={ocInitials(o.display_name)} size={36} />
                <span style={{ fontSize: 15, color: palette.onSurface }}>{o.display_name}</span>
              </label>
            );
          })}
        </div>
      </div>
    );
  }

  const card = { border: `1px solid ${palette.outlineVariant}`, borderRadius: 10, background: palette.surfaceBright, padding: "12px 14px" } as const;
  return (
    <div data-testid="group-create" style={{ height: "100%", display: "flex", flexDirection: "column", background: palette.background }}>
      {header(<button type="button" disabled={busy} onClick={() => goTo("members")} style={{ ...headerButton, color: busy ? palette.outline : palette.onSurfaceVariant, cursor: busy ? "default" : "pointer" }}>{C.back}</button>, C.confirmTitle)}
      {/* The name and the switch are what 创建 sends: they take no input while it goes. */}
      <div ref={content} style={{ flex: 1, overflowY: "auto", padding: "14px 16px" }}>
        <fieldset disabled={busy} aria-busy={busy} style={{ minWidth: 0, margin: 0, padding: 0, border: 0, display: "flex", flexDirection: "column", gap: 12 }}>
          {/* Live: a name typed in the open sheet is kept with the flow through a switch. */}
          <FieldCardEditor label={C.nameLabel} value={name} placeholder={C.unnamed} multiline={false} live onChange={setTypedName} />
          {world !== null ? (
            <div style={card}>
              <div style={{ display: "flex", alignItems: "center", gap: 10 }}>
                <span style={{ flex: 1, fontSize: 14, fontWeight: 600, color: palette.onSurface }}>{C.canonCard}</span>
                <Switch checked={canonOn} onCheckedChange={setCanonOn} aria-label={C.canonSwitch} />
              </div>
              <div style={{ marginTop: 6, fontSize: 12.5, lineHeight: 1.5, color: palette.onSurfaceVariant }}>{C.canonNote}</div>
            </div>
          ) : (
            <div style={card}>
              <div style={{ fontSize: 14, fontWeight: 600, color: palette.onSurface }}>{C.crossCard}</div>
              <div style={{ marginTop: 6, fontSize: 12.5, lineHeight: 1.5, color: palette.onSurfaceVariant }}>{C.crossNote}</div>
            </div>
          )}
          <div style={{ fontSize: 13, color: palette.onSurfaceVariant }}>
            {C.members}
            {members.length > 0 ? members.map((m) => m.display_name).join(T.group.joiner) : C.none}
          </div>
          <button
            type="button"
            disabled={busy || members.length === 0}
            onClick={() => void create()}
            className="j-pressable"
            style={{ marginTop: 6, padding: "11px 0", border: "none", borderRadius: 22, background: palette.tertiaryFixedDim, color: "#fff", fontSize: 15, fontWeight: 600, cursor: busy ? "default" : "pointer", opacity: busy || members.length === 0 ? 0.6 : 1 }}
          >
            {busy ? C.creating : C.create}
          </button>
        </fieldset>
      </div>
    </div>
  );
}
