// Loading and saving the demo store. It lives whole under one local-storage key and
// is written 300 ms after the last change; a storage that fails leaves the demo
// running in memory.
import { emptyGraph, emptyMap, makeDataSet } from "./data";
import { D } from "./texts";
import type { DemoStore, OcSeq } from "./types";

export const STORE_KEY = "mirelo-mock-v1";
export const SAVE_DELAY_MS = 300;

export interface StorageLike {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

/** Adds the parts that an older store lacks; the store is changed in place. */
export function upgrade(s: DemoStore): DemoStore {
  s.ocs ??= {};
  s.activeOcId ??= Object.keys(s.ocs)[0] ?? null;
  s.globalMeta ??= {};
  s.userEvents ??= [];
  s.nextUserEventId ??= s.userEvents.reduce((m, e) => Math.max(m, e.id + 1), 1);
  s.worlds ??= {};
  for (const w of Object.values(s.worlds)) w.shared_setting ??= "";
  s.relGraph ??= {};
  s.mapWorlds ??= {};
  s.groups ??= [];
  s.groupRelations ??= [];
  s.nextGroupSeq ??= s.groups.length + 1;
  for (const [worldId, g] of Object.entries(s.relGraph)) {
    const base = emptyGraph();
    g.nodeStyles ??= base.nodeStyles;
    g.graphStyle ??= base.graphStyle;
    g.lightNodes ??= [];
    g.edges ??= [];
    g.layout ??= null;
    g.nextId ??= g.lightNodes.length + g.edges.length + 1;
    s.relGraph[worldId] = g;
  }
  for (const [worldId, m] of Object.entries(s.mapWorlds)) s.mapWorlds[worldId] = { ...emptyMap(worldId), ...m };
  for (const oc of Object.values(s.ocs)) {
    oc.histories ??= [];
    oc.chat ??= [];
    for (const m of oc.chat) m.authored_by_user ??= false;
    oc.pendingOffline ??= [];
    oc.npcs ??= [];
    oc.pendingNpcs ??= [];
    oc.npcRels ??= [];
    oc.moments ??= [];
    oc.memories ??= [];
    oc.ocEvents ??= [];
    oc.meta ??= {};
    oc.replyRotation ??= {};
    oc.sendCount ??= 0;
    oc.seedMixed ??= null;
    oc.nextMsgId ??= oc.chat.reduce((m, c) => Math.max(m, c.id + 1), 1);
    oc.seq = { npc: 1, pendingNpc: 1, npcRel: 1, moment: 1, comment: 1, memory: 1, history: 1, ocEvent: 1, ...(oc.seq as Partial<OcSeq> | undefined) };
    // Ids already in use stay taken even when a counter was missing.
    const next = (list: { id: number }[], n: number) => list.reduce((m, x) => Math.max(m, x.id + 1), n);
    oc.seq.history = next(oc.histories, oc.seq.history);
    oc.seq.memory = next(oc.memories, oc.seq.memory);
    oc.seq.ocEvent = next(oc.ocEvents, oc.seq.ocEvent);
    oc.seq.moment = next(oc.moments, oc.seq.moment);
  }
  return s;
}

/**
 * The store at start: with `fresh` a new data set (the old one removed); otherwise
 * the stored one upgraded, or a new data set when none is stored or it does not parse.
 * `made` tells that a new data set was made (it is written at once).
 */
export function loadStore(storage: StorageLike | null, fresh: boolean, now: number): { store: DemoStore; made: boolean } {
  const made = (store: DemoStore) => ({ store, made: true });
  if (fresh) {
    try {
      storage?.removeItem(STORE_KEY);
    } catch (e) {
      console.warn(D.log.storeWriteFailed, e);
    }
    return made(makeDataSet(now));
  }
  let raw: string | null = null;
  try {
    raw = storage?.getItem(STORE_KEY) ?? null;
  } catch (e) {
    console.warn(D.log.storeUnreadable, e);
  }
  if (raw === null) return made(makeDataSet(now));
  try {
    const parsed = JSON.parse(raw);
    if (!parsed || typeof parsed !== "object" || Array.isArray(parsed)) throw new Error("not an object");
    return { store: upgrade(parsed as DemoStore), made: false };
  } catch (e) {
    console.warn(D.log.storeUnreadable, e);
    return made(makeDataSet(now));
  }
}

/** Writes the whole store once changes have rested for 300 ms. */
export function makeSaver(storage: StorageLike | null, store: () => DemoStore) {
  let timer: ReturnType<typeof setTimeout> | null = null;
  let last = JSON.stringify(store());
  const write = () => {
    timer = null;
    try {
      storage?.setItem(STORE_KEY, last);
    } catch (e) {
      console.warn(D.log.storeWriteFailed, e);
    }
  };
  return {
    /** Call after anything that may have changed the store. */
    check() {
      const now = JSON.stringify(store());
      if (now === last) return;
      last = now;
      if (timer !== null) clearTimeout(timer);
      timer = setTimeout(write, SAVE_DELAY_MS);
    },
    /** Writes a change still waiting for its moment: the page is going away. */
    writePending() {
      if (timer === null) return;
      clearTimeout(timer);
      write();
    },
    /** Forgets a change still waiting: the store is being wiped. */
    cancel() {
      if (timer !== null) clearTimeout(timer);
      timer = null;
    },
    /** Writes at once (the first store of a new data set). */
    flush() {
      if (timer !== null) clearTimeout(timer);
      last = JSON.stringify(store());
      write();
    },
  };
}
