import { useRef, useState } from "react";
import { errorText, invoke } from "../../shell";
import { useDraft } from "../layers/drafts";
import { useHoldsText } from "../layers/Layer";
import { palette } from "../../shared/palette";
import { fieldStyle } from "../styles";
import { Chip, heldOff } from "../ui/bits";
import { countChars } from "../ui/textCount";
import { fill, T } from "../texts";
import { OverlayHeader } from "./overlay";

type Category = keyof typeof T.feedback.categories;
const LIMIT = 4000;

/** What the form holds until it is sent: the back arrow and every switch away keep it. */
interface FeedbackDraft {
  category: Category;
  message: string;
  contact: string;
}
const EMPTY: FeedbackDraft = { category: "bug", message: "", contact: "" };

export function FeedbackForm({ onBack, onNote }: { onBack: () => void; onNote: (text: string, ok: boolean, ms?: number) => void }) {
  const [draft, setDraft, endDraft] = useDraft<FeedbackDraft>("feedback", EMPTY);
  const { category, message, contact } = draft;
  const edit = (changes: Partial<FeedbackDraft>) => setDraft((d) => ({ ...d, ...changes }));
  useHoldsText(message !== "" || contact !== "");
  const [sending, setSending] = useState(false);
  // Set before the first await: a second press in the same moment sends nothing more.
  const sendingNow = useRef(false);
  const length = countChars(message.trim());
  const ready = !sending && length >= 1 && length <= LIMIT;

  // The form takes no input while it is sent, so ending the draft drops nothing typed since.
  const submit = async () => {
    if (!ready || sendingNow.current) return;
    sendingNow.current = true;
    setSending(true);
    try {
      await invoke("submit_feedback", { payload: { category, message: message.trim(), contact: contact.trim() || null } });
      endDraft();
      onNote(T.feedback.thanks, true, 4000);
    } catch (e) {
      onNote(fill(T.feedback.failed, { error: errorText(e) }), false, 4000);
    } finally {
      sendingNow.current = false;
      setSending(false);
    }
  };

  const action = (
    <button type="button" {...heldOff(!ready, () => void submit())} style={{ border: "none", background: "transparent", color: palette.tertiary, fontWeight: 600, fontSize: 14, cursor: ready ? "pointer" : "default", opacity: ready ? 1 : 0.45 }}>
      {sending ? T.feedback.submitting : T.feedback.submit}
    </button>
  );
  return (
    <div data-testid="feedback-form" style={{ height: "100%", display: "flex", flexDirection: "column", background: palette.background }}>
      <OverlayHeader title={T.feedback.title} onBack={onBack} disabled={sending} action={action} />
      <div style={{ flex: 1, overflowY: "auto", padding: "14px 16px" }}>
        <fieldset disabled={sending} style={{ border: 0, margin: 0, padding: 0, minWidth: 0 }}>
          <div className="j-label" style={{ marginBottom: 6 }}>{T.feedback.kind}</div>
          <div style={{ display: "flex", gap: 6, flexWrap: "wrap" }}>
            {(Object.keys(T.feedback.categories) as Category[]).map((c) => (
              <Chip key={c} selected={category === c} onClick={() => edit({ category: c })}>
                {T.feedback.categories[c]}
              </Chip>
            ))}
          </div>
          <div style={{ display: "flex", margin: "16px 0 6px" }}>
            <span className="j-label" style={{ flex: 1 }}>{T.feedback.description}</span>
            <span style={{ fontSize: 11.5, color: length > LIMIT ? palette.tertiary : palette.outline }}>{`${length} / ${LIMIT}`}</span>
          </div>
          <textarea value={message} maxLength={4100} rows={6} placeholder={T.feedback.placeholder} onChange={(e) => edit({ message: e.target.value })} style={{ ...fieldStyle, resize: "vertical", lineHeight: 1.5 }} />
          <div className="j-label" style={{ margin: "16px 0 6px" }}>{T.feedback.contact}</div>
          <input value={contact} maxLength={200} placeholder={T.feedback.contactPlaceholder} onChange={(e) => edit({ contact: e.target.value })} style={fieldStyle} />
        </fieldset>
        <p style={{ fontSize: 12, color: palette.outline, lineHeight: 1.6, marginTop: 14 }}>{T.feedback.note}</p>
      </div>
    </div>
  );
}
