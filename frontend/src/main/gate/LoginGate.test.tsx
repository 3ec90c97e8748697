// @vitest-environment jsdom
// Registering at the gate when a step after the register fails: the account
// exists, so pressing again logs in instead of registering a second time (which
// the service refuses); pressed twice in the same moment it registers once.
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import "../../test/jsdom";
import { deferred, installFakeIpc, removeFakeIpc, type FakeIpc } from "../../test/fakeIpc";
import { click, settle, type } from "../../test/userInput";
import { fill, T } from "../texts";
import { LoginGate } from "./LoginGate";

let ipc: FakeIpc;
let registered: string[];
beforeEach(() => {
  registered = [];
  ipc = installFakeIpc({
    cloud_register: ({ email }) => {
      if (registered.includes(email)) return Promise.reject("该邮箱已注册");
      registered.push(email);
      return null;
    },
    cloud_login: null,
    set_app_meta_cmd: null,
  });
});
afterEach(() => {
  cleanup();
  removeFakeIpc();
  vi.restoreAllMocks();
});

const REGISTER = "注册并进入岚舟";
const LOGIN = "登录并进入岚舟";

async function fillRegister() {
  await click(screen.getByRole("tab", { name: "注册" }));
  await type(screen.getByLabelText(/^邮箱/), "new@example.com");
  await type(screen.getByRole("textbox", { name: /^验证码/ }), "123456");
  await type(screen.getByLabelText("设置密码（≥8 位）"), "password123");
  await click(screen.getByRole("checkbox", { name: "我已年满 18 周岁" }));
  await click(screen.getByRole("checkbox", { name: /我已阅读并同意/ }));
}

describe("the gate's register", () => {
  it.each([
    { step: "the login after it", command: "cloud_login" },
    { step: "the notice's acknowledgement", command: "set_app_meta_cmd" },
  ])("when $step fails, says the account exists and the next press only logs in", async ({ command }) => {
    ipc.answers[command] = () => Promise.reject("network down");
    const onSuccess = vi.fn();
    render(<LoginGate onSuccess={onSuccess} />);
    await fillRegister();
    await click(screen.getByRole("button", { name: REGISTER }));
    expect(screen.getByRole("alert").textContent).toBe(fill(T.account.registeredNotIn, { error: "network down" }));
    expect(onSuccess).not.toHaveBeenCalled();

    ipc.answers[command] = null;
    await click(screen.getByRole("button", { name: LOGIN }));
    expect(ipc.argsOf("cloud_register")).toHaveLength(1);
    // The one that failed or went before the failed step, and the one of the second press.
    expect(ipc.argsOf("cloud_login")).toEqual([1, 2].map(() => ({ email: "new@example.com", password: "password123" })));
    expect(screen.queryByRole("alert")).toBeNull();
    expect(onSuccess).toHaveBeenCalledTimes(1);
  });

  it("pressed twice in the same moment registers once", async () => {
    const answer = deferred();
    ipc.answers.cloud_register = answer.answer;
    render(<LoginGate onSuccess={() => {}} />);
    await fillRegister();
    const button = screen.getByRole("button", { name: REGISTER });
    await act(async () => {
      fireEvent.click(button);
      fireEvent.click(button);
    });
    await act(async () => answer.resolve(null));
    await settle();
    expect(ipc.argsOf("cloud_register")).toHaveLength(1);
  });
});
