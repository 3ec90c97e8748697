// A scripted host for component tests: answers commands from a table, records
// every call, and delivers events to the page's listeners on demand.
import type { MireloIpc, ShellEvent } from "../shell";

// Tests read the arguments they sent as whatever they sent.
type Args = Record<string, any>;
/** An answer: a value, or a function of the arguments (throw or reject to fail). */
export type Answer = ((args: Args) => unknown) | string | number | boolean | object | null | undefined;

export interface FakeIpc {
  calls: { command: string; args: Record<string, unknown> }[];
  answers: Record<string, Answer>;
  /** Arguments of every call of `command`, in order. */
  argsOf(command: string): Record<string, unknown>[];
  /** Commands called, in order. */
  commands(): string[];
  emit(event: string, payload?: unknown): void;
  listening(event: string): number;
}

/** A function answer that rejects with the back-end's text. */
export const fail = (text: string) => () => Promise.reject(text);

/** An answer that resolves only when the test calls the returned `resolve`. */
export function deferred<T = unknown>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject, answer: () => promise };
}

/** An answer that holds every call until the test settles it: `held` has one deferred per call, in order. */
export function holdEach() {
  const held: ReturnType<typeof deferred>[] = [];
  return {
    held,
    answer: () => {
      const d = deferred();
      held.push(d);
      return d.promise;
    },
  };
}

export function installFakeIpc(answers: Record<string, Answer> = {}, label = "main"): FakeIpc {
  const calls: FakeIpc["calls"] = [];
  const handlers = new Map<number, { event: string; handler: (e: ShellEvent) => void }>();
  let nextId = 1;
  const fake: FakeIpc = {
    calls,
    answers,
    argsOf: (command) => calls.filter((c) => c.command === command).map((c) => c.args),
    commands: () => calls.map((c) => c.command),
    emit(event, payload = null) {
      for (const h of [...handlers.values()]) if (h.event === event) h.handler({ event, payload });
    },
    listening: (event) => [...handlers.values()].filter((h) => h.event === event).length,
  };
  const ipc: MireloIpc = {
    label,
    assetBase: "asset://localhost/",
    invoke(command, args = {}) {
      calls.push({ command, args });
      const a = fake.answers[command];
      let answer: Promise<unknown>;
      try {
        answer = Promise.resolve(typeof a === "function" ? (a as (x: Args) => unknown)(args) : a ?? null);
      } catch (e) {
        return Promise.reject(e);
      }
      // As the host does, a switch made is announced to every window once it is answered.
      if (command === "switch_active_oc") void answer.then(() => setTimeout(() => fake.emit("active-oc-changed", null)), () => {});
      return answer;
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
  window.__MIRELO_IPC__ = ipc;
  return fake;
}

export function removeFakeIpc(): void {
  delete window.__MIRELO_IPC__;
}
