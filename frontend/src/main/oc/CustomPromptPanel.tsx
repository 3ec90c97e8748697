import { useEffect, useRef } from "react";
import { palette } from "../../shared/palette";
import { fieldStyle } from "../styles";
import { countChars } from "../ui/textCount";
import { T } from "../texts";

/** Extra instructions for every conversation; the panel's own save button stores them. */
export function CustomPromptPanel({ value, loading, onChange }: { value: string; loading: boolean; onChange: (v: string) => void }) {
  const area = useRef<HTMLTextAreaElement>(null);
  useEffect(() => {
    const el = area.current;
    if (!el) return;
    el.style.height = "auto";
    el.style.height = `${Math.max(el.scrollHeight, 160)}px`;
  }, [value, loading]);
  if (loading) return <div style={{ color: palette.outline, fontSize: 13 }}>{T.common.loading}</div>;
  return (
    <div>
      <p style={{ fontSize: 12.5, color: palette.onSurfaceVariant, lineHeight: 1.6, margin: "0 0 10px" }}>{T.custom.note}</p>
      <textarea ref={area} value={value} placeholder={T.custom.placeholder} onChange={(e) => onChange(e.target.value)} style={{ ...fieldStyle, minHeight: 160, resize: "none", lineHeight: 1.6 }} />
      <div style={{ textAlign: "right", fontSize: 12, color: palette.outline, marginTop: 4 }}>{countChars(value) + T.common.chars}</div>
    </div>
  );
}
