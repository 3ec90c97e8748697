import { describe, expect, it } from "vitest";
import { deferred } from "../../test/fakeIpc";
import { latestWrite } from "./useLatestWrite";

/** A value whose writes are held until the test answers them, with all it showed. */
function setup(initial = "a") {
  const writes: { value: string; d: ReturnType<typeof deferred> }[] = [];
  const shows: string[] = [];
  const w = latestWrite(
    initial,
    (value) => {
      const d = deferred();
      writes.push({ value, d });
      return d.promise;
    },
    (v) => shows.push(v),
  );
  return { w, writes, shows };
}
const flush = () => new Promise((r) => setTimeout(r, 0));

describe("latestWrite", () => {
  it("a choice replaced before it was sent settles false; the one sent and the last settle true", async () => {
    const { w, writes, shows } = setup();
    const outcomes = ["b", "c", "d"].map((v) => w.choose(v));
    expect(writes.map((x) => x.value)).toEqual(["b"]);
    writes[0].d.resolve(null);
    await flush();
    writes[1].d.resolve(null);
    expect(await Promise.all(outcomes)).toEqual([true, false, true]);
    expect(writes.map((x) => x.value)).toEqual(["b", "d"]);
    expect(shows).toEqual(["b", "c", "d"]);
    expect(w.shown()).toBe("d");
  });

  it("a read answered after a choice does not move it; a failed write then shows what was read", async () => {
    const { w, writes, shows } = setup();
    const chose = w.choose("b");
    expect(w.loaded("r")).toBe(false);
    expect(w.shown()).toBe("b");
    writes[0].d.reject("locked");
    await expect(chose).rejects.toBe("locked");
    expect(shows).toEqual(["b", "r"]);
  });

  it("a read answered after a write was stored keeps what the write stored for a later failure", async () => {
    const { w, writes } = setup();
    const first = w.choose("b");
    writes[0].d.resolve(null);
    await first;
    w.loaded("stale");
    const second = w.choose("c");
    writes[1].d.reject("locked");
    await expect(second).rejects.toBe("locked");
    expect(w.shown()).toBe("b");
  });

  it("a read before any choice is shown", () => {
    const { w, shows } = setup();
    expect(w.loaded("r")).toBe(true);
    expect([shows, w.shown()]).toEqual([["r"], "r"]);
  });
});
