// @vitest-environment jsdom
// Lines pressed in the one-to-one chat: each is sent once, in the order pressed,
// after the reply or reveal before it; one that fails comes back into its chat's
// box, with its error; lines typed for one OC are never sent for another; the box
// takes keys only once the chat's OC is known; a history that cannot be read is
// said in the chat.
import { act, cleanup, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { deferred, fail, holdEach, removeFakeIpc, type FakeIpc } from "../../test/fakeIpc";
import { msg } from "../../test/chat";
import { type, usable } from "../../test/userInput";
import { forgetDrafts, peekDraft } from "../layers/drafts";
import { hearOcSwitches } from "../ocSwitch";
import { fill, T } from "../texts";
import { installChatIpc, installTwoOcHost, MIO, mount, NOT_ACTIVE, OC, openChat, result, rowOf, synced, tick } from "./chatFixture";
import type { ChatMessage, SendChatResult } from "./types";

let ipc: FakeIpc;
let history: ChatMessage[];
let stopHearing: () => void;

/** The back-end storing a line: in the history read from then on. */
const store = (role: ChatMessage["role"], text: string, extra: Partial<ChatMessage> = {}) => {
  const m = msg(history.length + 100, role, text, extra);
  history = [...history, m];
  return m;
};
/** send_chat storing the message, with no reply (as with her AI switched off). */
const storedToHer = (a: { message: string }) => {
  store("user", a.message);
  return result();
};

beforeEach(() => {
  vi.useFakeTimers();
  sessionStorage.clear();
  history = [];
  ipc = installChatIpc(() => history);
  stopHearing = hearOcSwitches();
  vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(async () => {
  cleanup();
  stopHearing();
  // The animations' frame loop runs out on the fake clock: a frame it still waits for would never come.
  await vi.advanceTimersByTimeAsync(200);
  vi.useRealTimers();
  vi.mocked(console.error).mockRestore();
  removeFakeIpc();
  forgetDrafts();
});

const texts = (id: string) => screen.queryAllByTestId(id).map((b) => (b.querySelector("p")?.textContent ?? b.textContent));
const field = () => (screen.queryByPlaceholderText(T.chat.placeholder) ?? screen.getByPlaceholderText(T.chat.placeholderAsOc)) as HTMLInputElement;
const sentToHer = () => ipc.argsOf("send_chat").map((a) => a.message);
const sentAsHer = () => ipc.argsOf("send_chat_as_oc").map((a) => a.message);

/** Back to the list: the chat screen is taken down. */
async function backToList() {
  fireEvent.click(screen.getByRole("button", { name: T.chat.backToList }));
  // The screen slides out frame by frame.
  for (let i = 0; i < 10; i++) await tick(100);
  expect(screen.queryByTestId("chat-column")).toBeNull();
}

/** Back to the list and into the chat again: the chat screen is taken down and put up anew. */
async function reopen(name = "Yachiyo") {
  await backToList();
  fireEvent.click(rowOf(name));
  await tick();
}

/** The app mounted anew, as the page does for a newly active OC, with her chat asked for. */
async function remountWithChat() {
  cleanup();
  await mount({ chatWanted: true, onChatWantedDone: () => {} });
}

const banner = () => screen.queryByTestId("chat-banner")?.textContent ?? null;

/** The host of two OCs (installTwoOcHost) in place of Yachiyo's alone, heard by the page. */
function twoOcs() {
  stopHearing();
  const two = installTwoOcHost();
  ipc = two.ipc;
  stopHearing = hearOcSwitches();
  return two.host;
}

async function writeAsHer() {
  fireEvent.click(screen.getByRole("button", { name: fill(T.chat.flipTo, { name: "Yachiyo" }) }));
  await tick(200);
}

async function writeAsMe() {
  fireEvent.click(screen.getByRole("button", { name: T.chat.flipBack }));
  await tick(200);
}

async function pressLine(text: string) {
  fireEvent.change(field(), { target: { value: text } });
  fireEvent.keyDown(field(), { key: "Enter" });
  await tick();
}

/** The chat opened from the arrival note of a reply the opening sync delivered, before the OC is read. */
async function openFromArrivalNote() {
  ipc.answers.sync_conversation = synced(1);
  await mount();
  fireEvent.click(screen.getByTestId("arrival-note"));
  await tick();
}

describe("a chat opened before its OC is read", () => {
  it("takes no keys until the OC is known, then sends the whole line typed", async () => {
    const persona = deferred();
    ipc.answers.get_oc_persona = persona.answer;
    await openFromArrivalNote();
    expect(usable(field())).toBe(false);
    await type(field(), "在吗");
    await act(async () => persona.resolve(OC));
    await tick();
    expect([usable(field()), field().value]).toEqual([true, ""]);
    ipc.answers.send_chat = result();
    await pressLine("在吗");
    expect(sentToHer()).toEqual(["在吗"]);
  });

  it("whose read failed says so in the chat, keeps the field closed and reads again on 重试", async () => {
    ipc.answers.get_oc_persona = fail("db locked");
    await openFromArrivalNote();
    expect(screen.getByTestId("read-failed").textContent).toContain(T.common.readFailed + "db locked");
    expect(usable(field())).toBe(false);

    ipc.answers.get_oc_persona = OC;
    fireEvent.click(screen.getByRole("button", { name: T.common.retry }));
    await tick();
    expect(screen.queryByTestId("read-failed")).toBeNull();
    expect(usable(field())).toBe(true);
    expect(screen.getAllByText("Yachiyo").length).toBeGreaterThan(0);
  });
});

describe("a line pressed while the chat lays out bubbles", () => {
  const later = [msg(1, "user", "hi"), msg(2, "assistant", "yo")];

  it.each([
    ["her reply to the line before is on its way", async () => {
      const replies = holdEach();
      ipc.answers.send_chat = replies.answer;
      await openChat();
      await pressLine("一");
      return async () => {
        store("user", "一");
        replies.held[0].resolve(result({ segments: [{ id: store("assistant", "嗯").id, msg_type: "text", content: "嗯" }] }));
        ipc.answers.send_chat = storedToHer;
        await tick(2000);
      };
    }],
    ["replies that came later are revealed one by one", async () => {
      history = later;
      await openChat();
      history = [...later, msg(3, "assistant", "r1"), msg(4, "assistant", "r2")];
      ipc.emit("queue-settled", { user_id: "oc-1" });
      await tick();
      expect(screen.getByTestId("typing")).toBeTruthy();
      ipc.answers.send_chat = storedToHer;
      return () => tick(2000);
    }],
  ])("while %s, leaves the box at once, waits greyed and is sent after them", async (_, busy) => {
    const end = await busy();
    const before = sentToHer().length;
    await pressLine("二");
    expect(field().value).toBe("");
    expect(texts("bubble-user-pending")).toEqual(["二"]);
    expect(sentToHer()).toHaveLength(before);
    await end();
    expect(sentToHer().slice(before)).toEqual(["二"]);
    expect(texts("bubble-user").at(-1)).toBe("二");
    expect(texts("bubble-user-pending")).toEqual([]);
  });

  it("pressed as a reveal begins, before the screen has drawn it, is sent after the reveal, not dropped", async () => {
    history = later;
    const reads = holdEach();
    await openChat();
    ipc.answers.get_chat_history_cmd = reads.answer;
    ipc.emit("queue-settled", { user_id: "oc-1" });
    await tick();
    fireEvent.change(field(), { target: { value: "二" } });
    await tick();
    ipc.answers.send_chat = storedToHer;
    // The reveal starts in the same turn as the Enter: the box was drawn before it.
    await act(async () => {
      reads.held[0].resolve([...later, msg(3, "assistant", "r1")]);
      for (let i = 0; i < 20; i++) await Promise.resolve();
      fireEvent.keyDown(field(), { key: "Enter" });
    });
    ipc.answers.get_chat_history_cmd = () => history;
    await tick(2000);
    expect(sentToHer()).toEqual(["二"]);
    expect(field().value).toBe("");
  });
});

describe("lines pressed one after another", () => {
  it.each([
    ["to her, on the same screen", false, false],
    ["to her, with the chat closed and opened again between them", false, true],
    ["in her voice, on the same screen", true, false],
    ["in her voice, with the chat closed and opened again between them", true, true],
  ])("%s go one at a time, in the order pressed", async (_, asHer, away) => {
    const held = holdEach();
    ipc.answers[asHer ? "send_chat_as_oc" : "send_chat"] = held.answer;
    const sent = asHer ? sentAsHer : sentToHer;
    await openChat();
    if (asHer) await writeAsHer();
    await pressLine("一");
    if (away) await reopen();
    await pressLine("二");
    expect(sent()).toEqual(["一"]);
    expect(texts(asHer ? "bubble-assistant-pending" : "bubble-user-pending")).toEqual(asHer ? ["一", "二"] : ["二"]);
    const answer = (text: string) => (asHer ? store("assistant", text, { authored_by_user: true }) : storedToHer({ message: text }));
    await act(async () => held.held[0].resolve(answer("一")));
    await tick();
    expect(sent()).toEqual(["一", "二"]);
    await act(async () => held.held[1].resolve(answer("二")));
    await tick();
    expect(sent()).toEqual(["一", "二"]);
    if (asHer) expect(texts("bubble-assistant")).toEqual(["一", "二"]);
    else expect(texts("bubble-user")).toEqual(["一", "二"]);
  });

  it("a line in her voice pressed while her reply is laid out comes after the reply", async () => {
    const reply = deferred<SendChatResult>();
    ipc.answers.send_chat = reply.answer;
    ipc.answers.send_chat_as_oc = () => store("assistant", "我在", { authored_by_user: true });
    await openChat();
    await pressLine("在吗");
    await writeAsHer();
    await pressLine("我在");
    expect(sentAsHer()).toEqual([]);
    store("user", "在吗");
    reply.resolve(result({ segments: [{ id: store("assistant", "在的").id, msg_type: "text", content: "在的" }] }));
    await tick(600 + 35 * 2);
    expect(sentAsHer()).toEqual(["我在"]);
    expect(texts("bubble-assistant")).toEqual(["在的", "我在"]);
  });
});

/** The lines given back that wait behind the box, as listed under it. */
const waitingBack = () => screen.queryAllByTestId("given-back-item").map((item) => item.textContent);
/** The voice the box writes in: hers when her bar and placeholder show. */
const voice = () => (screen.queryByPlaceholderText(T.chat.placeholderAsOc) ? "hers" : "user's");

/** The 放回 of the waiting line listed as `label`. */
const putBack = (label: string) => screen.getByRole("button", { name: T.common.putBack + T.common.colon + label }) as HTMLButtonElement;
const hers = (text: string) => fill(T.chat.givenBackAsOc, { name: "Yachiyo", text });

describe("a line that was not sent", () => {
  it.each([
    ["to her, with text typed since", false, ["一"], "还在打"],
    ["to her, with a line pressed behind it and text typed since", false, ["一", "二"], "三"],
    ["in her voice, with text typed since", true, ["一"], "还在打"],
    ["in her voice, with a line pressed behind it and text typed since", true, ["一", "二"], "三"],
  ])("%s waits listed under the box, whole and in its voice, never joined to what is typed; 放回 brings each in and a press sends it once", async (_, asHer, pressed, typed) => {
    const held = holdEach();
    ipc.answers[asHer ? "send_chat_as_oc" : "send_chat"] = held.answer;
    await openChat();
    if (asHer) await writeAsHer();
    for (const line of pressed) await pressLine(line);
    fireEvent.change(field(), { target: { value: typed } });
    await act(async () => held.held[0].reject("offline"));
    await tick();
    // What was typed stays as it is; the lines given back wait under it, none joined to another.
    const labels = pressed.map((text) => (asHer ? hers(text) : text));
    const asVoice = asHer ? "hers" : "user's";
    expect([field().value, voice(), waitingBack()]).toEqual([typed, asVoice, labels]);
    expect(held.held).toHaveLength(1);
    expect(screen.getByTestId("chat-banner").textContent).toContain(T.common.sendFailed + "offline");
    expect([texts("bubble-user"), texts("bubble-assistant"), texts("bubble-user-pending"), texts("bubble-assistant-pending")]).toEqual([[], [], [], []]);
    // 放回 waits for an empty box.
    expect(labels.map((l) => putBack(l).disabled)).toEqual(labels.map(() => true));

    // A press sends what the box holds and takes nothing in.
    fireEvent.keyDown(field(), { key: "Enter" });
    await tick();
    expect([field().value, voice(), waitingBack()]).toEqual(["", asVoice, labels]);

    // Each 放回 brings one in whole, in its voice, with the focus in the box; each press sends it.
    const shown: string[] = [];
    for (const label of labels) {
      fireEvent.click(putBack(label));
      await tick();
      shown.push(`${field().value} (${voice()}) ${document.activeElement === field() ? "focused" : "not focused"}`);
      fireEvent.keyDown(field(), { key: "Enter" });
      await tick();
    }
    expect(shown).toEqual(pressed.map((t) => `${t} (${asVoice}) focused`));
    expect([field().value, waitingBack()]).toEqual(["", []]);
    // Each goes once, in the order pressed, in the voice it was typed in.
    for (let i = 1; i <= pressed.length + 1; i++) {
      await act(async () => held.held[i].resolve(result()));
      await tick();
    }
    expect(asHer ? sentAsHer() : sentToHer()).toEqual([pressed[0], typed, ...pressed]);
    expect(asHer ? sentToHer() : sentAsHer()).toEqual([]);
  });

  it("lines of both voices given back at once wait each in its own voice; the box keeps its own, and each put back is sent in its voice", async () => {
    const held = holdEach();
    ipc.answers.send_chat = held.answer;
    ipc.answers.send_chat_as_oc = held.answer;
    await openChat();
    await pressLine("我说一");
    await writeAsHer();
    await pressLine("她说二");
    await writeAsMe();
    await pressLine("我说三");
    await act(async () => held.held[0].reject("offline"));
    await tick();
    // The box held nothing, and still does, in the user's voice; hers waits marked as hers.
    expect([field().value, voice(), waitingBack()]).toEqual(["", "user's", ["我说一", hers("她说二"), "我说三"]]);

    const voices: string[] = [];
    for (let i = 0; i < 3; i++) {
      fireEvent.click(putBack(waitingBack()[0]!));
      await tick();
      voices.push(`${field().value} (${voice()})`);
      fireEvent.keyDown(field(), { key: "Enter" });
      await tick();
      await act(async () => held.held[i + 1].resolve(result()));
      await tick();
    }
    expect(voices).toEqual(["我说一 (user's)", "她说二 (hers)", "我说三 (user's)"]);
    expect([sentToHer(), sentAsHer()]).toEqual([["我说一", "我说一", "我说三"], ["她说二"]]);
  });

  it.each([
    ["to her, the voice turned to hers after Enter", false],
    ["in her voice, the voice turned back after Enter", true],
  ])("refused at once, %s: the box turns what it held at the press, and the line waits in the voice it was typed in", async (_, asHer) => {
    ipc.answers[asHer ? "send_chat_as_oc" : "send_chat"] = fail("offline");
    await openChat();
    if (asHer) await writeAsHer();
    await pressLine("我的话");
    // The button is pressed at once; the refusal comes while the page turns.
    fireEvent.click(screen.getByRole("button", { name: asHer ? T.chat.flipBack : fill(T.chat.flipTo, { name: "Yachiyo" }) }));
    await tick(200);
    expect([field().value, voice(), waitingBack()]).toEqual(["", asHer ? "user's" : "hers", [asHer ? hers("我的话") : "我的话"]]);
    // Nothing was stored in the other voice.
    expect(asHer ? sentToHer() : sentAsHer()).toEqual([]);
  });

  it.each([
    ["the user writes as herself, a line in her voice put back and sent", false, true, "sent"],
    ["the user writes as herself, a line in her voice put back and taken out", false, true, "taken out"],
    ["the user writes in her voice, a line in the user's own put back and sent", true, false, "sent"],
    ["the user writes as herself, a line in her voice put back, then the voice button pressed", false, true, "turned"],
  ])("%s: the line keeps its voice, the box the user's", async (_, ownHers, lineHers, then) => {
    ipc.answers[lineHers ? "send_chat_as_oc" : "send_chat"] = fail("offline");
    await openChat();
    if (lineHers) await writeAsHer();
    await pressLine("那句");
    if (ownHers !== lineHers) await (ownHers ? writeAsHer() : writeAsMe());
    const own = ownHers ? "hers" : "user's";
    expect([field().value, voice(), waitingBack()]).toEqual(["", own, [lineHers ? hers("那句") : "那句"]]);
    ipc.answers.send_chat = storedToHer;
    ipc.answers.send_chat_as_oc = (a: { message: string }) => store("assistant", a.message);

    fireEvent.click(putBack(waitingBack()[0]!));
    await tick();
    expect([field().value, voice()]).toEqual(["那句", lineHers ? "hers" : "user's"]);
    if (then === "sent") await pressLine("那句");
    else if (then === "taken out") await type(field(), "");
    else {
      // The button sets the voice she writes in: the line turns with the box, and the box keeps it.
      await (lineHers ? writeAsMe() : writeAsHer());
      await pressLine("那句");
    }
    const writesIn = then === "turned" ? (lineHers ? "user's" : "hers") : own;
    expect([field().value, voice()]).toEqual(["", writesIn]);
    await pressLine("我的话");
    const lineWent = then === "sent" ? (lineHers ? "hers" : "user's") : then === "turned" ? writesIn : null;
    const byVoice = (v: string) => [...(lineWent === v ? ["那句"] : []), ...(writesIn === v ? ["我的话"] : [])];
    expect([sentAsHer().slice(lineHers ? 1 : 0), sentToHer().slice(lineHers ? 0 : 1)]).toEqual([byVoice("hers"), byVoice("user's")]);
  });

  it("a line put back while the page turns keeps its own voice: the turn changed the box as it was at the press", async () => {
    ipc.answers.send_chat = fail("offline");
    await openChat();
    await pressLine("我的话");
    expect([field().value, voice(), waitingBack()]).toEqual(["", "user's", ["我的话"]]);
    fireEvent.click(screen.getByRole("button", { name: fill(T.chat.flipTo, { name: "Yachiyo" }) }));
    await tick(50);
    fireEvent.click(putBack("我的话"));
    await tick(200);
    expect([field().value, voice(), waitingBack()]).toEqual(["我的话", "user's", []]);
  });

  it("a message stored whose reply failed stays in the chat with the error and is not given back, and the lines behind it go on", async () => {
    const held = holdEach();
    ipc.answers.send_chat = (a: { message: string }) => {
      // The back-end stores the message before it asks for her reply.
      store("user", a.message);
      return held.answer();
    };
    await openChat();
    await pressLine("一");
    await act(async () => held.held[0].reject("model down"));
    await tick();
    expect([field().value, screen.getByTestId("chat-banner").textContent, texts("bubble-user")]).toEqual(["", "model down×", ["一"]]);

    await pressLine("二");
    await pressLine("三");
    await act(async () => held.held[1].reject("model down"));
    await tick();
    await act(async () => held.held[2].resolve(result()));
    await tick();
    expect([field().value, sentToHer(), texts("bubble-user")]).toEqual(["", ["一", "二", "三"], ["一", "二", "三"]]);
  });

  it.each([
    ["it failed", (d: ReturnType<typeof deferred>) => d.reject("offline"), ["一", "二"]],
    ["it was stored: the line behind it is not sent to the OC now active", (d: ReturnType<typeof deferred>) => d.resolve(result()), ["二"]],
  ])("pressed behind one on its way, goes back into the draft of the chat it was typed in when the app remounted for another OC and then %s", async (_, settle, back) => {
    const held = holdEach();
    ipc.answers.send_chat = held.answer;
    await openChat();
    await pressLine("一");
    await pressLine("二");
    cleanup();
    ipc.answers.get_oc_persona = { ...OC, user_id: "oc-2", oc_name: "Mio" };
    await mount({ chatWanted: true, onChatWantedDone: () => {} });
    await act(async () => settle(held.held[0]));
    await tick();
    expect([held.held.length, sentToHer()]).toEqual([1, ["一"]]);
    expect(field().value).toBe("");
    cleanup();
    ipc.answers.get_oc_persona = OC;
    await mount({ chatWanted: true, onChatWantedDone: () => {} });
    expect([field().value, waitingBack()]).toEqual([back[0], back.slice(1)]);
  });
});

describe("lines typed for one OC while another becomes active", () => {
  it.each([
    ["the page switches to her through the chat list", async () => {
      await backToList();
      fireEvent.click(rowOf("Mio"));
      await tick();
    }, T.common.ocSwitched, ["甲"]],
    ["the host says another window switched to her", async (host: { active: string }) => {
      host.active = MIO.user_id;
      act(() => ipc.emit("active-oc-changed", { oc_id: MIO.user_id }));
      await tick();
    }, T.common.ocSwitched, ["甲"]],
    ["another window switched to her and the page has not heard it yet: the host refuses the line", async (host: { active: string }) => {
      host.active = MIO.user_id;
    }, NOT_ACTIVE, ["甲", "乙"]],
    ["another window switched to her and sends her the same words as the host refuses the line", async (host: { active: string; chats: Map<string, ChatMessage[]> }) => {
      host.active = MIO.user_id;
      const refuse = ipc.answers.send_chat as (a: object) => unknown;
      ipc.answers.send_chat = (a) => {
        host.chats.get(MIO.user_id)!.push(msg(999, "user", "乙"));
        return refuse(a);
      };
    }, NOT_ACTIVE, ["甲", "乙"]],
  ])("when %s, the line waiting behind Yachiyo's reply is not stored for Mio: it is back in Yachiyo's box with the error, Mio's is empty", async (_, switchToMio, error, sent) => {
    const host = twoOcs();
    await openChat();
    await pressLine("甲");
    await pressLine("乙");
    expect(texts("bubble-user-pending")).toEqual(["乙"]);
    await switchToMio(host);
    await act(async () => host.replies.held[0].resolve(null));
    await tick(2000);

    // Every line went for Yachiyo, and none after a switch the page knew of.
    expect(ipc.argsOf("send_chat")).toEqual(sent.map((message) => ({ message, ocId: OC.user_id })));
    // The words the test put in Mio's chat aside (id 999), neither OC holds a line of the page's but Yachiyo's 甲.
    const userLines = (ocId: string) => host.chats.get(ocId)!.filter((m) => m.role === "user" && m.id !== 999).map((m) => m.content);
    expect([userLines(OC.user_id), userLines(MIO.user_id)]).toEqual([["甲"], []]);

    await remountWithChat();
    expect(screen.getAllByText("Mio").length).toBeGreaterThan(0);
    expect([field().value, banner()]).toEqual(["", null]);

    host.active = OC.user_id;
    await remountWithChat();
    expect([field().value, banner()]).toEqual(["乙", T.common.sendFailed + error + "×"]);
    // The error stays with her box until it is dismissed.
    await reopen();
    expect([field().value, banner()]).toEqual(["乙", T.common.sendFailed + error + "×"]);
    fireEvent.click(screen.getByRole("button", { name: T.chat.close }));
    await reopen();
    expect([field().value, banner()]).toEqual(["乙", null]);
  });

  it("lines and a draft in her voice come back in her voice after a switch and back, and each is stored as hers, never as the user's", async () => {
    const host = twoOcs();
    await openChat();
    await pressLine("甲");
    await writeAsHer();
    await pressLine("她说乙");
    await pressLine("她说丙");
    fireEvent.change(field(), { target: { value: "她说丁" } });
    expect(texts("bubble-assistant-pending")).toEqual(["她说乙", "她说丙"]);
    await backToList();
    fireEvent.click(rowOf("Mio"));
    await tick();
    await act(async () => host.replies.held[0].resolve(null));
    await tick(2000);
    await remountWithChat();
    expect([field().value, voice(), waitingBack()]).toEqual(["", "user's", []]);

    host.active = OC.user_id;
    await remountWithChat();
    // Her draft is back as she was writing it, and her lines wait under it, in her voice.
    expect([field().value, voice(), waitingBack(), banner()]).toEqual(["她说丁", "hers", [hers("她说乙"), hers("她说丙")], T.common.sendFailed + T.common.ocSwitched + "×"]);
    fireEvent.keyDown(field(), { key: "Enter" });
    await tick(2000);
    expect([field().value, voice(), waitingBack()]).toEqual(["", "hers", [hers("她说乙"), hers("她说丙")]]);
    for (const next of ["她说乙", "她说丙"]) {
      fireEvent.click(putBack(hers(next)));
      await tick();
      expect([field().value, voice()]).toEqual([next, "hers"]);
      fireEvent.keyDown(field(), { key: "Enter" });
      await tick(2000);
    }
    expect([field().value, voice(), waitingBack()]).toEqual(["", "hers", []]);
    const lines = (role: ChatMessage["role"]) => host.chats.get(OC.user_id)!.filter((m) => m.role === role).map((m) => m.content);
    expect([lines("user"), lines("assistant"), host.chats.get(MIO.user_id)]).toEqual([["甲"], ["她说丁", "她说乙", "她说丙"], []]);
  });

  it("when the host refuses the switch to Mio asked from the list, the list says so with why, and the line waiting behind Yachiyo's reply goes to her: nothing is given back", async () => {
    const host = twoOcs();
    const answer = deferred();
    ipc.answers.switch_active_oc = answer.answer;
    await openChat();
    await pressLine("甲");
    await pressLine("乙");
    await backToList();
    fireEvent.click(rowOf("Mio"));
    await tick();
    // Her reply comes while the switch is unanswered: 乙 waits, neither sent nor given back.
    await act(async () => host.replies.held[0].resolve(null));
    await tick(2000);
    expect(ipc.argsOf("send_chat")).toEqual([{ message: "甲", ocId: OC.user_id }]);
    expect(peekDraft<{ text: string }>(`chat-input:${OC.user_id}`)?.text ?? "").toBe("");

    await act(async () => answer.reject("数据库被锁"));
    await tick();
    expect(screen.getByRole("alert").textContent).toBe(fill(T.common.switchRefused, { name: "Mio", reason: "数据库被锁" }));
    expect(ipc.argsOf("send_chat")).toEqual(["甲", "乙"].map((message) => ({ message, ocId: OC.user_id })));
    await act(async () => host.replies.held[1].resolve(null));
    await tick(2000);
    const userLines = (ocId: string) => host.chats.get(ocId)!.filter((m) => m.role === "user").map((m) => m.content);
    expect([userLines(OC.user_id), userLines(MIO.user_id)]).toEqual([["甲", "乙"], []]);

    // Her chat holds both lines; its box is empty and says nothing of a switch.
    fireEvent.click(rowOf("Yachiyo"));
    await tick();
    expect([field().value, banner(), texts("bubble-user"), texts("bubble-user-pending")]).toEqual(["", null, ["甲", "乙"], []]);
  });

  it("a line given back keeps its error in the box, also in the app mounted anew, until the next press there", async () => {
    const held = holdEach();
    ipc.answers.send_chat = held.answer;
    await openChat();
    await pressLine("一");
    await act(async () => held.held[0].reject("offline"));
    await tick();
    await remountWithChat();
    expect([field().value, banner()]).toEqual(["一", T.common.sendFailed + "offline×"]);
    await pressLine("一");
    expect([sentToHer(), banner()]).toEqual([["一", "一"], null]);
  });
});

describe("the chat's history", () => {
  const column = () => screen.getByTestId("chat-column");

  it("that cannot be read when the chat opens is said there, not shown empty, and read again by 重试; a reload that fails later keeps what is shown", async () => {
    ipc.answers.get_chat_history_cmd = fail("db locked");
    await openChat();
    expect(within(column()).getByTestId("read-failed").textContent).toContain(T.common.readFailed + "db locked");
    expect(within(column()).queryByRole("img")).toBeNull();

    history = [msg(1, "user", "hi"), msg(2, "assistant", "yo")];
    ipc.answers.get_chat_history_cmd = () => history;
    fireEvent.click(within(column()).getByRole("button", { name: T.common.retry }));
    await tick();
    expect(screen.queryByTestId("read-failed")).toBeNull();
    expect([texts("bubble-user"), texts("bubble-assistant")]).toEqual([["hi"], ["yo"]]);

    ipc.answers.get_chat_history_cmd = fail("db locked");
    ipc.emit("queue-settled", { user_id: "oc-1" });
    await tick(2000);
    expect(screen.queryByTestId("read-failed")).toBeNull();
    expect([texts("bubble-user"), texts("bubble-assistant")]).toEqual([["hi"], ["yo"]]);
  });
});
