// Module worker: interprets one chunk window per request; the field is transferred back.
import { handleInterpret, type InterpretRequest } from "./interpretProtocol";

const scope = self as unknown as { onmessage: ((e: MessageEvent<InterpretRequest>) => void) | null; postMessage(m: unknown, t: Transferable[]): void };
scope.onmessage = (e) => {
  const reply = handleInterpret(e.data);
  scope.postMessage(reply, reply.type === "done" ? [reply.field.buffer] : []);
};
