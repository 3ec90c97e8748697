import { describe, expect, it } from "vitest";
import { deferred } from "../../test/fakeIpc";
import { noteOcSwitch } from "../ocSwitch";
import { T } from "../texts";
import { sendQueue, type SendRules } from "./useSends";

/** A queue whose sends are held until the test answers them, with what it gave back. */
function setup(rules: SendRules = {}) {
  const sends: { item: string; d: ReturnType<typeof deferred> }[] = [];
  const given: { items: string[]; error: unknown }[] = [];
  let changes = 0;
  const q = sendQueue<string>(
    (item) => {
      const d = deferred();
      sends.push({ item, d });
      return d.promise;
    },
    (items, error) => given.push({ items, error }),
    () => void (changes += 1),
    rules,
  );
  return { q, sends, given, changes: () => changes };
}
const flush = () => new Promise((r) => setTimeout(r, 0));

describe("sendQueue", () => {
  it("sends each press once, in the order pressed, one at a time", async () => {
    const { q, sends } = setup();
    const outcomes = ["甲一", "乙二", "丙三"].map((t) => q.press(t));
    expect(sends.map((s) => s.item)).toEqual(["甲一"]);
    expect(q.pending()).toEqual(["甲一", "乙二", "丙三"]);
    for (let i = 0; i < 3; i++) {
      sends[i].d.resolve(null);
      await flush();
    }
    expect(await Promise.all(outcomes)).toEqual([true, true, true]);
    expect(sends.map((s) => s.item)).toEqual(["甲一", "乙二", "丙三"]);
    expect(q.pending()).toEqual([]);
  });

  it("a press after the queue ran empty is sent at once", async () => {
    const { q, sends } = setup();
    const first = q.press("a");
    sends[0].d.resolve(null);
    await first;
    void q.press("b");
    expect(sends.map((s) => s.item)).toEqual(["a", "b"]);
  });

  it("a failed send gives back its item and those pressed after it, unsent, and the next press starts anew", async () => {
    const { q, sends, given } = setup();
    const outcomes = ["a", "b", "c"].map((t) => q.press(t));
    sends[0].d.resolve(null);
    await flush();
    sends[1].d.reject("offline");
    expect(await Promise.all(outcomes)).toEqual([true, false, false]);
    expect(given).toEqual([{ items: ["b", "c"], error: "offline" }]);
    expect(sends.map((s) => s.item)).toEqual(["a", "b"]);
    expect(q.pending()).toEqual([]);

    void q.press("d");
    expect(sends.map((s) => s.item)).toEqual(["a", "b", "d"]);
  });

  it("a send that throws before its first await fails as a rejected one does", async () => {
    const given: string[][] = [];
    const q = sendQueue<string>(
      () => {
        throw new Error("bad");
      },
      (items) => given.push(items),
      () => {},
    );
    expect(await q.press("x")).toBe(false);
    expect(given).toEqual([["x"]]);
  });

  it("tells every change of what is pending", async () => {
    const { q, sends, changes } = setup();
    void q.press("a");
    void q.press("b");
    expect(changes()).toBe(2);
    sends[0].d.resolve(null);
    await flush();
    expect([changes(), q.pending()]).toEqual([3, ["b"]]);
  });
});

describe("sendQueue for the active OC", () => {
  const switchedText = (given: { error: unknown }[]) => given.map((g) => (g.error as Error).message);

  it("a switch gives back every press not sent yet, at once; the one on its way still answers", async () => {
    const { q, sends, given } = setup({ forActiveOc: true });
    const outcomes = ["她的一", "她的二", "她的三"].map((t) => q.press(t));
    noteOcSwitch();
    expect(given.map((g) => g.items)).toEqual([["她的二", "她的三"]]);
    expect(switchedText(given)).toEqual([T.common.ocSwitched]);
    expect(q.pending()).toEqual(["她的一"]);
    sends[0].d.resolve(null);
    expect(await Promise.all(outcomes)).toEqual([true, false, false]);
    expect(sends.map((s) => s.item)).toEqual(["她的一"]);
    expect(q.pending()).toEqual([]);
  });

  it("presses made after the switch go, and a later switch does not reach a queue run empty", async () => {
    const { q, sends, given } = setup({ forActiveOc: true });
    void q.press("a");
    noteOcSwitch();
    const b = q.press("b");
    sends[0].d.resolve(null);
    await flush();
    expect(sends.map((s) => s.item)).toEqual(["a", "b"]);
    sends[1].d.resolve(null);
    expect(await b).toBe(true);
    noteOcSwitch();
    expect(given).toEqual([]);
  });

  it("a queue not bound to the OC goes on across a switch", async () => {
    const { q, sends, given } = setup();
    void q.press("a");
    void q.press("b");
    noteOcSwitch();
    sends[0].d.resolve(null);
    await flush();
    expect(sends.map((s) => s.item)).toEqual(["a", "b"]);
    expect(given).toEqual([]);
  });

  it("a press waiting for its turn (ready) is unsent: a switch meanwhile gives it back and nothing is sent", async () => {
    const turn = deferred<void>();
    const { q, sends, given } = setup({ forActiveOc: true, ready: () => turn.promise });
    const outcomes = [q.press("乙"), q.press("丙")];
    expect(q.pending()).toEqual(["乙", "丙"]);
    noteOcSwitch();
    turn.resolve();
    expect(await Promise.all(outcomes)).toEqual([false, false]);
    expect(given.map((g) => g.items)).toEqual([["乙", "丙"]]);
    expect(sends).toEqual([]);
  });

  it("a ready that rejects gives back what waits with its error", async () => {
    const { q, sends, given } = setup({ ready: () => Promise.reject("closed") });
    expect(await q.press("x")).toBe(false);
    expect(given).toEqual([{ items: ["x"], error: "closed" }]);
    expect(sends).toEqual([]);
  });
});
