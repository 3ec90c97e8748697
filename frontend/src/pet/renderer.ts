// Which renderer draws the pet.  A model pet whose start failed and a shimeji
// pet whose package is not (yet) there are drawn as the pixel pet.
import { normalizeStyle, type PetStyle } from "./limits";

export type Renderer = PetStyle;

export function chooseRenderer(
  style: string,
  modelPath: string | null,
  live2dFailed: boolean,
  shimejiReady: boolean,
): Renderer {
  const wanted = normalizeStyle(style, modelPath);
  if (wanted === "live2d" && live2dFailed) return "pixel";
  if (wanted === "shimeji" && !shimejiReady) return "pixel";
  return wanted;
}
