// @vitest-environment jsdom
// The memory panel's cloud switch while its writes are on their way: it moves
// with each click at once and the last click is what is stored.
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, expect, it } from "vitest";
import "../../test/jsdom";
import { holdEach, installFakeIpc, removeFakeIpc, type FakeIpc } from "../../test/fakeIpc";
import { T } from "../texts";
import { MemoryPanel } from "./MemoryPanel";

let ipc: FakeIpc;
let held: ReturnType<typeof holdEach>["held"];
beforeEach(() => {
  const writes = holdEach();
  held = writes.held;
  ipc = installFakeIpc({
    get_memories_cmd: [],
    get_memory_embedding_coverage: { embedded: 0, total: 0 },
    get_app_meta_cmd: "true",
    set_app_meta_cmd: writes.answer,
  });
});
afterEach(() => {
  cleanup();
  removeFakeIpc();
});

const settle = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));

it("two clicks while the first write is on its way: shown at once, both sent in turn, the last one stays", async () => {
  render(<MemoryPanel />);
  await settle();
  const cloud = screen.getByRole("switch", { name: T.memory.switchTitle });
  expect(cloud.getAttribute("aria-checked")).toBe("true");
  fireEvent.click(cloud);
  expect(cloud.getAttribute("aria-checked")).toBe("false");
  fireEvent.click(cloud);
  expect(cloud.getAttribute("aria-checked")).toBe("true");
  await act(async () => held[0].resolve(null));
  await settle();
  expect(cloud.getAttribute("aria-checked")).toBe("true");
  await act(async () => held[1].resolve(null));
  await settle();
  expect(ipc.argsOf("set_app_meta_cmd")).toEqual([
    { key: "memory_embedding_enabled", value: "false" },
    { key: "memory_embedding_enabled", value: "true" },
  ]);
  expect(cloud.getAttribute("aria-checked")).toBe("true");
});
