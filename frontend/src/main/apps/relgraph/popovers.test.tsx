// @vitest-environment jsdom
// The node look popover while its writes are on their way: each choice shows at
// once and the look written is the whole look as last chosen.
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import "../../../test/jsdom";
import { holdEach, installFakeIpc, removeFakeIpc, type FakeIpc } from "../../../test/fakeIpc";
import { NodeStylePopover } from "./popovers";
import texts from "./texts.gen.json";

let ipc: FakeIpc;
let held: ReturnType<typeof holdEach>["held"];
beforeEach(() => {
  const writes = holdEach();
  held = writes.held;
  ipc = installFakeIpc({ set_rel_node_style: writes.answer });
});
afterEach(() => {
  cleanup();
  removeFakeIpc();
  vi.restoreAllMocks();
});

const RED = "#e06c75";
const settle = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));
const pressed = (name: string) => screen.getByRole("button", { name }).getAttribute("aria-pressed");

function open(onSaved = vi.fn()) {
  render(<NodeStylePopover worldId="w1" nodeType="oc" nodeId="oc-1" name="Mio" picture="a.png" ring="" at={{ x: 10, y: 10 }} onSaved={onSaved} onClose={() => {}} />);
  return onSaved;
}

it("a ring picked while the picture's removal is on its way keeps the picture removed", async () => {
  const onSaved = open();
  fireEvent.click(screen.getByRole("button", { name: texts.remove }));
  fireEvent.click(screen.getByRole("button", { name: RED }));
  expect([pressed(RED), pressed(texts.defaultColor)]).toEqual(["true", "false"]);
  await act(async () => held[0].resolve(null));
  await settle();
  // The answer to the removal leaves the ring chosen since.
  expect(pressed(RED)).toBe("true");
  await act(async () => held[1].resolve(null));
  await settle();
  expect(ipc.argsOf("set_rel_node_style")).toEqual([
    { worldId: "w1", nodeType: "oc", nodeId: "oc-1", imageFile: "", ringColor: "" },
    { worldId: "w1", nodeType: "oc", nodeId: "oc-1", imageFile: "", ringColor: RED },
  ]);
  expect(onSaved).toHaveBeenCalledTimes(2);
});

it("a refused last choice shows the look stored and says so", async () => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  open();
  fireEvent.click(screen.getByRole("button", { name: RED }));
  expect(pressed(RED)).toBe("true");
  await act(async () => held[0].reject("database is locked"));
  await settle();
  expect([pressed(RED), pressed(texts.defaultColor)]).toEqual(["false", "true"]);
  expect(screen.getByRole("alert").textContent).toBe(texts.saveFailed);
});
