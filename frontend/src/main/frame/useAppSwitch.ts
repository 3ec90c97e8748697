import { useCallback, useRef, useState } from "react";
import { invoke } from "../../shell";
import { formFor, type AppId, type WindowForm } from "../homeOrder";

export interface Origin {
  x: number;
  y: number;
}

/**
 * Opens and closes apps, switching the window between its phone and desktop forms
 * when the next app needs the other one. Only one switch runs at a time: a press
 * made while one runs (an app's icon tapped as the window changes form) is taken
 * once it ends, the last such press if there were several.
 */
export function useAppSwitch() {
  const [openApp, setOpenApp] = useState<AppId | null>(null);
  const [origin, setOrigin] = useState<Origin>({ x: 0, y: 200 });
  const [veil, setVeil] = useState(false);
  const [frozen, setFrozen] = useState<{ width: number; height: number } | null>(null);
  const form = useRef<WindowForm>("phone");
  const switching = useRef(false);
  const waiting = useRef<{ app: AppId | null; from?: Origin } | null>(null);

  const open = useCallback((app: AppId | null, from?: Origin) => {
    if (from) setOrigin(from);
    setOpenApp(app);
  }, []);

  const request = useCallback(
    (app: AppId | null, from?: Origin) => {
      if (switching.current) {
        waiting.current = { app, from };
        return;
      }
      const need = formFor(app);
      if (need === form.current) {
        open(app, from);
        return;
      }
      switching.current = true;
      form.current = need;
      setFrozen({ width: window.innerWidth, height: window.innerHeight });
      setVeil(true);
      setTimeout(async () => {
        open(app, from);
        try {
          await invoke("set_window_mode", { mode: need });
        } catch (e) {
          console.warn("[useAppSwitch] set_window_mode 失败（窗口形态未变，不影响功能）:", e);
        }
        setFrozen(null);
        let done = false;
        const finish = () => {
          if (done) return;
          done = true;
          setVeil(false);
          switching.current = false;
          const next = waiting.current;
          waiting.current = null;
          if (next) requestNow.current(next.app, next.from);
        };
        requestAnimationFrame(() => requestAnimationFrame(finish));
        setTimeout(finish, 200);
      }, 80);
    },
    [open],
  );
  const requestNow = useRef(request);
  requestNow.current = request;

  /** Opens an app straight away, without a form switch and keeping the origin. */
  const openDirect = useCallback((app: AppId) => setOpenApp(app), []);

  return { openApp, origin, veil, frozen, desktop: openApp !== null && formFor(openApp) === "desktop", request, close: () => request(null), openDirect, setOpenApp };
}
