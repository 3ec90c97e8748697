// Local file path → URL that the page may load through the host's asset protocol.
import { ipcObject } from "./core";

export function convertFileSrc(path: string): string {
  const ipc = ipcObject();
  // Without a host there is no asset protocol; the browser demo hands out page assets.
  if (!ipc) return path;
  return ipc.assetBase + encodeURIComponent(path);
}
