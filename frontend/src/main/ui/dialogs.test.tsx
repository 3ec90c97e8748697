// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { canTakeFocus } from "../layers/focus";
import { ConfirmDialog } from "./ConfirmDialog";
import { FieldCardEditor } from "./FieldCardEditor";

afterEach(cleanup);

describe("ConfirmDialog", () => {
  function setup(props: { busy?: boolean; confirmDisabled?: boolean; danger?: boolean; dismissable?: boolean } = {}) {
    const onConfirm = vi.fn();
    const onCancel = vi.fn();
    render(<ConfirmDialog open title="删除她？" message="删除后无法恢复" onConfirm={onConfirm} onCancel={onCancel} {...props} />);
    return { onConfirm, onCancel };
  }

  it("offers cancel on the left and confirm on the right with the default labels", () => {
    const { onConfirm, onCancel } = setup();
    const buttons = screen.getAllByRole("button");
    expect(buttons.map((b) => b.textContent)).toEqual(["取消", "确定"]);
    fireEvent.click(buttons[1]);
    fireEvent.click(buttons[0]);
    expect(onConfirm).toHaveBeenCalledTimes(1);
    expect(onCancel).toHaveBeenCalledTimes(1);
  });

  it("counts Escape as cancel", () => {
    const { onCancel } = setup();
    fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
    expect(onCancel).toHaveBeenCalledTimes(1);
  });

  it("not dismissable: Escape does nothing, only its cancel button cancels", () => {
    const { onCancel } = setup({ dismissable: false });
    fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
    expect(onCancel).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole("button", { name: "取消" }));
    expect(onCancel).toHaveBeenCalledTimes(1);
  });

  it("while busy: both buttons disabled, the confirm reads 处理中..., Escape does nothing", () => {
    const { onCancel, onConfirm } = setup({ busy: true });
    const [cancel, confirm] = screen.getAllByRole("button");
    expect(confirm.textContent).toBe("处理中...");
    expect((cancel as HTMLButtonElement).disabled).toBe(true);
    expect((confirm as HTMLButtonElement).disabled).toBe(true);
    fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
    fireEvent.click(confirm);
    expect(onCancel).not.toHaveBeenCalled();
    expect(onConfirm).not.toHaveBeenCalled();
  });

  it("while busy the focus waits on the dialog, not on the page, and comes back to its first control after", () => {
    const props = { open: true, title: "删除账号？", onConfirm: () => {}, onCancel: () => {} };
    const { rerender } = render(<ConfirmDialog {...props} />);
    const confirm = screen.getByRole("button", { name: "确定" });
    confirm.focus();
    rerender(<ConfirmDialog {...props} busy />);
    const held = () => (canTakeFocus(document.activeElement) ? document.activeElement : null);
    expect(held()).toBe(screen.getByRole("alertdialog"));
    rerender(<ConfirmDialog {...props} />);
    expect(held()).toBe(screen.getByRole("button", { name: "取消" }));
  });

  it.each([
    { name: "by default the focus starts on 取消", cancelDiscards: false, start: "取消" },
    { name: "a cancel that throws something away: the focus starts on the confirm, also after busy", cancelDiscards: true, start: "确定" },
  ])("$name", async ({ cancelDiscards, start }) => {
    const props = { open: true, title: "继续？", onConfirm: () => {}, onCancel: () => {}, cancelDiscards };
    const { rerender } = render(<ConfirmDialog {...props} />);
    await act(async () => {});
    expect(document.activeElement).toBe(screen.getByRole("button", { name: start }));
    rerender(<ConfirmDialog {...props} busy />);
    rerender(<ConfirmDialog {...props} />);
    expect(document.activeElement).toBe(screen.getByRole("button", { name: start }));
  });

  it("weights the confirm text by danger", () => {
    setup({ danger: true });
    expect(screen.getByRole("button", { name: "确定" }).style.fontWeight).toBe("700");
    cleanup();
    setup();
    expect(screen.getByRole("button", { name: "确定" }).style.fontWeight).toBe("600");
  });
});

describe("FieldCardEditor", () => {
  function Host({ onChange, multiline }: { onChange: (v: string) => void; multiline?: boolean }) {
    const [v, setV] = useState("");
    return (
      <FieldCardEditor
        label="核心性格 *"
        value={v}
        multiline={multiline}
        onChange={(x) => {
          setV(x);
          onChange(x);
        }}
      />
    );
  }

  it("shows the placeholder and the required dot, and hands the text over when the sheet closes", async () => {
    const onChange = vi.fn();
    render(<Host onChange={onChange} />);
    const card = screen.getByRole("button", { name: "编辑核心性格" });
    expect(card.textContent).toContain("写下一点关于她的内容……");
    expect(card.textContent).not.toContain("*");
    await act(async () => fireEvent.click(card));
    const area = screen.getByRole("textbox");
    fireEvent.change(area, { target: { value: "温柔😀" } });
    expect(screen.getByText("3字")).toBeTruthy();
    expect(onChange).not.toHaveBeenCalled();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "完成" })));
    expect(onChange).toHaveBeenCalledWith("温柔😀");
    expect(screen.getByRole("button", { name: "编辑核心性格" }).textContent).toContain("温柔😀");
  });

  it.each<[string, boolean, KeyboardEventInit & { keyCode?: number }, boolean]>([
    ["Enter in a one-line sheet closes it with the text, as ✓ does", false, { key: "Enter" }, true],
    ["Enter that picks an input method's word leaves the sheet open", false, { key: "Enter", isComposing: true }, false],
    ["Enter that picks a word, told by its key code, leaves the sheet open", false, { key: "Enter", keyCode: 229 }, false],
    ["Enter in a text area is a new line: the sheet stays", true, { key: "Enter" }, false],
  ])("%s", async (_case, multiline, key, closes) => {
    const onChange = vi.fn();
    render(<Host onChange={onChange} multiline={multiline} />);
    const card = screen.getByRole("button", { name: "编辑核心性格" });
    card.focus();
    await act(async () => fireEvent.click(card));
    const field = screen.getByRole("textbox");
    expect(document.activeElement).toBe(field);
    fireEvent.change(field, { target: { value: "话少" } });
    // Used, the key's press does not reach the card the focus goes back to (it would open the sheet again).
    const used = await act(async () => !fireEvent.keyDown(field, key));
    expect([used, screen.queryByRole("dialog") === null]).toEqual([closes, closes]);
    expect(onChange.mock.calls).toEqual(closes ? [["话少"]] : []);
    // The dialog library gives the focus back to the card a moment after it closes.
    if (closes) await waitFor(() => expect(document.activeElement).toBe(screen.getByRole("button", { name: "编辑核心性格" })));
  });

  it("a value coming in while the sheet is open shows until the user types; then what was typed stays", async () => {
    const onChange = vi.fn();
    const card = (value: string) => <FieldCardEditor label="共享设定" value={value} onChange={onChange} />;
    const view = render(card(""));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "编辑共享设定" })));
    // A read answered late: the untouched sheet shows it.
    view.rerender(card("青岚的规矩"));
    expect((screen.getByRole("textbox") as HTMLTextAreaElement).value).toBe("青岚的规矩");
    fireEvent.change(screen.getByRole("textbox"), { target: { value: "青岚的规矩，再加一条" } });
    view.rerender(card("另一份规矩"));
    expect((screen.getByRole("textbox") as HTMLTextAreaElement).value).toBe("青岚的规矩，再加一条");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "完成" })));
    expect(onChange.mock.calls).toEqual([["青岚的规矩，再加一条"]]);
    // Opened again, it shows the value as it is now.
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "编辑共享设定" })));
    expect((screen.getByRole("textbox") as HTMLTextAreaElement).value).toBe("另一份规矩");
  });

  it("closing by Escape also keeps the text (there is no cancel)", async () => {
    const onChange = vi.fn();
    render(<Host onChange={onChange} />);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "编辑核心性格" })));
    fireEvent.change(screen.getByRole("textbox"), { target: { value: "话少" } });
    await act(async () => fireEvent.keyDown(screen.getByRole("textbox"), { key: "Escape" }));
    expect(onChange).toHaveBeenCalledWith("话少");
  });
});
