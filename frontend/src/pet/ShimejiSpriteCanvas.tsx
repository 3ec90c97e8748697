import { useEffect, useRef, useState } from "react";
import {
  advancePhase,
  DETACHED,
  frameOfPhase,
  framePlacement,
  insideHitRegion,
  phaseDelayMs,
  phaseForAttachment,
  resolveAssetUrl,
  frameUrls,
  type AttachmentState,
  type Phase,
  type ShimejiPackage,
} from "./shimeji";

export interface CanvasDeps {
  setTimeout: (fn: () => void, ms: number) => unknown;
  clearTimeout: (id: unknown) => void;
  requestAnimationFrame: (fn: () => void) => unknown;
  cancelAnimationFrame: (id: unknown) => void;
  loadImage: (url: string, done: (image: CanvasImageSource | null) => void) => void;
}

const realDeps: CanvasDeps = {
  setTimeout: (fn, ms) => window.setTimeout(fn, ms),
  clearTimeout: (id) => window.clearTimeout(id as number),
  requestAnimationFrame: (fn) => window.requestAnimationFrame(fn),
  cancelAnimationFrame: (id) => window.cancelAnimationFrame(id as number),
  loadImage: (url, done) => {
    const img = new Image();
    img.onload = () => done(img);
    img.onerror = () => done(null);
    img.src = url;
  },
};

interface Props {
  pkg: ShimejiPackage;
  scale: number;
  paused?: boolean;
  mirrored?: boolean;
  attachmentState?: AttachmentState;
  onPointerDown?: (e: React.PointerEvent<HTMLCanvasElement>) => void;
  onPointerEnd?: (e: React.PointerEvent<HTMLCanvasElement>) => void;
  onPhaseChange?: (phase: Phase) => void;
  deps?: CanvasDeps;
}

/**
 * Plays a shimeji package: the phase follows the attachment state, a timer
 * steps through the clip's frames, and every animation frame draws the current
 * frame with its anchor on the package's mount point.
 */
export function ShimejiSpriteCanvas({
  pkg,
  scale,
  paused = false,
  mirrored = false,
  attachmentState = "detached",
  onPointerDown,
  onPointerEnd,
  onPhaseChange,
  deps = realDeps,
}: Props) {
  const m = pkg.manifest;
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const images = useRef(new Map<string, CanvasImageSource>());
  const [phase, setPhase] = useState<Phase>(DETACHED);
  const [, setLoads] = useState(0);
  const phaseRef = useRef(phase);
  phaseRef.current = phase;
  const onPhaseRef = useRef(onPhaseChange);
  onPhaseRef.current = onPhaseChange;

  // A new package starts over from the standing frame and loads its images.
  const seenPkg = useRef<ShimejiPackage | null>(null);
  const seenState = useRef<AttachmentState>("detached");
  useEffect(() => {
    let next = phaseRef.current;
    if (seenPkg.current !== pkg) {
      seenPkg.current = pkg;
      next = phaseForAttachment(m, DETACHED, attachmentState);
    } else if (seenState.current !== attachmentState) {
      next = phaseForAttachment(m, phaseRef.current, attachmentState);
    }
    seenState.current = attachmentState;
    if (next !== phaseRef.current) setPhase(next);
  }, [pkg, m, attachmentState]);

  useEffect(() => {
    onPhaseRef.current?.(phase);
  }, [phase]);

  useEffect(() => {
    const cache = new Map<string, CanvasImageSource>();
    images.current = cache;
    let current = true;
    for (const url of frameUrls(pkg)) {
      deps.loadImage(url, (img) => {
        // An image of a package that was replaced meanwhile is dropped.
        if (!current) return;
        if (img) cache.set(url, img);
        setLoads((n) => n + 1);
      });
    }
    return () => {
      current = false;
    };
  }, [pkg, deps]);

  useEffect(() => {
    if (paused) return;
    const delay = phaseDelayMs(m, phase);
    if (delay === null) return;
    const id = deps.setTimeout(() => setPhase((p) => (p === phase ? advancePhase(m, p) : p)), delay);
    return () => deps.clearTimeout(id);
  }, [m, phase, paused, deps]);

  const clip = phase.name === "detached" ? undefined : m.clips[phase.name];
  const flip = mirrored && clip?.allowHorizontalFlip === true;
  useEffect(() => {
    if (paused) return;
    let id: unknown;
    const draw = () => {
      const canvas = canvasRef.current;
      const ctx = canvas?.getContext("2d");
      if (canvas && ctx) {
        ctx.clearRect(0, 0, canvas.width, canvas.height);
        const f = frameOfPhase(m, phase);
        const img = images.current.get(resolveAssetUrl(pkg.assetBaseUrl, f.src));
        if (img) {
          const at = framePlacement(m, f, scale, flip);
          ctx.save();
          if (flip) {
            ctx.translate(canvas.width, 0);
            ctx.scale(-1, 1);
          }
          ctx.drawImage(img, flip ? canvas.width - at.x - at.width : at.x, at.y, at.width, at.height);
          ctx.restore();
        }
      }
      id = deps.requestAnimationFrame(draw);
    };
    draw();
    return () => deps.cancelAnimationFrame(id);
  }, [pkg, m, phase, scale, flip, paused, deps]);

  const width = m.canvas.width * scale;
  const height = m.canvas.height * scale;
  return (
    <canvas
      ref={canvasRef}
      data-testid="shimeji-pet"
      data-phase={phase.name}
      data-frame={phase.frame}
      width={width}
      height={height}
      style={{ position: "absolute", left: 0, top: 0, width, height, background: "transparent", pointerEvents: "auto" }}
      onPointerDown={(e) => {
        const box = e.currentTarget.getBoundingClientRect();
        if (insideHitRegion(m, e.clientX - box.left, e.clientY - box.top, scale)) onPointerDown?.(e);
      }}
      onPointerUp={(e) => onPointerEnd?.(e)}
      onPointerCancel={(e) => onPointerEnd?.(e)}
    />
  );
}
