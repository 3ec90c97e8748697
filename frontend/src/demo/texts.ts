// The demo's fixed texts (refusals, log lines, mood table, keyword groups, fixed
// replies), copied into texts.gen.json by scripts/gen_demo_texts.py.
import texts from "./texts.gen.json";

export const D = texts;

/** Fills "{name}" slots by name and "{}" slots in order. */
export function fill(template: string, ...values: (string | number)[]): string {
  let i = 0;
  return template.replace(/\{(\w*)\}/g, () => String(values[i++] ?? ""));
}
