// The toast window's half of the probe: on the main window's call, try a
// main-window-only command and tell the main window what came back.
const ipc = window.__MIRELO_IPC__;
const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: e }));
let answered = false;
ipc.listen("probe-ready", async () => {
  if (answered) return;
  answered = true;
  const write = await settle(ipc.invoke("set_app_meta_cmd", { key: "custom_prompt", value: "from toast" }));
  await ipc.invoke("shell.event_emit", { event: "toast-says", payload: { label: ipc.label, write }, target: "main" });
});
