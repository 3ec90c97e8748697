// The light of a chosen hour: keyframes interpolated linearly, and a sun that rises at
// 6, culminates at 72° at noon and sets at 18. At night the light keeps 10° of
// elevation so that the land never goes fully flat.
import { hexToRgb } from "./mapColor";
import { TIME_KEYFRAMES } from "./tables";

export type Vec3 = [number, number, number];

export interface Light {
  sun: Vec3;
  sunI: number;
  ambient: Vec3;
  ambI: number;
  sky: Vec3;
  zenith: Vec3;
  night: number;
  dusk: number;
  /** Unit vector toward the light (never below 10°). */
  sunDir: Vec3;
  /** sin of the true sun elevation, negative at night (for the sky's disc). */
  sunAlt: number;
  /** Unit vector toward the true sun (below the horizon at night), for the sky. */
  sunSky: Vec3;
}

export const DEFAULT_HOUR = 10;
const DEG = Math.PI / 180;

const rgb01 = (hex: string): Vec3 => hexToRgb(hex).map((c) => c / 255) as Vec3;
const lerp = (a: number, b: number, t: number) => a + (b - a) * t;
const lerp3 = (a: Vec3, b: Vec3, t: number): Vec3 => [lerp(a[0], b[0], t), lerp(a[1], b[1], t), lerp(a[2], b[2], t)];

export function timeOfDay(hour: number): Light {
  const h = ((hour % 24) + 24) % 24;
  const k = TIME_KEYFRAMES;
  let i = 0;
  while (i + 1 < k.length - 1 && k[i + 1].hour <= h) i++;
  const a = k[i];
  const b = k[i + 1];
  const t = (h - a.hour) / (b.hour - a.hour);
  const u = (hour - 6) / 12;
  const e = Math.sin(u * Math.PI) * 72 * DEG;
  const el = Math.max(e, 10 * DEG);
  const az = (90 - 180 * u) * DEG;
  const d: Vec3 = [Math.cos(el) * Math.sin(az), Math.sin(el), Math.cos(el) * Math.cos(az)];
  const n = Math.hypot(...d);
  return {
    sun: lerp3(rgb01(a.sun), rgb01(b.sun), t),
    sunI: lerp(a.sunI, b.sunI, t),
    ambient: lerp3(rgb01(a.ambient), rgb01(b.ambient), t),
    ambI: lerp(a.ambI, b.ambI, t),
    sky: lerp3(rgb01(a.sky), rgb01(b.sky), t),
    zenith: lerp3(rgb01(a.zenith), rgb01(b.zenith), t),
    night: lerp(a.night, b.night, t),
    dusk: lerp(a.dusk, b.dusk, t),
    sunDir: [d[0] / n, d[1] / n, d[2] / n],
    sunAlt: Math.sin(e),
    sunSky: [Math.cos(e) * Math.sin(az), Math.sin(e), Math.cos(e) * Math.cos(az)],
  };
}

/** "HH:MM" with the minutes rounded; 60 minutes carry into the hour. */
export function hourText(hour: number): string {
  let h = Math.floor(hour);
  let m = Math.round((hour - h) * 60);
  if (m === 60) {
    h += 1;
    m = 0;
  }
  return `${String(h).padStart(2, "0")}:${String(m).padStart(2, "0")}`;
}
