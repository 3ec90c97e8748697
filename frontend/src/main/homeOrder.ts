// Order of the home-screen apps: stored in local storage, reordered by dragging.
export const APP_IDS = ["messages", "settings", "calendar", "map", "relgraph", "history"] as const;
export type AppId = (typeof APP_IDS)[number];

export const APP_LABELS: Record<AppId, string> = {
  messages: "消息",
  settings: "设置",
  calendar: "日历",
  map: "地图",
  relgraph: "关系链",
  history: "历史",
};

export const HOME_ORDER_KEY = "mirelo:home_icon_order";

/** The stored order when it names each of the six apps exactly once, else the default. */
export function parseHomeOrder(raw: string | null): AppId[] {
  if (raw == null) return [...APP_IDS];
  let v: unknown;
  try {
    v = JSON.parse(raw);
  } catch {
    return [...APP_IDS];
  }
  if (!Array.isArray(v) || v.length !== APP_IDS.length) return [...APP_IDS];
  const seen = new Set<string>();
  for (const id of v) {
    if (typeof id !== "string" || !(APP_IDS as readonly string[]).includes(id) || seen.has(id)) return [...APP_IDS];
    seen.add(id);
  }
  return v as AppId[];
}

/**
 * Moves `dragged` next to `target`: before it when the pointer is left of the
 * target's horizontal centre, else after it.
 */
export function moveIcon(order: readonly AppId[], dragged: AppId, target: AppId, beforeTarget: boolean): AppId[] {
  if (dragged === target || !order.includes(dragged) || !order.includes(target)) return [...order];
  const rest = order.filter((id) => id !== dragged);
  const at = rest.indexOf(target) + (beforeTarget ? 0 : 1);
  rest.splice(at, 0, dragged);
  return rest;
}

/** Window form each app needs; the home screen needs the phone form. */
export type WindowForm = "phone" | "desktop";
export function formFor(app: AppId | null): WindowForm {
  return app === "map" || app === "relgraph" || app === "history" ? "desktop" : "phone";
}
