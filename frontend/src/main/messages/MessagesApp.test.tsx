// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { deferred, fail, holdEach, removeFakeIpc, type FakeIpc } from "../../test/fakeIpc";
import { msg } from "../../test/chat";
import { forgetDrafts, peekDraft } from "../layers/drafts";
import { LayerStackProvider } from "../layers/Layer";
import { fill, T } from "../texts";
import { hearOcSwitches } from "../ocSwitch";
import { installChatIpc, installTwoOcHost, MIO, mount, OC, openChat, result, rowOf, tick } from "./chatFixture";
import { writeBaton } from "./baton";
import { MessagesApp } from "./MessagesApp";
import type { ChatMessage, SendChatResult } from "./types";

let ipc: FakeIpc;
let history: ChatMessage[];

beforeEach(() => {
  vi.useFakeTimers();
  sessionStorage.clear();
  history = [];
  ipc = installChatIpc(() => history);
});

afterEach(async () => {
  cleanup();
  // The animations' frame loop runs out on the fake clock: a frame it still waits for would never come.
  await vi.advanceTimersByTimeAsync(200);
  vi.useRealTimers();
  removeFakeIpc();
  forgetDrafts();
});

const texts = (id: string) => screen.queryAllByTestId(id).map((b) => b.querySelector("p")?.textContent);
const bubbles = () => texts("bubble-assistant");
const userBubbles = () => texts("bubble-user");
const input = () => screen.getByPlaceholderText(T.chat.placeholder) as HTMLInputElement;
/** The app in the page's layer stack, which gives a screen put up the focus. */
async function mountInStack() {
  render(
    <LayerStackProvider>
      <MessagesApp onClose={() => {}} />
    </LayerStackProvider>,
  );
  await tick();
}
/** The lines given back that wait under the box, as listed there. */
const waitingBack = () => screen.queryAllByTestId("given-back-item").map((i) => i.textContent);

async function send(text: string) {
  fireEvent.change(input(), { target: { value: text } });
  fireEvent.keyDown(input(), { key: "Enter" });
  await tick();
}

describe("sending", () => {
  it("paces the segments by their length: 10, 40 and 100 characters show 950, 2000 and 2500 ms apart", async () => {
    await openChat();
    const texts = ["a".repeat(10), "b".repeat(40), "c".repeat(100)];
    ipc.answers.send_chat = () => {
      history = [msg(10, "user", "hello"), ...texts.map((t, i) => msg(11 + i, "assistant", t))];
      return result({ segments: texts.map((content, i) => ({ id: 11 + i, msg_type: "text", content })) });
    };
    await send("hello");
    expect(userBubbles()).toEqual(["hello"]);
    expect(screen.getByTestId("typing")).toBeTruthy();
    for (const [i, wait] of [950, 2000, 2500].entries()) {
      await tick(wait - 1);
      expect(bubbles()).toHaveLength(i);
      await tick(1);
      expect(bubbles()).toEqual(texts.slice(0, i + 1));
    }
    expect(screen.queryByTestId("typing")).toBeNull();
  });

  it("queued: the notice shows unless debounced, and only this OC's queue-settled clears it", async () => {
    await openChat();
    ipc.answers.send_chat = result({ queued: true, debounced: true });
    await send("one");
    expect(screen.queryByTestId("queued-notice")).toBeNull();

    ipc.answers.send_chat = result({ queued: true, debounced: false });
    await send("two");
    expect(screen.getByTestId("queued-notice").textContent).toBe(T.chat.queued);
    // After a settlement the queue status only clears the notice, once nothing waits.
    ipc.answers.get_queue_status = { pending: true, scheduled_at: "2026-01-01 12:00:00" };
    ipc.emit("queue-settled", { user_id: "oc-2" });
    await tick();
    expect(screen.getByTestId("queued-notice")).toBeTruthy();
    ipc.emit("queue-settled", { user_id: "oc-1" });
    await tick();
    expect(screen.queryByTestId("queued-notice")).toBeNull();
  });

  it("queued: a queue status asked as the chat opened, answered after a send was queued, leaves the notice", async () => {
    const status = deferred();
    ipc.answers.get_queue_status = status.answer;
    await openChat();
    ipc.answers.send_chat = result({ queued: true, debounced: false });
    await send("still up?");
    expect(screen.getByTestId("queued-notice").textContent).toBe(T.chat.queued);
    // The opening's question went out before the send: nothing waited then.
    await act(async () => status.resolve({ pending: false, scheduled_at: null }));
    await tick();
    expect(screen.getByTestId("queued-notice").textContent).toBe(T.chat.queued);
  });

  it("with AI switched off the message stays, nothing types, and the info says how to write as her", async () => {
    await openChat();
    ipc.answers.send_chat = () => {
      history = [msg(5, "user", "hi")];
      return result({ ai_disabled: true });
    };
    await send("hi");
    expect(userBubbles()).toEqual(["hi"]);
    expect(screen.queryByTestId("typing")).toBeNull();
    expect(screen.getByTestId("chat-banner").textContent).toContain(T.chat.aiOff);
  });

  it("a refused send shows the text in the banner and lists the message under the box, which stays empty and takes keys", async () => {
    await openChat();
    ipc.answers.send_chat = fail("too long");
    const err = vi.spyOn(console, "error").mockImplementation(() => {});
    await send("x".repeat(3001));
    expect(screen.getByTestId("chat-banner").textContent).toContain("too long");
    expect([input().value, waitingBack()]).toEqual(["", ["x".repeat(3001)]]);
    expect(input().disabled).toBe(false);
    err.mockRestore();
  });

  it("a picture shows 拍照中 until the reload 8 s later finds it done", async () => {
    await openChat();
    ipc.answers.send_chat = () => {
      history = [msg(1, "user", "pic"), msg(2, "assistant", "[img]", { msg_type: "image", image_status: "pending" })];
      return result({ segments: [{ id: 2, msg_type: "image", content: "[img]" }] });
    };
    await send("pic");
    await tick(600 + 35 * 5);
    expect(screen.getByText(T.chat.photoPending)).toBeTruthy();
    history = [msg(1, "user", "pic"), msg(2, "assistant", "[img]", { msg_type: "image", image_status: "done", image_abs_path: "/data/chat_images/a.png" })];
    await tick(7999);
    expect(screen.getByText(T.chat.photoPending)).toBeTruthy();
    await tick(1);
    expect(screen.queryByText(T.chat.photoPending)).toBeNull();
    expect((screen.getByTestId("chat-image") as HTMLImageElement).src).toBe("asset://localhost/" + encodeURIComponent("/data/chat_images/a.png"));
  });

  it.each([
    ["Enter in the field", () => fireEvent.keyDown(input(), { key: "Enter" })],
    ["the send button", () => {
      const sendButton = screen.getByRole("button", { name: T.chat.send });
      sendButton.focus();
      fireEvent.click(sendButton);
    }],
  ])("sent by %s, the message leaves the focus in the empty field, which takes the next line while the reply is on its way", async (_, sendIt) => {
    await openChat();
    const reply = deferred<SendChatResult>();
    ipc.answers.send_chat = reply.answer;
    input().focus();
    fireEvent.change(input(), { target: { value: "在吗" } });
    await act(async () => sendIt());
    expect(screen.getByTestId("typing")).toBeTruthy();
    expect(document.activeElement).toBe(input());
    expect([input().value, input().readOnly]).toEqual(["", false]);
    fireEvent.change(input(), { target: { value: "还有" } });
    reply.resolve(result({ segments: [{ id: 11, msg_type: "text", content: "在的" }] }));
    await tick(2000);
    expect(input().value).toBe("还有");
    expect(document.activeElement).toBe(input());
  });

  it("Enter while the input method composes does not send", async () => {
    await openChat();
    fireEvent.change(input(), { target: { value: "ni" } });
    fireEvent.keyDown(input(), { key: "Enter", isComposing: true });
    fireEvent.keyDown(input(), { key: "Enter", keyCode: 229 });
    await tick();
    expect(ipc.argsOf("send_chat")).toEqual([]);
  });
});

describe("a history read answering after the page added to the chat", () => {
  const old = [msg(1, "user", "早"), msg(2, "assistant", "早呀")];
  const synced = { delivered: 1, queue_pending: false, scheduled_at: null, unread: 0 };
  /** Holds every history read from now on; the returned function answers each with the history as it was when asked. */
  const holdReads = () => {
    history = old;
    const asked: { at: ChatMessage[]; answer: ReturnType<typeof deferred> }[] = [];
    ipc.answers.get_chat_history_cmd = () => {
      const answer = deferred();
      asked.push({ at: history, answer });
      return answer.promise;
    };
    return async () => {
      ipc.answers.get_chat_history_cmd = () => history;
      for (const { at, answer } of asked) answer.resolve(at);
    };
  };

  it.each([
    ["asked as the app and the chat opened, before the send", async () => {
      const answer = holdReads();
      await openChat();
      return answer;
    }],
    ["asked for a message that arrived in the open chat, before the send", async () => {
      const answer = holdReads();
      await openChat();
      ipc.emit("proactive-message-arrived", { oc_id: "oc-1" });
      await tick();
      return answer;
    }],
    ["asked while the send was on its way, after a sync delivered", async () => {
      history = old;
      const syncs = holdEach();
      ipc.answers.sync_conversation = syncs.answer;
      await openChat();
      return async () => {
        for (const s of syncs.held) s.resolve(synced);
      };
    }],
  ])("%s, does not take the message sent off the screen while the reply comes", async (_, open) => {
    const answerLate = await open();
    const reply = deferred<SendChatResult>();
    ipc.answers.send_chat = reply.answer;
    await send("在吗");
    await act(async () => answerLate());
    await tick();
    expect(userBubbles()).toContain("在吗");
    history = [...old, msg(3, "user", "在吗"), msg(4, "assistant", "在的")];
    reply.resolve(result({ segments: [{ id: 4, msg_type: "text", content: "在的" }] }));
    await tick(600);
    expect(userBubbles()).toContain("在吗");
    await tick(2000);
    expect([userBubbles(), bubbles()]).toEqual([["早", "在吗"], ["早呀", "在的"]]);
  });

  it("a read that answered while a refused send was on its way is shown once the send is refused", async () => {
    history = old;
    const syncs = holdEach();
    ipc.answers.sync_conversation = syncs.answer;
    await openChat();
    const refused = deferred<SendChatResult>();
    ipc.answers.send_chat = refused.answer;
    vi.spyOn(console, "error").mockImplementation(() => {});
    await send("在吗");
    history = [...old, msg(3, "assistant", "刚到")];
    await act(async () => syncs.held.forEach((s) => s.resolve(synced)));
    await tick();
    expect(userBubbles()).toContain("在吗");
    await act(async () => refused.reject("too long"));
    await tick();
    expect([bubbles(), input().value, waitingBack()]).toEqual([["早呀", "刚到"], "", ["在吗"]]);
    vi.mocked(console.error).mockRestore();
  });

  it("a line written in her voice as the chat opens stays, and the history comes with it", async () => {
    const answerLate = holdReads();
    await openChat();
    fireEvent.click(screen.getByRole("button", { name: fill(T.chat.flipTo, { name: "Yachiyo" }) }));
    await tick(200);
    const line = msg(3, "assistant", "我在", { authored_by_user: true });
    ipc.answers.send_chat_as_oc = () => {
      history = [...old, line];
      return line;
    };
    const field = screen.getByPlaceholderText(T.chat.placeholderAsOc);
    fireEvent.change(field, { target: { value: "我在" } });
    fireEvent.keyDown(field, { key: "Enter" });
    await tick();
    await act(async () => answerLate());
    await tick();
    expect(bubbles()).toEqual(["早呀", "我在"]);
  });

  it("a read asked before the history was cleared does not bring it back", async () => {
    const answerLate = holdReads();
    await openChat();
    fireEvent.click(screen.getByRole("button", { name: T.chat.openSettings }));
    await tick();
    fireEvent.click(screen.getByRole("button", { name: T.drawer.clear }));
    await tick(300);
    ipc.answers.clear_chat_history_cmd = () => void (history = []);
    fireEvent.click(screen.getByRole("button", { name: T.drawer.clearConfirm }));
    await tick();
    expect(ipc.commands()).toContain("clear_chat_history_cmd");
    await act(async () => answerLate());
    await tick();
    expect([userBubbles(), bubbles()]).toEqual([[], []]);
  });
});

describe("the conversation list", () => {
  it("shows the list read last when an older read answers after it", async () => {
    await mount();
    const lists = holdEach();
    ipc.answers.list_conversations = lists.answer;
    const row = (last_message: string) => [{ oc_id: "oc-1", display_name: "Yachiyo", last_message, last_ts: null, unread: 0, queue_pending: false }];
    ipc.emit("queue-settled", { user_id: "oc-2" });
    ipc.emit("queue-settled", { user_id: "oc-2" });
    await tick();
    expect(lists.held).toHaveLength(2);
    await act(async () => lists.held[1].resolve(row("晚安")));
    await act(async () => lists.held[0].resolve(row("早")));
    await tick();
    expect(screen.getByText("晚安")).toBeTruthy();
    expect(screen.queryByText("早")).toBeNull();
  });
});

describe("the unsent text of a chat", () => {
  const openFromList = async () => {
    fireEvent.click(rowOf("Yachiyo"));
    await tick();
  };
  const remount = async () => {
    cleanup();
    await mount();
  };

  it.each([
    ["the app mounted anew", async () => {
      await remount();
      await openFromList();
    }],
    ["the app mounted anew on the desktop program's request for the chat", async () => {
      cleanup();
      await mount({ chatWanted: true, onChatWantedDone: () => {} });
    }],
  ])("is kept through %s; sending ends it", async (_, away) => {
    await openChat();
    fireEvent.change(input(), { target: { value: "晚安" } });
    await away();
    expect(input().value).toBe("晚安");
    ipc.answers.send_chat = () => {
      history = [msg(5, "user", "晚安")];
      return result({ ai_disabled: true });
    };
    fireEvent.keyDown(input(), { key: "Enter" });
    await tick();
    expect(ipc.argsOf("send_chat")).toEqual([expect.objectContaining({ message: "晚安" })]);
    await away();
    expect(input().value).toBe("");
  });

  it("belongs to its OC's chat: another OC's chat has its own", async () => {
    await openChat();
    fireEvent.change(input(), { target: { value: "晚安" } });
    cleanup();
    ipc.answers.get_oc_persona = { ...OC, user_id: "oc-2", oc_name: "Mio" };
    await mount({ chatWanted: true, onChatWantedDone: () => {} });
    expect(input().value).toBe("");
    cleanup();
    ipc.answers.get_oc_persona = OC;
    await mount({ chatWanted: true, onChatWantedDone: () => {} });
    expect(input().value).toBe("晚安");
  });
});

describe("replies that arrive later", () => {
  const start = [msg(1, "user", "hi"), msg(2, "assistant", "yo")];
  async function settleWith(extra: number) {
    history = start;
    await openChat();
    history = [...start, msg(3, "user", "again"), ...Array.from({ length: extra }, (_, i) => msg(10 + i, "assistant", "r" + i))];
    ipc.emit("queue-settled", { user_id: "oc-1" });
    await tick();
  }

  it("eight new replies are laid out one by one", async () => {
    await settleWith(8);
    expect(bubbles()).toEqual(["yo"]);
    await tick(600 + 35 * 2);
    expect(bubbles()).toEqual(["yo", "r0"]);
    await tick(7 * 670);
    expect(bubbles()).toHaveLength(9);
  });

  it("nine new replies replace the list at once", async () => {
    await settleWith(9);
    expect(bubbles()).toHaveLength(10);
  });

  it("closed chat: the list reloads, the unread count and an arrival note show", async () => {
    history = start;
    await mount();
    ipc.answers.get_unread_count = 2;
    ipc.emit("proactive-message-arrived", { oc_id: "oc-1" });
    await tick();
    expect(screen.getByTestId("arrival-note").textContent).toContain(fill(T.chat.arrival, { name: "Yachiyo" }));
    expect(screen.getByTestId("tab-unread-dot")).toBeTruthy();
    expect(ipc.commands().filter((c) => c === "list_conversations")).toHaveLength(2);
    await tick(4400);
    expect(screen.queryByTestId("arrival-note")).toBeNull();
  });

  it("clearing the history while replies are being paced stops the pacing", async () => {
    await openChat();
    const pending = deferred<SendChatResult>();
    ipc.answers.send_chat = pending.answer;
    await send("go");
    pending.resolve(result({ segments: [1, 2, 3].map((i) => ({ id: 20 + i, msg_type: "text" as const, content: "seg" + i })) }));
    await tick(600 + 35 * 4);
    expect(bubbles()).toEqual(["seg1"]);
    fireEvent.click(screen.getByRole("button", { name: T.chat.openSettings }));
    await tick();
    fireEvent.click(screen.getByRole("button", { name: T.drawer.clear }));
    await tick(300);
    history = [];
    fireEvent.click(screen.getByRole("button", { name: T.drawer.clearConfirm }));
    await tick();
    expect(ipc.commands()).toContain("clear_chat_history_cmd");
    await tick(5000);
    expect(bubbles()).toEqual([]);
    expect(screen.queryByTestId("typing")).toBeNull();
  });
});

describe("opening the chat", () => {
  it("shows the queued notice while a batch waits, unless queue-settled came before the answer", async () => {
    ipc.answers.get_queue_status = { pending: true, scheduled_at: "2026-01-01 12:00:00" };
    await openChat();
    expect(screen.getByTestId("queued-notice").textContent).toBe(T.chat.queued);
    ipc.emit("queue-settled", { user_id: "oc-1" });
    await tick();
    expect(screen.queryByTestId("queued-notice")).toBeNull();

    fireEvent.click(screen.getByRole("button", { name: T.chat.backToList }));
    await tick();
    const status = deferred();
    ipc.answers.get_queue_status = status.answer;
    fireEvent.click(rowOf("Yachiyo"));
    await tick();
    ipc.emit("queue-settled", { user_id: "oc-1" });
    status.resolve({ pending: true, scheduled_at: "2026-01-01 12:00:00" });
    await tick();
    expect(screen.queryByTestId("queued-notice")).toBeNull();
  });

  /** The chat's header names `name`; its box holds `text`, its lines wait in it, and it has the focus. */
  const chatUpFor = (name: string) => [
    screen.getByRole("button", { name: fill(T.chat.flipTo, { name }) }) !== null,
    input().value,
    screen.queryByTestId("chat-send-waits")?.textContent ?? null,
    document.activeElement === input(),
  ];
  const BATON = "mirelo:open-chat-after-switch";
  /** The chat screen taken down, once it has slid out. */
  const chatGone = async () => {
    for (let i = 0; i < 30 && screen.queryByPlaceholderText(T.chat.placeholder); i++) await tick(100);
  };

  it("another OC's row puts her chat up at once while the switch is on its way: keys go into her box and Enter keeps the line; a refused switch takes the chat down and the list says why until dismissed, her line kept", async () => {
    ipc.answers.list_conversations = [{ oc_id: "oc-2", display_name: "Mio", last_message: "x", last_ts: null, unread: 3, queue_pending: false }];
    const answer = deferred();
    ipc.answers.switch_active_oc = answer.answer;
    vi.spyOn(console, "error").mockImplementation(() => {});
    await mountInStack();
    fireEvent.click(rowOf("Mio"));
    await tick(1000);
    await send("你好");
    expect(chatUpFor("Mio")).toEqual([true, "你好", fill(T.chat.sendAfterSwitch, { name: "Mio" }), true]);
    expect([ipc.argsOf("switch_active_oc"), ipc.argsOf("send_chat"), sessionStorage.getItem(BATON)]).toEqual([[{ ocId: "oc-2" }], [], "oc-2"]);

    await act(async () => answer.reject("OC missing"));
    await chatGone();
    expect(screen.queryByPlaceholderText(T.chat.placeholder)).toBeNull();
    expect([sessionStorage.getItem(BATON), peekDraft<{ text: string }>("chat-input:oc-2")?.text]).toEqual([null, "你好"]);
    expect(screen.getByRole("alert").textContent).toBe(fill(T.common.switchRefused, { name: "Mio", reason: "OC missing" }));
    fireEvent.click(screen.getByRole("button", { name: T.common.dismissError }));
    await tick();
    expect(screen.queryByRole("alert")).toBeNull();
    vi.mocked(console.error).mockRestore();
  });

  it("the last row clicked wins: a switch refused after another row was clicked is passed over, and the page switches on to the one clicked last, whose chat the app put up for her shows", async () => {
    const REN = { user_id: "oc-3", oc_name: "Ren", core_personality: "calm" };
    ipc.answers.list_conversations = [
      { oc_id: "oc-1", display_name: "Yachiyo", last_message: null, last_ts: null, unread: 0, queue_pending: false },
      { oc_id: "oc-2", display_name: "Mio", last_message: null, last_ts: null, unread: 0, queue_pending: false },
      { oc_id: "oc-3", display_name: "Ren", last_message: null, last_ts: null, unread: 0, queue_pending: false },
    ];
    const switches = holdEach();
    ipc.answers.switch_active_oc = switches.answer;
    vi.spyOn(console, "error").mockImplementation(() => {});
    await mount();
    fireEvent.click(rowOf("Mio"));
    await tick();
    fireEvent.click(screen.getByRole("button", { name: T.chat.backToList }));
    fireEvent.click(rowOf("Ren"));
    await tick();
    // One switch at a time: Ren's waits for Mio's to land.
    expect(ipc.argsOf("switch_active_oc")).toEqual([{ ocId: "oc-2" }]);
    await act(async () => switches.held[0].reject("OC missing"));
    await tick();
    await act(async () => switches.held[1].resolve(null));
    await tick();
    expect([ipc.argsOf("switch_active_oc"), screen.queryByRole("alert"), sessionStorage.getItem(BATON)]).toEqual([[{ ocId: "oc-2" }, { ocId: "oc-3" }], null, "oc-3"]);
    expect(screen.getByRole("button", { name: fill(T.chat.flipTo, { name: "Ren" }) })).toBeTruthy();
    // The host's active-oc-changed puts the app up again, for her: her chat is up from the start.
    cleanup();
    ipc.answers.get_oc_persona = REN;
    await mount();
    expect([screen.getByRole("button", { name: fill(T.chat.flipTo, { name: "Ren" }) }) !== null, sessionStorage.getItem(BATON)]).toEqual([true, null]);
    vi.mocked(console.error).mockRestore();
  });

  it("a row clicked back to the OC still active while a switch is on its way is honoured when it lands: the page switches back, her chat stays up with what was typed, and the line goes to her once she is active again", async () => {
    const { ipc: two, host } = installTwoOcHost();
    ipc = two;
    const switches = holdEach();
    ipc.answers.switch_active_oc = (a: { ocId: string }) => switches.answer().then(() => void (host.active = a.ocId));
    const stopHearing = hearOcSwitches();
    await mountInStack();
    fireEvent.click(rowOf("Mio"));
    await tick(1000);
    fireEvent.click(screen.getByRole("button", { name: T.chat.backToList }));
    fireEvent.click(rowOf("Yachiyo"));
    await tick(1000);
    await send("我回来了");
    expect(chatUpFor("Yachiyo")).toEqual([true, "我回来了", fill(T.chat.sendAfterSwitch, { name: "Yachiyo" }), true]);

    await act(async () => switches.held[0].resolve(null));
    await tick();
    expect(ipc.argsOf("switch_active_oc")).toEqual([{ ocId: "oc-2" }, { ocId: "oc-1" }]);
    await act(async () => switches.held[1].resolve(null));
    await tick();
    // Still held in the box until the app is put up for her.
    expect([input().value, ipc.argsOf("send_chat")]).toEqual(["我回来了", []]);

    // The app put up again for her: her chat is up at once, with the line and the focus.
    cleanup();
    await mountInStack();
    expect(chatUpFor("Yachiyo")).toEqual([true, "我回来了", null, true]);
    fireEvent.keyDown(input(), { key: "Enter" });
    await tick();
    await act(async () => host.replies.held[0].resolve(null));
    await tick(2000);
    expect([ipc.argsOf("send_chat"), host.chats.get(MIO.user_id)]).toEqual([[{ message: "我回来了", ocId: OC.user_id }], []]);
    stopHearing();
  });

  // A switch to the OC already active is still announced to every window, and
  // each puts its apps up again: what they show goes.
  it("her own row clicked before the active OC is known opens her chat once she is, with no switch", async () => {
    const persona = deferred();
    ipc.answers.get_oc_persona = persona.answer;
    await mount();
    fireEvent.click(rowOf("Yachiyo"));
    await tick();
    persona.resolve(OC);
    await tick();
    expect(ipc.argsOf("switch_active_oc")).toEqual([]);
    expect(screen.getByPlaceholderText(T.chat.placeholder)).toBeTruthy();
    expect(sessionStorage.getItem("mirelo:open-chat-after-switch")).toBeNull();
  });

  it("another OC's row clicked before the active OC is known puts her chat up at once and switches to her once the active OC is known; the app put up for the switch keeps her chat", async () => {
    ({ ipc } = installTwoOcHost());
    const persona = deferred();
    ipc.answers.get_oc_persona = persona.answer;
    await mount();
    fireEvent.click(rowOf("Mio"));
    await tick();
    expect([ipc.argsOf("switch_active_oc"), input().disabled]).toEqual([[], false]);
    persona.resolve(OC);
    await tick();
    expect(ipc.argsOf("switch_active_oc")).toEqual([{ ocId: "oc-2" }]);
    expect([screen.getByRole("button", { name: fill(T.chat.flipTo, { name: "Mio" }) }) !== null, sessionStorage.getItem(BATON)]).toEqual([true, "oc-2"]);
    // The host's active-oc-changed puts the app up again, for her.
    cleanup();
    ipc.answers.get_oc_persona = MIO;
    await mount();
    expect(screen.getByPlaceholderText(T.chat.placeholder)).toBeTruthy();
    expect(sessionStorage.getItem(BATON)).toBeNull();
  });

  it("a chat handed over to an app whose OC turns out to be another goes: the list shows, and the hand-over is cleared", async () => {
    writeBaton("oc-2");
    const persona = deferred();
    ipc.answers.get_oc_persona = persona.answer;
    await mount();
    expect(screen.getByPlaceholderText(T.chat.placeholder)).toBeTruthy();
    persona.resolve(OC);
    await chatGone();
    expect([screen.queryByPlaceholderText(T.chat.placeholder), sessionStorage.getItem(BATON)]).toEqual([null, null]);
  });

  it("after the remount, the handed-over OC's chat opens and the key is cleared", async () => {
    writeBaton("oc-1");
    await mount();
    expect(screen.getByPlaceholderText(T.chat.placeholder)).toBeTruthy();
    expect(sessionStorage.getItem("mirelo:open-chat-after-switch")).toBeNull();
    expect(ipc.commands()).toEqual(expect.arrayContaining(["on_user_return", "mark_chat_read"]));
  });

  it("a page loaded afresh opens on the list, whatever hand-over an earlier page left (its row clicked, the switch made and not announced yet), and the key goes", async () => {
    // What the page before the reload wrote, for the OC now active.
    sessionStorage.setItem(BATON, "oc-1");
    await mount();
    await tick(1000);
    expect([screen.queryByPlaceholderText(T.chat.placeholder), rowOf("Yachiyo") !== null, sessionStorage.getItem(BATON)]).toEqual([null, true, null]);
    // Her chat opens when the user asks for it, as any.
    fireEvent.click(rowOf("Yachiyo"));
    await tick();
    expect(screen.getByPlaceholderText(T.chat.placeholder)).toBeTruthy();
  });

  it("the OC still active chosen while another's switch is on its way opens as her chat does once that switch is refused: her history read again, her return noted, read marked, her mood shown, the list fresh", async () => {
    ipc.answers.list_conversations = [
      { oc_id: "oc-1", display_name: "Yachiyo", last_message: "旧的", last_ts: null, unread: 2, queue_pending: false },
      { oc_id: "oc-2", display_name: "Mio", last_message: null, last_ts: null, unread: 0, queue_pending: false },
    ];
    const switches = holdEach();
    ipc.answers.switch_active_oc = switches.answer;
    vi.spyOn(console, "error").mockImplementation(() => {});
    await mountInStack();
    fireEvent.click(rowOf("Mio"));
    await tick(1000);
    fireEvent.click(screen.getByRole("button", { name: T.chat.backToList }));
    await tick(1000);
    fireEvent.click(rowOf("Yachiyo"));
    await tick(1000);
    const before = ipc.calls.length;
    history = [msg(1, "user", "在吗"), msg(2, "assistant", "在的")];
    ipc.answers.list_conversations = [
      { oc_id: "oc-1", display_name: "Yachiyo", last_message: "在的", last_ts: null, unread: 0, queue_pending: false },
      { oc_id: "oc-2", display_name: "Mio", last_message: null, last_ts: null, unread: 0, queue_pending: false },
    ];
    await act(async () => switches.held[0].reject("OC missing"));
    await tick(1000);
    const opening = ipc.commands().slice(before);
    expect(["get_chat_history_cmd", "get_emotion_state", "on_user_return", "mark_chat_read", "list_conversations"].map((c) => opening.includes(c))).toEqual([true, true, true, true, true]);
    expect([bubbles(), screen.getByText(/calm/) !== null, sessionStorage.getItem(BATON), screen.queryByRole("alert")]).toEqual([["在的"], true, null, null]);
    // Back in the list, her row is read afresh: its preview and no badge.
    fireEvent.click(screen.getByRole("button", { name: T.chat.backToList }));
    await tick(1000);
    expect(rowOf("Yachiyo").textContent).toContain("在的");
    expect(rowOf("Yachiyo").textContent).not.toContain("2");
    vi.mocked(console.error).mockRestore();
  });

  it("the root's chat request opens the active OC's chat once it is known", async () => {
    const persona = deferred();
    ipc.answers.get_oc_persona = persona.answer;
    const done = vi.fn();
    await mount({ chatWanted: true, onChatWantedDone: done });
    expect(screen.queryByPlaceholderText(T.chat.placeholder)).toBeNull();
    persona.resolve(OC);
    await tick();
    expect(screen.getByPlaceholderText(T.chat.placeholder)).toBeTruthy();
    expect(done).toHaveBeenCalledTimes(1);
  });
});

describe("the chat's drawer and its panels", () => {
  const row = (key: "basic" | "memory" | "example") => screen.getByRole("button", { name: T.panels[key] });
  const openDrawer = async () => {
    const settings = screen.getByRole("button", { name: T.chat.openSettings });
    settings.focus();
    fireEvent.click(settings);
    await tick(600);
  };
  /** Yachiyo's chat with its drawer open; her memory panel reads an empty list. */
  const openChatDrawer = async () => {
    ipc.answers.get_memory_embedding_coverage = { embedded: 0, total: 0 };
    ipc.answers.get_memories_cmd = [];
    await mountInStack();
    fireEvent.click(rowOf("Yachiyo"));
    await tick(600);
    await openDrawer();
  };

  it.each(["memory", "example"] as const)("closing %s brings the drawer back on its row, whose Escape gives the focus to the chat's 打开聊天设置; from there it opens on its first row", async (key) => {
    await openChatDrawer();
    expect(document.activeElement).toBe(row("basic"));
    fireEvent.click(row(key));
    await tick(1000);
    fireEvent.click(screen.getByTestId(`editor-${key}`).querySelector("button")!);
    await tick(600);
    expect(document.activeElement).toBe(row(key));
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    await tick(600);
    expect(screen.queryByRole("button", { name: T.panels[key] })).toBeNull();
    expect(document.activeElement).toBe(screen.getByRole("button", { name: T.chat.openSettings }));
    await openDrawer();
    expect(document.activeElement).toBe(row("basic"));
  });
  it("a panel chosen again while it still slides out is opened afresh: it reads what it shows again", async () => {
    await openChatDrawer();
    fireEvent.click(row("memory"));
    await tick(1000);
    expect(ipc.argsOf("get_memories_cmd")).toHaveLength(1);
    fireEvent.click(screen.getByTestId("editor-memory").querySelector("button")!);
    await tick(50);
    fireEvent.click(row("memory"));
    await tick(1000);
    expect(ipc.argsOf("get_memories_cmd")).toHaveLength(2);
    // The one it was still slides out, inert, under it.
    expect(screen.getAllByTestId("editor-memory").filter((el) => el.closest("[inert]") === null)).toHaveLength(1);
  });
});
