import { useCallback, useEffect, useRef, useState } from "react";
import { getCurrentWindow, invoke } from "../shell";
import { useShellEvent } from "../main/useShellEvent";
import { ShimejiSpriteCanvas } from "./ShimejiSpriteCanvas";
import type { AttachmentState, ShimejiPackage } from "./shimeji";

export const SHIMEJI_MAX_DRAW_SCALE = 1.2;

/** The back-end's attachment phase as the canvas plays it. */
export function attachmentStateForPhase(phase: unknown): AttachmentState {
  if (phase === "attached") return "attaching";
  if (phase === "preview") return "dragging";
  return "detached";
}

/**
 * Hands the pet's geometry to the back-end's attachment logic and follows its
 * attachment events.  Geometry is sent under a rising generation; answers and
 * events of an older generation are dropped.
 */
export function useShimejiAttachment(pkg: ShimejiPackage, ocId: string, scale: number, visible: boolean) {
  const [state, setState] = useState<AttachmentState>("detached");
  const generation = useRef(0);
  const mounted = useRef(true);
  const visibleRef = useRef(visible);
  visibleRef.current = visible;
  const m = pkg.manifest;

  const sendGeometry = useCallback(
    async (scaleFactor?: number) => {
      const mine = ++generation.current;
      try {
        const windowScaleFactor = scaleFactor ?? (await getCurrentWindow().scaleFactor());
        if (mine !== generation.current) return;
        await invoke("set_pet_attachment_geometry", {
          geometry: {
            generation: mine,
            ocId,
            renderer: "shimeji",
            canvasWidth: m.canvas.width,
            canvasHeight: m.canvas.height,
            mountX: m.canvas.mountPoint.x,
            mountY: m.canvas.mountPoint.y,
            visibleBounds: { ...m.visibleBounds },
            userScale: scale,
            windowScaleFactor,
          },
        });
      } catch {
        if (mounted.current && mine === generation.current) setState("detached");
      }
    },
    [m, ocId, scale],
  );

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  // Detached again when the OC or the package changes, the window hides, or
  // the pet unmounts.
  useEffect(() => {
    if (!visible) return;
    return () => {
      generation.current++;
      setState("detached");
      invoke("detach_pet_attachment").catch(() => {});
    };
  }, [visible, pkg, ocId]);

  // Sent whenever what it describes changes, the window is shown, or its scale
  // factor changes while shown.
  useEffect(() => {
    if (!visible) return;
    void sendGeometry();
    return getCurrentWindow().onScaleChanged((factor) => {
      if (visibleRef.current) void sendGeometry(factor);
    });
  }, [visible, sendGeometry]);

  useShellEvent<{ generation?: unknown; observedScaleFactor?: unknown }>("pet-attachment-geometry-invalidated", (e) => {
    if (!visibleRef.current || e.payload?.generation !== generation.current) return;
    const factor = Number(e.payload.observedScaleFactor);
    void sendGeometry(Number.isFinite(factor) ? factor : undefined);
  });
  const onAttachment = (e: { payload: { generation?: unknown; phase?: unknown } | null }) => {
    const g = e.payload?.generation;
    if (typeof g !== "number" || !Number.isSafeInteger(g) || g !== generation.current) return;
    setState(attachmentStateForPhase(e.payload?.phase));
  };
  useShellEvent("pet-attachment-changed", onAttachment);
  useShellEvent("pet-attachment-preview", onAttachment);

  const onPointerDown = (e: React.PointerEvent<HTMLCanvasElement>) => {
    if (!visibleRef.current) return;
    e.preventDefault();
    e.stopPropagation();
    e.currentTarget.setPointerCapture?.(e.pointerId);
    invoke("begin_pet_pointer_session").catch(() => {
      if (mounted.current) setState("detached");
    });
  };
  const onPointerEnd = (e: React.PointerEvent<HTMLCanvasElement>) => {
    if (e.currentTarget.hasPointerCapture?.(e.pointerId)) e.currentTarget.releasePointerCapture(e.pointerId);
  };
  return { state, onPointerDown, onPointerEnd };
}

interface ShimejiPetProps {
  pkg: ShimejiPackage;
  scale: number;
  visible: boolean;
  ocId: string;
  offsetX: number;
  offsetY: number;
  settingsOpen: boolean;
}

/** The shimeji host: the sprite at the layer's top-left, moved by the offsets. */
export function ShimejiPet(p: ShimejiPetProps) {
  const drawScale = Math.min(p.scale, SHIMEJI_MAX_DRAW_SCALE);
  const attachment = useShimejiAttachment(p.pkg, p.ocId, drawScale, p.visible);
  return (
    <div style={{ position: "absolute", inset: 0, transform: `translateX(${p.settingsOpen ? -40 : 0}px)`, transition: "transform 200ms ease" }}>
      <div style={{ position: "absolute", inset: 0, transform: `translate(${p.offsetX}px, ${p.offsetY}px)` }}>
        <ShimejiSpriteCanvas
          pkg={p.pkg}
          scale={drawScale}
          paused={!p.visible}
          attachmentState={attachment.state}
          onPointerDown={attachment.onPointerDown}
          onPointerEnd={attachment.onPointerEnd}
        />
      </div>
    </div>
  );
}
