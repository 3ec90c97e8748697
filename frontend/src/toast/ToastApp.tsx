// The toast window: a speech-bubble card for a message the OC wrote on its own.
// The page carries a style nonce, so every style here is an inline one.
import { useEffect, useRef, useState } from "react";
import { getCurrentWindow, invoke, listenScoped } from "../shell";

export interface ToastPayload {
  text?: string;
  oc_name?: string;
  oc_id?: string;
}

export const DISPLAY_MS = 6000;
export const FADE_MS = 400;
export const CLICK_HIDE_MS = 150;

const PAPER = "#FBF6EC";
const INK = "#4A3F35";
const NAME = "#B0763F";
const FONT = "'PingFang SC', 'Microsoft YaHei', 'Noto Sans CJK SC', sans-serif";
// The empty name shows as an ellipsis.
const NO_NAME = "\u2026";

export function ToastApp() {
  const [payload, setPayload] = useState<ToastPayload | null>(null);
  const [shown, setShown] = useState(false);
  const timers = useRef<number[]>([]);
  const frames = useRef<number[]>([]);

  const clearAll = () => {
    timers.current.forEach((t) => clearTimeout(t));
    frames.current.forEach((f) => cancelAnimationFrame(f));
    timers.current = [];
    frames.current = [];
  };
  const later = (ms: number, fn: () => void) => timers.current.push(window.setTimeout(fn, ms));
  const hideWindow = () => getCurrentWindow().hide().catch(() => {});

  const hide = () => {
    clearAll();
    setShown(false);
    later(FADE_MS, () => {
      setPayload(null);
      void hideWindow();
    });
  };
  const hideRef = useRef(hide);
  hideRef.current = hide;

  useEffect(() => {
    const stop = listenScoped<ToastPayload>("toast-show", (e) => {
      clearAll();
      setShown(false);
      setPayload(e.payload ?? {});
      // Rendered transparent first, then faded in.
      frames.current.push(requestAnimationFrame(() => frames.current.push(requestAnimationFrame(() => setShown(true)))));
      later(DISPLAY_MS, () => hideRef.current());
    }, () => {});
    return () => {
      stop();
      clearAll();
    };
  }, []);

  if (!payload) return null;

  const click = () => {
    clearAll();
    invoke("focus_main_chat", payload.oc_id ? { ocId: payload.oc_id } : {}).catch(() => {});
    setShown(false);
    later(CLICK_HIDE_MS, () => {
      setPayload(null);
      void hideWindow();
    });
  };

  return (
    <div data-testid="toast" onClick={click} style={{ position: "fixed", inset: 0, cursor: "pointer", fontFamily: FONT }}>
      <div
        data-shown={shown ? "yes" : "no"}
        style={{ position: "absolute", top: 10, left: 10, opacity: shown ? 1 : 0, transform: shown ? "none" : "translateX(16px)", transition: `opacity ${FADE_MS}ms ease, transform ${FADE_MS}ms ease` }}
      >
        <div style={{ position: "relative", boxSizing: "border-box", width: 340, minWidth: 340, background: PAPER, border: `2px solid ${INK}`, borderRadius: 14, padding: "20px 16px 14px", boxShadow: "2px 3px 0 rgba(74,63,53,0.18)" }}>
          <span style={{ position: "absolute", top: -10, left: 14, background: PAPER, border: `1.5px solid ${INK}`, borderRadius: 999, padding: "1px 10px", fontSize: 11, fontWeight: 700, lineHeight: "16px", color: NAME }}>
            {payload.oc_name || NO_NAME}
          </span>
          <div data-testid="toast-text" style={{ fontSize: 14, lineHeight: 1.55, color: INK, display: "-webkit-box", WebkitLineClamp: 4, WebkitBoxOrient: "vertical", overflow: "hidden", whiteSpace: "pre-wrap", wordBreak: "break-word" }}>
            {payload.text}
          </div>
          <svg width="26" height="20" viewBox="0 0 26 20" aria-hidden style={{ position: "absolute", right: 22, bottom: -19, overflow: "visible" }}>
            <path d="M2 1 C 8 6, 16 10, 24 19 C 18 12, 14 7, 13 1 Z" fill={PAPER} stroke={INK} strokeWidth={2} strokeLinejoin="round" />
            <rect x="3" y="0" width="9" height="2.5" fill={PAPER} />
          </svg>
        </div>
      </div>
    </div>
  );
}
