// The pet window's Chinese texts, copied into texts.gen.json by a script from the
// product's text tables, so that no text is retyped by hand.
import texts from "./texts.gen.json";

export const PT = texts;
