// The boxes of the messages app that give back what the host refused, as the
// table of every such box drives them (ui/SendError.test.tsx): a chat's line in
// the user's voice and in her OC's, a group's line, a moment's comment. Each is
// reached as the user reaches it, the app mounted in the page's layer stack, on
// the real clock.
import { act, screen } from "@testing-library/react";
import { msg } from "../../test/chat";
import { fail } from "../../test/fakeIpc";
import type { GivenBackBoxCase } from "../../test/givenBackBox";
import { key, mouseClick, settle, type } from "../../test/userInput";
import { fill, T } from "../texts";
import { installChatIpc, OC, result, rowOf } from "./chatFixture";
import { GROUP, installGroupIpc, mountMessages, userLine } from "./groupFixture";
import { comment, moment } from "./momentFixture";
import type { ChatMessage } from "./types";

const LOCKED = "database is locked";

/** Lets `ms` pass on the real clock, and what it set off settle. */
const wait = (ms: number) => act(async () => void (await new Promise((r) => setTimeout(r, ms))));

/** Types `text` in the field and presses Enter, as the user sends it. */
async function pressIn(field: HTMLInputElement | null, text: string) {
  await type(field!, text);
  await key("Enter");
}

/** A button of the page by its name. */
const button = (name: string) => screen.getByRole("button", { name });

/** The chat's box, whichever voice it is written in. */
const chatField = () => (screen.queryByPlaceholderText(T.chat.placeholder) ?? screen.queryByPlaceholderText(T.chat.placeholderAsOc)) as HTMLInputElement | null;

/** Turns the chat's page to the other voice, and waits for it to have turned. */
async function turnVoice(name: string) {
  await mouseClick(button(name));
  await wait(250);
}

/**
 * Yachiyo's chat, its lines pressed in her voice when `asHer` (the voice button)
 * and in the user's otherwise; `stored` answers the lines stored in that voice.
 */
function chatBox(name: string, asHer: boolean, lines: [string, string]): GivenBackBoxCase {
  let history: ChatMessage[] = [];
  return {
    name,
    async setUp() {
      history = [];
      const ipc = installChatIpc(() => history);
      ipc.answers.send_chat = fail(LOCKED);
      ipc.answers.send_chat_as_oc = fail(LOCKED);
      await mountMessages(settle);
      await mouseClick(rowOf(OC.oc_name));
      if (asHer) await turnVoice(fill(T.chat.flipTo, { name: OC.oc_name }));
      for (const line of lines) await pressIn(chatField(), line);
      // The box turned back to the user's own voice: a line put back comes in in the voice it was typed in, not the box's.
      if (asHer) await turnVoice(T.chat.flipBack);
      ipc.answers.send_chat = ({ message }) => {
        history = [...history, msg(100 + history.length, "user", message)];
        return result();
      };
      ipc.answers.send_chat_as_oc = ({ message }) => {
        const line = msg(100 + history.length, "assistant", message, { authored_by_user: true });
        history = [...history, line];
        return line;
      };
      return { first: lines[0], labels: lines.map((text) => (asHer ? fill(T.chat.givenBackAsOc, { name: OC.oc_name, text }) : text)) as [string, string] };
    },
    field: chatField,
    // The chat says why in its banner, closed by its own ×.
    errorDismiss: T.chat.close,
    stored: () => history.filter((m) => (asHer ? m.role === "assistant" && m.authored_by_user : m.role === "user")).map((m) => m.content),
  };
}

/** The group 周末局's line box. */
function groupBox(): GivenBackBoxCase {
  let stored: string[] = [];
  const field = () => screen.queryByPlaceholderText(T.group.chat.placeholder) as HTMLInputElement | null;
  return {
    name: "消息 group line",
    async setUp() {
      stored = [];
      const ipc = installGroupIpc({ send_group_message: fail(LOCKED), get_group_messages: () => stored.map((content, i) => userLine(i + 1, content)) });
      await mountMessages(settle);
      await mouseClick(button(fill(T.group.openGroup, { name: GROUP.name })));
      const lines: [string, string] = ["周六几点集合", "我带饮料"];
      for (const line of lines) await pressIn(field(), line);
      ipc.answers.send_group_message = ({ content }) => void stored.push(content);
      return { first: lines[0], labels: lines };
    },
    field,
    stored: () => stored,
  };
}

/** The comment box of the one moment in the journal (the 朋友圈 tab). */
function momentCommentBox(): GivenBackBoxCase {
  let stored: string[] = [];
  const field = () => screen.queryByPlaceholderText(T.moments.placeholder) as HTMLInputElement | null;
  return {
    name: "朋友圈 comment",
    async setUp() {
      stored = [];
      const ipc = installChatIpc(() => []);
      Object.assign(ipc.answers, { get_all_moments: [moment(5)], add_moment_comment: fail(LOCKED) });
      await mountMessages(settle);
      await mouseClick(button(T.tabs.moments));
      const comments: [string, string] = ["拍得真好", "下次带我去"];
      for (const text of comments) await pressIn(field(), text);
      ipc.answers.add_moment_comment = ({ momentId, text }) => {
        stored.push(text);
        return comment(30 + stored.length, momentId, text);
      };
      return { first: comments[0], labels: comments };
    },
    field,
    stored: () => stored,
  };
}

export const messagesBoxes: GivenBackBoxCase[] = [
  chatBox("消息 chat, own voice", false, ["今晚去看海吗", "带上相机"]),
  chatBox("消息 chat, her voice", true, ["我在码头等你", "风有点大"]),
  groupBox(),
  momentCommentBox(),
];
