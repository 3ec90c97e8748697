// A plain browser for the demo's tests: a window with an address, history and a
// local storage whose writes are recorded (and can be made to fail).
import { vi } from "vitest";
import type { MireloIpc } from "../shell/contract";

export interface FakeStorage {
  items: Map<string, string>;
  writes: { key: string; value: string }[];
  failWrites: boolean;
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

export function fakeStorage(items: Record<string, string> = {}): FakeStorage {
  const s: FakeStorage = {
    items: new Map(Object.entries(items)),
    writes: [],
    failWrites: false,
    getItem: (k) => s.items.get(k) ?? null,
    setItem(k, v) {
      if (s.failWrites) throw new Error("QuotaExceededError");
      s.writes.push({ key: k, value: v });
      s.items.set(k, v);
    },
    removeItem: (k) => void s.items.delete(k),
  };
  return s;
}

export interface FakeWindow {
  location: { href: string; protocol: string; search: string; reload: () => void };
  history: { state: unknown; replaceState: (s: unknown, t: string, url: string) => void };
  localStorage: FakeStorage;
  devicePixelRatio: number;
  innerWidth: number;
  innerHeight: number;
  outerWidth: number;
  outerHeight: number;
  screenX: number;
  screenY: number;
  __MIRELO_IPC__?: MireloIpc;
  __MIRELO_MOCK__?: { reset(): void };
  addEventListener(type: string, listener: () => void): void;
  /** Calls the listeners of `type`, as the browser does when it happens. */
  fire(type: string): void;
}

/** Installs a window at `href` as the global `window`; unstub with vi.unstubAllGlobals. */
export function fakeWindow(href = "http://127.0.0.1:5173/", storage = fakeStorage()): FakeWindow {
  const url = new URL(href);
  const win: FakeWindow = {
    location: { href: url.href, protocol: url.protocol, search: url.search, reload: vi.fn() },
    history: {
      state: null,
      replaceState(_s, _t, to) {
        const next = new URL(to, win.location.href);
        win.location.href = next.href;
        win.location.search = next.search;
      },
    },
    localStorage: storage,
    devicePixelRatio: 2,
    innerWidth: 480,
    innerHeight: 800,
    outerWidth: 480,
    outerHeight: 836,
    screenX: 0,
    screenY: 0,
    addEventListener(type, listener) {
      listeners.push({ type, listener });
    },
    fire(type) {
      for (const l of listeners) if (l.type === type) l.listener();
    },
  };
  const listeners: { type: string; listener: () => void }[] = [];
  vi.stubGlobal("window", win);
  return win;
}

/** Lets the promise jobs queued so far (event deliveries among them) run. */
export const settle = () => new Promise<void>((r) => setTimeout(r, 0));
