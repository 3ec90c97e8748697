// Module worker: realizes one grid or tile; progress as it goes, the heights transferred back.
import { handleRealize, type RealizeRequest } from "./realizeProtocol";

const scope = self as unknown as { onmessage: ((e: MessageEvent<RealizeRequest>) => void) | null; postMessage(m: unknown, t: Transferable[]): void };
scope.onmessage = (e) => handleRealize(e.data, (m) => scope.postMessage(m, m.type === "done" ? [m.heights.buffer] : []));
