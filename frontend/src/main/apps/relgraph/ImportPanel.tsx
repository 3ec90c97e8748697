// "前文导入": prose turned into proposed relations by the model, checked and
// edited row by row, then added to a world's graph. Used by the graph app and,
// with a document's text, by the history app.
import { useEffect, useId, useRef, useState, type CSSProperties } from "react";
import { errorText } from "../../../shell";
import { relgraphApi, type ParsedRelation } from "../../api/relgraphApi";
import { endDraft, useDraft } from "../../layers/drafts";
import { useHoldsText, useLayerEscape } from "../../layers/Layer";
import { runIfAiEnabled } from "../../services";
import { fill } from "../../texts";
import { heldOff } from "../../ui/bits";
import { ReadFailed, ReadGate } from "../../ui/ReadGate";
import { useLastAsked } from "../../useLastAsked";
import { Z_SIDE_PANEL } from "./dialogs";
import { LABEL_CHARS, SUMMARY_CHARS } from "./model";
import texts from "./texts.gen.json";

interface Props {
  worldId: string | null;
  initialText?: string;
  /**
   * Where the text and the rows are kept while the panel is away (the caller
   * ends it as the panel closes); without it they go with the panel.
   */
  draftKey?: string;
  onClose: () => void;
  onImported: () => void;
}

interface ImportDraft {
  text: string;
  rows: ParsedRelation[] | null;
  /** Rows whose reverse fields are shown. */
  open: number[];
  /** The user changed the rows. */
  edited: boolean;
}

const fieldStyle: CSSProperties = {
  boxSizing: "border-box",
  width: "100%",
  background: "#18181c",
  border: "1px solid #3a3a42",
  borderRadius: 6,
  color: "#e8e8ee",
  padding: "5px 7px",
  fontSize: 13,
  outline: "none",
};
const textButton: CSSProperties = { border: "none", background: "transparent", color: "#9a9aa6", cursor: "pointer", fontSize: 12, padding: "2px 0" };
const footButton: CSSProperties = { border: "1px solid #3a3a42", background: "#26262c", color: "#e8e8ee", borderRadius: 6, padding: "6px 14px", cursor: "pointer", fontSize: 13 };

export default function ImportPanel({ worldId, initialText = "", draftKey, onClose, onImported }: Props) {
  const own = `relgraph:import-panel:${useId()}`;
  const key = draftKey ?? own;
  useEffect(() => (draftKey === undefined ? () => endDraft(own) : undefined), [draftKey, own]);
  const [draft, setDraft] = useDraft<ImportDraft>(key, { text: initialText, rows: null, open: [], edited: false });
  const { text, rows } = draft;
  const open = new Set(draft.open);
  const [extracting, setExtracting] = useState(false);
  // Why the last extraction failed: the text stays, with a way to try again.
  const [extractFailed, setExtractFailed] = useState<unknown>(null);
  const [applying, setApplying] = useState(false);
  const applyGoing = useRef(false);
  const [applyFailed, setApplyFailed] = useState<string | null>(null);
  // An extraction answered after the panel went away shows nowhere: closed, its
  // draft is over, and taken down by a switch, it shows the text it kept.
  const extraction = useLastAsked();
  useEffect(() => () => extraction.outdate(), []);

  useLayerEscape(onClose);
  // The text the user pasted or typed, and rows they changed, are kept while out
  // of the stack's sight (the text behind the result, a draft brought back):
  // Escape leaves the panel open then, as it does while they are typed in view.
  useHoldsText(text !== initialText || draft.edited);

  const extract = () =>
    runIfAiEnabled(async () => {
      if (extracting || text.trim() === "") return;
      setExtracting(true);
      setExtractFailed(null);
      const asked = extraction.ask();
      try {
        const parsed = await relgraphApi.parseRelationsText(text);
        if (extraction.isLast(asked)) setDraft((d) => ({ ...d, rows: parsed.relations, open: [], edited: false }));
      } catch (e) {
        // A failed read is no empty result: the text stays, and says so.
        if (extraction.isLast(asked)) setExtractFailed(e ?? "");
      } finally {
        if (extraction.isLast(asked)) setExtracting(false);
      }
    });

  const setText = (value: string) => {
    setExtractFailed(null);
    setDraft((d) => ({ ...d, text: value }));
  };
  const backToText = () => {
    setApplyFailed(null);
    setDraft((d) => ({ ...d, rows: null, open: [], edited: false }));
  };
  const edit = (i: number, changes: Partial<ParsedRelation>) =>
    setDraft((d) => ({ ...d, rows: d.rows && d.rows.map((r, j) => (j === i ? { ...r, ...changes } : r)), edited: true }));
  const remove = (i: number) =>
    setDraft((d) => ({ ...d, rows: d.rows && d.rows.filter((_, j) => j !== i), open: d.open.filter((j) => j !== i).map((j) => (j > i ? j - 1 : j)), edited: true }));
  const toggle = (i: number) => setDraft((d) => ({ ...d, open: d.open.includes(i) ? d.open.filter((j) => j !== i) : [...d.open, i] }));

  // The rows take no input while they go: what is typed then would close with the panel.
  const apply = async () => {
    if (applyGoing.current || !rows || rows.length === 0) return;
    applyGoing.current = true;
    setApplying(true);
    setApplyFailed(null);
    try {
      await relgraphApi.applyRelationsImport(worldId, rows);
    } catch (e) {
      setApplyFailed(texts.applyFailed + errorText(e));
      return;
    } finally {
      applyGoing.current = false;
      setApplying(false);
    }
    onImported();
    onClose();
  };

  return (
    <div
      data-testid="relgraph-import-panel"
      onPointerDown={(e) => e.stopPropagation()}
      style={{ position: "absolute", top: 0, right: 0, bottom: 0, width: 340, zIndex: Z_SIDE_PANEL, display: "flex", flexDirection: "column", background: "#1f1f24", borderLeft: "1px solid #3a3a42", boxShadow: "-8px 0 24px rgba(0,0,0,0.35)", color: "#e8e8ee", fontSize: 13 }}
    >
      <div style={{ display: "flex", alignItems: "center", padding: "10px 12px", borderBottom: "1px solid #3a3a42" }}>
        <span style={{ fontWeight: 600, fontSize: 14 }}>{texts.textImport}</span>
        <button type="button" aria-label={texts.closePanel} onClick={onClose} style={{ ...textButton, marginLeft: "auto", fontSize: 18, color: "#e8e8ee" }}>
          {texts.close}
        </button>
      </div>
      {/* One box for the text and the result: when one replaces the other, the focus goes to the first control of the new one. */}
      <div style={{ flex: 1, display: "flex", flexDirection: "column", minHeight: 0 }}>
        {rows === null ? (
          <div style={{ flex: 1, display: "flex", flexDirection: "column", gap: 10, padding: 12, minHeight: 0 }}>
            {/* The result is drawn from the text sent: it takes no input until the result shows. */}
            <ReadGate ready={!extracting} style={{ flex: 1, display: "flex", flexDirection: "column", minHeight: 0 }}>
              <textarea style={{ ...fieldStyle, flex: 1, resize: "none" }} value={text} placeholder={texts.pastePlaceholder} onChange={(e) => setText(e.target.value)} />
            </ReadGate>
            {extractFailed !== null && <ReadFailed error={extractFailed} onRetry={() => void extract()} />}
            <button type="button" aria-label={texts.extract} disabled={text.trim() === ""} {...heldOff(extracting, () => void extract())} style={{ ...footButton, width: "100%", background: "hsl(258,88%,66%)", borderColor: "transparent", color: "#fff" }}>
              {extracting ? texts.extracting : texts.extract}
            </button>
          </div>
        ) : (
          <>
            <div style={{ flex: 1, overflowY: "auto", padding: 12, display: "flex", flexDirection: "column", gap: 10 }}>
              <div>{rows.length === 0 ? texts.noneFound : fill(texts.found, { n: rows.length })}</div>
              <ReadGate ready={!applying} style={{ display: "flex", flexDirection: "column", gap: 10 }}>
                {rows.map((r, i) => (
                  <div key={i} data-testid="relation-row" style={{ border: "1px solid #3a3a42", borderRadius: 8, padding: 8, display: "flex", flexDirection: "column", gap: 6 }}>
                    <div style={{ display: "flex", gap: 6, alignItems: "center" }}>
                      <input style={fieldStyle} value={r.src} placeholder={texts.src} onChange={(e) => edit(i, { src: e.target.value })} />
                      <button type="button" aria-label={fill(texts.flipAria, { i: i + 1 })} onClick={() => edit(i, { bidirectional: !r.bidirectional })} style={{ ...textButton, fontSize: 16, color: "#e8e8ee" }}>
                        {r.bidirectional ? texts.twoWayArrow : texts.arrow}
                      </button>
                      <input style={fieldStyle} value={r.dst} placeholder={texts.dst} onChange={(e) => edit(i, { dst: e.target.value })} />
                    </div>
                    <input style={fieldStyle} value={r.label} maxLength={LABEL_CHARS} placeholder={texts.labelShort} onChange={(e) => edit(i, { label: e.target.value })} />
                    <textarea style={{ ...fieldStyle, minHeight: 40 }} value={r.summary} maxLength={SUMMARY_CHARS} placeholder={texts.summaryShort} onChange={(e) => edit(i, { summary: e.target.value })} />
                    <div style={{ display: "flex" }}>
                      <button type="button" aria-label={fill(texts.showReverseAria, { i: i + 1 })} onClick={() => toggle(i)} style={textButton}>
                        {open.has(i) ? texts.hideReverse : texts.reverse}
                      </button>
                      <button type="button" aria-label={fill(texts.deleteRowAria, { i: i + 1 })} onClick={() => remove(i)} style={{ ...textButton, marginLeft: "auto", color: "#e06c75" }}>
                        {texts.deleteRow}
                      </button>
                    </div>
                    {open.has(i) && (
                      <>
                        <input style={fieldStyle} value={r.reverse_label} maxLength={LABEL_CHARS} placeholder={`${r.dst}${texts.seenBy}${r.src}`} onChange={(e) => edit(i, { reverse_label: e.target.value, bidirectional: true })} />
                        <textarea style={{ ...fieldStyle, minHeight: 40 }} value={r.reverse_summary} maxLength={SUMMARY_CHARS} placeholder={texts.reverseSummary} onChange={(e) => edit(i, { reverse_summary: e.target.value, bidirectional: true })} />
                      </>
                    )}
                  </div>
                ))}
              </ReadGate>
            </div>
            <div style={{ display: "flex", flexWrap: "wrap", gap: 8, justifyContent: "flex-end", padding: 12, borderTop: "1px solid #3a3a42" }}>
              {applyFailed && (
                <div role="alert" style={{ flexBasis: "100%", color: "#e06c75", fontSize: 12 }}>
                  {applyFailed}
                </div>
              )}
              <button type="button" aria-label={texts.backToText} onClick={backToText} style={footButton}>
                {texts.cancel}
              </button>
              <button type="button" aria-label={texts.applyAria} disabled={rows.length === 0} {...heldOff(applying, () => void apply())} style={{ ...footButton, background: "hsl(258,88%,66%)", borderColor: "transparent", color: "#fff" }}>
                {applying ? texts.applying : texts.apply}
              </button>
            </div>
          </>
        )}
      </div>
    </div>
  );
}
