// @vitest-environment jsdom
import { act, cleanup, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import "../../test/jsdom";
import { installFakeIpc, removeFakeIpc, type FakeIpc } from "../../test/fakeIpc";
import { useCloudAccount } from "./useCloudAccount";

let ipc: FakeIpc;
beforeEach(() => {
  ipc = installFakeIpc({ get_cloud_status: { logged_in: true, email_masked: "m***@example.com" } });
});
afterEach(() => {
  cleanup();
  removeFakeIpc();
});
const settle = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));

describe("the account status and the host's refresh", () => {
  it("takes the status a refresh announces instead of asking again, which would start the next refresh", async () => {
    const { result } = renderHook(() => useCloudAccount());
    await settle();
    expect(ipc.commands()).toEqual(["get_cloud_status"]);
    for (let i = 0; i < 3; i++) {
      act(() => ipc.emit("cloud-status-updated", { logged_in: true, email_masked: `m${i}***@example.com`, usage_today: null, birthday: null }));
      await settle();
    }
    expect(result.current.status.email_masked).toBe("m2***@example.com");
    expect(ipc.commands()).toEqual(["get_cloud_status"]);
  });

  it("an announced status outdates one asked before it", async () => {
    let answer!: (s: unknown) => void;
    ipc.answers.get_cloud_status = () => new Promise((r) => (answer = r));
    const { result } = renderHook(() => useCloudAccount());
    act(() => ipc.emit("cloud-status-updated", { logged_in: false }));
    await settle();
    answer({ logged_in: true, email_masked: "old***@example.com" });
    await settle();
    expect(result.current.status.logged_in).toBe(false);
  });
});
