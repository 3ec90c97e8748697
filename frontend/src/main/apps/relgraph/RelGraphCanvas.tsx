// The graph's canvas: draws the layout every frame and turns pointer input into
// the app's actions. The layout, the view and the label placement are plain
// modules; this component only draws and hit-tests.
import { useEffect, useRef } from "react";
import { FORCE, nodeRadius, reheat, tick, type Layout, type LayoutNode } from "./force";
import { GRID_MAJOR, GRID_MINOR, gridLevels, gridLines } from "./grid";
import { hitLabel, labelBox, placeLabel, type LabelBox } from "./labels";
import { ACCENT, CANVAS_BG, DEFAULT_EDGE_COLOR, NODE_FILL, type GraphStyle, type NodeType, type Point } from "./model";
import texts from "./texts.gen.json";
import { AUTO_FIT_FRAMES, autoFit, compensation, newView, stepView, toScreen, toWorld, wheel, type View } from "./view";

export type Side = "forward" | "reverse";

export interface CanvasStyle {
  images: Map<string, HTMLImageElement>; // decoded pictures by file name
  pictureOf: (key: string) => string; // a node's picture file, "" for none
  ringOf: (key: string) => string;
  background: GraphStyle | null;
}

export interface CanvasActions {
  onConnect: (src: string, dst: string) => void;
  onEndConnect: () => void;
  onNodeMenu: (key: string, at: Point) => void;
  onEdge: (edgeId: string) => void;
  onLabel: (edgeId: string, side: Side, at: Point) => void;
  onPerspective: (key: string | null) => void;
  onEmptyDoubleClick: (world: Point, at: Point) => void;
  onDragged: () => void;
  onActivity: () => void;
}

interface Props extends CanvasActions {
  layout: Layout;
  worldId: string;
  style: CanvasStyle;
  connectFrom: string | null;
  perspective: string | null;
}

const LABEL_FONT = '12px Georgia, "Source Han Serif SC", "Noto Serif SC", "SimSun", serif';
const NAME_STACK = 'Georgia, "Times New Roman", "Source Han Serif SC", "Noto Serif SC", "SimSun", serif';
const IDLE_MS = 30_000;
const PERSPECTIVE_MS = 300;

interface PlacedLabel extends LabelBox {
  edgeId: string;
  side: Side;
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

function distToSegment(p: Point, a: Point, b: Point): number {
  const dx = b.x - a.x;
  const dy = b.y - a.y;
  const l2 = dx * dx + dy * dy;
  const t = l2 === 0 ? 0 : clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / l2, 0, 1);
  return Math.hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

export default function RelGraphCanvas(props: Props) {
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const live = useRef(props);
  live.current = props;

  useEffect(() => {
    const canvas = canvasRef.current!;
    const ctx = canvas.getContext("2d");
    if (!ctx) return;
    let width = canvas.clientWidth;
    let height = canvas.clientHeight;
    const view: View = newView(width, height);
    let frame = 0;
    let fitFrames = AUTO_FIT_FRAMES;
    let lastActive = performance.now();
    let hovered: string | null = null;
    let hoveredLabel = -1;
    let labels: PlacedLabel[] = [];
    let pointer: Point = { x: 0, y: 0 };
    let drag: { key: string; moved: boolean; from: Point } | null = null;
    let pan: { last: Point } | null = null;
    let perspectiveKey: string | null = null;
    let perspectiveAlpha = 0;
    let lastTime = performance.now();
    let bgCache: { sig: string; canvas: HTMLCanvasElement } | null = null;
    let positionsSig = "";
    let raf = 0;

    const active = () => {
      lastActive = performance.now();
      live.current.onActivity();
    };
    const screenRadius = (n: LayoutNode) => {
      const r = nodeRadius(n.degree, live.current.style.pictureOf(n.key) !== "");
      return r * compensation(view.scale) * view.scale;
    };
    const nodeAt = (p: Point): LayoutNode | null => {
      let best: LayoutNode | null = null;
      for (const n of live.current.layout.nodes.values()) {
        if (n.removing) continue;
        const s = toScreen(view, n);
        if (Math.hypot(s.x - p.x, s.y - p.y) <= screenRadius(n) + 4) best = n;
      }
      return best;
    };
    const edgeAt = (p: Point): string | null => {
      const layout = live.current.layout;
      for (const e of layout.edges.values()) {
        if (e.removing) continue;
        const a = layout.nodes.get(e.src);
        const b = layout.nodes.get(e.dst);
        if (a && b && distToSegment(p, toScreen(view, a), toScreen(view, b)) <= 8) return e.id;
      }
      return null;
    };
    const local = (ev: { clientX: number; clientY: number }): Point => {
      const r = canvas.getBoundingClientRect();
      return { x: ev.clientX - r.left, y: ev.clientY - r.top };
    };

    const resize = () => {
      width = canvas.clientWidth;
      height = canvas.clientHeight;
      const dpr = window.devicePixelRatio || 1;
      canvas.width = Math.max(1, Math.round(width * dpr));
      canvas.height = Math.max(1, Math.round(height * dpr));
    };
    resize();
    const observer = new ResizeObserver(resize);
    observer.observe(canvas);

    const background = (): HTMLCanvasElement | null => {
      const bg = live.current.style.background;
      const img = bg?.bg_image_file ? live.current.style.images.get(bg.bg_image_file) : undefined;
      if (!bg || !img) return null;
      const dpr = window.devicePixelRatio || 1;
      const sig = `${bg.bg_image_file}|${width}|${height}|${dpr}|${bg.bg_frosted}|${bg.bg_blur}`;
      if (bgCache?.sig === sig) return bgCache.canvas;
      const b = bg.bg_frosted ? bg.bg_blur : 0;
      const c = document.createElement("canvas");
      c.width = Math.round(width * dpr);
      c.height = Math.round(height * dpr);
      const g = c.getContext("2d")!;
      g.scale(dpr, dpr);
      const w = width + 4 * b;
      const h = height + 4 * b;
      const k = Math.max(w / img.naturalWidth, h / img.naturalHeight);
      g.filter = b > 0 ? `blur(${b}px)` : "none";
      g.drawImage(img, -2 * b + (w - img.naturalWidth * k) / 2, -2 * b + (h - img.naturalHeight * k) / 2, img.naturalWidth * k, img.naturalHeight * k);
      g.filter = "none";
      g.fillStyle = `rgba(8, 8, 12, ${bg.bg_frosted ? 0.45 : 0.25})`;
      g.fillRect(0, 0, width, height);
      bgCache = { sig, canvas: c };
      return c;
    };

    const draw = (now: number) => {
      const { layout, style, connectFrom } = live.current;
      const dpr = window.devicePixelRatio || 1;
      ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
      const bg = background();
      if (bg) {
        ctx.drawImage(bg, 0, 0, width, height);
      } else {
        ctx.fillStyle = CANVAS_BG;
        ctx.fillRect(0, 0, width, height);
      }

      const topLeft = toWorld(view, { x: 0, y: 0 });
      const bottomRight = toWorld(view, { x: width, y: height });
      for (const level of gridLevels(view.scale)) {
        if (level.alpha <= 0) continue;
        ctx.globalAlpha = level.alpha;
        ctx.lineWidth = 1;
        for (const l of gridLines(level.spacing, topLeft.x, bottomRight.x)) {
          const x = Math.round(l.at * view.scale + view.ox) + 0.5;
          ctx.strokeStyle = l.major ? GRID_MAJOR : GRID_MINOR;
          ctx.beginPath();
          ctx.moveTo(x, 0);
          ctx.lineTo(x, height);
          ctx.stroke();
        }
        for (const l of gridLines(level.spacing, topLeft.y, bottomRight.y)) {
          const y = Math.round(l.at * view.scale + view.oy) + 0.5;
          ctx.strokeStyle = l.major ? GRID_MAJOR : GRID_MINOR;
          ctx.beginPath();
          ctx.moveTo(0, y);
          ctx.lineTo(width, y);
          ctx.stroke();
        }
      }
      ctx.globalAlpha = 1;

      const persp = perspectiveKey;
      const inPerspective = persp !== null && perspectiveAlpha > 0.5;
      const touches = (e: { src: string; dst: string }, key: string | null) => key !== null && (e.src === key || e.dst === key);
      const linked = (a: string, b: string) => {
        for (const e of layout.edges.values()) if (!e.removing && ((e.src === a && e.dst === b) || (e.src === b && e.dst === a))) return true;
        return false;
      };

      // Edges.
      const ends = new Map<string, { a: Point; b: Point; grown: number }>();
      for (const e of layout.edges.values()) {
        const s = layout.nodes.get(e.src);
        const d = layout.nodes.get(e.dst);
        if (!s || !d) continue;
        let target = e.removing ? 0 : hovered && !touches(e, hovered) ? FORCE_DIM : 1;
        if (persp && !e.removing) target = target * (1 - perspectiveAlpha) + (touches(e, persp) ? 1 : 0.15) * perspectiveAlpha;
        e.targetOpacity = target;
        e.opacity += (e.targetOpacity - e.opacity) * 0.1;
        const ps = toScreen(view, s);
        const pd = toScreen(view, d);
        const len = Math.hypot(pd.x - ps.x, pd.y - ps.y) || 1;
        const ux = (pd.x - ps.x) / len;
        const uy = (pd.y - ps.y) / len;
        const rs = screenRadius(s);
        const rd = screenRadius(d);
        const a = { x: ps.x + ux * rs, y: ps.y + uy * rs };
        const b = { x: pd.x - ux * rd, y: pd.y - uy * rd };
        const grown = clamp((now - e.born) / FORCE.growMs, 0, 1);
        ends.set(e.id, { a, b, grown });
        const tip = { x: a.x + (b.x - a.x) * grown, y: a.y + (b.y - a.y) * grown };
        ctx.globalAlpha = e.opacity;
        ctx.lineWidth = 1;
        const seenSideEmpty = inPerspective && ((e.src === persp && e.edge.label === "") || (e.dst === persp && e.edge.reverse_label === ""));
        ctx.strokeStyle = seenSideEmpty ? "#777b83" : (e.edge.color ?? DEFAULT_EDGE_COLOR);
        ctx.setLineDash(seenSideEmpty ? [4, 5] : []);
        ctx.beginPath();
        ctx.moveTo(a.x, a.y);
        ctx.lineTo(tip.x, tip.y);
        ctx.stroke();
        ctx.setLineDash([]);
        if (grown >= 1) {
          ctx.globalAlpha = e.opacity * clamp(2 * (view.scale - 0.3), 0, 1);
          ctx.fillStyle = ctx.strokeStyle;
          arrow(ctx, b, Math.atan2(uy, ux));
          if (e.edge.bidirectional) arrow(ctx, a, Math.atan2(-uy, -ux));
        }
      }
      ctx.globalAlpha = 1;

      // Edge labels.
      labels = [];
      if (view.scale >= 0.48) {
        ctx.font = LABEL_FONT;
        ctx.textAlign = "center";
        ctx.textBaseline = "middle";
        const placed: LabelBox[] = [];
        for (const e of layout.edges.values()) {
          const end = ends.get(e.id);
          if (!end || end.grown < 1 || e.opacity < 0.02) continue;
          const shown: { side: Side; text: string; t: number }[] = [];
          if (inPerspective) {
            if (e.src === persp) shown.push({ side: "forward", text: e.edge.label, t: 0.27 });
            else if (e.dst === persp) shown.push({ side: "reverse", text: e.edge.reverse_label, t: 0.73 });
          } else {
            shown.push({ side: "forward", text: e.edge.label, t: e.edge.bidirectional ? 0.28 : 0.5 });
            if (e.edge.bidirectional) shown.push({ side: "reverse", text: e.edge.reverse_label, t: 0.72 });
          }
          for (const s of shown) {
            const text = s.text || (inPerspective ? texts.emptyPerspective : texts.emptyLabel);
            const box = labelBox(end.a.x, end.a.y, end.b.x, end.b.y, s.t, ctx.measureText(text).width);
            const at = placeLabel(box, Math.atan2(end.b.y - end.a.y, end.b.x - end.a.x), placed);
            const index = labels.length;
            labels.push({ ...at, edgeId: e.id, side: s.side });
            const isHovered = hoveredLabel === index;
            ctx.save();
            ctx.translate(at.cx, at.cy);
            ctx.rotate(at.angle);
            ctx.globalAlpha = isHovered ? 1 : e.opacity * (s.text ? 0.82 : 0.48);
            ctx.lineWidth = 3;
            ctx.strokeStyle = "rgba(16, 16, 20, 0.82)";
            ctx.strokeText(text, 0, 0);
            ctx.fillStyle = isHovered ? "#ffffff" : s.text ? "#dadada" : "#81858d";
            ctx.fillText(text, 0, 0);
            ctx.restore();
          }
        }
      }

      // The line being drawn from a node to the pointer.
      const from = connectFrom ? layout.nodes.get(connectFrom) : undefined;
      if (from) {
        const p = toScreen(view, from);
        ctx.globalAlpha = 0.75;
        ctx.strokeStyle = ACCENT;
        ctx.setLineDash([6, 5]);
        ctx.beginPath();
        ctx.moveTo(p.x, p.y);
        ctx.lineTo(pointer.x, pointer.y);
        ctx.stroke();
        ctx.setLineDash([]);
        ctx.globalAlpha = 1;
      }

      // Nodes.
      const g = compensation(view.scale);
      for (const n of layout.nodes.values()) {
        let target = n.removing ? 0 : hovered && n.key !== hovered && !linked(n.key, hovered) ? FORCE_DIM : 1;
        if (persp && !n.removing) target = target * (1 - perspectiveAlpha) + (n.key === persp || linked(n.key, persp) ? 1 : 0.15) * perspectiveAlpha;
        n.targetOpacity = target;
        n.opacity += (n.targetOpacity - n.opacity) * 0.1;
        n.nameOffset += ((n.key === hovered ? 15 : 0) - n.nameOffset) * 0.2;
        const p = toScreen(view, n);
        const r = screenRadius(n);
        const file = style.pictureOf(n.key);
        const img = file ? style.images.get(file) : undefined;
        ctx.save();
        ctx.beginPath();
        ctx.arc(p.x, p.y, r, 0, Math.PI * 2);
        if (img) {
          ctx.clip();
          const side = Math.min(img.naturalWidth, img.naturalHeight);
          ctx.drawImage(img, (img.naturalWidth - side) / 2, (img.naturalHeight - side) / 2, side, side, p.x - r, p.y - r, 2 * r, 2 * r);
        } else {
          ctx.fillStyle = NODE_FILL[n.type as NodeType] ?? NODE_FILL.light;
          ctx.fill();
        }
        if (n.opacity < 1) {
          ctx.fillStyle = `rgba(12, 12, 16, ${1 - n.opacity})`;
          ctx.fill();
        }
        ctx.restore();
        const ring = style.ringOf(n.key);
        if (img || ring) {
          ctx.lineWidth = Math.max(2, 0.12 * r);
          ctx.strokeStyle = ring || (NODE_FILL[n.type as NodeType] ?? NODE_FILL.light);
          ctx.beginPath();
          ctx.arc(p.x, p.y, r, 0, Math.PI * 2);
          ctx.stroke();
        }
        if (n.key === hovered) {
          ctx.lineWidth = 2;
          ctx.strokeStyle = ACCENT;
          ctx.beginPath();
          ctx.arc(p.x, p.y, r + 3, 0, Math.PI * 2);
          ctx.stroke();
        }
        const base = 14 + nodeRadius(n.degree, file !== "") / 4;
        const size = n.key === hovered && view.scale < 1 ? base : base * g * view.scale;
        ctx.globalAlpha = n.key === hovered ? 1 : clamp(Math.log2(view.scale) + 0.3, 0, 1) * n.opacity;
        ctx.font = `${size}px ${NAME_STACK}`;
        ctx.fillStyle = "#dadada";
        ctx.textAlign = "center";
        ctx.textBaseline = "top";
        ctx.fillText(n.name, p.x, p.y + r + 4 + n.nameOffset);
        ctx.globalAlpha = 1;
      }

      // Screen positions by name, for the browser tests and assistive tools.
      if (frame % 10 === 0) {
        const sig = JSON.stringify([...layout.nodes.values()].filter((n) => !n.removing).map((n) => [n.name, Math.round(n.x * view.scale + view.ox), Math.round(n.y * view.scale + view.oy)]));
        if (sig !== positionsSig) canvas.dataset.nodes = positionsSig = sig;
      }
    };

    const loop = (now: number) => {
      raf = requestAnimationFrame(loop);
      const dt = now - lastTime;
      lastTime = now;
      frame++;
      const { layout, perspective } = live.current;
      if (perspective !== null) perspectiveKey = perspective;
      const towards = perspective !== null ? 1 : 0;
      perspectiveAlpha = clamp(perspectiveAlpha + Math.sign(towards - perspectiveAlpha) * (dt / PERSPECTIVE_MS), 0, 1);
      if (perspective === null && perspectiveAlpha === 0) perspectiveKey = null;
      const idle = now - lastActive > IDLE_MS;
      if (!idle || frame % 3 === 0) tick(layout);
      if (fitFrames > 0) {
        fitFrames--;
        const g = compensation(view.scale);
        const box = { minX: Infinity, minY: Infinity, maxX: -Infinity, maxY: -Infinity };
        for (const n of layout.nodes.values()) {
          if (n.removing) continue;
          const grow = nodeRadius(n.degree, false) * g + 26;
          box.minX = Math.min(box.minX, n.x - grow);
          box.minY = Math.min(box.minY, n.y - grow);
          box.maxX = Math.max(box.maxX, n.x + grow);
          box.maxY = Math.max(box.maxY, n.y + grow);
        }
        if (box.minX <= box.maxX) autoFit(view, box, width, height);
      }
      stepView(view, pan !== null);
      draw(now);
    };
    raf = requestAnimationFrame(loop);

    const onDown = (ev: PointerEvent) => {
      // The graph takes the focus at the press, before what the press opens (a
      // line's editor opens here): a menu or editor opened on it gives it back here.
      canvas.focus({ preventScroll: true });
      active();
      if (ev.button !== 0) return;
      fitFrames = 0;
      const p = local(ev);
      const a = live.current;
      if (a.connectFrom) {
        const n = nodeAt(p);
        if (n && n.key !== a.connectFrom) a.onConnect(a.connectFrom, n.key);
        a.onEndConnect();
        return;
      }
      const n = nodeAt(p);
      if (n) {
        reheat(a.layout, 0.3);
        n.pin = { x: n.x, y: n.y };
        drag = { key: n.key, moved: false, from: p };
        canvas.setPointerCapture?.(ev.pointerId);
        return;
      }
      const li = hitLabel(labels, p.x, p.y);
      if (li >= 0) {
        a.onLabel(labels[li].edgeId, labels[li].side, p);
        return;
      }
      const e = edgeAt(p);
      if (e) {
        a.onEdge(e);
        return;
      }
      pan = { last: p };
      view.panVx = view.panVy = 0;
      canvas.setPointerCapture?.(ev.pointerId);
    };
    const onMove = (ev: PointerEvent) => {
      const p = local(ev);
      pointer = p;
      const layout = live.current.layout;
      if (drag) {
        active();
        const n = layout.nodes.get(drag.key);
        if (n) n.pin = toWorld(view, p);
        if (Math.hypot(p.x - drag.from.x, p.y - drag.from.y) > 1) drag.moved = true;
        reheat(layout, 0.3);
        return;
      }
      if (pan) {
        active();
        view.panVx = p.x - pan.last.x;
        view.panVy = p.y - pan.last.y;
        view.ox += view.panVx;
        view.oy += view.panVy;
        pan.last = p;
        return;
      }
      hovered = nodeAt(p)?.key ?? null;
      hoveredLabel = hovered ? -1 : hitLabel(labels, p.x, p.y);
      canvas.style.cursor = hovered || hoveredLabel >= 0 ? "pointer" : "default";
    };
    const onUp = () => {
      if (drag) {
        const n = live.current.layout.nodes.get(drag.key);
        if (n) n.pin = null;
        if (drag.moved) live.current.onDragged();
        drag = null;
      }
      pan = null;
    };
    const onWheel = (ev: WheelEvent) => {
      ev.preventDefault();
      active();
      fitFrames = 0;
      wheel(view, ev.deltaY, local(ev));
    };
    const onDouble = (ev: MouseEvent) => {
      active();
      const p = local(ev);
      const a = live.current;
      const n = nodeAt(p);
      if (n) a.onPerspective(n.key);
      else if (a.perspective !== null) a.onPerspective(null);
      else a.onEmptyDoubleClick(toWorld(view, p), p);
    };
    // The press took the focus at its start: the browser's own focus change
    // would take it back from what the press opened.
    const onMouseDown = (ev: MouseEvent) => ev.preventDefault();
    const onMenu = (ev: MouseEvent) => {
      ev.preventDefault();
      active();
      const p = local(ev);
      const n = nodeAt(p);
      if (n) live.current.onNodeMenu(n.key, p);
    };
    canvas.addEventListener("pointerdown", onDown);
    canvas.addEventListener("mousedown", onMouseDown);
    canvas.addEventListener("pointermove", onMove);
    canvas.addEventListener("pointerup", onUp);
    canvas.addEventListener("pointercancel", onUp);
    canvas.addEventListener("wheel", onWheel, { passive: false });
    canvas.addEventListener("dblclick", onDouble);
    canvas.addEventListener("contextmenu", onMenu);
    return () => {
      cancelAnimationFrame(raf);
      observer.disconnect();
      canvas.removeEventListener("pointerdown", onDown);
      canvas.removeEventListener("mousedown", onMouseDown);
      canvas.removeEventListener("pointermove", onMove);
      canvas.removeEventListener("pointerup", onUp);
      canvas.removeEventListener("pointercancel", onUp);
      canvas.removeEventListener("wheel", onWheel);
      canvas.removeEventListener("dblclick", onDouble);
      canvas.removeEventListener("contextmenu", onMenu);
    };
    // A new world starts a new view and auto-fit.
  }, [props.worldId]);

  // Focusable by a press (not by Tab), as the map's canvas.
  return (
    <canvas
      ref={canvasRef}
      tabIndex={-1}
      role="img"
      aria-label={texts.canvasLabel}
      data-testid="relgraph-canvas"
      style={{ position: "absolute", inset: 0, width: "100%", height: "100%", touchAction: "none", display: "block", outline: "none" }}
    />
  );
}

const FORCE_DIM = 0.2;

function arrow(ctx: CanvasRenderingContext2D, at: Point, angle: number): void {
  ctx.save();
  ctx.translate(at.x, at.y);
  ctx.rotate(angle);
  ctx.beginPath();
  ctx.moveTo(0, 0);
  ctx.lineTo(-8, -4);
  ctx.lineTo(-6, 0);
  ctx.lineTo(-8, 4);
  ctx.closePath();
  ctx.fill();
  ctx.restore();
}
