// @vitest-environment jsdom
// The pet window has no layer stack of its own: its quick settings give the focus back themselves.
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { INITIAL_WINDOW_STATE } from "./limits";
import { PetQuickSettings } from "./PetQuickSettings";
import { PT } from "./texts";

afterEach(cleanup);

function Pet() {
  const [open, setOpen] = useState(false);
  const none = () => {};
  return (
    <>
      <button type="button">elsewhere</button>
      <PetQuickSettings
        open={open}
        snapshot={{ ocId: "oc-1", style: "pixel", scale: 1, offsetX: 0, offsetY: 0 }}
        windowState={INITIAL_WINDOW_STATE}
        ready
        busy={false}
        error=""
        peekActive={false}
        onOpenChange={setOpen}
        onPreviewScale={none}
        onCommitScale={none}
        onPreviewOffset={none}
        onCommitOffset={none}
        onKeepOnTop={none}
        onHide={none}
        onStopPeek={none}
      />
    </>
  );
}

const trigger = () => screen.getByRole("button", { name: PT.openSettings });
const panel = () => screen.queryByRole("dialog", { name: PT.settings });

async function openPanel() {
  trigger().focus();
  act(() => void fireEvent.click(trigger()));
  await waitFor(() => expect(document.activeElement).toBe(screen.getByRole("switch")));
}

describe("pet quick settings", () => {
  it("closed by Escape from inside, give the focus back to the control that opened them", async () => {
    render(<Pet />);
    await openPanel();
    act(() => void fireEvent.keyDown(document.activeElement!, { key: "Escape" }));
    expect(panel()).toBeNull();
    expect(document.activeElement).toBe(trigger());
  });

  it("closed while the focus is elsewhere, leave it there", async () => {
    render(<Pet />);
    await openPanel();
    const elsewhere = screen.getByRole("button", { name: "elsewhere" });
    elsewhere.focus();
    act(() => void fireEvent.keyDown(elsewhere, { key: "Escape" }));
    expect(panel()).toBeNull();
    expect(document.activeElement).toBe(elsewhere);
  });
});
