// The graph's small dialogs: the edge dialog (new or edit), the side editor at a
// label, the name prompt of a light node made by double click, and the tool
// bar's 轻节点 form. Each is bound to one world: what its fields hold is a draft
// under `draftKey` (or the caller's), which the caller ends as the form closes.
import { useRef, useState, type CSSProperties, type ReactNode, type Ref } from "react";
import { chrome, sansStack } from "../../../shared/chromeTokens";
import { errorText } from "../../../shell";
import { useDraft } from "../../layers/drafts";
import { Layer, useHoldsText, useLayerEscape } from "../../layers/Layer";
import { enterConfirms } from "../../keys";
import { T } from "../../texts";
import { heldOff } from "../../ui/bits";
import { ReadGate } from "../../ui/ReadGate";
import { SendError, WaitingGivenBack, type WaitingItems } from "../../ui/SendError";
import { useInside } from "../../ui/useInside";
import { cutChars, EDGE_COLORS, LABEL_CHARS, SUMMARY_CHARS, type Point } from "./model";
import texts from "./texts.gen.json";

// Stacking heights over the canvas. What a user opens over another thing is drawn
// above it, and so also takes Escape first: menus over popovers and dialogs, those
// over the side panel, the import dialog's backdrop over everything.
export const Z_SIDE_PANEL = 25;
export const Z_POPOVER = 30;
/** Menus, and the tool bar, whose 导出 menu hangs over the canvas. */
export const Z_MENU = 40;
export const Z_MODAL = 50;

export const panel: CSSProperties = {
  position: "absolute",
  background: "rgba(30,30,30,0.96)",
  border: `1px solid ${chrome.line}`,
  borderRadius: 10,
  boxShadow: "0 12px 40px rgba(0,0,0,0.45)",
  color: chrome.textStrong,
  fontFamily: sansStack,
  fontSize: 13,
  padding: 12,
  zIndex: Z_POPOVER,
};
export const field: CSSProperties = {
  boxSizing: "border-box",
  width: "100%",
  background: "#18181c",
  border: `1px solid ${chrome.line}`,
  borderRadius: 6,
  color: chrome.textStrong,
  padding: "6px 8px",
  fontSize: 13,
  fontFamily: sansStack,
  outline: "none",
};
export const button: CSSProperties = {
  border: `1px solid ${chrome.line}`,
  background: chrome.surface,
  color: chrome.textStrong,
  borderRadius: 6,
  padding: "5px 12px",
  fontSize: 13,
  cursor: "pointer",
  fontFamily: sansStack,
};
export const primary: CSSProperties = { ...button, background: chrome.accent, borderColor: chrome.accent, color: "#fff" };

const FAILED_COLOR = "#e06c75";

/** Why a save failed, in the form it was made in. */
export function FailedLine({ text }: { text: string | null }) {
  if (text === null) return null;
  return (
    <div role="alert" style={{ color: FAILED_COLOR, fontSize: 12, marginTop: 6, flexBasis: "100%" }}>
      {text}
    </div>
  );
}

/** A form's save, once at a time: its fields take no input while it goes (what is typed then would go nowhere), and a failure says why. */
function useSave() {
  const [busy, setBusy] = useState(false);
  const [failed, setFailed] = useState<string | null>(null);
  const going = useRef(false);
  /** Runs `save`; answers whether it stored. */
  const run = async (save: () => Promise<boolean>): Promise<boolean> => {
    if (going.current) return false;
    going.current = true;
    setBusy(true);
    setFailed(null);
    let ok = false;
    try {
      ok = await save();
      if (!ok) setFailed(texts.saveFailed);
    } catch (e) {
      setFailed(texts.saveFailed + T.common.colon + errorText(e));
    } finally {
      going.current = false;
      setBusy(false);
    }
    return ok;
  };
  return { busy, failed, run };
}

function Row({ label, children }: { label: string; children: ReactNode }) {
  return (
    <label style={{ display: "flex", flexDirection: "column", gap: 4, marginTop: 8 }}>
      <span style={{ color: chrome.text, fontSize: 12 }}>{label}</span>
      {children}
    </label>
  );
}

export interface EdgeDraft {
  label: string;
  summary: string;
  reverse_label: string;
  reverse_summary: string;
  bidirectional: boolean;
  color: string | null;
}

/** The edge's texts differ from `saved`. */
function edgeTextsChanged(d: EdgeDraft, saved: EdgeDraft): boolean {
  return d.label !== saved.label || d.summary !== saved.summary || d.reverse_label !== saved.reverse_label || d.reverse_summary !== saved.reverse_summary;
}

interface EdgeDialogProps {
  /** Where the fields are kept while the dialog is away. */
  draftKey: string;
  srcName: string;
  dstName: string;
  /** The edge as saved, or empty for a new one. */
  initial: EdgeDraft;
  editing: boolean;
  /** Answers whether it was saved (or rejects with why not): a failed save leaves the dialog open with its texts, and says so. */
  onSave: (draft: EdgeDraft) => Promise<boolean>;
  onDelete: () => void;
  onClose: () => void;
}

export function EdgeDialog({ draftKey, srcName, dstName, initial, editing, onSave, onDelete, onClose }: EdgeDialogProps) {
  const [d, setD] = useDraft<EdgeDraft>(draftKey, initial);
  const { busy, failed, run } = useSave();
  const [askOneWay, setAskOneWay] = useState(false);
  useLayerEscape(onClose);
  // Brought back from its draft, the fields no longer show their texts as typed.
  useHoldsText(edgeTextsChanged(d, initial));
  // Onto the fields as shown: before the first change that is the edge as last
  // read, which a reload may have changed since the dialog opened.
  const set = (changes: Partial<EdgeDraft>) => setD({ ...d, ...changes });

  const oneWay = () => {
    if (d.reverse_label !== "" || d.reverse_summary !== "") setAskOneWay(true);
    else set({ bidirectional: false });
  };
  const save = async () => {
    if (await run(() => onSave({ ...d, label: cutChars(d.label, LABEL_CHARS), summary: cutChars(d.summary, SUMMARY_CHARS) }))) onClose();
  };
  const seg = (on: boolean): CSSProperties => ({ ...button, padding: "3px 12px", ...(on ? { background: chrome.accentSoft, borderColor: chrome.accentLine } : {}) });

  return (
    <div role="dialog" aria-label={`${srcName}${texts.arrow}${dstName}`} style={{ ...panel, width: 320, left: "50%", top: 70, transform: "translateX(-50%)" }}>
      <div style={{ fontSize: 15, fontWeight: 600 }}>
        {srcName} {texts.arrow} {dstName}
      </div>
      <ReadGate ready={!busy}>
        <Row label={texts.labelField}>
          <input style={field} value={d.label} maxLength={LABEL_CHARS} placeholder={texts.labelPlaceholder} onChange={(e) => set({ label: e.target.value })} />
        </Row>
        <Row label={texts.summaryField}>
          <textarea style={{ ...field, minHeight: 54, resize: "vertical" }} value={d.summary} maxLength={SUMMARY_CHARS} onChange={(e) => set({ summary: e.target.value })} />
        </Row>
        <div style={{ display: "flex", alignItems: "center", gap: 6, marginTop: 8 }}>
          <span style={{ color: chrome.text, fontSize: 12, marginRight: 4 }}>{texts.direction}</span>
          <button type="button" style={seg(d.bidirectional)} aria-pressed={d.bidirectional} onClick={() => set({ bidirectional: true })}>
            {texts.twoWay}
          </button>
          <button type="button" style={seg(!d.bidirectional)} aria-pressed={!d.bidirectional} onClick={oneWay}>
            {texts.oneWay}
          </button>
        </div>
        {askOneWay && (
          // An inline question: Escape answers it as 保留 and leaves the dialog open.
          <Layer covers="none" onEscape={() => setAskOneWay(false)}>
            <div role="alertdialog" style={{ marginTop: 8, padding: 8, border: `1px solid ${chrome.line}`, borderRadius: 6 }}>
              <div>
                {texts.askDropBefore}
                {dstName}
                {texts.arrow}
                {srcName}
                {texts.askDropAfter}
              </div>
              <div style={{ display: "flex", gap: 6, justifyContent: "flex-end", marginTop: 6 }}>
                <button type="button" style={button} onClick={() => setAskOneWay(false)}>
                  {texts.keep}
                </button>
                <button
                  type="button"
                  style={button}
                  onClick={() => {
                    set({ reverse_label: "", reverse_summary: "", bidirectional: false });
                    setAskOneWay(false);
                  }}
                >
                  {texts.del}
                </button>
              </div>
            </div>
          </Layer>
        )}
        {d.bidirectional && (
          <div style={{ marginTop: 10, paddingTop: 8, borderTop: `1px solid ${chrome.line}` }}>
            <div style={{ display: "flex", alignItems: "center" }}>
              <span style={{ fontWeight: 600 }}>
                {dstName}
                {texts.spacedArrow}
                {srcName}
              </span>
              <button type="button" style={{ ...button, marginLeft: "auto", padding: "2px 8px" }} onClick={() => set({ reverse_label: d.label, reverse_summary: d.summary })}>
                {texts.sameAsAbove}
              </button>
            </div>
            <Row label={texts.labelField}>
              <input style={field} value={d.reverse_label} maxLength={LABEL_CHARS} placeholder={texts.reversePlaceholder} onChange={(e) => set({ reverse_label: e.target.value })} />
            </Row>
            <Row label={texts.summaryField}>
              <textarea style={{ ...field, minHeight: 44, resize: "vertical" }} value={d.reverse_summary} maxLength={SUMMARY_CHARS} onChange={(e) => set({ reverse_summary: e.target.value })} />
            </Row>
          </div>
        )}
        <div style={{ display: "flex", alignItems: "center", gap: 6, marginTop: 10, flexWrap: "wrap" }}>
          <span style={{ color: chrome.text, fontSize: 12, marginRight: 4 }}>{texts.color}</span>
          <button type="button" style={seg(d.color === null)} onClick={() => set({ color: null })}>
            {texts.noColor}
          </button>
          {EDGE_COLORS.map((c) => (
            <button key={c} type="button" aria-label={c} aria-pressed={d.color === c} onClick={() => set({ color: c })} style={{ width: 20, height: 20, borderRadius: "50%", background: c, cursor: "pointer", border: d.color === c ? "2px solid #fff" : "2px solid transparent" }} />
          ))}
        </div>
      </ReadGate>
      <FailedLine text={failed} />
      <div style={{ display: "flex", gap: 6, marginTop: 12 }}>
        {editing && (
          <button type="button" style={{ ...button, color: "#e06c75" }} onClick={onDelete}>
            {texts.del}
          </button>
        )}
        <span style={{ flex: 1 }} />
        <button type="button" style={button} onClick={onClose}>
          {texts.cancel}
        </button>
        <button type="button" style={primary} disabled={d.label.trim() === ""} {...heldOff(busy, () => void save())}>
          {texts.save}
        </button>
      </div>
    </div>
  );
}

interface SideTexts {
  label: string;
  summary: string;
}

interface SideEditorProps {
  /** Where the fields are kept while the editor is away. */
  draftKey: string;
  side: "forward" | "reverse";
  at: Point;
  /** The side as saved. */
  initial: SideTexts;
  /** As the edge dialog's. */
  onSave: (label: string, summary: string) => Promise<boolean>;
  onClose: () => void;
}

export function SideEditor({ draftKey, side, at, initial, onSave, onClose }: SideEditorProps) {
  const [{ label, summary }, setTexts] = useDraft<SideTexts>(draftKey, initial);
  const { busy, failed, run } = useSave();
  const { ref, place } = useInside(at.x, at.y);
  useLayerEscape(onClose);
  useHoldsText(label !== initial.label || summary !== initial.summary);
  // Onto the texts as shown, as the edge dialog's fields.
  const setLabel = (v: string) => setTexts({ label: v, summary });
  const setSummary = (v: string) => setTexts({ label, summary: v });
  const save = async () => {
    if (await run(() => onSave(cutChars(label, LABEL_CHARS), cutChars(summary, SUMMARY_CHARS)))) onClose();
  };
  return (
    <div ref={ref} role="dialog" style={{ ...panel, width: 220, ...place }}>
      <div style={{ fontWeight: 600 }}>
        {side === "forward" ? texts.forward : texts.reverse}
        {texts.view}
      </div>
      <ReadGate ready={!busy}>
        <Row label={texts.sideLabel}>
          <input style={field} value={label} maxLength={LABEL_CHARS} placeholder={texts.labelShort} onChange={(e) => setLabel(e.target.value)} />
        </Row>
        <Row label={texts.sideSummary}>
          <textarea style={{ ...field, minHeight: 44 }} value={summary} maxLength={SUMMARY_CHARS} placeholder={texts.summaryShort} onChange={(e) => setSummary(e.target.value)} />
        </Row>
      </ReadGate>
      <FailedLine text={failed} />
      <div style={{ display: "flex", gap: 6, justifyContent: "flex-end", marginTop: 10 }}>
        <button type="button" style={button} onClick={onClose}>
          {texts.cancel}
        </button>
        <button type="button" style={primary} disabled={label.trim() === ""} {...heldOff(busy, () => void save())}>
          {texts.save}
        </button>
      </div>
    </div>
  );
}

interface NameRowProps {
  name: string;
  label: string;
  confirmLabel: string;
  width: number;
  autoFocus?: boolean;
  fieldRef?: Ref<HTMLInputElement>;
  onChange: (name: string) => void;
  /** With the name trimmed; Enter confirms only a name that is not blank. */
  onConfirm: (name: string) => void;
  onCancel: () => void;
  /**
   * The form shows a name given back as it came, which the user has not typed:
   * Escape (and its caller's press beside it) set it aside, kept for 放回, rather
   * than being refused as typed text is.
   */
  onSetAside?: () => void;
}

/**
 * A name field with its 取消 and its confirm, inside the layer of the form it is:
 * a typed name holds the form open, and 取消 is the way out.
 */
function NameRow({ name, label, confirmLabel, width, autoFocus, fieldRef, onChange, onConfirm, onCancel, onSetAside }: NameRowProps) {
  // Setting aside keeps the name: the text rule has nothing to hold.
  useLayerEscape(onSetAside ?? onCancel, { keepsText: onSetAside !== undefined });
  useHoldsText(name !== "");
  return (
    <>
      <input
        ref={fieldRef}
        autoFocus={autoFocus}
        style={{ ...field, width }}
        value={name}
        placeholder={label}
        aria-label={label}
        onChange={(e) => onChange(e.target.value)}
        onKeyDown={enterConfirms(() => name.trim() !== "" && onConfirm(name.trim()))}
      />
      <button type="button" style={button} onClick={onCancel}>
        {texts.cancel}
      </button>
      <button type="button" style={primary} onClick={() => onConfirm(name.trim())}>
        {confirmLabel}
      </button>
    </>
  );
}

/**
 * Why names sent from a form came back, and the names that wait for it, each on
 * a line of its own, in the graph's dark.
 */
export function NamesGivenBack({ failed, onDismissFailed, waiting, style }: { failed: string | null; onDismissFailed: () => void; waiting?: WaitingItems; style?: CSSProperties }) {
  return (
    <>
      <SendError lead="" error={failed} onDismiss={onDismissFailed} color={FAILED_COLOR} home={waiting?.home} style={style} />
      {waiting && <WaitingGivenBack waiting={waiting} style={{ color: chrome.text, ...style }} />}
    </>
  );
}

interface NamePromptProps {
  /** Why the name's last send failed, or null. */
  failed?: string | null;
  onDismissFailed?: () => void;
  /** Names given back that wait for the prompt, with 放回 and ×. */
  waiting?: WaitingItems;
  fieldRef?: Ref<HTMLInputElement>;
  /** The name typed is kept as a draft under this key. */
  draftKey: string;
  /** What the field holds while nothing is typed in it: the name it was given back with. */
  initialName?: string;
  at: Point;
  onCreate: (name: string) => void;
  onClose: () => void;
  /**
   * Given back (with `initialName`): sets the prompt aside, its name kept for
   * 放回. While it shows that name untouched, Escape does this rather than being
   * refused, so that the prompt never stands in the way of the user's next action.
   */
  onSetAside?: () => void;
}

/** The new node's name, at the point of the canvas it goes to. */
export function NamePrompt({ draftKey, initialName = "", at, failed = null, onDismissFailed = () => {}, waiting, fieldRef, onCreate, onClose, onSetAside }: NamePromptProps) {
  const [name, setName] = useDraft(draftKey, initialName);
  const { ref, place } = useInside(at.x, at.y);
  const untouched = onSetAside !== undefined && name === initialName;
  return (
    <div ref={ref} style={{ ...panel, ...place, padding: 8, display: "grid", gridTemplateColumns: "auto auto auto", alignItems: "center", gap: 6 }}>
      <NameRow
        name={name}
        label={texts.newNodeName}
        confirmLabel={texts.create}
        width={140}
        fieldRef={fieldRef}
        onChange={setName}
        onConfirm={(n) => n !== "" && onCreate(n)}
        onCancel={onClose}
        onSetAside={untouched ? onSetAside : undefined}
      />
      {/* Under the name, as wide as it: the lines wrap rather than widen the prompt over the canvas. */}
      <NamesGivenBack failed={failed} onDismissFailed={onDismissFailed} waiting={waiting} style={{ gridColumn: "1 / -1", width: 0, minWidth: "100%" }} />
    </div>
  );
}

interface LightNodeFormProps {
  name: string;
  fieldRef?: Ref<HTMLInputElement>;
  /** Opened by its button (or 放回): it takes the focus. Brought back with its world, it leaves it where it is (on the world select). */
  takesFocus: boolean;
  onChange: (name: string) => void;
  onAdd: (name: string) => void;
  onCancel: () => void;
}

/**
 * The tool bar's 轻节点 form, in place of its button: 确定 (or Enter) adds the
 * named node, 取消 drops the name. Why a name came back, and the names that
 * wait, the tool bar says under it, open or closed.
 */
export function LightNodeForm({ name, fieldRef, takesFocus, onChange, onAdd, onCancel }: LightNodeFormProps) {
  return (
    <span style={{ display: "flex", flexWrap: "wrap", alignItems: "center", gap: 4 }}>
      {/* Focused as it mounts, before its layer opens: the layer learns where the button
          it replaced was, and gives the focus back there. */}
      <NameRow name={name} label={texts.lightNodeName} confirmLabel={texts.ok} width={110} autoFocus={takesFocus} fieldRef={fieldRef} onChange={onChange} onConfirm={(n) => (n !== "" ? onAdd(n) : onCancel())} onCancel={onCancel} />
    </span>
  );
}
