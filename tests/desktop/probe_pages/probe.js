// Exercises the desktop bridge from a real page and stores what it saw in the
// settings (custom_prompt), where the test reads it.
const ipc = window.__MIRELO_IPC__;
const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: e }));
const state = document.getElementById("state");

async function run() {
  // Asked to, the page records the mouse's presses, or tries downloads, a
  // worker and WebGL2, instead.
  const mode = await settle(ipc.invoke("get_app_meta_cmd", { key: "vrm_model_path" }));
  if (mode.ok === "pointer") {
    const { runPointer } = await import("/pointer.js");
    await runPointer(ipc);
    return;
  }
  if (mode.ok === "media") {
    const { runMedia } = await import("/media.js");
    const seen = await runMedia(ipc);
    await ipc.invoke("set_app_meta_cmd", { key: "custom_prompt", value: JSON.stringify(seen) });
    state.textContent = "done";
    return;
  }
  const out = { label: ipc.label, assetBase: ipc.assetBase };
  // The style sheet took effect (WebKit refuses one whose type is not exactly text/css).
  out.styled = getComputedStyle(state).letterSpacing;
  out.meta = await settle(ipc.invoke("get_app_meta_cmd", { key: "ai_enabled" }));
  out.badArgs = await settle(ipc.invoke("get_app_meta_cmd", {}));
  out.unknown = await settle(ipc.invoke("no_such_command", {}));
  out.refused = await settle(ipc.invoke("shell.window_hide", {}));
  out.scale = await settle(ipc.invoke("shell.window_scale_factor", {}));

  // An event to this window comes back through the listener registry.
  out.echo = await new Promise((resolve) => {
    ipc.listen("probe-echo", (e) => resolve(e.payload));
    ipc.invoke("shell.event_emit", { event: "probe-echo", payload: { n: 1, s: "图\u2028" }, target: "main" });
    setTimeout(() => resolve("timeout"), 10000);
  });

  // The toast page answers from its own window.
  out.toast = await new Promise((resolve) => {
    let ping;
    const done = (v) => {
      clearInterval(ping);
      resolve(v);
    };
    ipc.listen("toast-says", (e) => done(e.payload));
    ping = setInterval(() => ipc.invoke("shell.event_emit", { event: "probe-ready", target: "toast" }), 200);
    setTimeout(() => done("timeout"), 20000);
  });

  // Local files: inside the scope, and the database outside it.
  const dir = (await ipc.invoke("shell.path_app_data_dir", {}));
  out.appData = dir;
  const fetchText = (p) => fetch(ipc.assetBase + encodeURIComponent(p)).then((r) => r.text()).then((t) => ({ ok: t }), (e) => ({ err: String(e) }));
  out.assetIn = await fetchText(dir + "/moments/probe.txt");
  out.assetOut = await fetchText(dir + "/mirelo.db");

  // The window's two shapes.
  out.desktop = await settle(ipc.invoke("set_window_mode", { mode: "desktop" }));
  out.desktopSize = await settle(ipc.invoke("shell.window_inner_size", {}));
  out.phone = await settle(ipc.invoke("set_window_mode", { mode: "phone" }));
  out.phoneSize = await settle(ipc.invoke("shell.window_inner_size", {}));
  out.phonePos = await settle(ipc.invoke("shell.window_outer_position", {}));

  out.saved = await settle(ipc.invoke("set_app_meta_cmd", { key: "custom_prompt", value: JSON.stringify(out) }));
  state.textContent = "done";

  // Asked to, the page starts a fresh copy of the program (once).
  const flag = await settle(ipc.invoke("get_app_meta_cmd", { key: "vrm_model_path" }));
  if (flag.ok === "relaunch") {
    await ipc.invoke("set_app_meta_cmd", { key: "vrm_model_path", value: "relaunched" });
    await ipc.invoke("shell.process_relaunch", {});
    return;
  }
  // Closing only hides the main window.
  await ipc.invoke("shell.window_close", {});
}

run().catch((e) => {
  state.textContent = "failed: " + e;
  ipc.invoke("set_app_meta_cmd", { key: "custom_prompt", value: JSON.stringify({ failed: String(e) }) });
});
