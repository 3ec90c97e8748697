// @vitest-environment jsdom
// The edge dialog's and the side editor's 保存 while the save is on its way: the
// fields take no input (what is typed then would close with the dialog), a
// second press saves nothing more, and a save that failed says so and leaves the
// texts as they were, to save again.
import { act, cleanup, render, screen } from "@testing-library/react";
import { useState, type ReactNode } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { deferred } from "../../../test/fakeIpc";
import { click, settle, type, usable } from "../../../test/userInput";
import { endDraft } from "../../layers/drafts";
import { Layer, LayerStackProvider } from "../../layers/Layer";
import { T } from "../../texts";
import { EdgeDialog, SideEditor, type EdgeDraft } from "./dialogs";
import texts from "./texts.gen.json";

const KEY = "test:saves";
afterEach(() => {
  cleanup();
  endDraft(KEY);
});

/** One dialog over a screen, closed by its own close. */
function Over({ children }: { children: (close: () => void) => ReactNode }) {
  const [open, setOpen] = useState(true);
  return (
    <LayerStackProvider>
      <Layer>
        <div>{open && <Layer covers="area">{children(() => setOpen(false))}</Layer>}</div>
      </Layer>
    </LayerStackProvider>
  );
}

const empty: EdgeDraft = { label: "", summary: "", reverse_label: "", reverse_summary: "", bidirectional: false, color: null };
type Save = () => Promise<boolean>;
/** Each form with its label field; `sent` gets the label of every save. */
const FORMS = [
  {
    form: "the edge dialog",
    over: (save: Save, sent: string[]) => (close: () => void) => <EdgeDialog draftKey={KEY} srcName="阿岚" dstName="白" initial={empty} editing={false} onSave={(d) => (sent.push(d.label), save())} onDelete={() => {}} onClose={close} />,
    label: () => screen.getByPlaceholderText(texts.labelPlaceholder) as HTMLInputElement,
  },
  {
    form: "the side editor",
    over: (save: Save, sent: string[]) => (close: () => void) => <SideEditor draftKey={KEY} side="forward" at={{ x: 0, y: 0 }} initial={{ label: "", summary: "" }} onSave={(label) => (sent.push(label), save())} onClose={close} />,
    label: () => screen.getByPlaceholderText(texts.labelShort) as HTMLInputElement,
  },
];
const save = () => click(screen.getByRole("button", { name: texts.save }));
const alert = () => screen.queryByRole("alert")?.textContent ?? null;

describe.each(FORMS)("$form's 保存", ({ over, label }) => {
  it("while the save goes, its fields take no input and a second press saves nothing; stored, it closes", async () => {
    const answer = deferred<boolean>();
    const sent: string[] = [];
    render(<Over>{over(() => answer.promise, sent)}</Over>);
    await settle();
    await type(label(), "同门");
    await save();
    expect(usable(label())).toBe(false);
    await type(label(), "同门师姐");
    await save();
    expect([label().value, sent]).toEqual(["同门", ["同门"]]);
    await act(async () => answer.resolve(true));
    await settle();
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it.each([
    ["answered false", () => Promise.resolve(false), texts.saveFailed],
    ["refused", () => Promise.reject("数据库错误"), texts.saveFailed + T.common.colon + "数据库错误"],
  ])("a save %s says so, leaves the texts usable, and a second 保存 sends them again", async (_case, failing, said) => {
    const sent: string[] = [];
    let next: Save = failing;
    render(<Over>{over(() => next(), sent)}</Over>);
    await settle();
    await type(label(), "同门");
    await save();
    expect([screen.queryByRole("dialog") !== null, label().value, usable(label()), alert()]).toEqual([true, "同门", true, said]);
    next = () => Promise.resolve(true);
    await save();
    expect([screen.queryByRole("dialog"), sent]).toEqual([null, ["同门", "同门"]]);
  });
});
