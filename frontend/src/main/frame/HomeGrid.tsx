import { BookOpen, CalendarDays, Map, MessageCircle, Settings, Waypoints, type LucideIcon } from "lucide-react";
import { useCallback, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { palette } from "../../shared/palette";
import { APP_LABELS, HOME_ORDER_KEY, moveIcon, parseHomeOrder, type AppId } from "../homeOrder";
import { pressKeys } from "../keys";

const ICONS: Record<AppId, { icon: LucideIcon; tint: string }> = {
  messages: { icon: MessageCircle, tint: "#d8ecfa" },
  settings: { icon: Settings, tint: "#efe5c9" },
  calendar: { icon: CalendarDays, tint: "#f6dccb" },
  map: { icon: Map, tint: "#dbe8cf" },
  relgraph: { icon: Waypoints, tint: "#e6dcef" },
  history: { icon: BookOpen, tint: "#f3e8cd" },
};

const CELL = 88;
const GAP = 14;
const LIFT_AFTER = 6;

function loadOrder(): AppId[] {
  try {
    return parseHomeOrder(localStorage.getItem(HOME_ORDER_KEY));
  } catch {
    return parseHomeOrder(null);
  }
}

function saveOrder(order: AppId[]) {
  try {
    localStorage.setItem(HOME_ORDER_KEY, JSON.stringify(order));
  } catch (e) {
    console.error("[HomeGrid] save order failed:", e);
  }
}

interface Drag {
  id: AppId;
  pointerId: number;
  startX: number;
  startY: number;
  grabX: number;
  grabY: number;
  x: number;
  y: number;
  lifted: boolean;
}

interface Props {
  onOpen: (app: AppId, origin: { x: number; y: number }) => void;
}

function Tile({ id, lifted }: { id: AppId; lifted?: boolean }) {
  const { icon: Icon, tint } = ICONS[id];
  return (
    <div style={{ width: CELL, display: "flex", flexDirection: "column", alignItems: "center", gap: 6 }}>
      <div
        className="paper-shadow"
        style={{
          width: 68,
          height: 68,
          borderRadius: 18,
          background: palette.surfaceBright,
          border: `1px solid ${palette.outlineVariant}`,
          display: "flex",
          alignItems: "center",
          justifyContent: "center",
          transform: lifted ? "scale(1.06)" : undefined,
          boxShadow: lifted ? "0 12px 28px rgba(70, 90, 110, 0.28)" : undefined,
          transition: "transform .12s",
        }}
      >
        <div style={{ width: 46, height: 46, borderRadius: 14, background: tint, display: "flex", alignItems: "center", justifyContent: "center" }}>
          <Icon size={26} strokeWidth={1.8} color={palette.onSecondaryFixed} />
        </div>
      </div>
      <span style={{ fontSize: 12, color: palette.onSurface }}>{APP_LABELS[id]}</span>
    </div>
  );
}

export function HomeGrid({ onOpen }: Props) {
  const [order, setOrder] = useState<AppId[]>(loadOrder);
  const [drag, setDrag] = useState<Drag | null>(null);
  const dragRef = useRef<Drag | null>(null);
  const orderRef = useRef(order);
  orderRef.current = order;

  const update = useCallback((d: Drag | null) => {
    dragRef.current = d;
    setDrag(d);
  }, []);

  const down = (id: AppId) => (e: ReactPointerEvent<HTMLButtonElement>) => {
    if (e.button !== 0) return;
    const r = e.currentTarget.getBoundingClientRect();
    e.currentTarget.setPointerCapture(e.pointerId);
    update({ id, pointerId: e.pointerId, startX: e.clientX, startY: e.clientY, grabX: e.clientX - r.left, grabY: e.clientY - r.top, x: e.clientX, y: e.clientY, lifted: false });
  };

  const move = (e: ReactPointerEvent<HTMLButtonElement>) => {
    const d = dragRef.current;
    if (!d || e.pointerId !== d.pointerId) return;
    const lifted = d.lifted || Math.hypot(e.clientX - d.startX, e.clientY - d.startY) > LIFT_AFTER;
    update({ ...d, x: e.clientX, y: e.clientY, lifted });
    if (!lifted) return;
    const under = document.elementsFromPoint(e.clientX, e.clientY).find((el) => el instanceof HTMLElement && el.dataset.appId && el.dataset.appId !== d.id) as HTMLElement | undefined;
    if (!under) return;
    const target = under.dataset.appId as AppId;
    const r = under.getBoundingClientRect();
    const next = moveIcon(orderRef.current, d.id, target, e.clientX < r.left + r.width / 2);
    if (next.join() !== orderRef.current.join()) {
      setOrder(next);
      saveOrder(next);
    }
  };

  const up = (e: ReactPointerEvent<HTMLButtonElement>) => {
    const d = dragRef.current;
    if (!d || e.pointerId !== d.pointerId) return;
    update(null);
    if (!d.lifted) onOpen(d.id, { x: e.clientX - window.innerWidth / 2, y: e.clientY - window.innerHeight / 2 });
  };

  const cancel = () => update(null);

  return (
    <>
      <div style={{ display: "grid", gridTemplateColumns: `repeat(4, ${CELL}px)`, gap: GAP, width: CELL * 4 + GAP * 3 }}>
        {order.map((id) => {
          const dragged = drag?.lifted && drag.id === id;
          return (
            <button
              key={id}
              type="button"
              data-app-id={id}
              data-tour={id === "messages" ? "dock-messages" : undefined}
              aria-label={`打开${APP_LABELS[id]}`}
              onPointerDown={down(id)}
              onPointerMove={move}
              onPointerUp={up}
              onPointerCancel={cancel}
              onKeyDown={pressKeys((el) => {
                const r = el.getBoundingClientRect();
                onOpen(id, { x: r.left + r.width / 2 - window.innerWidth / 2, y: r.top + r.height / 2 - window.innerHeight / 2 });
              })}
              style={{ background: "none", border: "none", padding: 0, cursor: "pointer", touchAction: "none", position: "relative" }}
            >
              {dragged ? (
                <div style={{ width: CELL, height: 68 + 6 + 17, display: "flex", justifyContent: "center" }}>
                  <div style={{ width: 68, height: 68, borderRadius: 18, border: `2px dashed ${palette.outlineVariant}` }} />
                </div>
              ) : (
                <Tile id={id} />
              )}
            </button>
          );
        })}
      </div>
      {drag?.lifted && (
        <div style={{ position: "fixed", left: drag.x - drag.grabX, top: drag.y - drag.grabY, pointerEvents: "none", zIndex: 120 }}>
          <Tile id={drag.id} lifted />
        </div>
      )}
    </>
  );
}
