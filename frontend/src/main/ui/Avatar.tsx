import { demoPortrait } from "../../shared/demoHooks";
import { initials } from "./textCount";

interface Props {
  name: string;
  url?: string | null;
  color?: string;
  size?: number;
  radius?: number | string;
  upper?: boolean;
}

export function Avatar({ name, url, color = "#8fa0ad", size = 46, radius = "50%", upper = false }: Props) {
  const box = { width: size, height: size, borderRadius: radius, flexShrink: 0 } as const;
  // The browser demo lends portraits to its sample names.
  const src = url || demoPortrait(name);
  if (src) return <img src={src} alt={name} style={{ ...box, objectFit: "cover" }} />;
  return (
    <div
      aria-label={name}
      style={{ ...box, background: color, color: "#fff", fontSize: size * 0.32, fontWeight: 600, display: "flex", alignItems: "center", justifyContent: "center" }}
    >
      {initials(name, upper)}
    </div>
  );
}
