// The in-page IPC object of the demo: commands answered from the store table,
// events delivered to this page's listeners.
import type { MireloIpc, ShellEvent } from "../shell/contract";
import type { Ctx, Table } from "./ctx";
import { D } from "./texts";

export interface MockIpc extends MireloIpc {
  /** Delivers an event to the listeners of this page. */
  deliver(event: string, payload: unknown): void;
}

/** Deep copy: a result never shares objects with the store. */
const copy = (v: unknown) => (v === undefined ? null : JSON.parse(JSON.stringify(v)));

/**
 * `makeCtx` builds the context around the delivery function; `afterChange` runs
 * after every command and timer (it saves when the store changed).
 */
export function createMockIpc(table: Table, makeCtx: (deliver: (event: string, payload: unknown) => void) => Ctx, afterChange: () => void): MockIpc {
  const handlers = new Map<number, { event: string; handler: (e: ShellEvent) => void }>();
  let nextId = 1;
  // Handlers never run inside an invoke: delivery waits for the current task step.
  const deliver = (event: string, payload: unknown) => {
    const data = copy(payload);
    void Promise.resolve().then(() => {
      for (const h of [...handlers.values()]) if (h.event === event) h.handler({ event, payload: copy(data) });
    });
  };
  const ctx = makeCtx(deliver);
  return {
    label: "main",
    assetBase: "",
    deliver,
    async invoke(command, args = {}) {
      const run = table[command];
      if (!run) {
        console.warn(D.log.prefix, `command ${command} not found`, args);
        throw `command ${command} not found`;
      }
      try {
        return copy(await run(copy(args) ?? {}, ctx));
      } finally {
        afterChange();
      }
    },
    listen(event, handler) {
      const id = nextId++;
      handlers.set(id, { event, handler });
      return Promise.resolve(id);
    },
    unlisten(id) {
      handlers.delete(id);
    },
  };
}
