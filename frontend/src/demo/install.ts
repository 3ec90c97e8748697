// The browser demo: an in-page stand-in for the host's IPC object, answering every
// command from a demo store in local storage. Loaded only when no host is present.
import { IPC_GLOBAL } from "../shell/contract";
import { setDemoHooks } from "../shared/demoHooks";
import { commandTable } from "./commands";
import { resolvePicture } from "./commands/relgraph";
import { GROUP_ID } from "./data";
import { createMockIpc, type MockIpc } from "./ipc";
import { loadStore, makeSaver, STORE_KEY, type StorageLike } from "./store";
import { D } from "./texts";
import type { DemoStore } from "./types";

declare global {
  interface Window {
    __MIRELO_MOCK__?: { reset(): void };
  }
}

function storage(): StorageLike | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

/** Portrait files of the sample names, in the order of the name list. */
function portraitOf(name: string): string | null {
  const i = D.portraitNames.findIndex((n) => n === name || Array.from(n).slice(0, 2).join("") === name);
  return i < 0 ? null : `/mock/portrait-${i + 1}.png`;
}

export function installMock(): MockIpc {
  if (window[IPC_GLOBAL] !== undefined) throw new Error(`${D.log.prefix} ${IPC_GLOBAL} already exists`);
  const url = new URL(window.location.href);
  const fresh = url.searchParams.has("fresh");
  if (fresh) {
    url.searchParams.delete("fresh");
    window.history.replaceState(window.history.state, "", url.pathname + url.search + url.hash);
  }
  const store = storage();
  const loaded = loadStore(store, fresh, Date.now());
  let data: DemoStore = loaded.store;
  if (url.searchParams.get("group") === "suggest" && data.groups.some((g) => g.group_id === GROUP_ID)) {
    const g = data.groups.find((x) => x.group_id === GROUP_ID)!;
    if (!data.groupRelations.some((r) => r.group_id === GROUP_ID))
      data.groupRelations.push({ group_id: GROUP_ID, oc_a: g.members[0], oc_b: g.members[1] ?? g.members[0], direction: "closer", reason: g.messages[g.messages.length - 1]?.content ?? "" });
  }
  const saver = makeSaver(store, () => data);
  if (loaded.made) saver.flush();
  // A reload or a closed tab right after a change must not lose it.
  window.addEventListener("pagehide", () => saver.writePending());

  const ipc = createMockIpc(
    commandTable((event, payload) => ipc.deliver(event, payload)),
    (deliver) => ({
      get store() {
        return data;
      },
      now: () => Date.now(),
      emit: deliver,
      later: (ms, fn) => {
        setTimeout(() => {
          fn();
          saver.check();
        }, ms);
      },
      random: () => Math.random(),
    }),
    () => saver.check(),
  );
  window[IPC_GLOBAL] = ipc;
  setDemoHooks({ portrait: portraitOf, relgraphPicture: resolvePicture });
  window.__MIRELO_MOCK__ = {
    reset() {
      saver.cancel();
      try {
        store?.removeItem(STORE_KEY);
      } catch (e) {
        console.warn(D.log.storeWriteFailed, e);
      }
      data = loadStore(null, true, Date.now()).store;
      window.location.reload();
    },
  };
  console.info(`${D.log.prefix} standalone browser mode: commands are answered by the mock IPC layer from local storage "${STORE_KEY}". Reset with window.__MIRELO_MOCK__.reset() or open the page with ?fresh.`);
  return ipc;
}
