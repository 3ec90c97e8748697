// @vitest-environment jsdom
// Where the user goes on when the control the keys were on goes with what it
// removed: the same control of the next item, else of the previous one, else the
// list's home, else a place where a key does nothing; never the screen's 返回.
import { act, cleanup, render, screen } from "@testing-library/react";
import { useRef, useState } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { key, settle } from "../../test/userInput";
import { ConfirmDialog } from "../ui/ConfirmDialog";
import { Layer, LayerStackProvider } from "./Layer";
import { controlAfter, FOR_ATTR, ITEM_ATTR, listHome, oneItemList } from "./places";

afterEach(cleanup);

const button = (name: string) => screen.getByRole("button", { name });

type Home = "add control" | "field" | "none";

/**
 * A screen with 返回 in its header and a list of rows, each with 改 and 删 (its
 * own delete) and 管理, whose menu deletes the row through a dialog; the dialog
 * closes before the row goes (`late`) or after. The list's home is its add
 * control, the box's field, or nothing.
 */
function Screen({ names, home, late = false }: { names: string[]; home: Home; late?: boolean }) {
  const [rows, setRows] = useState(names);
  const [text, setText] = useState("草稿");
  const [menu, setMenu] = useState<string | null>(null);
  const [asking, setAsking] = useState<string | null>(null);
  const field = useRef<HTMLInputElement>(null);
  const drop = (name: string) => setRows((r) => r.filter((n) => n !== name));
  const confirm = async () => {
    const name = asking!;
    if (late) {
      setAsking(null);
      await new Promise((r) => setTimeout(r, 5));
      drop(name);
    } else {
      drop(name);
      setAsking(null);
    }
  };
  const homeRef = home === "add control" ? listHome(controlAfter) : home === "field" ? listHome(() => field.current) : undefined;
  return (
    <LayerStackProvider>
      <div data-testid="screen">
        <header>
          <button type="button">返回</button>
        </header>
        <input aria-label="box" ref={field} value={text} onChange={(e) => setText(e.target.value)} />
        <section data-testid="panel">
          <div data-list ref={homeRef}>
            {rows.map((name) => (
              <div key={name} data-list-item>
                <button type="button">改 {name}</button>
                <button type="button" onClick={() => drop(name)}>
                  删 {name}
                </button>
                <button type="button" aria-haspopup="menu" onClick={() => setMenu(name)}>
                  管理 {name}
                </button>
                {menu === name && (
                  <Layer covers="none" onEscape={() => setMenu(null)}>
                    <div role="menu">
                      <button
                        type="button"
                        role="menuitem"
                        onClick={() => {
                          setMenu(null);
                          setAsking(name);
                        }}
                      >
                        删除
                      </button>
                    </div>
                  </Layer>
                )}
              </div>
            ))}
          </div>
          <button type="button">添加</button>
        </section>
        <ConfirmDialog open={asking !== null} title="删除？" confirmLabel="确认删除" onConfirm={() => void confirm()} onCancel={() => setAsking(null)} />
      </div>
    </LayerStackProvider>
  );
}

/** Deletes the row `name` from the keyboard: by its own 删, or 管理 → 删除 → the dialog's 确认删除. */
async function remove(name: string, how: "its button" | "menu and dialog") {
  if (how === "its button") {
    button(`删 ${name}`).focus();
    await key("Enter");
    return;
  }
  button(`管理 ${name}`).focus();
  await key("Enter");
  screen.getByRole("menuitem", { name: "删除" }).focus();
  await key("Enter");
  await act(async () => void (await new Promise((r) => setTimeout(r, 20))));
  button("确认删除").focus();
  await key("Enter");
  await act(async () => void (await new Promise((r) => setTimeout(r, 20))));
}

const focused = () => {
  const el = document.activeElement as HTMLElement;
  return el.getAttribute("aria-label") ?? el.dataset.testid ?? el.textContent;
};

describe("a row deleted from the keyboard", () => {
  it.each([
    ["its button", "the middle row", "乙", "删 丙"],
    ["its button", "the last row", "丙", "删 乙"],
    ["its button", "the first row", "甲", "删 乙"],
    ["menu and dialog", "the middle row", "乙", "管理 丙"],
    ["menu and dialog", "the last row", "丙", "管理 乙"],
  ] as const)("by %s, %s: the same control of the next row, else of the previous one", async (how, _, name, after) => {
    render(<Screen names={["甲", "乙", "丙"]} home="add control" />);
    await settle();
    await remove(name, how);
    expect(focused()).toBe(after);
  });

  it.each([false, true])("through a dialog that closes before the row goes (%s) or after: the next row's control", async (late) => {
    render(<Screen names={["甲", "乙"]} home="add control" late={late} />);
    await settle();
    await remove("甲", "menu and dialog");
    expect(focused()).toBe("管理 乙");
  });

  it.each([
    ["add control", "its button"],
    ["add control", "menu and dialog"],
  ] as const)("the only row: the list's %s, by %s", async (_, how) => {
    render(<Screen names={["甲"]} home="add control" />);
    await settle();
    await remove("甲", how);
    expect(focused()).toBe("添加");
  });

  it("the only row, the list under a box: the box's field, the caret after what it holds", async () => {
    render(<Screen names={["甲"]} home="field" />);
    await settle();
    await remove("甲", "its button");
    const box = screen.getByRole("textbox", { name: "box" }) as HTMLInputElement;
    expect([document.activeElement === box, box.value, box.selectionStart, box.selectionEnd]).toEqual([true, "草稿", 2, 2]);
  });

  it.each(["its button", "menu and dialog"] as const)("the only row of a list with no home, by %s: the list left empty, where a key does nothing, never 返回", async (how) => {
    render(<Screen names={["甲"]} home="none" />);
    await settle();
    await remove("甲", how);
    const list = screen.getByTestId("panel").querySelector("[data-list]");
    expect(document.activeElement).toBe(list);
    // Enter and Space there press nothing: the screen stays as it is.
    await key("Enter");
    await key(" ");
    expect([document.activeElement, screen.queryByRole("menu"), screen.queryByRole("alertdialog")]).toEqual([list, null, null]);
  });
});

describe("a control that stands for an item, outside it", () => {
  /** Documents listed as rows; the open one's 删除 sits in its own pane and deletes it. */
  function Docs() {
    const [docs, setDocs] = useState(["一", "二", "三"]);
    const [open, setOpen] = useState("二");
    return (
      <LayerStackProvider>
        <button type="button">新建</button>
        <div data-list>
          {docs.map((d) => (
            <button key={d} type="button" {...{ [ITEM_ATTR]: `doc:${d}` }} onClick={() => setOpen(d)}>
              文档{d}
            </button>
          ))}
        </div>
        {docs.includes(open) && (
          <div>
            <button
              type="button"
              {...{ [FOR_ATTR]: `doc:${open}` }}
              onClick={() => {
                setDocs(docs.filter((d) => d !== open));
                setOpen("");
              }}
            >
              删除
            </button>
          </div>
        )}
      </LayerStackProvider>
    );
  }

  it("leaves the user on the next item's row when it deletes its item and goes with it", async () => {
    render(<Docs />);
    await settle();
    button("删除").focus();
    await key("Enter");
    expect(document.activeElement).toBe(button("文档三"));
  });
});

describe("a line of one", () => {
  function Line({ withHome }: { withHome: boolean }) {
    const [shown, setShown] = useState(true);
    const field = useRef<HTMLTextAreaElement>(null);
    return (
      <LayerStackProvider>
        <div data-testid="chat">
          <button type="button">返回消息列表</button>
          {shown && (
            <div {...oneItemList(withHome ? () => field.current : undefined)}>
              <span role="alert">发送失败</span>
              <button type="button" onClick={() => setShown(false)}>
                ×
              </button>
            </div>
          )}
          <textarea aria-label="box" ref={field} defaultValue="写到一半" />
        </div>
      </LayerStackProvider>
    );
  }

  it.each([
    [true, "the box's field, the caret at its end"],
    [false, "the screen itself, where a key does nothing"],
  ])("dismissed from the keyboard (home: %s) leaves the user in %s", async (withHome) => {
    render(<Line withHome={withHome} />);
    await settle();
    button("×").focus();
    await key("Enter");
    const box = screen.getByRole("textbox", { name: "box" }) as HTMLTextAreaElement;
    if (withHome) expect([document.activeElement === box, box.selectionStart]).toEqual([true, "写到一半".length]);
    else expect(document.activeElement).toBe(screen.getByTestId("chat"));
  });
});

describe("a screen that closes under the dialog that removed its item", () => {
  /** Rows that open a chat over the list; the chat's 解散 asks, and the answer takes the row and the chat away before the dialog goes. */
  function Chats() {
    const [rows, setRows] = useState(["甲群", "乙群", "丙群"]);
    const [open, setOpen] = useState<string | null>(null);
    const [asking, setAsking] = useState(false);
    const dissolve = async () => {
      setRows((r) => r.filter((n) => n !== open));
      setOpen(null);
      await new Promise((r) => setTimeout(r, 5));
      setAsking(false);
    };
    return (
      <LayerStackProvider>
        <button type="button">返回</button>
        <div data-list>
          {rows.map((name) => (
            <button key={name} type="button" data-list-item onClick={() => setOpen(name)}>
              {name}
            </button>
          ))}
        </div>
        {open && (
          <Layer>
            <div data-testid="chat" style={{ position: "absolute", inset: 0 }}>
              <button type="button" onClick={() => setAsking(true)}>
                解散群聊
              </button>
            </div>
          </Layer>
        )}
        <ConfirmDialog open={asking} title="解散？" confirmLabel="解散" onConfirm={() => void dissolve()} onCancel={() => setAsking(false)} />
      </LayerStackProvider>
    );
  }

  it("leaves the user on the row now in the place of the one that opened it", async () => {
    render(<Chats />);
    await settle();
    button("乙群").focus();
    await key("Enter");
    button("解散群聊").focus();
    await key("Enter");
    await act(async () => void (await new Promise((r) => setTimeout(r, 20))));
    button("解散").focus();
    await key("Enter");
    await act(async () => void (await new Promise((r) => setTimeout(r, 30))));
    expect([screen.queryByTestId("chat"), document.activeElement]).toEqual([null, button("丙群")]);
  });
});
