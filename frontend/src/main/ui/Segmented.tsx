import type { KeyboardEvent } from "react";
import { palette } from "../../shared/palette";

/** How far each arrow key moves the choice, as in any radio group. */
const STEPS: Record<string, number> = { ArrowLeft: -1, ArrowUp: -1, ArrowRight: 1, ArrowDown: 1 };

/**
 * A choice of a few values shown side by side: a radio group, one Tab stop (the
 * chosen value), the arrow keys move to the next value and choose it.
 */
export function Segmented<V extends string>({ value, options, onChange, label }: { value: V; options: Record<V, string>; onChange: (v: V) => void; label?: string }) {
  const keys = Object.keys(options) as V[];
  // With no value chosen yet, the first takes the Tab stop.
  const stop = keys.includes(value) ? value : keys[0];
  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    const step = STEPS[e.key];
    const radios = [...e.currentTarget.querySelectorAll<HTMLButtonElement>("[role=radio]")];
    const at = radios.indexOf(e.target as HTMLButtonElement);
    if (step === undefined || at < 0 || e.altKey || e.ctrlKey || e.metaKey) return;
    e.preventDefault();
    // From the focused value (with no value chosen yet, the first has the focus).
    const next = (at + step + keys.length) % keys.length;
    radios[next].focus();
    if (keys[next] !== value) onChange(keys[next]);
  };
  return (
    <div role="radiogroup" aria-label={label} onKeyDown={onKeyDown} style={{ display: "inline-flex", gap: 2, padding: 2, borderRadius: 10, background: palette.surfaceContainerHigh }}>
      {keys.map((v) => (
        <button
          key={v}
          type="button"
          role="radio"
          aria-checked={value === v}
          tabIndex={v === stop ? 0 : -1}
          onClick={() => value !== v && onChange(v)}
          style={{ border: "none", borderRadius: 8, padding: "5px 10px", fontSize: 12.5, cursor: "pointer", background: value === v ? palette.surfaceBright : "transparent", color: value === v ? palette.onSecondaryFixed : palette.onSurfaceVariant, fontWeight: value === v ? 600 : 400, boxShadow: value === v ? "0 1px 3px rgba(70,90,110,0.15)" : "none" }}
        >
          {options[v]}
        </button>
      ))}
    </div>
  );
}
