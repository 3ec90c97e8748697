// What every demo command works with: the store, the clock, timers, events and chance.
import { D, fill } from "./texts";
import type { DemoStore, OcData } from "./types";

// Commands read their arguments as whatever the page sent.
export type Args = Record<string, any>;

export interface Ctx {
  store: DemoStore;
  now(): number;
  /** Delivers an event to this page's listeners. */
  emit(event: string, payload: unknown): void;
  /** Runs `fn` later; the store is saved after it like after a command. */
  later(ms: number, fn: () => void): void;
  random(): number;
}

export type Handler = (args: Args, ctx: Ctx) => unknown;
export type Table = Record<string, Handler>;

export function activeOc(ctx: Ctx): OcData | null {
  const id = ctx.store.activeOcId;
  return id ? (ctx.store.ocs[id] ?? null) : null;
}

/** The active OC, or the back-end's refusal when there is none. */
export function needOc(ctx: Ctx): OcData {
  const oc = activeOc(ctx);
  if (!oc) throw D.refuse.noOc;
  return oc;
}

export function ocById(ctx: Ctx, id: unknown): OcData {
  const oc = typeof id === "string" ? ctx.store.ocs[id] : undefined;
  if (!oc) throw fill(D.refuse.ocMissing, String(id));
  return oc;
}

/** A required text argument; the dispatcher's refusal when it is missing. */
export function text(args: Args, key: string): string {
  const v = args[key];
  if (typeof v !== "string") throw `invalid args \`${key}\`: expected a string`;
  return v;
}

/** An optional text argument: null when missing or null. */
export function optText(args: Args, key: string): string | null {
  const v = args[key];
  if (v === undefined || v === null) return null;
  if (typeof v !== "string") throw `invalid args \`${key}\`: expected a string`;
  return v;
}

export const chars = (s: string) => Array.from(s).length;
