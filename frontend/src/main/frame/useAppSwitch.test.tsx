// @vitest-environment jsdom
import { act, renderHook } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { holdEach, installFakeIpc, removeFakeIpc } from "../../test/fakeIpc";
import { useAppSwitch } from "./useAppSwitch";

afterEach(removeFakeIpc);

/** Lets the switch's timers and frames run (the window's form change is held by the test). */
const wait = (ms: number) => act(() => new Promise<void>((r) => setTimeout(r, ms)));

describe("an app opened while the window changes form", () => {
  it("is opened once the change ends, not dropped; of several presses meanwhile, the last", async () => {
    const ipc = installFakeIpc();
    const modes = holdEach();
    ipc.answers.set_window_mode = modes.answer;
    const { result } = renderHook(() => useAppSwitch());

    act(() => result.current.request("relgraph"));
    await wait(100);
    expect([result.current.openApp, ipc.argsOf("set_window_mode")]).toEqual(["relgraph", [{ mode: "desktop" }]]);
    await act(async () => modes.held[0].resolve(null));
    await wait(300);

    // Back home: the window goes to the phone form, slowly; the user taps two icons meanwhile.
    act(() => result.current.close());
    await wait(100);
    expect(result.current.openApp).toBeNull();
    act(() => result.current.request("map"));
    act(() => result.current.request("calendar"));
    expect(result.current.openApp).toBeNull();

    await act(async () => modes.held[1].resolve(null));
    await wait(300);
    expect(result.current.openApp).toBe("calendar");
  });
});
