// The map's fixed tables and texts, copied from the product's tables into
// tables.gen.json by tools/gen_map_tables.py.
import tables from "./tables.gen.json";

export interface Brush {
  slot: number;
  color: string;
  label: string;
}

export type TerrainStyle = typeof tables.style;
export type RealizeParams = typeof tables.realizeParams & { seed: number };

export const BUILTIN_BRUSHES: readonly Brush[] = tables.brushes;
export const BANDS: readonly (readonly [number, string])[] = tables.bands as [number, string][];
export const BLEND = tables.blend;
export const STYLE_DEFAULTS: TerrainStyle = tables.style;
export const REALIZE_STANDARD = tables.realizeParams;
export const TIERS = tables.tiers;
export const STAGES = tables.stages;
export const M = tables.texts;
export const SHADING = tables.shading;
export const TIME_KEYFRAMES = tables.timeOfDay;
