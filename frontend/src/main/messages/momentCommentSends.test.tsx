// @vitest-environment jsdom
// A moment's comment box while its comments are on their way: each press is its
// own comment, text never pressed stays in the box, and a failed one waits listed
// under the box with the error, never joined to what is typed; a switch of the OC
// sends none of those still waiting.
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { fail, holdEach, installFakeIpc, removeFakeIpc, type FakeIpc } from "../../test/fakeIpc";
import { forgetDrafts } from "../layers/drafts";
import { hearOcSwitches, switchActiveOc } from "../ocSwitch";
import { subscribeToasts, type ToastItem } from "../services";
import { T } from "../texts";
import { comment, moment } from "./momentFixture";
import { MomentsJournal } from "./MomentsJournal";

const M = T.moments;
let ipc: FakeIpc;
let toasts: ToastItem[];
let unsubscribe: () => void;
let unhear: () => void;

beforeEach(() => {
  ipc = installFakeIpc({ get_all_moments: [moment(5), moment(6)], switch_active_oc: null });
  toasts = [];
  unsubscribe = subscribeToasts((t) => toasts.push(t));
  unhear = hearOcSwitches();
});

afterEach(() => {
  cleanup();
  unsubscribe();
  unhear();
  forgetDrafts();
  removeFakeIpc();
});

const settle = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));
async function mount() {
  render(<MomentsJournal onClose={() => {}} />);
  await settle();
}
const card = (i: number) => within(screen.getAllByTestId("moment-card")[i]);
const box = (i = 0) => card(i).getByPlaceholderText(M.placeholder) as HTMLInputElement;
/** Types `more` after what the box holds, as keys do. */
const typeOn = (i: number, more: string) => fireEvent.change(box(i), { target: { value: box(i).value + more } });
const enter = (i: number) => fireEvent.keyDown(box(i), { key: "Enter" });
const onItsWay = (i = 0) => card(i).queryAllByTestId("moment-comment-pending").map((c) => c.textContent);
const listed = (i = 0) => card(i).queryByTestId("moment-comments")?.textContent ?? "";
const boxAlert = (i = 0) => card(i).queryByRole("alert")?.textContent ?? null;
const sent = () => ipc.argsOf("add_moment_comment").map((a) => [a.momentId, a.text]);
/** The comments given back to a moment's box, each as listed under it, in order. */
const waitingBack = (i = 0) => card(i).queryAllByTestId("given-back-item").map((c) => c.textContent);
/** The 放回 and the × of the comment listed as `text` under a moment's box. */
const putBackButton = (i: number, text: string) => card(i).getByRole("button", { name: T.common.putBack + T.common.colon + text }) as HTMLButtonElement;
const putBack = async (i: number, text: string) => {
  putBackButton(i, text).focus();
  fireEvent.click(putBackButton(i, text));
  await settle();
};
const dropIt = async (i: number, text: string) => {
  fireEvent.click(card(i).getByRole("button", { name: T.common.dropGivenBack + T.common.colon + text }));
  await settle();
};

/** 评论一 Enter, 评论二 Enter, then 还在打 typed without Enter, on the first moment. */
async function twoPressedOneTyped() {
  typeOn(0, "评论一");
  enter(0);
  typeOn(0, "评论二");
  enter(0);
  typeOn(0, "还在打");
  await settle();
}

describe("a moment's comments on their way", () => {
  it("two comments pressed while answers are late are sent as two, in order; text not pressed stays in the box", async () => {
    await mount();
    const stored = holdEach();
    ipc.answers.add_moment_comment = stored.answer;
    await twoPressedOneTyped();
    expect([box().value, onItsWay(), sent()]).toEqual(["还在打", ["你：评论一", "你：评论二"], [[5, "评论一"]]]);

    await act(async () => stored.held[0].resolve(comment(9, 5, "评论一")));
    await settle();
    expect([onItsWay(), sent()]).toEqual([["你：评论二"], [[5, "评论一"], [5, "评论二"]]]);
    await act(async () => stored.held[1].resolve(comment(10, 5, "评论二")));
    await settle();
    expect([box().value, onItsWay(), listed()]).toEqual(["还在打", [], "你：评论一你：评论二"]);
    expect(sent()).toEqual([[5, "评论一"], [5, "评论二"]]);
  });

  it("replies that arrive while the comment they answer is on its way are read once it is stored: the comment is never listed twice", async () => {
    await mount();
    const stored = holdEach();
    ipc.answers.add_moment_comment = stored.answer;
    const reply = { ...comment(11, 5, "谢谢你"), author_type: "oc", author_name: "小满" };
    ipc.answers.list_moment_comments = [comment(10, 5, "好看"), reply];
    typeOn(0, "好看");
    enter(0);
    await settle();
    act(() => ipc.emit("moment-comments-updated", { moment_id: 5 }));
    await settle();
    expect([onItsWay(), listed(), ipc.commands().includes("list_moment_comments")]).toEqual([["你：好看"], "你：好看", false]);
    await act(async () => stored.held[0].resolve(comment(10, 5, "好看")));
    await settle();
    expect([onItsWay(), listed()]).toEqual([[], "你：好看小满：谢谢你"]);
  });

  it("a failed comment and those pressed after it wait listed under the box each whole, out of what was typed since, unsent, with the error until the box sends again; a press takes none in", async () => {
    await mount();
    const stored = holdEach();
    ipc.answers.add_moment_comment = stored.answer;
    await twoPressedOneTyped();
    await act(async () => stored.held[0].reject("这条动态不存在"));
    await settle();
    expect([box().value, waitingBack(), onItsWay(), listed(), sent()]).toEqual(["还在打", ["评论一", "评论二"], [], "", [[5, "评论一"]]]);
    expect([boxAlert(0), boxAlert(1), waitingBack(1), toasts]).toEqual([`${T.common.sendFailed}这条动态不存在`, null, [], []]);
    // 放回 waits for the box to hold nothing.
    expect([putBackButton(0, "评论一").disabled, putBackButton(0, "评论二").disabled]).toEqual([true, true]);
    // The press sends what the box shows and takes nothing in.
    enter(0);
    await settle();
    expect([boxAlert(0), box().value, waitingBack(), onItsWay()]).toEqual([null, "", ["评论一", "评论二"], ["你：还在打"]]);
    // 放回 takes the comment chosen in, whole, with the focus: Enter sends it.
    await putBack(0, "评论二");
    expect([box().value, document.activeElement, waitingBack(), putBackButton(0, "评论一").disabled]).toEqual(["评论二", box(), ["评论一"], true]);
    fireEvent.keyDown(document.activeElement!, { key: "Enter" });
    await putBack(0, "评论一");
    fireEvent.keyDown(document.activeElement!, { key: "Enter" });
    await settle();
    expect([box().value, waitingBack(), onItsWay()]).toEqual(["", [], ["你：还在打", "你：评论二", "你：评论一"]]);
    for (const [i, text] of ["还在打", "评论二", "评论一"].entries()) {
      await act(async () => stored.held[i + 1].resolve(comment(20 + i, 5, text)));
      await settle();
    }
    expect([box().value, waitingBack(), onItsWay(), listed()]).toEqual(["", [], [], "你：还在打你：评论二你：评论一"]);
    expect(sent()).toEqual([[5, "评论一"], [5, "还在打"], [5, "评论二"], [5, "评论一"]]);
  });

  it("comments refused at once while the user types on never come into the box: each waits whole, none joined to what is typed; × drops one, never sent", async () => {
    await mount();
    ipc.answers.add_moment_comment = fail("网络断了");
    // Each refusal is in before the next comment's first key.
    for (const text of ["评论一", "评论二", "评论三"]) {
      typeOn(0, text);
      enter(0);
      await settle();
    }
    typeOn(0, "还在打");
    expect([box().value, waitingBack(), onItsWay(), listed(), boxAlert()]).toEqual(["还在打", ["评论一", "评论二", "评论三"], [], "", `${T.common.sendFailed}网络断了`]);
    expect(sent()).toEqual([[5, "评论一"], [5, "评论二"], [5, "评论三"]]);

    ipc.answers.add_moment_comment = (a) => comment(30 + ipc.argsOf("add_moment_comment").length, a.momentId, a.text);
    enter(0);
    await settle();
    await dropIt(0, "评论二");
    await putBack(0, "评论三");
    enter(0);
    await settle();
    expect([box().value, waitingBack(), boxAlert()]).toEqual(["", ["评论一"], null]);
    await putBack(0, "评论一");
    enter(0);
    await settle();
    expect([box().value, waitingBack(), onItsWay(), listed()]).toEqual(["", [], [], "你：还在打你：评论三你：评论一"]);
    expect(sent().slice(3)).toEqual([[5, "还在打"], [5, "评论三"], [5, "评论一"]]);
  });

  it("the journal opened again with nothing in a moment's box: the box takes the first comment given back, whole; the others wait, and why is still said", async () => {
    await mount();
    const stored = holdEach();
    ipc.answers.add_moment_comment = stored.answer;
    await twoPressedOneTyped();
    await act(async () => stored.held[0].reject("网络断了"));
    await settle();
    // Emptied by hand, the box up takes nothing in.
    fireEvent.change(box(), { target: { value: "" } });
    await settle();
    expect([box().value, waitingBack()]).toEqual(["", ["评论一", "评论二"]]);
    cleanup();
    await mount();
    expect([box(0).value, waitingBack(0), boxAlert(0), box(1).value, waitingBack(1)]).toEqual(["评论一", ["评论二"], `${T.common.sendFailed}网络断了`, "", []]);
  });

  it("each moment sends its own comments: one held does not hold another moment's", async () => {
    await mount();
    const stored = holdEach();
    ipc.answers.add_moment_comment = stored.answer;
    typeOn(0, "评论一");
    enter(0);
    typeOn(1, "另一条");
    enter(1);
    await settle();
    expect(sent()).toEqual([[5, "评论一"], [6, "另一条"]]);
    expect([onItsWay(0), onItsWay(1)]).toEqual([["你：评论一"], ["你：另一条"]]);
  });

  it("a comment that fails after the journal was taken away is in its box when the journal comes back", async () => {
    await mount();
    const stored = holdEach();
    ipc.answers.add_moment_comment = stored.answer;
    typeOn(1, "在哪里呀");
    enter(1);
    await settle();
    expect(box(1).value).toBe("");
    cleanup();
    await act(async () => stored.held[0].reject("网络断了"));
    await mount();
    expect([box(0).value, box(1).value]).toEqual(["", "在哪里呀"]);
    expect([boxAlert(0), boxAlert(1)]).toEqual([null, `${T.common.sendFailed}网络断了`]);
  });

  // The page's own switch (from the messages, the journal closed) and one it hears of (another window, the pet).
  it.each([
    ["asked by the page, the journal closed", true, () => switchActiveOc("oc-2")],
    ["heard from the host, the journal open", false, () => ipc.emit("active-oc-changed")],
  ] as const)("a switch of the OC %s sends none of the comments still waiting: they are back in their box with why, also when the journal opens again", async (_, close, switchOc) => {
    await mount();
    const stored = holdEach();
    ipc.answers.add_moment_comment = stored.answer;
    await twoPressedOneTyped();
    if (close) cleanup();
    await act(async () => void (await switchOc()));
    const switched = T.common.sendFailed + T.common.ocSwitched;
    if (!close) expect([box().value, waitingBack(), onItsWay(), boxAlert()]).toEqual(["还在打", ["评论二"], ["你：评论一"], switched]);
    await act(async () => stored.held[0].resolve(comment(9, 5, "评论一")));
    await settle();
    expect(sent()).toEqual([[5, "评论一"]]);
    cleanup();
    await mount();
    expect([box(0).value, waitingBack(0), boxAlert(0), box(1).value, boxAlert(1)]).toEqual(["还在打", ["评论二"], switched, "", null]);
  });
});
