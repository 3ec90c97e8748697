// A per-(palette, hypso scale) cache of the colour rule: one 256-entry RGB row per
// brush slot, indexed by colour level + 128, so that a cell's colour is two reads.
import { cellColor, colorLevel, hexToRgb, roundHalfUp } from "./mapColor";
import type { Brush } from "./tables";

export class ColorTable {
  private rows = new Map<number, Uint8Array>();
  private smooth = new Map<number, Uint8Array>();
  constructor(
    readonly palette: readonly Brush[],
    readonly hypso: number,
  ) {}

  index(h: number): number {
    return colorLevel(h, this.hypso) + 128;
  }

  row(slot: number): Uint8Array {
    let row = this.rows.get(slot);
    if (!row) {
      row = new Uint8Array(768);
      for (let i = 0; i < 256; i++) row.set(hexToRgb(cellColor(i - 128, slot, this.palette, 1)), i * 3);
      this.rows.set(slot, row);
    }
    return row;
  }

  /** The row with a soft gradient of at most 10 levels across every colour boundary. */
  smoothRow(slot: number): Uint8Array {
    let out = this.smooth.get(slot);
    if (out) return out;
    const row = this.row(slot);
    out = row.slice();
    const same = (a: number, b: number) => row[a * 3] === row[b * 3] && row[a * 3 + 1] === row[b * 3 + 1] && row[a * 3 + 2] === row[b * 3 + 2];
    const stops = [0];
    for (let i = 1; i < 256; i++) if (!same(i, i - 1)) stops.push(i);
    stops.push(256);
    for (let k = 1; k < stops.length - 1; k++) {
      const b = stops[k];
      const u = Math.min(10, b - stops[k - 1], stops[k + 1] - b);
      if (u < 2) continue;
      for (let p = 0; p < u; p++) {
        const t = (p + 0.5) / u;
        const at = (b - Math.floor(u / 2) + p) * 3;
        for (let c = 0; c < 3; c++) out[at + c] = roundHalfUp(row[(b - 1) * 3 + c] + (row[b * 3 + c] - row[(b - 1) * 3 + c]) * t);
      }
    }
    this.smooth.set(slot, out);
    return out;
  }
}

/** Holder of one shared table: a new one only when the palette object or hypso changes. */
export function tableHolder(): (palette: readonly Brush[], hypso: number) => ColorTable {
  let table: ColorTable | null = null;
  return (palette, hypso) => {
    if (!table || table.palette !== palette || table.hypso !== hypso) table = new ColorTable(palette, hypso);
    return table;
  };
}
