// Local file path → URL that the page may load through the host's asset protocol.
import { ipcObject } from "./core";

export function convertFileSrc(path: string): string {
  const ipc = ipcObject();
  // Without a host, or in the browser demo (no asset base), there is no asset
  // protocol: the paths handed out are the page's own assets.
  if (!ipc || ipc.assetBase === "") return path;
  return ipc.assetBase + encodeURIComponent(path);
}
