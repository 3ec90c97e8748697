import { useEffect, useRef, useState } from "react";
import { errorText, invoke, relaunch } from "../../shell";
import { palette } from "../../shared/palette";
import { fill, T } from "../texts";

export type UpdateState =
  | { kind: "idle" }
  | { kind: "checking" }
  | { kind: "available"; version: string; body: string | null }
  | { kind: "latest" }
  | { kind: "downloading" }
  | { kind: "installed" }
  | { kind: "error"; text: string };

/** The row's second line. */
export function updateLine(s: UpdateState, current: string): string {
  switch (s.kind) {
    case "idle":
      return fill(T.update.idle, { version: current });
    case "checking":
      return T.update.checking;
    case "available":
      return fill(T.update.available, { version: s.version }) + T.update.install;
    case "latest":
      return T.update.latest;
    case "downloading":
      return T.update.downloading;
    case "installed":
      return T.update.installed;
    case "error":
      return s.text;
  }
}

const LATEST_MS = 3000;
const CHECK_FAILED_MS = 5000;
const RESTART_MS = 1000;

export function useUpdateCard() {
  const [state, setState] = useState<UpdateState>({ kind: "idle" });
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const after = (ms: number, fn: () => void) => {
    clearTimeout(timer.current);
    timer.current = setTimeout(fn, ms);
  };

  const check = async () => {
    clearTimeout(timer.current);
    setState({ kind: "checking" });
    try {
      const r = await invoke<{ version: string; body?: string | null } | null>("check_for_update");
      if (r) {
        setState({ kind: "available", version: r.version, body: r.body ?? null });
      } else {
        setState({ kind: "latest" });
        after(LATEST_MS, () => setState({ kind: "idle" }));
      }
    } catch (e) {
      setState({ kind: "error", text: fill(T.update.checkFailed, { error: errorText(e) }) });
      after(CHECK_FAILED_MS, () => setState({ kind: "idle" }));
    }
  };

  const install = async () => {
    clearTimeout(timer.current);
    setState({ kind: "downloading" });
    try {
      await invoke("install_update");
      setState({ kind: "installed" });
      after(RESTART_MS, () => void relaunch().catch((e) => console.error("[UpdateCard] relaunch failed:", e)));
    } catch (e) {
      // Stays until the next press, which checks again.
      setState({ kind: "error", text: fill(T.update.installFailed, { error: errorText(e) }) });
    }
  };

  const press = () => {
    if (state.kind === "available") return void install();
    if (state.kind === "checking" || state.kind === "downloading" || state.kind === "installed") return;
    void check();
  };

  return { state, press };
}

export function UpdateCard({ version }: { version: string }) {
  const { state, press } = useUpdateCard();
  return (
    <>
      <button type="button" data-testid="update-row" onClick={press} style={{ display: "flex", alignItems: "center", width: "100%", border: "none", background: "transparent", padding: "12px 14px", textAlign: "left", cursor: "pointer" }}>
        <span style={{ flex: 1 }}>
          <span style={{ display: "block", fontSize: 14, color: palette.onSurface }}>{T.settings.checkUpdate}</span>
          <span style={{ display: "block", fontSize: 12, marginTop: 2, color: state.kind === "error" ? "#b42318" : palette.outline }}>{updateLine(state, version)}</span>
        </span>
      </button>
      {state.kind === "available" && state.body && (
        <div style={{ margin: "0 14px 10px", padding: 10, borderRadius: 8, background: palette.surfaceContainerLow, fontSize: 12.5, color: palette.onSurfaceVariant }}>
          <div style={{ fontWeight: 600, marginBottom: 4 }}>{fill(T.update.notes, { version: state.version })}</div>
          <div style={{ whiteSpace: "pre-wrap" }}>{state.body}</div>
        </div>
      )}
    </>
  );
}
