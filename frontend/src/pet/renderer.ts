// Which renderer draws the pet.  This build carries no Live2D core or model, so
// the model pet's release form fails to start and the pixel pet stands in.
import { normalizeStyle, type PetStyle } from "./limits";

export type Renderer = PetStyle;

export function chooseRenderer(style: string, live2dFailed: boolean): Renderer {
  const wanted = normalizeStyle(style);
  if (wanted === "live2d" && live2dFailed) return "pixel";
  return wanted;
}

/** The release bootstrap of the model pet: without a core it fails at once. */
export async function bootstrapLive2d(loadCore: () => Promise<unknown> = async () => undefined): Promise<void> {
  const core = await loadCore();
  if (!core) throw new Error("Live2D Cubism Core is not bundled in this build");
}
