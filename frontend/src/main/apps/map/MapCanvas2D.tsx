// The 2D canvas: draws the chunks as cached tiles (or the overview images when zoomed
// far out), asks the model for chunks that come into view, and turns pointer input into
// strokes, pin prompts and pin menus. It only draws and routes input; the model edits.
import { useEffect, useRef, useState } from "react";
import { glassPanel } from "../../../shared/chromeTokens";
import { closeDraft, dropSendError, keepDraft, peekDraft, putAsideDraft, useDraft, useGivenBack, useSendError } from "../../layers/drafts";
import { applyTool, type Tool } from "./brush";
import { waitingItems } from "../../ui/SendError";
import { tableHolder } from "./lookup";
import { bandColor, CHUNK, chunkKey, EMPTY_HEIGHT, parseKey } from "./mapColor";
import type { MapModel, Pin } from "./model";
import { GivenBackLines, newPinDraft, PinMenu, PinPrompt, pinDraftHoldsText, pinDraftKey, pinWaitingLabel, type OwnerOption, type OwnersUnread, type PinDraft } from "./PinPanels";
import { renderTile } from "./tile";
import { M } from "./tables";
import { addressedCell, easeFrame, fit, newView, opensPinPrompt, pinAt, pressAction, toScreen, toWorld, visibleRange, wheel } from "./view";

const TILE_CACHE_MAX = 3000;
const PIN_FONT = '12px Georgia, "Times New Roman", "Source Han Serif SC", "Noto Serif SC", "SimSun", serif';
const tables = tableHolder();

interface Props {
  model: MapModel;
  tool: Tool;
  brushSize: number;
  slot: number;
  owners: OwnerOption[];
  /** The owners could not be read: the owner choices say so. */
  ownersUnread?: OwnersUnread | null;
  onScale: (scale: number) => void;
}

interface Stroke {
  last: [number, number];
  seen: Set<string>;
}

/** No prompt open, or one with no text typed: a pin given back can come into it. */
const noPinTyped = (now: PinDraft | null) => now === null || !pinDraftHoldsText(now);

export default function MapCanvas2D(props: Props) {
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const live = useRef(props);
  live.current = props;
  const [notice, setNotice] = useState(false);
  // The pin prompt is the world's draft: a switch of view or world takes it down, and coming back brings it back.
  const [prompt, setPrompt] = useDraft<PinDraft | null>(pinDraftKey(props.model.worldId), null);
  // Why the pins given back to it were not stored: until it places again, is cancelled or opened afresh with none of them left, or the user dismisses it.
  const [pinFailed, dropPinFailed] = useSendError(pinDraftKey(props.model.worldId));
  // The prompt's name: what a pin put back fills, where the user goes on.
  const pinName = useRef<HTMLInputElement>(null);
  // With no prompt open, the last pin dropped (or the line saying why) leaves the user on the map, where a click opens one.
  const pinsBack = useGivenBack<PinDraft | null>(pinDraftKey(props.model.worldId), { isEmpty: noPinTyped, field: pinName, closedHome: () => canvasRef.current });
  // For the canvas's handlers: a prompt opened afresh keeps why while pins wait.
  const pinsWaiting = useRef(0);
  pinsWaiting.current = pinsBack.waiting.length;
  const closePrompt = (sent: boolean) => closeDraft(pinDraftKey(props.model.worldId), sent);
  // A press on the canvas while the prompt or the menu is open only closes them
  // (the prompt not while it holds text): the layer stack keeps it from the canvas.
  // A prompt holding a pin given back lets the press through, which sets the pin aside.
  const [menu, setMenu] = useState<{ x: number; y: number; pin: Pin } | null>(null);

  useEffect(() => {
    const canvas = canvasRef.current!;
    const ctx = canvas.getContext("2d")!;
    const v = newView();
    let viewW = 800;
    let viewH = 600;
    const tiles = new Map<string, HTMLCanvasElement>();
    const redraw = new Set<string>();
    const overviewCopies = new Map<number, { rev: number; canvas: HTMLCanvasElement }>();
    let epoch = -1;
    let asked = "";
    let pointer: [number, number] | null = null;
    let stroke: Stroke | null = null;
    let panning = false;
    let press = { x: 0, y: 0, travel: 0, button: 0, setAside: false };
    // The view fits the known chunks once, on the first frame after the canvas got its size.
    let sized = false;
    let fitDone = false;
    let raf = 0;
    let last = performance.now();
    let noticeTimer: ReturnType<typeof setTimeout> | undefined;

    // The laid-out size, not the box on screen: the app's screen may still be
    // zooming in, and a size read from its transformed box would stay too small
    // (the observer is not told again when only the transform changes).
    const ro = new ResizeObserver(() => {
      viewW = canvas.clientWidth || 800;
      viewH = canvas.clientHeight || 600;
      const dpr = window.devicePixelRatio || 1;
      canvas.width = Math.round(viewW * dpr);
      canvas.height = Math.round(viewH * dpr);
      ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
      sized = true;
    });
    ro.observe(canvas);

    const tileOf = (key: string): HTMLCanvasElement | null => {
      const m = live.current.model;
      const chunk = m.store.peek(key);
      if (!chunk) return null;
      let t = tiles.get(key);
      if (t && !redraw.has(key)) return t;
      if (!t) {
        t = document.createElement("canvas");
        t.width = t.height = CHUNK;
        tiles.set(key, t);
      }
      const [cx, cy] = parseKey(key);
      const px = renderTile(chunk, m.store.peek(chunkKey(cx + 1, cy)), m.store.peek(chunkKey(cx, cy + 1)), tables(m.palette, m.hypsoScale));
      t.getContext("2d")!.putImageData(new ImageData(px, CHUNK, CHUNK), 0, 0);
      redraw.delete(key);
      return t;
    };

    const apply = (wx: number, wy: number) => {
      const p = live.current;
      const [x, y] = addressedCell(wx, wy);
      const r = applyTool(p.model, p.tool, x, y, p.brushSize, p.slot, stroke!.seen);
      // Every chunk the footprint changed is redrawn, also its left and upper
      // neighbours whose relief reads its first column and row.
      const rad = Math.max(1, p.brushSize) + 1;
      for (let cy = Math.floor((y - rad) / CHUNK); cy <= Math.floor((y + rad) / CHUNK); cy++)
        for (let cx = Math.floor((x - rad) / CHUNK); cx <= Math.floor((x + rad) / CHUNK); cx++) redraw.add(chunkKey(cx, cy));
      if (r.skipped.length) void p.model.ensureChunks(r.skipped);
    };

    const draw = () => {
      const m = live.current.model;
      if (m.bakeEpoch !== epoch) {
        epoch = m.bakeEpoch;
        tiles.clear();
      }
      ctx.fillStyle = bandColor(EMPTY_HEIGHT, m.hypsoScale);
      ctx.fillRect(0, 0, viewW, viewH);
      ctx.imageSmoothingEnabled = false;
      const ov = m.overview;
      const f = ov?.fade ?? 0;
      const [x0, y0, x1, y1] = visibleRange(v, viewW, viewH);
      const side = CHUNK * v.scale;
      if (f < 1 && (x1 - x0 + 1) * (y1 - y0 + 1) <= 40000) {
        ctx.globalAlpha = 1 - f;
        for (let cy = y0; cy <= y1; cy++) {
          for (let cx = x0; cx <= x1; cx++) {
            const t = tileOf(chunkKey(cx, cy));
            if (!t) continue;
            const [sx, sy] = toScreen(v, cx * CHUNK, cy * CHUNK);
            ctx.drawImage(t, sx, sy, side, side);
          }
        }
      }
      if (ov && ov.ready() && f > 0) {
        const img = ov.pickLevel(v.scale * CHUNK);
        if (img) {
          let copy = overviewCopies.get(img.ppc);
          if (!copy || copy.rev !== img.rev) {
            const c = document.createElement("canvas");
            c.width = img.w;
            c.height = img.h;
            c.getContext("2d")!.putImageData(new ImageData(new Uint8ClampedArray(img.rgba), img.w, img.h), 0, 0);
            copy = { rev: img.rev, canvas: c };
            overviewCopies.set(img.ppc, copy);
          }
          ctx.globalAlpha = f;
          const [sx, sy] = toScreen(v, img.originCx * CHUNK, img.originCy * CHUNK);
          ctx.drawImage(copy.canvas, sx, sy, (img.w / img.ppc) * side, (img.h / img.ppc) * side);
        }
      }
      ctx.globalAlpha = 1;
      if (v.scale >= 8) {
        ctx.strokeStyle = "#00000022";
        ctx.lineWidth = 1;
        ctx.beginPath();
        const [wx0, wy0] = toWorld(v, 0, 0);
        const [wx1, wy1] = toWorld(v, viewW, viewH);
        for (let x = Math.floor(wx0); x <= Math.ceil(wx1); x++) {
          const sx = Math.round(x * v.scale + v.offsetX) + 0.5;
          ctx.moveTo(sx, 0);
          ctx.lineTo(sx, viewH);
        }
        for (let y = Math.floor(wy0); y <= Math.ceil(wy1); y++) {
          const sy = Math.round(y * v.scale + v.offsetY) + 0.5;
          ctx.moveTo(0, sy);
          ctx.lineTo(viewW, sy);
        }
        ctx.stroke();
      }
      ctx.font = PIN_FONT;
      ctx.textAlign = "center";
      for (const p of m.pins) {
        const [sx, sy] = toScreen(v, p.cell_x + 0.5, p.cell_y + 0.5);
        if (sx < -100 || sy < -40 || sx > viewW + 100 || sy > viewH + 40) continue;
        ctx.beginPath();
        ctx.arc(sx, sy, 4, 0, Math.PI * 2);
        ctx.fillStyle = "#e8e0d0";
        ctx.fill();
        ctx.lineWidth = 1.5;
        ctx.strokeStyle = "#1e1e1e";
        ctx.stroke();
        ctx.lineWidth = 3;
        ctx.strokeStyle = "rgba(0,0,0,0.6)";
        ctx.strokeText(p.name, sx, sy - 8);
        ctx.fillStyle = "#f2ede0";
        ctx.fillText(p.name, sx, sy - 8);
        if (p.oc_id) {
          const w = ctx.measureText(p.name).width;
          ctx.beginPath();
          ctx.arc(sx - w / 2 - 7, sy - 11, 3, 0, Math.PI * 2);
          ctx.fillStyle = "#a78bfa";
          ctx.fill();
        }
      }
      if (pointer && live.current.tool !== "pin") {
        const [wx, wy] = toWorld(v, pointer[0], pointer[1]);
        const [cx, cy] = addressedCell(wx, wy);
        const [sx, sy] = toScreen(v, cx + 0.5, cy + 0.5);
        ctx.beginPath();
        ctx.arc(sx, sy, (Math.max(1, live.current.brushSize) + 0.5) * v.scale, 0, Math.PI * 2);
        ctx.lineWidth = 1;
        ctx.strokeStyle = "rgba(218, 218, 218, 0.4)";
        ctx.stroke();
      }
    };

    const frame = (now: number) => {
      const m = live.current.model;
      if (!fitDone && sized) {
        fitDone = true;
        fit(v, m.known, viewW, viewH);
        // A mark for the browser tests: screen positions hold from here on.
        canvas.dataset.fitted = "true";
      }
      easeFrame(v, panning);
      m.overview?.tick(v.scale, now - last);
      last = now;
      draw();
      live.current.onScale(v.scale);
      if (v.scale >= 1) {
        const [x0, y0, x1, y1] = visibleRange(v, viewW, viewH);
        const range = `${x0},${y0},${x1},${y1}`;
        if (range !== asked && (x1 - x0 + 1) * (y1 - y0 + 1) <= 40000) {
          asked = range;
          const coords: [number, number][] = [];
          for (let cy = y0; cy <= y1; cy++) for (let cx = x0; cx <= x1; cx++) coords.push([cx, cy]);
          void m.ensureChunks(coords).then((ok) => {
            if (!ok && asked === range) asked = "";
          });
        }
      }
      if (tiles.size > TILE_CACHE_MAX) {
        const [ccx, ccy] = toWorld(v, viewW / 2, viewH / 2).map((c) => Math.floor(c / CHUNK));
        const far = [...tiles.keys()].map((k) => {
          const [cx, cy] = parseKey(k);
          return [k, (cx - ccx) ** 2 + (cy - ccy) ** 2] as const;
        });
        far.sort((a, b) => b[1] - a[1]);
        for (const [k] of far.slice(0, tiles.size - TILE_CACHE_MAX)) tiles.delete(k);
      }
      raf = requestAnimationFrame(frame);
    };
    raf = requestAnimationFrame(frame);

    const local = (e: PointerEvent | MouseEvent | WheelEvent): [number, number] => {
      const r = canvas.getBoundingClientRect();
      return [e.clientX - r.left, e.clientY - r.top];
    };
    const onDown = (e: PointerEvent) => {
      canvas.setPointerCapture(e.pointerId);
      const [x, y] = local(e);
      const p = live.current;
      // A pin given back never stands in the way of a press on the map: it goes
      // back, whole, first among those waiting, and the press does what it does
      // (with the pin tool, opens a new pin's prompt).
      const promptKey = pinDraftKey(p.model.worldId);
      const setAside = peekDraft<PinDraft | null>(promptKey)?.givenBack === true;
      if (setAside) putAsideDraft(promptKey);
      press = { x, y, travel: 0, button: e.button, setAside };
      pointer = [x, y];
      const act = pressAction(e.button, p.tool, v.scale);
      if (act === "pan") {
        panning = true;
        v.panVX = v.panVY = 0;
      } else if (act === "notice") {
        setNotice(true);
        clearTimeout(noticeTimer);
        noticeTimer = setTimeout(() => setNotice(false), 1600);
      } else if (act === "stroke" && !p.model.loading) {
        // Not while a map loads: the map it brings replaces this one and what is drawn on it.
        const w = toWorld(v, x, y);
        stroke = { last: w, seen: new Set() };
        p.model.beginStroke();
        apply(w[0], w[1]);
      }
    };
    const onMove = (e: PointerEvent) => {
      const [x, y] = local(e);
      if (pointer) press.travel += Math.hypot(x - pointer[0], y - pointer[1]);
      const dx = pointer ? x - pointer[0] : 0;
      const dy = pointer ? y - pointer[1] : 0;
      pointer = [x, y];
      if (panning) {
        v.offsetX += dx;
        v.offsetY += dy;
        v.panVX = dx;
        v.panVY = dy;
        v.anchor = null;
      } else if (stroke) {
        const w = toWorld(v, x, y);
        const step = Math.max(1, Math.floor(live.current.brushSize / 4));
        const n = Math.max(1, Math.ceil(Math.hypot(w[0] - stroke.last[0], w[1] - stroke.last[1]) / step));
        for (let i = 1; i <= n; i++) apply(stroke.last[0] + ((w[0] - stroke.last[0]) * i) / n, stroke.last[1] + ((w[1] - stroke.last[1]) * i) / n);
        stroke.last = w;
      }
    };
    const onUp = (e: PointerEvent) => {
      panning = false;
      const p = live.current;
      if (stroke) {
        const seen = stroke.seen;
        stroke = null;
        p.model.endStroke();
        if (seen.size) p.model.markTouched(seen);
      }
      // Not while a map loads either: the prompt would go with the world being left.
      if (e.type === "pointerup" && opensPinPrompt(e.button, p.tool, press.travel) && !p.model.loading) {
        const [x, y] = local(e);
        const w = toWorld(v, x, y);
        // Read at opening: the prompt belongs to the world and map shown now.
        if (!press.setAside && pinsWaiting.current === 0) dropSendError(pinDraftKey(p.model.worldId));
        keepDraft(pinDraftKey(p.model.worldId), newPinDraft(x, y, addressedCell(w[0], w[1]), p.model.mapId));
      }
    };
    const onLeave = () => {
      pointer = null;
    };
    const onWheel = (e: WheelEvent) => {
      e.preventDefault();
      const [x, y] = local(e);
      wheel(v, e.deltaY, x, y);
    };
    const onContext = (e: MouseEvent) => {
      e.preventDefault();
      if (press.travel >= 4) return;
      const [x, y] = local(e);
      const pin = pinAt(v, live.current.model.pins, x, y);
      if (pin) setMenu({ x, y, pin });
    };
    canvas.addEventListener("pointerdown", onDown);
    canvas.addEventListener("pointermove", onMove);
    canvas.addEventListener("pointerup", onUp);
    canvas.addEventListener("pointercancel", onUp);
    canvas.addEventListener("pointerleave", onLeave);
    canvas.addEventListener("wheel", onWheel, { passive: false });
    canvas.addEventListener("contextmenu", onContext);
    return () => {
      cancelAnimationFrame(raf);
      clearTimeout(noticeTimer);
      ro.disconnect();
      canvas.removeEventListener("pointerdown", onDown);
      canvas.removeEventListener("pointermove", onMove);
      canvas.removeEventListener("pointerup", onUp);
      canvas.removeEventListener("pointercancel", onUp);
      canvas.removeEventListener("pointerleave", onLeave);
      canvas.removeEventListener("wheel", onWheel);
      canvas.removeEventListener("contextmenu", onContext);
    };
  }, []);

  const { model, owners } = props;
  const pinsListed = waitingItems(pinsBack, (d) => (d ? pinWaitingLabel(d, owners) : ""));
  return (
    <div style={{ position: "absolute", inset: 0 }}>
      {/* Focusable by a press (not by Tab): the focus stays on the map, and comes back to it when a pin prompt or menu closes. */}
      <canvas ref={canvasRef} tabIndex={-1} data-testid="map-canvas" style={{ width: "100%", height: "100%", display: "block", touchAction: "none", outline: "none", cursor: props.tool === "pin" ? "crosshair" : "default" }} />
      {notice && (
        <div style={{ position: "absolute", top: 56, left: "50%", transform: "translateX(-50%)", padding: "6px 12px", borderRadius: 8, background: "rgba(0,0,0,0.7)", color: "#eee", fontSize: 12, pointerEvents: "none" }}>
          {M.zoomNotice}
        </div>
      )}
      {prompt && (
        <PinPrompt
          draft={prompt}
          nameRef={pinName}
          failed={pinFailed}
          onDismissFailed={dropPinFailed}
          waiting={pinsListed}
          owners={prompt.pin ? null : owners}
          ownersUnread={props.ownersUnread}
          onChange={setPrompt}
          onCancel={() => closePrompt(false)}
          onConfirm={(name, note, owner) => {
            // The text leaves the prompt at the press; a pin not stored waits listed for it.
            closePrompt(true);
            void model.placePin({ worldId: model.worldId, mapId: prompt.mapId, x: prompt.x, y: prompt.y, cell: prompt.cell, pin: prompt.pin, name, note, owner });
          }}
        />
      )}
      {!prompt && (pinFailed !== null || pinsListed.labels.length > 0) && (
        // With no prompt open, the pins given back wait listed on the map, each to be put back into a prompt.
        <div data-testid="map-pins-given-back" style={{ ...glassPanel, position: "absolute", top: 12, left: "50%", transform: "translateX(-50%)", width: 260, padding: 8, zIndex: 10, fontSize: 12 }}>
          <GivenBackLines failed={pinFailed} onDismissFailed={dropPinFailed} waiting={pinsListed} />
        </div>
      )}
      {model
        .pendingPins()
        .filter((s) => s.worldId === model.worldId)
        .map((s, i) => (
          // On its way: its name shows greyed where it was placed until it is stored.
          <div key={i} data-testid="map-pin-pending" style={{ position: "absolute", left: s.x, top: s.y, padding: "2px 6px", borderRadius: 6, background: "rgba(0,0,0,0.55)", color: "#eee", fontSize: 12, opacity: 0.6, pointerEvents: "none" }}>
            {s.name}
          </div>
        ))}
      {menu && (
        <PinMenu
          x={menu.x}
          y={menu.y}
          pin={menu.pin}
          owners={owners}
          ownersUnread={props.ownersUnread}
          onClose={() => setMenu(null)}
          onRename={() => {
            setMenu(null);
            if (pinsBack.waiting.length === 0) dropPinFailed();
            setPrompt(newPinDraft(menu.x, menu.y, [menu.pin.cell_x, menu.pin.cell_y], model.mapId, menu.pin));
          }}
          onOwner={(oc) => {
            setMenu(null);
            void model.setPinOwner(menu.pin.pin_id, oc);
          }}
          onDelete={() => {
            setMenu(null);
            void model.deletePin(menu.pin.pin_id);
          }}
        />
      )}
    </div>
  );
}
