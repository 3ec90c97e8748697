import { palette } from "../../shared/palette";

/** A choice of a few values shown side by side. */
export function Segmented<V extends string>({ value, options, onChange, label }: { value: V; options: Record<V, string>; onChange: (v: V) => void; label?: string }) {
  return (
    <div role="radiogroup" aria-label={label} style={{ display: "inline-flex", gap: 2, padding: 2, borderRadius: 10, background: palette.surfaceContainerHigh }}>
      {(Object.keys(options) as V[]).map((v) => (
        <button
          key={v}
          type="button"
          role="radio"
          aria-checked={value === v}
          onClick={() => value !== v && onChange(v)}
          style={{ border: "none", borderRadius: 8, padding: "5px 10px", fontSize: 12.5, cursor: "pointer", background: value === v ? palette.surfaceBright : "transparent", color: value === v ? palette.onSecondaryFixed : palette.onSurfaceVariant, fontWeight: value === v ? 600 : 400, boxShadow: value === v ? "0 1px 3px rgba(70,90,110,0.15)" : "none" }}
        >
          {options[v]}
        </button>
      ))}
    </div>
  );
}
