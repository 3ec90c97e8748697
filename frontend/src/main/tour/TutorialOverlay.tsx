import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { invoke } from "../../shell";
import { palette } from "../../shared/palette";
import { decideStart, nextStep, placeBubble, spotlightRect, TOUR_STEPS, type Rect, type StepId } from "./tourLogic";
import { isDone, markDone, readStep, writeStep } from "./tutorialState";
import { ReplyDelayWidget } from "./TutorialWidgets";
import { entryControl, shown as drawn, TABBABLE } from "../layers/focus";
import { useSpotlight } from "../layers/Layer";
import type { Advance } from "./tourLogic";

/**
 * The target can be pointed at: drawn, and not under a screen or panel laid over
 * it (which makes it inert). Otherwise the tour waits, hidden, for it to come back.
 */
function pointable(el: Element | null): el is HTMLElement {
  return el instanceof HTMLElement && drawn(el) && el.closest("[inert]") === null;
}

/** Where the focus goes in a step: the target to click, or the bubble's own control. */
function stepFocus(advance: Advance, target: HTMLElement, bubble: HTMLElement): HTMLElement | null {
  if (advance === "click") return target.matches(TABBABLE) ? target : entryControl(target, false);
  return bubble.querySelector<HTMLElement>("[data-tour-start]") ?? entryControl(bubble, false);
}

const POLL_MS = 120;
const SHOW_DELAY_MS = 300;

export function TutorialOverlay() {
  const [step, setStep] = useState<StepId | null>(null);
  const [rect, setRect] = useState<Rect | null>(null);
  const [shown, setShown] = useState(false);
  const [view, setView] = useState({ w: window.innerWidth, h: window.innerHeight });
  const [target, setTarget] = useState<HTMLElement | null>(null);
  const [bubble, setBubble] = useState<HTMLDivElement | null>(null);

  // Start: once per mount.
  useEffect(() => {
    if (isDone()) return;
    let alive = true;
    invoke<unknown[]>("list_ocs").then(
      (ocs) => {
        if (!alive) return;
        const d = decideStart(readStep(), Array.isArray(ocs) ? ocs.length : 0);
        if (d.kind === "endSilently") {
          markDone();
          return;
        }
        writeStep(d.step);
        setStep(d.step);
      },
      (e) => console.error("[TutorialOverlay] list_ocs 检测失败，本次跳过不打扰:", e),
    );
    return () => {
      alive = false;
    };
  }, []);

  const advance = useCallback(() => {
    setStep((cur) => {
      if (!cur) return cur;
      const next = nextStep(cur);
      if (next) writeStep(next);
      else markDone();
      return next;
    });
  }, []);

  const skip = useCallback(() => {
    markDone();
    setStep(null);
  }, []);

  // Running: follow the target element of the current step.
  const clickTarget = useRef<Element | null>(null);
  useEffect(() => {
    setRect(null);
    setShown(false);
    setTarget(null);
    clickTarget.current = null;
    if (!step) return;
    const def = TOUR_STEPS.find((s) => s.id === step)!;
    let seen = false;
    let ready = false;
    let showTimer: ReturnType<typeof setTimeout> | undefined;
    let detach: (() => void) | null = null;
    // The poll runs every 120 ms while a step is on screen, also when nothing
    // moves: an unchanged place keeps its state object, so React renders nothing.
    const poll = () => {
      const w = window.innerWidth;
      const h = window.innerHeight;
      setView((v) => (v.w === w && v.h === h ? v : { w, h }));
      const el = document.querySelector(`[data-tour="${def.target}"]`);
      if (!pointable(el)) {
        setShown(false);
        setRect(null);
        setTarget(null);
        return;
      }
      setTarget(el);
      const r = el.getBoundingClientRect();
      setRect((o) =>
        o && o.left === r.left && o.top === r.top && o.width === r.width && o.height === r.height
          ? o
          : { left: r.left, top: r.top, width: r.width, height: r.height },
      );
      if (!seen) {
        seen = true;
        showTimer = setTimeout(() => {
          ready = true;
          setShown(true);
        }, SHOW_DELAY_MS);
      } else if (ready) {
        setShown(true);
      }
      if (def.advance === "click" && clickTarget.current !== el) {
        detach?.();
        clickTarget.current = el;
        // Pressed by the mouse or the keyboard (some targets act on the key
        // itself and make no click of it): the step moves on once.
        const onPress = () => {
          detach?.();
          detach = null;
          advance();
        };
        const onKey = (e: KeyboardEvent) => {
          if (!e.repeat && (e.key === "Enter" || e.key === " ")) onPress();
        };
        el.addEventListener("click", onPress);
        el.addEventListener("keydown", onKey, true);
        detach = () => {
          el.removeEventListener("click", onPress);
          el.removeEventListener("keydown", onKey, true);
        };
      }
    };
    poll();
    const t = setInterval(poll, POLL_MS);
    return () => {
      clearInterval(t);
      if (showTimer) clearTimeout(showTimer);
      detach?.();
    };
  }, [step, advance]);

  const def = step ? TOUR_STEPS.find((s) => s.id === step)! : null;
  // Shown once this step's own target was found: on the render that changes the
  // step, what was found for the last one is still there.
  const visible = shown && rect !== null && def !== null && target?.dataset.tour === def.target;
  // What the tour dims is out of reach of the keyboard too: only the target and
  // the bubble (and the window's chrome) can be reached while it shows.
  const spot = useMemo(
    () => (def && visible && target && bubble ? { keep: [target, bubble], focus: stepFocus(def.advance, target, bubble) } : null),
    [def, visible, target, bubble],
  );
  useSpotlight(spot);

  if (!step || !def) return null;
  const hole = rect ? spotlightRect(rect) : { left: view.w / 2, top: view.h / 2, width: 0, height: 0 };
  const place = placeBubble(hole, step, view.w, view.h);
  const idx = TOUR_STEPS.findIndex((s) => s.id === step);
  const last = idx === TOUR_STEPS.length - 1;
  const transition = "left .2s, top .2s, width .2s, height .2s, opacity .3s";

  const blocker = (style: React.CSSProperties) => <div style={{ position: "fixed", ...style, pointerEvents: visible ? "auto" : "none" }} />;

  return (
    <div data-testid="tutorial-overlay" data-step={step} data-spotlight={visible ? "shown" : "hidden"} style={{ position: "fixed", inset: 0, zIndex: 150, pointerEvents: "none" }}>
      <div
        style={{
          position: "fixed",
          left: hole.left,
          top: hole.top,
          width: hole.width,
          height: hole.height,
          borderRadius: 14,
          boxShadow: "0 0 0 9999px rgba(0,0,0,0.45)",
          opacity: visible ? 1 : 0,
          transition,
          pointerEvents: "none",
        }}
      />
      {blocker({ left: 0, top: 0, width: "100%", height: Math.max(0, hole.top) })}
      {blocker({ left: 0, top: hole.top + hole.height, width: "100%", bottom: 0 })}
      {blocker({ left: 0, top: hole.top, width: Math.max(0, hole.left), height: hole.height })}
      {blocker({ left: hole.left + hole.width, top: hole.top, right: 0, height: hole.height })}
      {visible && (
        <div
          ref={setBubble}
          role="dialog"
          aria-label="新手引导"
          style={{
            position: "fixed",
            left: place.left,
            width: place.width,
            ...(place.below ? { top: place.y } : { bottom: view.h - place.y }),
            background: palette.surface,
            borderRadius: 12,
            padding: "12px 14px 10px",
            boxShadow: "0 8px 24px rgba(0,0,0,0.22)",
            pointerEvents: "auto",
            transition: "opacity .3s",
          }}
        >
          <div
            aria-hidden
            style={{
              position: "absolute",
              left: place.arrowX - 7,
              width: 14,
              height: 14,
              background: palette.surface,
              transform: "rotate(45deg)",
              ...(place.below ? { top: -7 } : { bottom: -7 }),
            }}
          />
          <button type="button" onClick={skip} style={{ position: "absolute", top: 8, right: 10, border: "none", background: "none", fontSize: 12, color: palette.outline, cursor: "pointer" }}>
            跳过引导
          </button>
          <p style={{ margin: "16px 0 0", fontSize: 14, lineHeight: 1.6, color: palette.onSurface }}>{def.text}</p>
          {def.advance === "widget" && <ReplyDelayWidget onDone={advance} />}
          <div style={{ display: "flex", alignItems: "center", marginTop: 10 }}>
            <span style={{ display: "flex", gap: 5, alignItems: "center" }}>
              {TOUR_STEPS.map((s, i) => (
                <span key={s.id} style={{ width: i === idx ? 8 : 5, height: i === idx ? 8 : 5, borderRadius: 4, background: i === idx ? palette.tertiary : palette.outlineVariant }} />
              ))}
            </span>
            {def.advance === "button" && (
              <button type="button" data-tour-start="" onClick={advance} style={{ marginLeft: "auto", border: "none", borderRadius: 8, padding: "5px 14px", background: palette.tertiary, color: "#fff", fontSize: 13, cursor: "pointer" }}>
                {last ? "完成" : "下一步"}
              </button>
            )}
          </div>
        </div>
      )}
    </div>
  );
}
