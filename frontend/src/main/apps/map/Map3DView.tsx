// The map's 3D view: a WebGL2 canvas driven by the scene's frame loop, its bottom
// tool bar, the flight hint and the cell-size note. The component only draws and
// routes input; without WebGL2 it shows why, and the 2D editor is unaffected.
import { Camera as CameraIcon, Clock, Gauge, LocateFixed, Sun, SunDim } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { chrome, glassPanel } from "../../../shared/chromeTokens";
import { LAYER_ATTR } from "../../layers/stack";
import { fill } from "../../texts";
import { focusKeepsKey, keyOf, lockFloods, type Move, sliderToSpeed, speedToSlider, turn, wheelSpeed } from "./camera3d";
import { cellSizeText } from "./decor";
import { CONTEXT_OPTIONS } from "./gl3d";
import { Renderer, screenshot } from "./mapDraw";
import { Scene, type ViewData } from "./scene3d";
import { M } from "./tables";
import { DEFAULT_HOUR, hourText } from "./timeOfDay";

export type Map3DProps = ViewData;

const button = {
  background: "transparent",
  border: `1px solid ${chrome.line}`,
  color: chrome.textStrong,
  borderRadius: 8,
  padding: "3px 8px",
  fontSize: 12,
  cursor: "pointer",
  display: "flex",
  alignItems: "center",
  gap: 4,
} as const;

// Set once this page's pointer lock has flooded it (lockFloods): the view is
// then turned by dragging only, and the lock is not asked for again.
let lockFlooded = false;

/** Asks for pointer lock; a refusal (promise or throw) is fine: dragging still turns the view. */
function askPointerLock(el: HTMLElement): void {
  if (lockFlooded) return;
  try {
    const r = el.requestPointerLock() as unknown;
    if (r && typeof (r as Promise<void>).then === "function") (r as Promise<void>).catch(() => {});
  } catch {
    // Refused: the drag without the lock turns the view.
  }
}

export default function Map3DView(props: Map3DProps) {
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const propsRef = useRef(props);
  propsRef.current = props;
  const sceneRef = useRef<Scene<unknown> | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [gen, setGen] = useState(0);
  const [hour, setHour] = useState(DEFAULT_HOUR);
  const [speed, setSpeed] = useState(0.5);
  const [shadows, setShadows] = useState(true);
  const [shadowOk, setShadowOk] = useState(true);
  const [locked, setLocked] = useState(false);
  const [keysHint, setKeysHint] = useState(false);

  useEffect(() => {
    const canvas = canvasRef.current!;
    let gl: WebGL2RenderingContext | null = null;
    try {
      gl = canvas.getContext("webgl2", CONTEXT_OPTIONS);
    } catch {
      gl = null;
    }
    if (!gl) {
      setFailure(M.v3NoWebgl);
      return;
    }
    let scene: Scene<unknown>;
    try {
      scene = new Scene(canvas, new Renderer(gl), () => propsRef.current);
    } catch (e) {
      setFailure(fill(M.v3InitFail, { message: e instanceof Error ? e.message : String(e) }));
      return;
    }
    setFailure(null);
    sceneRef.current = scene;
    scene.hour = hour;
    setShadowOk(scene.renderer.shadowOk);
    setShadows(scene.renderer.shadowOk);
    setSpeed(scene.cam.speed);
    scene.start();

    let dragging = false;
    const down = (e: PointerEvent) => {
      if (e.button !== 0) return;
      dragging = true;
      askPointerLock(canvas);
    };
    const move = (e: PointerEvent) => {
      const locked = document.pointerLockElement === canvas;
      const moves: readonly Move[] = e.getCoalescedEvents?.() ?? [];
      if (locked && lockFloods(moves.length ? moves : [e])) {
        lockFlooded = true;
        document.exitPointerLock();
        return;
      }
      if (locked || dragging) turn(scene.cam, e.movementX, e.movementY);
    };
    const up = () => {
      dragging = false;
    };
    const wheel = (e: WheelEvent) => {
      e.preventDefault();
      scene.cam.speed = wheelSpeed(scene.cam.speed, e.deltaY);
      setSpeed(scene.cam.speed);
    };
    const menu = (e: Event) => e.preventDefault();
    // The flight keys belong to the map's own screen: not to a field, nor to a
    // menu or dialog over the view, nor Space to a focused control (it presses
    // the button, as on the bar below the view).
    const elsewhere = (code: string) => {
      const at = document.activeElement;
      if (!at || at === document.body) return false;
      return focusKeepsKey(at as HTMLElement, code) || at.closest(`[${LAYER_ATTR}]`) !== canvas.closest(`[${LAYER_ATTR}]`);
    };
    const key = (pressed: boolean) => (e: KeyboardEvent) => {
      // Escape ends the flight also where the browser does not end the lock itself.
      if (pressed && e.key === "Escape" && document.pointerLockElement === canvas) document.exitPointerLock();
      const k = keyOf(e.code);
      if (!k) return;
      if (pressed && elsewhere(e.code)) return;
      scene.held[k] = pressed;
      // A release there is the control's own: Space presses a button as it comes up.
      if (pressed || !elsewhere(e.code)) e.preventDefault();
    };
    const keyDown = key(true);
    const keyUp = key(false);
    const blur = () => scene.releaseKeys();
    let hintTimer: ReturnType<typeof setTimeout> | undefined;
    const lockChange = () => {
      const on = document.pointerLockElement === canvas;
      setLocked(on);
      clearTimeout(hintTimer);
      if (on) {
        setKeysHint(true);
        hintTimer = setTimeout(() => setKeysHint(false), 3000);
      } else scene.releaseKeys();
    };
    const lost = (e: Event) => {
      // Keep the context restorable; the scene is made again once it comes back.
      e.preventDefault();
      scene.dispose();
    };
    const restored = () => setGen((g) => g + 1);
    canvas.addEventListener("pointerdown", down);
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
    canvas.addEventListener("wheel", wheel, { passive: false });
    canvas.addEventListener("contextmenu", menu);
    window.addEventListener("keydown", keyDown);
    window.addEventListener("keyup", keyUp);
    window.addEventListener("blur", blur);
    document.addEventListener("pointerlockchange", lockChange);
    canvas.addEventListener("webglcontextlost", lost);
    canvas.addEventListener("webglcontextrestored", restored);
    return () => {
      canvas.removeEventListener("pointerdown", down);
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      canvas.removeEventListener("wheel", wheel);
      canvas.removeEventListener("contextmenu", menu);
      window.removeEventListener("keydown", keyDown);
      window.removeEventListener("keyup", keyUp);
      window.removeEventListener("blur", blur);
      document.removeEventListener("pointerlockchange", lockChange);
      canvas.removeEventListener("webglcontextlost", lost);
      canvas.removeEventListener("webglcontextrestored", restored);
      clearTimeout(hintTimer);
      if (document.pointerLockElement === canvas) document.exitPointerLock();
      scene.dispose();
      sceneRef.current = null;
    };
    // The hour is handed over on every change below; a new scene takes the current one.
  }, [gen]);

  // On leaving the view the context is released at once rather than at collection.
  useEffect(() => {
    const canvas = canvasRef.current;
    return () => {
      const gl = canvas?.getContext("webgl2");
      gl?.getExtension("WEBGL_lose_context")?.loseContext();
    };
  }, []);

  const scene = () => sceneRef.current;
  const cellText = `${M.cellIs}${cellSizeText(props.cellKm, false)}`;

  return (
    <div style={{ position: "absolute", inset: 0, background: chrome.bg }}>
      {/* Focusable by a press (not by Tab), so the focus stays on the map while flying. */}
      <canvas data-testid="map3d-canvas" ref={canvasRef} tabIndex={-1} style={{ position: "absolute", inset: 0, width: "100%", height: "100%", display: failure ? "none" : "block", outline: "none", cursor: locked ? "none" : "grab" }} />
      {failure ? (
        <div data-testid="map3d-failure" style={{ position: "absolute", inset: 0, display: "flex", alignItems: "center", justifyContent: "center", padding: 24, textAlign: "center", fontSize: 13, color: chrome.text }}>
          {failure}
        </div>
      ) : (
        <>
          {locked && (
            <div style={{ position: "absolute", left: "50%", top: "50%", pointerEvents: "none" }}>
              <div style={{ position: "absolute", left: -7, top: -0.5, width: 14, height: 1, background: chrome.textStrong }} />
              <div style={{ position: "absolute", left: -0.5, top: -7, width: 1, height: 14, background: chrome.textStrong }} />
            </div>
          )}
          {(!locked || keysHint) && (
            <div style={{ ...glassPanel, position: "absolute", left: "50%", top: 16, transform: "translateX(-50%)", padding: "6px 12px", fontSize: 12, textAlign: "center", pointerEvents: "none", zIndex: 10 }}>
              {!locked && <div style={{ color: chrome.textStrong }}>{M.v3HintClick}</div>}
              <div>{M.v3HintKeys}</div>
            </div>
          )}
          <div style={{ ...glassPanel, position: "absolute", left: "50%", bottom: 12, transform: "translateX(-50%)", padding: "6px 10px", display: "flex", alignItems: "center", gap: 10, fontSize: 12, zIndex: 10, whiteSpace: "nowrap" }}>
            <Clock size={14} />
            <input
              type="range"
              min={0}
              max={24}
              step={0.25}
              value={hour}
              aria-label={M.v3Hour}
              onChange={(e) => {
                const h = Number(e.target.value);
                setHour(h);
                const s = scene();
                if (s) s.hour = h;
              }}
              style={{ width: 110 }}
            />
            <span style={{ width: 38 }}>{hourText(hour)}</span>
            <Gauge size={14} />
            <input
              type="range"
              min={0}
              max={1}
              step={0.005}
              value={speedToSlider(speed)}
              aria-label={M.v3Speed}
              onChange={(e) => {
                const v = sliderToSpeed(Number(e.target.value));
                setSpeed(v);
                const s = scene();
                if (s) s.cam.speed = v;
              }}
              style={{ width: 90 }}
            />
            <span style={{ width: 34 }}>{speed.toFixed(1)}</span>
            <button
              type="button"
              style={{ ...button, opacity: shadowOk ? 1 : 0.5 }}
              disabled={!shadowOk}
              onClick={() => {
                const s = scene();
                if (!s) return;
                s.shadows = !shadows;
                setShadows(!shadows);
              }}
            >
              {shadows ? <SunDim size={14} /> : <Sun size={14} />}
              {!shadowOk ? M.v3NoShadow : shadows ? M.v3ShadowOff : M.v3ShadowOn}
            </button>
            <button
              type="button"
              style={button}
              onClick={() => {
                const s = scene();
                if (!s) return;
                s.overview();
                setSpeed(s.cam.speed);
              }}
            >
              <LocateFixed size={14} />
              {M.v3Overview}
            </button>
            <button type="button" style={button} onClick={() => canvasRef.current && screenshot(canvasRef.current, props.cellKm, hour)}>
              <CameraIcon size={14} />
              {M.v3Shot}
            </button>
          </div>
          <div style={{ ...glassPanel, position: "absolute", right: 12, bottom: 12, padding: "4px 8px", fontSize: 11, pointerEvents: "none", zIndex: 10 }}>{cellText}</div>
        </>
      )}
    </div>
  );
}
