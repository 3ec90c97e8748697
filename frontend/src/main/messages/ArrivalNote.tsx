import { useEffect, useState } from "react";
import { palette } from "../../shared/palette";
import { fill, T } from "../texts";

/** Shown after an arrival while the chat is closed: 4 s, then it fades and resets the count. */
export function ArrivalNote({ count, name, onDone, onTap }: { count: number; name: string; onDone: () => void; onTap: () => void }) {
  const [fading, setFading] = useState(false);
  useEffect(() => {
    if (count <= 0) return;
    setFading(false);
    const fade = setTimeout(() => setFading(true), 4000);
    const done = setTimeout(onDone, 4400);
    return () => {
      clearTimeout(fade);
      clearTimeout(done);
    };
  }, [count, onDone]);
  if (count <= 0) return null;
  return (
    <button
      type="button"
      data-testid="arrival-note"
      onClick={onTap}
      className="paper-shadow j-rotate-1"
      style={{ position: "absolute", left: 0, right: 0, bottom: 96, margin: "0 auto", width: "calc(100% - 48px)", maxWidth: 400, border: `1px solid ${palette.outlineVariant}`, borderRadius: 8, background: "#fffdf9", padding: "12px 16px", textAlign: "left", cursor: "pointer", opacity: fading ? 0 : 1, transition: "opacity .4s", animation: "j-cascade-in .3s var(--j-ease)", zIndex: 20 }}
    >
      <div style={{ fontSize: 14, fontWeight: 600, color: palette.onSurface }}>{fill(T.chat.arrival, { name: name || T.common.she })}</div>
      <div style={{ fontSize: 12, color: palette.tertiary, marginTop: 4 }}>{T.chat.arrivalTap}</div>
    </button>
  );
}
