// @vitest-environment jsdom
import { afterEach, describe, expect, it } from "vitest";
import { deferred, installFakeIpc, removeFakeIpc } from "../../test/fakeIpc";
import { noteOcSwitch, switchActiveOc } from "../ocSwitch";
import { T } from "../texts";
import { giveBackText, sendQueue, type SendRules } from "./useSends";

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

  it("a switch heard gives back every press not sent yet, at once; the one on its way still answers", async () => {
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

describe("sendQueue for the active OC, at a switch the page asks for", () => {
  afterEach(removeFakeIpc);

  /** Asks the host to switch to another OC; the host answers when the test says. */
  function askSwitch() {
    const answer = deferred();
    installFakeIpc({ switch_active_oc: answer.answer });
    const asked = switchActiveOc("oc-2").then(
      () => "done",
      (e) => `refused: ${e}`,
    );
    return { answer, asked };
  }

  /** 一 on its way, the switch asked, 二 waiting behind it and 三 pressed after the ask. */
  async function heldAtSwitch() {
    const s = setup({ forActiveOc: true });
    const outcomes = [s.q.press("一"), s.q.press("二")];
    const sw = askSwitch();
    outcomes.push(s.q.press("三"));
    s.sends[0].d.resolve(null);
    await flush();
    // Held: neither sent nor given back while the host has not answered.
    expect([s.sends.map((x) => x.item), s.given, s.q.pending()]).toEqual([["一"], [], ["二", "三"]]);
    return { ...s, outcomes, ...sw };
  }

  it("done: what it held is given back with why, unsent; the one that was on its way is stored", async () => {
    const { sends, given, q, outcomes, answer, asked } = await heldAtSwitch();
    answer.resolve(null);
    expect(await asked).toBe("done");
    expect(await Promise.all(outcomes)).toEqual([true, false, false]);
    expect(given).toEqual([{ items: ["二", "三"], error: new Error(T.common.ocSwitched) }]);
    expect([sends.map((x) => x.item), q.pending()]).toEqual([["一"], []]);
  });

  it("refused: the OC is still the active one, so what it held goes on in order and nothing is given back", async () => {
    const { sends, given, q, outcomes, answer, asked } = await heldAtSwitch();
    answer.reject("database is locked");
    expect(await asked).toBe("refused: database is locked");
    await flush();
    expect(sends.map((x) => x.item)).toEqual(["一", "二"]);
    sends[1].d.resolve(null);
    await flush();
    sends[2].d.resolve(null);
    expect(await Promise.all(outcomes)).toEqual([true, true, true]);
    expect([sends.map((x) => x.item), given, q.pending()]).toEqual([["一", "二", "三"], [], []]);
  });

  it("a switch heard while one asked waits for its answer gives back at once", async () => {
    const { given, sends, outcomes, answer, asked } = await heldAtSwitch();
    noteOcSwitch();
    expect(given.map((g) => g.items)).toEqual([["二", "三"]]);
    answer.reject("database is locked");
    await asked;
    expect(await Promise.all(outcomes)).toEqual([true, false, false]);
    expect(sends.map((x) => x.item)).toEqual(["一"]);
  });

  it("a press waiting for its turn (ready) when the switch is asked is still held once its turn comes", async () => {
    const turn = deferred<void>();
    const { q, sends, given } = setup({ forActiveOc: true, ready: () => turn.promise });
    const pressed = q.press("乙");
    const { answer, asked } = askSwitch();
    turn.resolve();
    await flush();
    expect([sends, given]).toEqual([[], []]);
    answer.reject("database is locked");
    await asked;
    await flush();
    expect(sends.map((x) => x.item)).toEqual(["乙"]);
    sends[0].d.resolve(null);
    expect(await pressed).toBe(true);
  });

  it("a queue not bound to the OC is not held", async () => {
    const { q, sends } = setup();
    void q.press("a");
    void q.press("b");
    const { answer, asked } = askSwitch();
    sends[0].d.resolve(null);
    await flush();
    expect(sends.map((x) => x.item)).toEqual(["a", "b"]);
    answer.resolve(null);
    await asked;
  });
});

describe("giveBackText", () => {
  it.each([
    [["评论一"], "", "评论一"],
    [["评论一", "评论二"], "还在打", "评论一 评论二 还在打"],
    [[], "typed", "typed"],
  ])("%j before %j", (back, typed, shown) => {
    expect(giveBackText(back, typed)).toBe(shown);
  });
});
