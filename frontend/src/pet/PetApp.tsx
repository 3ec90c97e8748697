import { useCallback, useEffect, useRef, useState } from "react";
import { getCurrentWindow, invoke } from "../shell";
import { useShellEvent } from "../main/useShellEvent";
import { Generations } from "./commits";
import {
  clampScale,
  clampVisibleOffset,
  DEFAULT_CONFIG,
  INITIAL_WINDOW_STATE,
  isPetConfig,
  petCommandError,
  type PetConfig,
  type PetWindowState,
} from "./limits";
import { PetQuickSettings } from "./PetQuickSettings";
import { PixelSpriteCanvas } from "./PixelSpriteCanvas";
import { chooseRenderer } from "./renderer";
import { bootstrapLive2d, live2dCoreLoader, type FatalKind } from "./live2d";
import { loadReleaseShimejiPackage, type ShimejiPackage } from "./shimeji";
import { ShimejiPet } from "./ShimejiPet";
import { clampOffsetX, clampOffsetY, normalizeStyle } from "./limits";
import messages from "./messages.gen.json";
import { usePixelPetBehaviour } from "./behaviour";
import { CELL_HEIGHT, CELL_WIDTH, peekClipRows, SHEET_URL } from "./sprites";
import { PT } from "./texts";

interface EdgeSnapResult {
  snapped: boolean;
  edge: string;
  kind: string;
  snap_x: number;
  snap_y: number;
}

/** Drag of the pet window with the edge snap and the peek that may follow it. */
function usePetWindowDrag(peekActive: boolean) {
  const [moving, setMoving] = useState(false);
  const [direction, setDirection] = useState<"left" | "right" | null>(null);
  const lastX = useRef<number | null>(null);
  const seq = useRef(0);
  const snapping = useRef(false);
  const peekRef = useRef(peekActive);
  peekRef.current = peekActive;

  useEffect(() => {
    const win = getCurrentWindow();
    if (win.label !== "pet") return;
    let movingTimer: number | undefined;
    let snapTimer: number | undefined;
    const check = async () => {
      if (snapping.current) return;
      const mine = ++seq.current;
      try {
        const r = await invoke<EdgeSnapResult>("check_edge_snap", { threshold: 50 });
        if (mine !== seq.current) return;
        console.info("[snap]", r);
        if (!r.snapped) return;
        snapping.current = true;
        await win.setPosition(r.snap_x, r.snap_y);
        if (mine !== seq.current) {
          snapping.current = false;
          return;
        }
        window.setTimeout(() => (snapping.current = false), 500);
        if (r.kind === "window" && r.edge === "top")
          invoke("start_peek").catch((e) => console.warn(PT.peekFailed, e));
      } catch (e) {
        console.warn(PT.snapFailed, e);
      }
    };
    const unlisten = win.onMoved(({ x }) => {
      if (snapping.current || peekRef.current) return;
      seq.current++;
      if (lastX.current !== null) {
        if (x > lastX.current + 1) setDirection("right");
        else if (x < lastX.current - 1) setDirection("left");
      }
      lastX.current = x;
      setMoving(true);
      window.clearTimeout(movingTimer);
      movingTimer = window.setTimeout(() => setMoving(false), 200);
      window.clearTimeout(snapTimer);
      snapTimer = window.setTimeout(() => void check(), 400);
    });
    return () => {
      unlisten();
      window.clearTimeout(movingTimer);
      window.clearTimeout(snapTimer);
    };
  }, []);

  const startDrag = useCallback(async () => {
    const win = getCurrentWindow();
    lastX.current = null;
    setDirection(null);
    try {
      lastX.current = (await win.outerPosition()).x;
    } catch (e) {
      console.warn(PT.dragStartFailed, e);
    }
    await win.startDragging().catch(() => {});
  }, []);

  return { moving, direction, startDrag };
}

interface PixelPetProps {
  scale: number;
  visible: boolean;
  offsetX: number;
  offsetY: number;
  settingsOpen: boolean;
  peekActive: boolean;
  peekClip: number;
  ocId: string;
  onModelDragStart: () => void;
}

/** The page's size, followed as the window is laid out and resized. */
function useWindowSize() {
  const [size, setSize] = useState({ w: window.innerWidth, h: window.innerHeight });
  useEffect(() => {
    const update = () => setSize({ w: window.innerWidth, h: window.innerHeight });
    window.addEventListener("resize", update);
    update();
    return () => window.removeEventListener("resize", update);
  }, []);
  return size;
}

function PixelPet(p: PixelPetProps) {
  const drawScale = Math.min(p.scale, 1.7);
  const { moving, direction, startDrag } = usePetWindowDrag(p.peekActive);
  const behaviour = usePixelPetBehaviour({ visible: p.visible, moving, direction, enabled: true, ocId: p.ocId });
  const { w, h } = useWindowSize();
  const halfW = (CELL_WIDTH * drawScale) / 2;
  const halfH = (CELL_HEIGHT * drawScale) / 2;
  const ox = clampVisibleOffset(w / 2 - halfW, w / 2 + halfW, w, p.offsetX);
  const oy = clampVisibleOffset(h / 2 - halfH, h / 2 + halfH, h, p.offsetY);
  const clipRows = p.peekActive ? peekClipRows(p.peekClip, h, oy, drawScale) : null;

  const onMouseDown = async (e: React.MouseEvent) => {
    if (e.button !== 0) return;
    e.preventDefault();
    e.stopPropagation();
    p.onModelDragStart();
    behaviour.notifyInteraction();
    if (p.peekActive) await invoke("stop_peek").catch((err) => console.warn(PT.dragStopPeekFailed, err));
    await startDrag();
  };

  return (
    <div style={{ position: "absolute", inset: 0, transform: `translateX(${p.settingsOpen ? -40 : 0}px)`, transition: "transform 200ms ease" }}>
      <div style={{ position: "absolute", inset: 0, transform: `translate(${ox}px, ${oy}px)` }}>
        <div style={{ position: "absolute", left: w / 2 - halfW, top: h / 2 - halfH }}>
          <PixelSpriteCanvas
            row={behaviour.row}
            staticFrame={behaviour.staticFrame}
            forcedRow={p.peekActive ? "idle" : null}
            freezeOnComplete={behaviour.row === "sleep"}
            scale={drawScale}
            sheetUrl={SHEET_URL}
            paused={!p.visible}
            clipRows={clipRows}
            onComplete={behaviour.notifyAnimationComplete}
          />
        </div>
      </div>
      <div style={{ position: "absolute", inset: 0, zIndex: 10, cursor: "grab" }} onMouseDown={(e) => void onMouseDown(e)} />
    </div>
  );
}

/** The pet window's whole page: configuration, renderer, drag, peek and quick settings. */
export function PetApp() {
  const [config, setConfig] = useState<PetConfig | null>(null);
  const [windowState, setWindowState] = useState<PetWindowState>(INITIAL_WINDOW_STATE);
  const [scalePreview, setScalePreview] = useState<number | null>(null);
  const [offsetPreview, setOffsetPreview] = useState<{ x: number; y: number } | null>(null);
  const [open, setOpen] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const [live2dFailed, setLive2dFailed] = useState(false);
  const [shimeji, setShimeji] = useState<{ loading: boolean; pkg: ShimejiPackage | null }>({ loading: true, pkg: null });
  const [peek, setPeek] = useState({ active: false, clip: 0 });
  const gen = useRef(new Generations());
  const refreshing = useRef(false);
  const configRef = useRef<PetConfig | null>(null);
  configRef.current = config;
  // Whether the configuration shown is the one read for the OC shown: until then
  // the quick settings take no input and commit nothing (a commit carries the
  // OC it was meant for). `failed`: why the last read failed.
  const [read, setRead] = useState<{ known: boolean; failed: unknown }>({ known: false, failed: null });
  const known = useRef(false);
  const markRead = (isKnown: boolean, failed: unknown = null) => {
    known.current = isKnown;
    setRead({ known: isKnown, failed });
  };
  /** Starts a read of the configuration while none is known: it may apply unless another OC's came since (no commit can have begun). */
  const beginFirstRead = () => {
    const seen = gen.current.config;
    return () => gen.current.config === seen;
  };

  // A size or a position the user is choosing and has not committed yet: what an
  // answer, an event or a read brings leaves it shown, so that the slider under
  // the pointer is not put back.
  const choosing = useRef({ scale: false, offset: false });
  const apply = useCallback((c: PetConfig) => {
    configRef.current = c;
    setConfig(c);
    if (!choosing.current.scale) setScalePreview(null);
    if (!choosing.current.offset) setOffsetPreview(null);
  }, []);
  const previewScale = (v: number) => {
    choosing.current.scale = true;
    setScalePreview(v);
  };
  const previewOffset = (x: number, y: number) => {
    choosing.current.offset = true;
    setOffsetPreview({ x, y });
  };
  /** The choice was committed, dropped or left: what comes in next is shown. */
  const endChoosing = () => {
    choosing.current = { scale: false, offset: false };
  };

  /** Reads the configuration and the window's state; when that fails the pet is drawn as by default and its quick settings stay closed. */
  const readAll = () => {
    markRead(false);
    const stillCurrent = beginFirstRead();
    Promise.all([invoke<PetConfig>("get_pet_config"), invoke<PetWindowState>("get_pet_window_state")]).then(
      ([c, s]) => {
        setWindowState(s);
        if (!stillCurrent()) return;
        apply(c);
        markRead(true);
      },
      (e) => {
        console.warn(PT.initFailed, e);
        if (!configRef.current) apply(DEFAULT_CONFIG);
        if (stillCurrent()) markRead(false, e ?? "");
      },
    );
  };
  useEffect(readAll, [apply]);

  useShellEvent<unknown>("pet-config-changed", (e) => {
    const c = e.payload;
    if (!isPetConfig(c) || !configRef.current || !known.current || refreshing.current || c.ocId !== configRef.current.ocId) return;
    gen.current.config++;
    apply(c);
  });
  useShellEvent("active-oc-changed", () => {
    refreshing.current = true;
    gen.current.config++;
    gen.current.discard();
    endChoosing();
    setOpen(false);
    setError("");
    // What is shown is the last OC's until the new one's configuration is read.
    markRead(false);
    const stillCurrent = beginFirstRead();
    invoke<PetConfig>("get_pet_config")
      .then((c) => {
        if (!stillCurrent()) return;
        apply(c);
        markRead(true);
        live2dCoreLoader.reset();
        setLive2dFailed(false);
      })
      .catch((err) => {
        console.warn(PT.ocSwitchReloadFailed, err);
        if (!configRef.current) apply(DEFAULT_CONFIG);
        if (stillCurrent()) markRead(false, err ?? "");
      })
      .finally(() => (refreshing.current = false));
  });
  useShellEvent<{ visible: boolean }>("pet-window-visibility-changed", (e) => {
    const v = Boolean(e.payload?.visible);
    setWindowState((s) => ({ ...s, enabled: v, visible: v }));
    if (!v) return;
    live2dCoreLoader.reset();
    setLive2dFailed(false);
    const stillCurrent = gen.current.beginRead();
    invoke<PetConfig>("get_pet_config")
      .then((c) => {
        if (!stillCurrent()) return;
        apply(c);
        markRead(true);
      })
      .catch((err) => console.warn(PT.reshowReloadFailed, err));
  });
  useShellEvent<{ active: boolean; clipY: number }>("pet-peek-update", (e) => {
    const active = Boolean(e.payload?.active);
    setPeek({ active, clip: active ? Number(e.payload.clipY) || 0 : 0 });
  });

  // The model pet's loader and the shimeji package start afresh for every OC
  // and style; a failed package load is not retried before such a change.
  const ocId = config?.ocId ?? null;
  const style = config ? normalizeStyle(config.style, config.modelPath) : null;
  useEffect(() => {
    if (ocId === null) return;
    live2dCoreLoader.reset();
    setLive2dFailed(false);
    setShimeji({ loading: true, pkg: null });
    if (style !== "shimeji") return;
    let current = true;
    loadReleaseShimejiPackage().then(
      (pkg) => current && setShimeji({ loading: false, pkg }),
      (e) => console.warn(messages.shimeji.unavailableLog, e),
    );
    return () => {
      current = false;
    };
  }, [ocId, style]);

  const renderer = config ? chooseRenderer(config.style, config.modelPath, live2dFailed, !shimeji.loading && shimeji.pkg !== null) : null;
  useEffect(() => {
    if (renderer !== "live2d") return;
    const mount = bootstrapLive2d(live2dCoreLoader, (kind: FatalKind, e: unknown) => {
      console.warn(messages.live2d.fallbackLog.replace("{kind}", kind), e);
      setLive2dFailed(true);
    });
    return () => mount.destroy();
  }, [renderer]);

  /** Sends one configuration change for the OC shown; a stale answer or failure is dropped. */
  const commitConfig = (command: string, args: Record<string, unknown>, clearPreview: () => void) => {
    const c = configRef.current;
    if (!c || !known.current) return;
    const mayApply = gen.current.beginCommit(c.ocId);
    const mine = gen.current.commit;
    setBusy(true);
    setError("");
    invoke<PetConfig>(command, { expectedOcId: c.ocId, ...args }).then(
      (answer) => {
        if (mayApply(configRef.current?.ocId ?? "", answer.ocId)) apply(answer);
        if (gen.current.isCurrentCommit(mine)) setBusy(false);
      },
      (e) => {
        if (!gen.current.isCurrentCommit(mine)) return;
        clearPreview();
        setError(petCommandError(e).message);
        setBusy(false);
      },
    );
  };
  const commitScale = (value: number) => {
    choosing.current.scale = false;
    commitConfig("set_pet_scale", { scale: value }, () => setScalePreview(null));
  };
  const commitOffset = (x: number, y: number) => {
    choosing.current.offset = false;
    commitConfig("set_pet_offset_cmd", { offsetX: x, offsetY: y }, () => setOffsetPreview(null));
  };
  const windowCommand = (command: string, args: Record<string, unknown>, after?: () => void) => {
    setBusy(true);
    setError("");
    invoke<PetWindowState>(command, args)
      .then((s) => {
        setWindowState(s);
        after?.();
      })
      .catch((e) => {
        const { message, state } = petCommandError(e);
        if (state) setWindowState(state);
        setError(message);
      })
      .finally(() => setBusy(false));
  };
  const openChange = (next: boolean) => {
    if (!next) {
      endChoosing();
      setOpen(false);
      return;
    }
    setBusy(true);
    setError("");
    invoke("prepare_pet_quick_settings")
      .catch((e) => {
        console.warn(PT.prepareFailed, e);
        setError(petCommandError(e).message);
      })
      .finally(() => {
        setBusy(false);
        setOpen(true);
      });
  };

  if (!config || !renderer) return null;
  const scale = clampScale(scalePreview ?? config.scale, renderer);
  const offsetX = clampOffsetX(offsetPreview?.x ?? config.offsetX);
  const offsetY = clampOffsetY(offsetPreview?.y ?? config.offsetY);
  return (
    <div style={{ position: "absolute", inset: 0, background: "transparent", userSelect: "none" }} data-renderer={renderer}>
      {renderer === "shimeji" && shimeji.pkg ? (
        <ShimejiPet
          pkg={shimeji.pkg}
          scale={scale}
          visible={windowState.visible}
          ocId={config.ocId}
          offsetX={offsetX}
          offsetY={offsetY}
          settingsOpen={open}
        />
      ) : renderer === "live2d" ? (
        // The model pet draws nothing until its renderer runs; this build's
        // renderer fails at its start and the pixel pet takes over.
        <div data-testid="live2d-pet" style={{ position: "absolute", inset: 0 }} />
      ) : (
      <PixelPet
        scale={scale}
        visible={windowState.visible}
        offsetX={offsetX}
        offsetY={offsetY}
        settingsOpen={open}
        peekActive={peek.active}
        peekClip={peek.clip}
        ocId={config.ocId}
        onModelDragStart={() => {
          gen.current.discard();
          endChoosing();
          setScalePreview(null);
          setOffsetPreview(null);
          setOpen(false);
          setError("");
        }}
      />
      )}
      <PetQuickSettings
        open={open}
        snapshot={{ ocId: config.ocId, style: renderer, scale, offsetX, offsetY }}
        windowState={windowState}
        ready={read.known}
        readFailed={read.failed}
        onRetry={readAll}
        busy={busy}
        error={error}
        peekActive={peek.active}
        onOpenChange={openChange}
        onPreviewScale={previewScale}
        onCommitScale={(v) => commitScale(v)}
        onPreviewOffset={previewOffset}
        onCommitOffset={(x, y) => commitOffset(x, y)}
        onKeepOnTop={(on) => windowCommand("set_pet_free_floating_always_on_top", { enabled: on })}
        onHide={() => {
          gen.current.discard();
          endChoosing();
          setScalePreview(null);
          setOffsetPreview(null);
          windowCommand("set_pet_window_enabled", { enabled: false }, () => setOpen(false));
        }}
        onStopPeek={() => invoke("stop_peek").catch((e) => console.warn(PT.stopPeekFailed, e))}
      />
    </div>
  );
}

