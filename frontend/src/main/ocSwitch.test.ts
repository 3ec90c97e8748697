// @vitest-environment jsdom
import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { holdEach, installFakeIpc, removeFakeIpc, type FakeIpc } from "../test/fakeIpc";
import { chooseOc, hearOcSwitches, ocChoiceOnItsWay, type Choice } from "./ocSwitch";
import { useOcRemount } from "./ocRemount";

let ipc: FakeIpc;
let switches: ReturnType<typeof holdEach>;
let stopHearing: () => void;
/** Lets what the answers set off run, the announcements the fake host sends after them too. */
const settle = () => act(() => new Promise<void>((r) => setTimeout(r, 5)));

beforeEach(() => {
  switches = holdEach();
  ipc = installFakeIpc({ switch_active_oc: switches.answer });
  stopHearing = hearOcSwitches();
});

afterEach(() => {
  stopHearing();
  removeFakeIpc();
});

/** What each choice ended in, as it ends: a choice, or the refusal it failed with. */
function outcomes() {
  const seen: (Choice | string)[] = [];
  const track = (p: Promise<Choice>, at: number) =>
    void p.then(
      (c) => (seen[at] = c),
      (e) => (seen[at] = `refused: ${e}`),
    );
  return { seen, track };
}

describe("chooseOc", () => {
  it("the OC chosen last wins: one switch at a time, the OCs chosen meanwhile passed over, and the apps put up once, when every switch made was heard", async () => {
    const remounts = renderHook(() => useOcRemount());
    const { seen, track } = outcomes();
    track(chooseOc("mio", "yachiyo"), 0);
    await settle();
    track(chooseOc("ren", "yachiyo"), 1);
    track(chooseOc("yachiyo", "yachiyo"), 2);
    expect([ipc.argsOf("switch_active_oc"), ocChoiceOnItsWay()]).toEqual([[{ ocId: "mio" }], true]);

    // Mio's switch lands: the page switches on, back to Yachiyo; Ren is never asked for.
    await act(async () => switches.held[0].resolve(null));
    await settle();
    expect([ipc.argsOf("switch_active_oc"), seen, remounts.result.current.remount]).toEqual([[{ ocId: "mio" }, { ocId: "yachiyo" }], [], 0]);

    await act(async () => switches.held[1].resolve(null));
    await settle();
    expect([seen, remounts.result.current.remount, ocChoiceOnItsWay()]).toEqual([["passed", "passed", "made"], 1, false]);
  });

  it.each([
    ["refused while she is the one chosen last: her choice fails, and nothing is put up again", false, [{ ocId: "mio" }], ["refused: 数据库被锁"], 0],
    ["refused after another was chosen: passed over, and the page goes on to the one chosen last", true, [{ ocId: "mio" }, { ocId: "ren" }], ["passed", "made"], 1],
  ])("a switch %s", async (_case, chooseAgain, asked, ends, remounted) => {
    const remounts = renderHook(() => useOcRemount());
    const { seen, track } = outcomes();
    track(chooseOc("mio", "yachiyo"), 0);
    await settle();
    if (chooseAgain) track(chooseOc("ren", "yachiyo"), 1);
    await act(async () => switches.held[0].reject("数据库被锁"));
    await settle();
    if (chooseAgain) {
      await act(async () => switches.held[1].resolve(null));
      await settle();
    }
    expect([ipc.argsOf("switch_active_oc"), seen, remounts.result.current.remount, ocChoiceOnItsWay()]).toEqual([asked, ends, remounted, false]);
  });

  it("an OC chosen while the announcement of the last switch is awaited is switched to as well, and the apps go up once, for her", async () => {
    // The announcements come only when the test sends them.
    const announce = ipc.emit;
    ipc.emit = () => {};
    const remounts = renderHook(() => useOcRemount());
    const { seen, track } = outcomes();
    track(chooseOc("mio", "yachiyo"), 0);
    await settle();
    await act(async () => switches.held[0].resolve(null));
    await settle();
    expect([seen, ocChoiceOnItsWay()]).toEqual([["made"], true]);
    track(chooseOc("ren", "mio"), 1);
    await settle();
    expect(ipc.argsOf("switch_active_oc")).toEqual([{ ocId: "mio" }, { ocId: "ren" }]);
    await act(async () => switches.held[1].resolve(null));
    await settle();
    expect([seen, remounts.result.current.remount]).toEqual([["made", "made"], 0]);
    act(() => announce("active-oc-changed", null));
    await settle();
    expect(remounts.result.current.remount).toBe(0);
    act(() => announce("active-oc-changed", null));
    await settle();
    expect([remounts.result.current.remount, ocChoiceOnItsWay()]).toEqual([1, false]);
  });

  it("a switch made that is never announced still puts the apps up, for her, once the wait for its announcement is over", async () => {
    vi.useFakeTimers();
    try {
      ipc.emit = () => {};
      const remounts = renderHook(() => useOcRemount());
      const { seen, track } = outcomes();
      track(chooseOc("mio", "yachiyo"), 0);
      await act(() => vi.advanceTimersByTimeAsync(0));
      await act(async () => switches.held[0].resolve(null));
      await act(() => vi.advanceTimersByTimeAsync(4000));
      expect([seen, remounts.result.current.remount, ocChoiceOnItsWay()]).toEqual([["made"], 0, true]);
      await act(() => vi.advanceTimersByTimeAsync(1000));
      expect([remounts.result.current.remount, ocChoiceOnItsWay()]).toEqual([1, false]);
    } finally {
      vi.useRealTimers();
    }
  });
});
