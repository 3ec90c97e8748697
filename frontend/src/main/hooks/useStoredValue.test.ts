import { describe, expect, it } from "vitest";
import { deferred } from "../../test/fakeIpc";
import { storedValue } from "./useStoredValue";

/** A value with every read held until the test answers it. */
function setup(initial = "") {
  let shows = 0;
  const v = storedValue(initial, () => void (shows += 1));
  const reads: ReturnType<typeof deferred<string>>[] = [];
  const read = () =>
    v.read(() => {
      const d = deferred<string>();
      reads.push(d);
      return d.promise;
    });
  return { v, reads, read, shows: () => shows };
}

describe("storedValue", () => {
  it("the user's change lies over every read, asked before it or after, until reverted", async () => {
    const { v, reads, read } = setup();
    const early = read();
    v.change("typed");
    reads[0].resolve("stored");
    await early;
    expect([v.shown(), v.stored(), v.changed(), v.ready()]).toEqual(["typed", "stored", true, true]);
    const later = read();
    reads[1].resolve("stored again");
    await later;
    expect(v.shown()).toBe("typed");
    v.revert();
    expect([v.shown(), v.changed()]).toEqual(["stored again", false]);
  });

  it("only the read or store asked last sets the stored value, whatever order the answers come in", async () => {
    const cases: { name: string; run: (s: ReturnType<typeof setup>) => Promise<void>; stored: string }[] = [
      {
        name: "an older read answered after a newer one",
        run: async ({ reads, read }) => {
          const a = read();
          const b = read();
          reads[1].resolve("new");
          reads[0].resolve("old");
          await Promise.all([a, b]);
        },
        stored: "new",
      },
      {
        name: "a read answered after the page stored a value itself",
        run: async ({ v, reads, read }) => {
          const a = read();
          v.store("written");
          reads[0].resolve("read before the write");
          await a;
        },
        stored: "written",
      },
      {
        name: "a read asked after the store",
        run: async ({ v, reads, read }) => {
          v.store("written");
          const a = read();
          reads[0].resolve("read after the write");
          await a;
        },
        stored: "read after the write",
      },
    ];
    for (const c of cases) {
      const s = setup();
      await c.run(s);
      expect(s.v.shown(), c.name).toBe(c.stored);
    }
  });

  it("is ready once a read answers, not before and not after a failure, which it keeps until read again", async () => {
    const { v, reads, read } = setup("initial");
    const a = read();
    expect([v.ready(), v.failed()]).toEqual([false, null]);
    reads[0].reject("offline");
    await expect(a).rejects.toBe("offline");
    expect([v.ready(), v.failed(), v.shown()]).toEqual([false, "offline", "initial"]);

    const again = read();
    expect(v.failed()).toBeNull();
    reads[1].resolve("stored");
    await again;
    expect([v.ready(), v.failed(), v.shown()]).toEqual([true, null, "stored"]);
  });

  it("only the read asked last tells a failure: an older one failing after a newer answered says nothing", async () => {
    const { v, reads, read } = setup();
    const a = read();
    const b = read();
    reads[1].resolve("stored");
    await b;
    reads[0].reject("late failure");
    await expect(a).rejects.toBe("late failure");
    expect([v.ready(), v.failed(), v.shown()]).toEqual([true, null, "stored"]);
  });

  it("a change made from the previous value sees the user's last change", () => {
    const { v } = setup("a");
    v.change((p) => p + "b");
    v.change((p) => p + "c");
    expect(v.shown()).toBe("abc");
  });
});
