// The screens' Chinese texts. They are copied into texts.gen.json by a script from
// the product's text tables, so that no text is retyped by hand.
import texts from "./texts.gen.json";

export const T = texts;

/** Fills the "{name}" slots of a text; a slot without a value stays as it is. */
export function fill(template: string, values: Record<string, string | number>): string {
  return template.replace(/\{(\w+)\}/g, (slot, name: string) => (name in values ? String(values[name]) : slot));
}
