// An in-page stand-in for the host's IPC object, installed before the page's
// scripts, for browser tests of pages served by mirelo-bundle-server (no back-end).
// `answers` maps a command name to its result; a value {"__err": text} rejects.
// Every call is recorded in window.__ipcCalls; window.__ipcListening(event) tells
// whether the page listens to that event yet (what __ipcEmit sends before is lost).
export function ipcDoubleScript(answers, label = "main") {
  return `(() => {
    const answers = ${JSON.stringify(answers)};
    const calls = (window.__ipcCalls = []);
    const handlers = new Map();
    let nextId = 1;
    window.__MIRELO_IPC__ = {
      label: ${JSON.stringify(label)},
      assetBase: "/__asset/",
      invoke(command, args) {
        calls.push({ command, args: args ?? {} });
        const a = Object.prototype.hasOwnProperty.call(answers, command) ? answers[command] : null;
        if (a && typeof a === "object" && "__err" in a) return Promise.reject(a.__err);
        return Promise.resolve(structuredClone(a));
      },
      listen(event, handler) {
        const id = nextId++;
        handlers.set(id, { event, handler });
        return Promise.resolve(id);
      },
      unlisten(id) { handlers.delete(id); },
    };
    window.__ipcListening = (event) => [...handlers.values()].some((h) => h.event === event);
    window.__ipcEmit = (event, payload) => {
      for (const h of handlers.values()) if (h.event === event) h.handler({ event, payload });
    };
  })();`;
}
