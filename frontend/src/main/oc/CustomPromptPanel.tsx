import { useEffect, useRef } from "react";
import { palette } from "../../shared/palette";
import { fieldStyle } from "../styles";
import { ReadFailed } from "../ui/ReadGate";
import { countChars } from "../ui/textCount";
import { T } from "../texts";

/** Extra instructions for every conversation; the panel's own save button stores them. */
/** `loading` until the stored text is read; `failed` says why a read did not answer, `onRetry` reads again. */
export function CustomPromptPanel({ value, loading, failed = null, onRetry, onChange }: { value: string; loading: boolean; failed?: unknown; onRetry?: () => void; onChange: (v: string) => void }) {
  const area = useRef<HTMLTextAreaElement>(null);
  useEffect(() => {
    const el = area.current;
    if (!el) return;
    el.style.height = "auto";
    el.style.height = `${Math.max(el.scrollHeight, 160)}px`;
  }, [value, loading]);
  if (loading && failed !== null) return <ReadFailed error={failed} onRetry={onRetry} />;
  if (loading) return <div style={{ color: palette.outline, fontSize: 13 }}>{T.common.loading}</div>;
  return (
    <div>
      <p style={{ fontSize: 12.5, color: palette.onSurfaceVariant, lineHeight: 1.6, margin: "0 0 10px" }}>{T.custom.note}</p>
      <textarea ref={area} value={value} placeholder={T.custom.placeholder} onChange={(e) => onChange(e.target.value)} style={{ ...fieldStyle, minHeight: 160, resize: "none", lineHeight: 1.6 }} />
      <div style={{ textAlign: "right", fontSize: 12, color: palette.outline, marginTop: 4 }}>{countChars(value) + T.common.chars}</div>
    </div>
  );
}
