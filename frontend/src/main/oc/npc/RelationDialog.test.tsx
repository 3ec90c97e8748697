// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { settle, type } from "../../../test/userInput";
import { Layer, LayerStackProvider } from "../../layers/Layer";
import { T } from "../../texts";
import { RelationDialog } from "./RelationDialog";

const G = T.npcGraph;

afterEach(() => cleanup());

async function mount() {
  const onClose = vi.fn();
  const onConfirm = vi.fn();
  render(
    <LayerStackProvider>
      <Layer>
        <RelationDialog from="阿杰" to="白露" onClose={onClose} onConfirm={onConfirm} />
      </Layer>
    </LayerStackProvider>,
  );
  await settle();
  const dialog = screen.getByRole("dialog", { name: G.dialogTitle });
  const field = screen.getByPlaceholderText(G.descriptionPlaceholder);
  field.focus();
  return { onClose, onConfirm, dialog, field, backdrop: dialog.parentElement! };
}

/** A click begun on `down` and ended on `up`: the click goes to the element holding both. */
const press = (down: Element, up: Element, clicked: Element) =>
  act(async () => {
    fireEvent.mouseDown(down);
    fireEvent.mouseUp(up);
    fireEvent.click(clicked);
  });

describe("the dialog of a dragged relation", () => {
  it.each([
    ["with nothing typed", "closes it", "", true],
    ["with a typed description", "leaves it open", "小学同学", false],
    ["with a description typed and wiped again", "closes it", null, true],
  ])("%s, a click on the backdrop %s", async (_case, _outcome, typed, closes) => {
    const { onClose, field, backdrop } = await mount();
    if (typed === null) {
      await type(field, "同学");
      await type(field, "");
    } else if (typed) await type(field, typed);
    await press(backdrop, backdrop, backdrop);
    expect(onClose).toHaveBeenCalledTimes(closes ? 1 : 0);
  });

  it("stays on a click inside it, and on a press begun inside that ends on the backdrop", async () => {
    const { onClose, dialog, field, backdrop } = await mount();
    await press(dialog, dialog, dialog);
    await press(field, backdrop, backdrop);
    expect(onClose).not.toHaveBeenCalled();
  });

  it("stores the kept description with its type once confirmed", async () => {
    const { onClose, onConfirm, field, backdrop } = await mount();
    fireEvent.click(screen.getByRole("button", { name: G.types[0] }));
    await type(field, "小学同学");
    await press(backdrop, backdrop, backdrop);
    fireEvent.click(screen.getByRole("button", { name: G.confirm }));
    expect([onClose.mock.calls.length, onConfirm.mock.calls]).toEqual([0, [[`${G.types[0]}${G.colon}小学同学`]]]);
  });
});
