// @vitest-environment jsdom
// The settings' own submits (帮助与反馈's 提交, 导入备份, the account card's
// 注册, the birthday's 保存): pressed twice in the same moment they send once, and
// while one is on its way the form takes no typing where what ends the draft
// once it is done would drop what was typed since.
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import "../../test/jsdom";
import { deferred, installFakeIpc, removeFakeIpc, type FakeIpc } from "../../test/fakeIpc";
import { settle, type, usable } from "../../test/userInput";
import { endDraft } from "../layers/drafts";
import { T } from "../texts";
import { AccountCard } from "./AccountCard";
import { BirthdayRow } from "./BirthdayRow";
import { FeedbackForm } from "./FeedbackForm";
import { ImportBackupScreen } from "./ImportBackupScreen";
import { useCloudAccount } from "./useCloudAccount";

let ipc: FakeIpc;
beforeEach(() => {
  ipc = installFakeIpc({});
});
afterEach(() => {
  cleanup();
  removeFakeIpc();
  endDraft("feedback");
  endDraft("import-backup-path");
  endDraft("account-card");
  vi.restoreAllMocks();
});

const button = (name: string) => screen.getByRole("button", { name });
/** Two clicks that come before the page has drawn the first one's answer. */
const doubleClick = (el: HTMLElement) =>
  act(async () => {
    fireEvent.click(el);
    fireEvent.click(el);
  });

describe("帮助与反馈's 提交", () => {
  const description = () => screen.getByPlaceholderText(T.feedback.placeholder) as HTMLTextAreaElement;
  const contact = () => screen.getByPlaceholderText(T.feedback.contactPlaceholder) as HTMLInputElement;

  it("pressed twice in the same moment sends once", async () => {
    const sent = deferred();
    ipc.answers.submit_feedback = sent.answer;
    render(<FeedbackForm onBack={() => {}} onNote={() => {}} />);
    await type(description(), "闪退了两次");
    await doubleClick(button(T.feedback.submit));
    await act(async () => sent.resolve(null));
    await settle();
    expect(ipc.argsOf("submit_feedback")).toHaveLength(1);
  });

  it.each([
    { what: "thanked", answer: (d: ReturnType<typeof deferred>) => d.resolve(null), left: ["", ""] },
    { what: "refused", answer: (d: ReturnType<typeof deferred>) => d.reject("offline"), left: ["闪退了两次", "qq 123"] },
  ])("takes no typing while it is on its way; then the form holds what was sent or nothing ($what)", async ({ answer, left }) => {
    const sent = deferred();
    ipc.answers.submit_feedback = sent.answer;
    const onNote = vi.fn();
    render(<FeedbackForm onBack={() => {}} onNote={onNote} />);
    await type(description(), "闪退了两次");
    await type(contact(), "qq 123");
    fireEvent.click(button(T.feedback.submit));
    await settle();
    expect([usable(description()), usable(contact()), usable(button(T.feedback.categories.feature))]).toEqual([false, false, false]);
    await act(async () => answer(sent));
    await settle();
    expect([description().value, contact().value]).toEqual(left);
    expect([usable(description()), usable(contact())]).toEqual([true, true]);
    expect(onNote).toHaveBeenCalledTimes(1);
  });
});

describe("导入备份", () => {
  const path = () => screen.getByPlaceholderText(T.importBackup.placeholder) as HTMLInputElement;
  const dialog = () => screen.getByRole("alertdialog");

  it("confirmed twice in the same moment imports once, and takes no other path while it runs", async () => {
    const imported = deferred();
    ipc.answers.import_backup = imported.answer;
    render(<ImportBackupScreen onBack={() => {}} />);
    await type(path(), "/home/u/backup.zip");
    fireEvent.click(button(T.importBackup.confirm));
    await settle();
    await doubleClick(within(dialog()).getByRole("button", { name: T.importBackup.confirm }));
    await settle();
    expect(usable(path())).toBe(false);
    await act(async () => ipc.emit("shell:drag-drop", { type: "drop", paths: ["/home/u/other.zip"] }));
    expect(path().value).toBe("/home/u/backup.zip");
    await act(async () => imported.resolve(null));
    await settle();
    expect(ipc.argsOf("import_backup")).toEqual([{ zipPath: "/home/u/backup.zip" }]);
    expect(screen.getByText(T.importBackup.done)).toBeTruthy();
  });
});

describe("pressed twice in the same moment", () => {
  function Card() {
    return <AccountCard account={useCloudAccount()} onNote={() => {}} />;
  }

  it.each([
    {
      what: "the account card's 注册",
      command: "cloud_register",
      show: async () => {
        ipc.answers.get_cloud_status = { logged_in: false };
        render(<Card />);
        await settle();
        await act(async () => void fireEvent.click(screen.getByRole("radio", { name: T.account.forms.register })));
        await type(screen.getByLabelText(T.account.email), "new@example.com");
        await type(screen.getByLabelText(T.account.code), "123456");
        await type(screen.getByLabelText(T.account.newPasswordRegister), "password123");
        return button(T.account.forms.register);
      },
    },
    {
      what: "the birthday's 保存",
      command: "update_cloud_profile",
      show: async () => {
        render(<BirthdayRow />);
        await settle();
        await act(async () => void fireEvent.click(button(T.birthday.set)));
        return button(T.common.save);
      },
    },
  ])("$what sends once", async ({ command, show }) => {
    const answer = deferred();
    ipc.answers[command] = answer.answer;
    await doubleClick(await show());
    await act(async () => answer.resolve(null));
    await settle();
    expect(ipc.argsOf(command)).toHaveLength(1);
  });
});
