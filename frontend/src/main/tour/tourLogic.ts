// The guided tour's steps, start rules and bubble placement.
export type StepId = "s1" | "s2" | "s3" | "s4" | "s5a" | "s5b";
export type Advance = "button" | "click" | "widget";

export interface TourStep {
  id: StepId;
  target: string;
  advance: Advance;
  text: string;
}

export const TOUR_STEPS: readonly TourStep[] = [
  { id: "s1", target: "oc-basic-fields", advance: "button", text: "这里是她的人设卡。核心性格和说话风格写得越具体，她就越像“她”——别怕写长，这决定了她说话的样子。" },
  { id: "s2", target: "oc-setup-tabs", advance: "button", text: "作息、世界观、人物关系可以慢慢补——她会按作息生活，忙的时候真的在忙。先把基本信息写好就能开始。" },
  { id: "s3", target: "dock-messages", advance: "click", text: "点这里，去和她说第一句话。" },
  { id: "s4", target: "chat-input-bar", advance: "widget", text: "她有自己的情绪和自己的生活，忙的时候也许不会马上回你。你希望她怎么回？" },
  { id: "s5a", target: "tab-moments", advance: "button", text: "她们会把自己的生活发在这里，偶尔来翻翻。" },
  { id: "s5b", target: "tab-contacts", advance: "button", text: "所有创建的 OC 和管理都在这里，右上角 + 可以再请一位进来。" },
];

export function stepIndex(id: string | null): number {
  return TOUR_STEPS.findIndex((s) => s.id === id);
}

/** What the tour does at mount, given the saved step and the number of OCs. */
export type StartDecision = { kind: "start"; step: StepId } | { kind: "endSilently" };

export function decideStart(saved: string | null, ocCount: number): StartDecision {
  const idx = stepIndex(saved);
  const hasOc = ocCount > 0;
  // An unknown saved value counts as none.
  if (idx < 0) return hasOc ? { kind: "endSilently" } : { kind: "start", step: "s1" };
  if (idx <= 1) return hasOc ? { kind: "endSilently" } : { kind: "start", step: "s1" };
  return hasOc ? { kind: "start", step: TOUR_STEPS[idx].id } : { kind: "endSilently" };
}

/** The step after `id`, or null after the last one. */
export function nextStep(id: StepId): StepId | null {
  const i = stepIndex(id);
  return i >= 0 && i + 1 < TOUR_STEPS.length ? TOUR_STEPS[i + 1].id : null;
}

export interface Rect {
  left: number;
  top: number;
  width: number;
  height: number;
}

export const SPOT_PAD = 8;

export function spotlightRect(target: Rect): Rect {
  return {
    left: target.left - SPOT_PAD,
    top: target.top - SPOT_PAD,
    width: target.width + 2 * SPOT_PAD,
    height: target.height + 2 * SPOT_PAD,
  };
}

export interface BubblePlacement {
  below: boolean;
  /** top when below; distance of the bubble's bottom edge from the window's top when above. */
  y: number;
  left: number;
  width: number;
  /** arrow centre, from the bubble's left edge */
  arrowX: number;
}

export function bubbleWidth(step: StepId): number {
  return step === "s4" ? 300 : 264;
}

export function placeBubble(spot: Rect, step: StepId, viewW: number, viewH: number): BubblePlacement {
  const width = bubbleWidth(step);
  const bottom = spot.top + spot.height;
  const below = spot.top < 160 || viewH - bottom >= 170;
  const y = below ? bottom + 14 : spot.top - 14;
  const centre = spot.left + spot.width / 2;
  const maxLeft = Math.max(12, viewW - 12 - width);
  const left = Math.min(Math.max(centre - width / 2, 12), maxLeft);
  const arrowX = Math.min(Math.max(centre - left, 20), width - 20);
  return { below, y, left, width, arrowX };
}

export type ReplyTier = "real" | "relaxed" | "instant";
export const REPLY_TIERS: readonly { tier: ReplyTier; title: string; note: string; badge?: string }[] = [
  { tier: "real", title: "拟真", note: "按她的作息来，上课睡觉时要等", badge: "推荐" },
  { tier: "relaxed", title: "宽松", note: "攒一会儿一起回" },
  { tier: "instant", title: "秒回", note: "立刻回复" },
];
