// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, renderHook, screen, within } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import "../../test/jsdom";
import { deferred, fail, installFakeIpc, removeFakeIpc, type FakeIpc } from "../../test/fakeIpc";
import { endDraft } from "../layers/drafts";
import { canTakeFocus } from "../layers/focus";
import { Layer, LayerStackProvider } from "../layers/Layer";
import { getAiEnabled, setAiEnabled, subscribeToasts, type ToastItem } from "../services";
import { fill, T } from "../texts";
import { BirthdayRow } from "./BirthdayRow";
import { parseBirthday } from "./birthday";
import { FeedbackForm } from "./FeedbackForm";
import { SettingsApp } from "./SettingsApp";
import { updateLine, useUpdateCard } from "./UpdateCard";
import { readNpcLimit } from "./useSettings";
import { fileName, pickZip } from "./zipPick";

let ipc: FakeIpc;
beforeEach(() => {
  vi.useFakeTimers();
  ipc = installFakeIpc({ get_app_state: { version: "1.2.0" }, get_cloud_status: { logged_in: false } });
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  removeFakeIpc();
  setAiEnabled(true);
  // Drafts live as long as the page: each test starts without any.
  for (const key of ["feedback", "import-backup-path", "account-card", "settings-picture"]) endDraft(key);
});
const tick = (ms = 0) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));

describe("plain readers", () => {
  it.each<[string[], string | null]>([
    [[], null],
    [["/home/me/notes.txt"], "none"],
    [["/home/me/folder", "/home/me/BACKUP.ZIP", "/tmp/b.zip"], "/home/me/BACKUP.ZIP"],
    [["/a/archive.zip.txt", "/a/x.Zip"], "/a/x.Zip"],
  ])("zip pick from %j", (paths, want) => expect(pickZip(paths)).toBe(want));

  it.each([["/a/b/c.zip", "c.zip"], ["C:\\Users\\x\\d.zip", "d.zip"], ["e.zip", "e.zip"]])("file name of %j", (p, name) => expect(fileName(p)).toBe(name));

  it.each<[unknown, object | null]>([
    ["02-31", { month: 2, day: 31 }],
    ["12-01", { month: 12, day: 1 }],
    ["13-01", null],
    ["00-10", null],
    ["1-5", null],
    [null, null],
  ])("birthday %j", (v, want) => expect(parseBirthday(v)).toEqual(want));

  it.each<[unknown, number | null]>([["9", 9], ["2", 4], ["99", 20], ["12.5", null], ["abc", null], [null, null]])("NPC limit %j", (v, want) => expect(readNpcLimit(v)).toBe(want));
});

describe("birthday row", () => {
  async function saveFebruary31() {
    render(<BirthdayRow />);
    await tick();
    fireEvent.click(screen.getByRole("button", { name: T.birthday.set }));
    const [month, day] = screen.getAllByRole("combobox");
    fireEvent.change(month, { target: { value: "2" } });
    fireEvent.change(day, { target: { value: "31" } });
    fireEvent.click(screen.getByRole("button", { name: T.common.save }));
    await tick();
  }

  it("saves 02-31 with the account", async () => {
    await saveFebruary31();
    expect(ipc.argsOf("update_cloud_profile")).toEqual([{ birthday: "02-31" }]);
    expect(ipc.argsOf("set_app_meta_cmd")).toEqual([]);
    expect(screen.getByTestId("birthday-row").textContent).toContain(`2${T.birthday.month}31${T.birthday.day}`);
  });

  it("falls back to this computer when the account refuses; both failing shows the error", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    ipc.answers.update_cloud_profile = fail("offline");
    await saveFebruary31();
    expect(ipc.argsOf("set_app_meta_cmd")).toEqual([{ key: "birthday_md", value: "02-31" }]);
    expect(warn).toHaveBeenCalledWith(T.birthday.logFallback, "offline");
    cleanup();

    ipc.answers.set_app_meta_cmd = fail("disk full");
    await saveFebruary31();
    expect(screen.getByRole("alert").textContent).toBe(fill(T.birthday.failed, { error: "disk full" }));
    warn.mockRestore();
  });
});

describe("update row", () => {
  const line = (r: { current: ReturnType<typeof useUpdateCard> }) => updateLine(r.current.state, "1.2.0");
  const press = async (r: { current: ReturnType<typeof useUpdateCard> }) => {
    act(() => r.current.press());
    await tick();
  };

  it("nothing new: 已是最新版本 for 3 s, then the current version", async () => {
    const { result } = renderHook(() => useUpdateCard());
    expect(line(result)).toBe(fill(T.update.idle, { version: "1.2.0" }));
    await press(result);
    expect(line(result)).toBe(T.update.latest);
    await tick(2999);
    expect(line(result)).toBe(T.update.latest);
    await tick(1);
    expect(line(result)).toBe(fill(T.update.idle, { version: "1.2.0" }));
  });

  it("a failed check shows its text for 5 s", async () => {
    ipc.answers.check_for_update = fail("not built");
    const { result } = renderHook(() => useUpdateCard());
    await press(result);
    expect(line(result)).toBe(fill(T.update.checkFailed, { error: "not built" }));
    await tick(5000);
    expect(result.current.state.kind).toBe("idle");
  });

  it("available installs on the next press, then restarts a second later; a failed install stays until the next check", async () => {
    ipc.answers.check_for_update = { version: "1.3.0", body: "notes" };
    const { result } = renderHook(() => useUpdateCard());
    await press(result);
    expect(line(result)).toBe(fill(T.update.available, { version: "1.3.0" }) + T.update.install);
    await press(result);
    expect(line(result)).toBe(T.update.installed);
    expect(ipc.commands()).not.toContain("shell.process_relaunch");
    await tick(1000);
    expect(ipc.commands()).toContain("shell.process_relaunch");

    ipc.answers.install_update = fail("no installer");
    await press(result); // installed: presses do nothing
    const { result: second } = renderHook(() => useUpdateCard());
    await press(second);
    await press(second);
    expect(line(second)).toBe(fill(T.update.installFailed, { error: "no installer" }));
    await tick(10_000);
    expect(second.current.state.kind).toBe("error");
    await press(second);
    expect(ipc.argsOf("check_for_update")).toHaveLength(3);
  });
});

describe("settings page", () => {
  const toasts: ToastItem[] = [];
  let stop: () => void;
  beforeEach(() => {
    toasts.length = 0;
    stop = subscribeToasts((t) => toasts.push(t));
  });
  afterEach(() => stop());

  it("each value is read on its own: a failed read closes only its own control and says why, showing no default, and 重试 reads it again", async () => {
    const err = vi.spyOn(console, "error").mockImplementation(() => {});
    let limit: () => string = () => {
      throw "locked";
    };
    ipc.answers.get_app_meta_cmd = ({ key }) => {
      if (key === "crash_report_enabled") return "true";
      if (key === "npc_max_active") return limit();
      if (key === "proactive_enabled") return "0";
      return null;
    };
    ipc.answers.get_reply_delay_tier = fail("not built");
    ipc.answers.get_npc_mode = "manual";
    render(<SettingsApp onClose={() => {}} />);
    await tick();
    const crash = screen.getByRole("switch", { name: T.settings.crash });
    const proactive = screen.getByRole("switch", { name: T.settings.proactive });
    const radio = (group: string, name: string) => within(screen.getByRole("radiogroup", { name: group })).getByRole("radio", { name }) as HTMLButtonElement;
    const manual = radio(T.settings.npcMode, T.settings.npcModes.manual);
    // What was read shows and takes input.
    expect([crash.getAttribute("aria-checked"), proactive.getAttribute("aria-checked"), manual.getAttribute("aria-checked")]).toEqual(["true", "false", "true"]);
    expect([crash, proactive, manual].map((c) => c.matches(":disabled"))).toEqual([false, false, false]);
    // What was not read says so where it is, with no number and no choice of its own, and takes nothing.
    expect(screen.getAllByRole("alert").map((a) => a.textContent)).toEqual([`${T.common.readFailed}locked${T.common.retry}`, `${T.common.readFailed}not built${T.common.retry}`]);
    expect(screen.getByText(fill(T.settings.npcLimit, { n: T.common.ellipsis }))).toBeTruthy();
    expect(screen.getByRole("slider").getAttribute("data-disabled")).not.toBeNull();
    expect(radio(T.settings.replyDelay, T.settings.tiers.relaxed).matches(":disabled")).toBe(true);

    limit = () => "9";
    ipc.answers.get_reply_delay_tier = "instant";
    for (const retry of screen.getAllByRole("button", { name: T.common.retry })) fireEvent.click(retry);
    await tick();
    expect([screen.queryAllByRole("alert"), radio(T.settings.replyDelay, T.settings.tiers.instant).getAttribute("aria-checked"), screen.getByText(fill(T.settings.npcLimit, { n: 9 })) !== null]).toEqual([[], "true", true]);
    expect(screen.getByRole("slider").getAttribute("data-disabled")).toBeNull();
    err.mockRestore();
  });

  it("the version and the cloud address not read say so where they go, with no made-up version", async () => {
    const err = vi.spyOn(console, "error").mockImplementation(() => {});
    ipc.answers.get_app_state = fail("busy");
    ipc.answers.get_cloud_endpoint_display = fail("busy");
    render(<SettingsApp onClose={() => {}} />);
    await tick();
    expect([screen.getAllByRole("alert").map((a) => a.textContent), document.body.textContent!.includes("0.0.0")]).toEqual([[`${T.common.readFailed}busy${T.common.retry}`, `${T.common.readFailed}busy${T.common.retry}`], false]);
    ipc.answers.get_app_state = { version: "1.2.0" };
    ipc.answers.get_cloud_endpoint_display = { url: "https://x.example", is_default: true };
    for (const retry of screen.getAllByRole("button", { name: T.common.retry })) fireEvent.click(retry);
    await tick();
    expect([screen.queryAllByRole("alert"), screen.getByText(fill(T.settings.aboutVersion, { version: "1.2.0" })) !== null, document.body.textContent!.includes(T.settings.endpoint + T.settings.official)]).toEqual([[], true, true]);
    err.mockRestore();
  });

  it("a refused write shows the back-end's text and the control keeps the stored value; the AI flag follows only a stored switch", async () => {
    const err = vi.spyOn(console, "error").mockImplementation(() => {});
    ipc.answers.set_app_meta_cmd = ({ key }) => (key === "ai_enabled" ? Promise.reject("read-only database") : null);
    render(<SettingsApp onClose={() => {}} />);
    await tick();
    const ai = screen.getByTestId("ai-switch");
    fireEvent.click(ai);
    await tick();
    expect(ai.getAttribute("aria-checked")).toBe("true");
    expect(getAiEnabled()).toBe(true);
    expect(toasts).toEqual([expect.objectContaining({ text: "read-only database", kind: "error" })]);

    ipc.answers.set_app_meta_cmd = null;
    fireEvent.click(ai);
    await tick();
    expect(ai.getAttribute("aria-checked")).toBe("false");
    expect(getAiEnabled()).toBe(false);
    err.mockRestore();
  });

  it.each([
    { group: T.settings.npcMode, from: T.settings.npcModes["semi-auto"], to: T.settings.npcModes["full-auto"], command: "set_npc_mode", args: { mode: "full-auto" } },
    { group: T.settings.replyDelay, from: T.settings.tiers.real, to: T.settings.tiers.relaxed, command: "set_reply_delay_tier", args: { tier: "relaxed" } },
    { group: T.settings.pictureService, from: T.settings.providers.none, to: T.settings.providers.openai, command: "save_image_gen_config", args: { provider: "openai", apiKey: "", baseUrl: "", model: "" } },
  ])("$group: ArrowRight on the chosen value stores the next one and shows it chosen", async ({ group, from, to, command, args }) => {
    ipc.answers.get_npc_mode = "semi-auto";
    ipc.answers.get_reply_delay_tier = "real";
    let image = { provider: "none", base_url: "", model: "", has_key: false };
    ipc.answers.get_image_gen_config = () => image;
    ipc.answers.save_image_gen_config = ({ provider }) => void (image = { ...image, provider });
    render(<SettingsApp onClose={() => {}} />);
    await tick();
    const radios = within(screen.getByRole("radiogroup", { name: group }));
    radios.getByRole("radio", { name: from }).focus();
    fireEvent.keyDown(document.activeElement!, { key: "ArrowRight" });
    await tick();
    expect(ipc.argsOf(command)).toEqual([args]);
    const next = radios.getByRole("radio", { name: to });
    expect([document.activeElement, next.getAttribute("aria-checked"), next.tabIndex]).toEqual([next, "true", 0]);
  });

  it("the desktop buddy flips on and straight back when the build has none", async () => {
    const err = vi.spyOn(console, "error").mockImplementation(() => {});
    ipc.answers.set_goose_enabled = fail(T.settings.buddyRefused);
    render(<SettingsApp onClose={() => {}} />);
    await tick();
    const buddy = screen.getByRole("switch", { name: T.settings.buddy });
    fireEvent.click(buddy);
    expect(buddy.getAttribute("aria-checked")).toBe("true");
    await tick();
    expect(buddy.getAttribute("aria-checked")).toBe("false");
    expect(toasts.map((t) => t.text)).toEqual([T.settings.buddyRefused]);
    err.mockRestore();
  });

  it("the login fields sit in a form whose submit (Enter in a field) logs in as 登录 does, not again while it runs", async () => {
    const answer = deferred();
    ipc.answers.cloud_login = answer.answer;
    render(<SettingsApp onClose={() => {}} />);
    await tick();
    fireEvent.change(screen.getByLabelText(T.account.email), { target: { value: " me@example.com " } });
    const password = screen.getByLabelText(T.account.password) as HTMLInputElement;
    fireEvent.change(password, { target: { value: "password123" } });
    const submitter = screen.getByRole("button", { name: T.account.forms.login });
    expect(submitter.getAttribute("type")).toBe("submit");
    expect(password.form?.contains(submitter)).toBe(true);
    act(() => password.form!.requestSubmit());
    await tick();
    act(() => password.form!.requestSubmit());
    fireEvent.click(screen.getByRole("button", { name: T.account.busy }));
    await tick();
    expect(ipc.argsOf("cloud_login")).toEqual([{ email: "me@example.com", password: "password123" }]);
    answer.resolve({ logged_in: true, email_masked: "m***@example.com" });
    await tick();
    expect(screen.getByTestId("account-email").textContent).toBe("m***@example.com");
  });

  it("logging out shows what the back-end then reports, and a failure's text", async () => {
    let loggedIn = true;
    ipc.answers.get_cloud_status = () => ({ logged_in: loggedIn, email_masked: "m***@example.com" });
    ipc.answers.cloud_logout = fail("server unreachable");
    render(<SettingsApp onClose={() => {}} />);
    await tick();
    fireEvent.click(screen.getByRole("button", { name: T.account.logout }));
    await tick();
    expect(screen.getByTestId("account-email").textContent).toBe("m***@example.com");
    expect(screen.getByTestId("settings-note").textContent).toBe("server unreachable");
    loggedIn = false;
    ipc.answers.cloud_logout = null;
    fireEvent.click(screen.getByRole("button", { name: T.account.logout }));
    await tick();
    expect(screen.queryByTestId("account-email")).toBeNull();
  });

  it("a status asked before a logout, answered after it, does not log the card back in", async () => {
    ipc.answers.get_cloud_status = { logged_in: true, email_masked: "m***@example.com" };
    render(<SettingsApp onClose={() => {}} />);
    await tick();
    const late = deferred();
    ipc.answers.get_cloud_status = late.answer;
    act(() => ipc.emit("cloud-status-updated"));
    ipc.answers.get_cloud_status = { logged_in: false };
    fireEvent.click(screen.getByRole("button", { name: T.account.logout }));
    await tick();
    expect(screen.queryByTestId("account-email")).toBeNull();
    late.resolve({ logged_in: true, email_masked: "m***@example.com" });
    await tick();
    expect(screen.queryByTestId("account-email")).toBeNull();
  });

  describe("written while earlier writes are on their way", () => {
    interface Held {
      value: string;
      answer: () => void;
      refuse: (text: string) => void;
    }
    /** The writes of `command`, each held until the test answers it; `stored` is what the answered ones left. */
    function holdWrites(command: string, valueOf: (args: Record<string, unknown>) => string, initial: string) {
      const state = { held: [] as Held[], stored: initial };
      ipc.answers[command] = (args) => {
        const d = deferred();
        const value = valueOf(args);
        state.held.push({
          value,
          answer: () => {
            state.stored = value;
            d.resolve(null);
          },
          refuse: (text) => d.reject(text),
        });
        return d.promise;
      };
      return state;
    }

    const radios = (group: string) => within(screen.getByRole("radiogroup", { name: group }));
    const checkedRadio = (group: string, names: Record<string, string>) =>
      Object.keys(names).find((k) => radios(group).getByRole("radio", { name: names[k] }).getAttribute("aria-checked") === "true");

    // Each control: its values v0 (shown when the page opens), v1, v2, v3 (each one
    // gesture from the one before), how a gesture moves it to a value, and what it shows.
    const CONTROLS = [
      {
        control: "NPC 上限 slider",
        values: ["12", "11", "10", "9"],
        hold: () => holdWrites("set_app_meta_cmd", (a) => String(a.value), "12"),
        shown: () => screen.getByRole("slider").getAttribute("aria-valuenow"),
        choose: (v: string) => {
          const slider = screen.getByRole("slider");
          fireEvent.keyDown(slider, { key: Number(v) < Number(slider.getAttribute("aria-valuenow")) ? "ArrowLeft" : "ArrowRight" });
        },
      },
      {
        control: "NPC 生成模式 choice",
        values: ["semi-auto", "manual", "full-auto", "manual"],
        hold: () => holdWrites("set_npc_mode", (a) => String(a.mode), "semi-auto"),
        shown: () => checkedRadio(T.settings.npcMode, T.settings.npcModes),
        choose: (v: string) => fireEvent.click(radios(T.settings.npcMode).getByRole("radio", { name: T.settings.npcModes[v as keyof typeof T.settings.npcModes] })),
      },
      {
        control: "主动消息 switch",
        values: ["on", "off", "on", "off"],
        hold: () => holdWrites("set_app_meta_cmd", (a) => (a.value === "1" ? "on" : "off"), "on"),
        shown: () => (screen.getByRole("switch", { name: T.settings.proactive }).getAttribute("aria-checked") === "true" ? "on" : "off"),
        choose: () => fireEvent.click(screen.getByRole("switch", { name: T.settings.proactive })),
      },
    ];

    // By index into a control's values: the choices made one after another, then how
    // the held writes are answered in turn (`ok` or `refuse`), what each write sent,
    // and what the control shows and the store holds in the end.
    const CASES = [
      { what: "three choices, answered late, end on the last", choices: [1, 2, 3], answers: ["ok", "ok"], sent: [1, 3], end: 3, stored: 3, refused: 0 },
      { what: "a choice back to the value first shown is kept", choices: [1, 0], answers: ["ok", "ok"], sent: [1, 0], end: 0, stored: 0, refused: 0 },
      { what: "a failed last write shows the last value stored", choices: [1, 2], answers: ["ok", "refuse"], sent: [1, 2], end: 1, stored: 1, refused: 1 },
      { what: "a failed older write leaves the newer choice shown and stored", choices: [1, 2], answers: ["refuse", "ok"], sent: [1, 2], end: 2, stored: 2, refused: 1 },
    ];

    it.each(CONTROLS.flatMap((c) => CASES.map((k) => ({ ...c, ...k }))))("$control: $what", async ({ values, hold, shown, choose, choices, answers, sent, end, stored, refused }) => {
      const err = vi.spyOn(console, "error").mockImplementation(() => {});
      ipc.answers.get_npc_mode = "semi-auto";
      ipc.answers.get_app_meta_cmd = ({ key }) => (key === "npc_max_active" ? "12" : key === "proactive_enabled" ? "1" : null);
      const writes = hold();
      render(<SettingsApp onClose={() => {}} />);
      await tick();
      expect(shown()).toBe(values[0]);

      const seen: (string | null | undefined)[] = [];
      for (const i of choices) {
        choose(values[i]);
        await tick(150);
        seen.push(shown());
      }
      expect(seen).toEqual(choices.map((i) => values[i]));
      const last = values[choices[choices.length - 1]];
      // Each answer comes late, after every choice; what shows moves with the user alone.
      const after: (string | null | undefined)[] = [];
      for (const [n, how] of answers.entries()) {
        const w = writes.held[n];
        if (how === "ok") w.answer();
        else w.refuse("database is locked");
        await tick(500);
        after.push(shown());
      }
      expect(writes.held.map((w) => w.value)).toEqual(sent.map((i) => values[i]));
      expect(after.slice(0, -1).every((v) => v === last)).toBe(true);
      expect([shown(), writes.stored]).toEqual([values[end], values[stored]]);
      expect(toasts.map((t) => t.text)).toEqual(Array(refused).fill("database is locked"));
      err.mockRestore();
    });

    it("生图服务: OpenAI, then 关闭 again while its save is on its way: the key fields close at once and 关闭 is stored", async () => {
      let image = { provider: "none", base_url: "", model: "", has_key: false };
      const held: ReturnType<typeof deferred>[] = [];
      ipc.answers.get_image_gen_config = () => image;
      ipc.answers.save_image_gen_config = ({ provider }) => {
        const d = deferred();
        held.push(d);
        return d.promise.then(() => void (image = { ...image, provider }));
      };
      render(<SettingsApp onClose={() => {}} />);
      await tick();
      const service = within(screen.getByRole("radiogroup", { name: T.settings.pictureService }));
      fireEvent.click(service.getByRole("radio", { name: T.settings.providers.openai }));
      expect(screen.getByPlaceholderText(T.settings.keyEmpty)).toBeTruthy();
      await tick(200);
      fireEvent.click(service.getByRole("radio", { name: T.settings.providers.none }));
      expect(screen.queryByPlaceholderText(T.settings.keyEmpty)).toBeNull();
      held[0].resolve(null);
      await tick(500);
      // The reload after the first save shows the service chosen since, not the one it stored.
      expect(service.getByRole("radio", { name: T.settings.providers.none }).getAttribute("aria-checked")).toBe("true");
      held[1].resolve(null);
      await tick(500);
      expect(ipc.argsOf("save_image_gen_config").map((a) => a.provider)).toEqual(["openai", "none"]);
      expect([image.provider, screen.queryByPlaceholderText(T.settings.keyEmpty), screen.getByRole("status").textContent]).toEqual(["none", null, T.settings.saved]);
    });
  });
});

/** As the app shows a page: in the stack, as the screen over the home grid. */
const onStack = (page: ReactNode) =>
  render(
    <LayerStackProvider>
      <Layer>
        <div>{page}</div>
      </Layer>
    </LayerStackProvider>,
  );
const press = async (el: HTMLElement) => {
  el.focus();
  fireEvent.click(el);
  await tick();
};

describe("Escape and the focus", () => {
  const escape = async () => {
    fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
    await tick();
  };
  /** 帮助与反馈 as the settings page shows it: a page laid over the settings. */
  const feedbackPage = (onBack: () => void, onNote: () => void) =>
    onStack(
      <Layer>
        <div>
          <FeedbackForm onBack={onBack} onNote={onNote} />
        </div>
      </Layer>,
    );
  const button = (name: string) => screen.getByRole("button", { name });
  /** The control that has the focus, while it can hold it: a disabled button cannot, and the focus falls to the page. */
  const held = () => (canTakeFocus(document.activeElement) ? document.activeElement : null);

  it.each([
    ["Escape", escape],
    ["取消", () => press(button(T.common.cancel))],
  ])("the birthday form takes the focus, closes alone on %s and gives the focus back to 设置", async (_how, close) => {
    const onClose = vi.fn();
    onStack(<SettingsApp onClose={onClose} />);
    await tick();
    await press(button(T.birthday.set));
    const [month] = within(screen.getByTestId("birthday-row")).getAllByRole("combobox");
    expect(document.activeElement).toBe(month);
    await close();
    expect(within(screen.getByTestId("birthday-row")).queryAllByRole("combobox")).toEqual([]);
    expect(document.activeElement).toBe(button(T.birthday.set));
    expect(onClose).not.toHaveBeenCalled();
    expect(ipc.argsOf("update_cloud_profile")).toEqual([]);
  });

  it("the birthday form closes on a press elsewhere on the page, unsaved", async () => {
    onStack(<SettingsApp onClose={() => {}} />);
    await tick();
    await press(button(T.birthday.set));
    fireEvent.pointerDown(screen.getByRole("switch", { name: T.settings.crash }));
    await tick();
    expect(within(screen.getByTestId("birthday-row")).queryAllByRole("combobox")).toEqual([]);
    expect(ipc.argsOf("update_cloud_profile")).toEqual([]);
  });

  it("保存 keeps the focus while the birthday is stored; then 修改 takes it", async () => {
    const stored = deferred();
    ipc.answers.update_cloud_profile = stored.answer;
    onStack(<BirthdayRow />);
    await tick();
    await press(button(T.birthday.set));
    await press(button(T.common.save));
    expect(held()).toBe(button(T.birthday.saving));
    // Pressed again while it runs: nothing more is sent.
    fireEvent.click(button(T.birthday.saving));
    stored.resolve(null);
    await tick();
    expect(ipc.argsOf("update_cloud_profile")).toHaveLength(1);
    expect(document.activeElement).toBe(button(T.birthday.change));
  });

  it.each([
    ["an empty description", "closes", ""],
    ["a typed description", "stays", "闪退了两次"],
  ])("帮助与反馈 with %s: Escape %s", async (_case, outcome, typed) => {
    const onBack = vi.fn();
    feedbackPage(onBack, () => {});
    await tick();
    const description = screen.getByPlaceholderText(T.feedback.placeholder) as HTMLTextAreaElement;
    description.focus();
    fireEvent.change(description, { target: { value: typed } });
    await escape();
    expect(onBack).toHaveBeenCalledTimes(outcome === "closes" ? 1 : 0);
    expect(description.value).toBe(typed);
  });

  it.each([
    ["thanked", true],
    ["refused", false],
  ])("提交 in 帮助与反馈 keeps the focus while it sends and after (%s)", async (_case, accepted) => {
    const sent = deferred();
    ipc.answers.submit_feedback = sent.answer;
    const onNote = vi.fn();
    feedbackPage(() => {}, onNote);
    await tick();
    fireEvent.change(screen.getByPlaceholderText(T.feedback.placeholder), { target: { value: "闪退了两次" } });
    await press(button(T.feedback.submit));
    const sending = button(T.feedback.submitting);
    expect(held()).toBe(sending);
    if (accepted) sent.resolve(null);
    else sent.reject("offline");
    await tick();
    expect(onNote).toHaveBeenCalledTimes(1);
    expect(held()).toBe(button(T.feedback.submit));
    expect(ipc.argsOf("submit_feedback")).toHaveLength(1);
  });

  it("退出登录 keeps the focus while it logs out; then the login form takes it", async () => {
    let loggedIn = true;
    ipc.answers.get_cloud_status = () => ({ logged_in: loggedIn, email_masked: "m***@example.com" });
    const out = deferred();
    ipc.answers.cloud_logout = out.answer;
    onStack(<SettingsApp onClose={() => {}} />);
    await tick();
    await press(button(T.account.logout));
    expect(held()).toBe(button(T.account.loggingOut));
    loggedIn = false;
    out.resolve(null);
    await tick();
    expect(screen.queryByTestId("account-email")).toBeNull();
    expect(document.activeElement).toBe(screen.getByRole("radio", { name: T.account.forms.login }));
  });
});

describe("what is typed outlives the page", () => {
  const openSettings = async () => {
    const view = onStack(<SettingsApp onClose={() => {}} />);
    await tick();
    return view;
  };
  const row = (title: string) => screen.getByRole("button", { name: new RegExp(`^${title}`) });
  const typeInto = async (field: HTMLElement, text: string) => {
    field.focus();
    fireEvent.change(field, { target: { value: text } });
    await tick();
  };
  const valueOf = (placeholder: string) => (screen.getByPlaceholderText(placeholder) as HTMLInputElement).value;

  // The desktop program replaces the page (a toast's chat, the tray's 设置) with the field still focused.
  // (The back arrow is for the browser tests: here a page that slides out is never taken down.)
  it.each([
    ["帮助与反馈's description", () => press(row(T.settings.feedback)), () => screen.getByPlaceholderText(T.feedback.placeholder)],
    ["帮助与反馈's contact", () => press(row(T.settings.feedback)), () => screen.getByPlaceholderText(T.feedback.contactPlaceholder)],
    ["导入备份's path", () => press(row(T.settings.import)), () => screen.getByPlaceholderText(T.importBackup.placeholder)],
    ["the account card's e-mail", async () => {}, () => screen.getByLabelText(T.account.email)],
    ["the picture service's Base URL", async () => {}, () => screen.getByPlaceholderText(T.settings.baseUrlPlaceholder)],
  ])("%s comes back after a switch that takes the page down", async (_name, open, field) => {
    ipc.answers.get_image_gen_config = { provider: "openai", base_url: "", model: "", has_key: false };
    const view = await openSettings();
    await open();
    await typeInto(field(), "留着的字");
    view.unmount();
    await openSettings();
    await open();
    expect((field() as HTMLInputElement).value).toBe("留着的字");
  });

  it("帮助与反馈 brought back holds its page open against Escape; sending ends the draft", async () => {
    await openSettings();
    await press(row(T.settings.feedback));
    await typeInto(screen.getByPlaceholderText(T.feedback.placeholder), "闪退了两次");
    cleanup();
    await openSettings();
    await press(row(T.settings.feedback));
    screen.getByPlaceholderText(T.feedback.placeholder).focus();
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    await tick();
    expect(valueOf(T.feedback.placeholder)).toBe("闪退了两次");

    await press(screen.getByRole("button", { name: T.feedback.submit }));
    expect(ipc.argsOf("submit_feedback")).toEqual([{ payload: { category: "bug", message: "闪退了两次", contact: null } }]);
    cleanup();
    await openSettings();
    await press(row(T.settings.feedback));
    expect(valueOf(T.feedback.placeholder)).toBe("");
  });

  it("a stored Base URL ends its draft: the field then follows what is stored", async () => {
    let image = { provider: "openai", base_url: "", model: "", has_key: false };
    ipc.answers.get_image_gen_config = () => image;
    ipc.answers.save_image_gen_config = ({ baseUrl }) => void (image = { ...image, base_url: baseUrl as string });
    const view = await openSettings();
    const url = screen.getByPlaceholderText(T.settings.baseUrlPlaceholder);
    await typeInto(url, " https://relay.example/v1 ");
    fireEvent.blur(url);
    await tick();
    expect(ipc.argsOf("save_image_gen_config")).toEqual([{ provider: "openai", apiKey: "", baseUrl: "https://relay.example/v1", model: "" }]);
    image = { ...image, base_url: "https://other.example" };
    view.unmount();
    await openSettings();
    expect(valueOf(T.settings.baseUrlPlaceholder)).toBe("https://other.example");
  });

  it.each([
    ["Enter", async () => {
      const password = screen.getByLabelText(T.account.password) as HTMLInputElement;
      act(() => password.form!.requestSubmit());
    }],
    ["登录", () => press(screen.getByRole("button", { name: T.account.forms.login }))],
  ])("after a login by %s the focus rests on the account line, not on 退出登录, and the typed e-mail is gone", async (_how, submit) => {
    const answer = deferred();
    ipc.answers.cloud_login = answer.answer;
    await openSettings();
    await typeInto(screen.getByLabelText(T.account.email), "me@example.com");
    await typeInto(screen.getByLabelText(T.account.password), "password123");
    await submit();
    answer.resolve({ logged_in: true, email_masked: "m***@example.com" });
    await tick();
    expect(document.activeElement).toBe(screen.getByTestId("account-email"));

    ipc.answers.get_cloud_status = { logged_in: false };
    fireEvent.click(screen.getByRole("button", { name: T.account.logout }));
    await tick();
    const typed = (label: string) => (screen.getByLabelText(label) as HTMLInputElement).value;
    expect([typed(T.account.email), typed(T.account.password)]).toEqual(["", ""]);
  });
});

describe("reads answered late", () => {
  const service = () => within(screen.getByRole("radiogroup", { name: T.settings.pictureService }));
  const radio = (name: string) => service().getByRole("radio", { name }) as HTMLButtonElement;
  const disabled = (el: HTMLElement) => el.matches(":disabled");

  /**
   * The picture config as the program keeps it: each write is applied when it
   * arrives, each read sees the store as it is then, and every answer is held until
   * the test gives it by its name ("save#2": the second save, "read#1": the first read).
   */
  function slowPictureHost(initial: { provider: string; base_url: string; model: string; has_key: boolean }) {
    const host = { image: { ...initial }, held: new Map<string, ReturnType<typeof deferred>>() };
    const hold = (kind: string, value: unknown) => {
      const d = deferred();
      host.held.set(`${kind}#${ipc.argsOf(`${kind === "read" ? "get" : "save"}_image_gen_config`).length}`, d);
      return d.promise.then(() => value);
    };
    ipc.answers.get_image_gen_config = () => hold("read", { ...host.image });
    ipc.answers.save_image_gen_config = ({ provider, apiKey, baseUrl, model }) => {
      host.image = { provider, base_url: baseUrl, model, has_key: host.image.has_key || apiKey !== "" };
      return hold("save", null);
    };
    const answer = async (name: string) => {
      const d = host.held.get(name);
      if (!d) throw new Error(`nothing held as ${name}`);
      host.held.delete(name);
      d.resolve(null);
      await tick();
    };
    return { host, answer };
  }

  const STORED = { provider: "openai", base_url: "https://old.example/v1", model: "m-old", has_key: true };
  const TYPED = "https://new.example/v1";

  it.each([
    { what: "answered in order", answers: ["save#1", "save#2", "read#2", "read#3"] },
    { what: "the reload after the fields' save answered last", answers: ["save#1", "save#2", "read#3", "read#2"] },
    { what: "the reload after the service's save still on its way", answers: ["save#1", "save#2", "read#2"] },
  ])("生图服务 chosen while the typed Base URL's save is on its way carries the typed address ($what)", async ({ answers }) => {
    const { host, answer } = slowPictureHost(STORED);
    render(<SettingsApp onClose={() => {}} />);
    await answer("read#1");
    const url = () => screen.getByPlaceholderText(T.settings.baseUrlPlaceholder) as HTMLInputElement;
    expect(url().value).toBe(STORED.base_url);
    url().focus();
    fireEvent.change(url(), { target: { value: TYPED } });
    fireEvent.blur(url());
    await tick();
    fireEvent.click(radio(T.settings.providers.gemini));
    await tick();
    // What the field shows after each answer.
    const shown: string[] = [];
    for (const name of answers) {
      await answer(name);
      shown.push(url().value);
    }
    expect(shown).toEqual(answers.map(() => TYPED));
    // Chosen again afterwards, the service still carries the typed address.
    fireEvent.click(radio(T.settings.providers.openai));
    await tick();
    for (const name of [...host.held.keys()]) await answer(name);
    for (const name of [...host.held.keys()]) await answer(name);
    const sent = ipc.argsOf("save_image_gen_config");
    expect(sent.map((a) => [a.provider, a.baseUrl, a.model])).toEqual([
      ["openai", TYPED, "m-old"],
      ["gemini", TYPED, "m-old"],
      ["openai", TYPED, "m-old"],
    ]);
    // A service's save keeps the stored key.
    expect(sent.slice(1).map((a) => a.apiKey)).toEqual(["", ""]);
    expect([host.image, url().value]).toEqual([{ ...STORED, base_url: TYPED }, TYPED]);
  });

  it("生图服务 chosen while the typed model is not saved yet carries it", async () => {
    const { host, answer } = slowPictureHost(STORED);
    render(<SettingsApp onClose={() => {}} />);
    await answer("read#1");
    fireEvent.change(screen.getByPlaceholderText(T.settings.defaultModels.openai), { target: { value: "m-new" } });
    fireEvent.click(radio(T.settings.providers.gemini));
    await tick();
    await answer("save#1");
    await answer("read#2");
    expect(host.image).toEqual({ ...STORED, provider: "gemini", model: "m-new" });
  });

  // A failed read keeps the choice closed and says so; 重试 reads again.
  it.each([
    { what: "answered", read: "answer", shown: T.settings.providers.openai, url: STORED.base_url },
    { what: "failed, and 重试 read it", read: "fail", shown: T.settings.providers.openai, url: STORED.base_url },
  ])("生图服务 takes no choice before its config is read, and takes one once the read has $what", async ({ read, shown, url }) => {
    const err = vi.spyOn(console, "error").mockImplementation(() => {});
    const config = deferred();
    ipc.answers.get_image_gen_config = config.answer;
    render(<SettingsApp onClose={() => {}} />);
    await tick();
    // (A real page sends no click to a control its fieldset disables; jsdom does.)
    expect(Object.values(T.settings.providers).map((name) => disabled(radio(name)))).toEqual([true, true, true]);
    if (read === "answer") config.resolve(STORED);
    else {
      config.reject("database is locked");
      await tick();
      expect(screen.getByTestId("read-failed").textContent).toContain("database is locked");
      expect(Object.values(T.settings.providers).map((name) => disabled(radio(name)))).toEqual([true, true, true]);
      ipc.answers.get_image_gen_config = STORED;
      fireEvent.click(within(screen.getByTestId("read-failed")).getByRole("button", { name: T.common.retry }));
    }
    await tick();
    expect(radio(shown).getAttribute("aria-checked")).toBe("true");
    expect((screen.queryByPlaceholderText(T.settings.baseUrlPlaceholder) as HTMLInputElement | null)?.value ?? null).toBe(url);
    expect(Object.values(T.settings.providers).map((name) => disabled(radio(name)))).toEqual([false, false, false]);
    expect(screen.queryByTestId("read-failed")).toBeNull();
    err.mockRestore();
  });

  it.each([
    { what: "logged in", answer: (d: ReturnType<typeof deferred>) => d.resolve({ logged_in: true, email_masked: "m***@example.com" }), form: false },
    { what: "logged out", answer: (d: ReturnType<typeof deferred>) => d.resolve({ logged_in: false }), form: true },
    { what: "a failed read, said and read again by 重试", answer: (d: ReturnType<typeof deferred>) => d.reject("offline"), form: true },
  ])("the account card takes no typing before the status is known; then ($what)", async ({ answer, form }) => {
    const err = vi.spyOn(console, "error").mockImplementation(() => {});
    const status = deferred();
    ipc.answers.get_cloud_status = status.answer;
    render(<SettingsApp onClose={() => {}} />);
    await tick();
    const email = screen.getByLabelText(T.account.email);
    expect([disabled(email), disabled(screen.getByRole("button", { name: T.account.forms.login }))]).toEqual([true, true]);
    answer(status);
    await tick();
    const failed = screen.queryByTestId("read-failed");
    if (failed) {
      // A failed read keeps the form closed and says so.
      expect([failed.textContent?.includes("offline"), disabled(screen.getByLabelText(T.account.email))]).toEqual([true, true]);
      ipc.answers.get_cloud_status = { logged_in: false };
      fireEvent.click(within(failed).getByRole("button", { name: T.common.retry }));
      await tick();
      expect(screen.queryByTestId("read-failed")).toBeNull();
    }
    const shown = screen.queryByLabelText(T.account.email);
    expect([shown !== null && !disabled(shown), screen.queryByTestId("account-email") !== null]).toEqual([form, !form]);
    err.mockRestore();
  });

  it.each([
    { what: "a stored birthday", read: "03-15", label: T.birthday.change, opens: ["3", "15"] },
    { what: "none stored", read: null, label: T.birthday.set, opens: ["1", "1"] },
    { what: "a failed read, said and read again by 重试", read: "fail", label: T.birthday.change, opens: ["3", "15"] },
  ])("the birthday editor opens only once the stored birthday is read ($what)", async ({ read, label, opens }) => {
    const err = vi.spyOn(console, "error").mockImplementation(() => {});
    const birthday = deferred();
    ipc.answers.get_app_meta_cmd = birthday.answer;
    render(<BirthdayRow />);
    await tick();
    const chip = within(screen.getByTestId("birthday-row")).getByRole("button");
    expect(disabled(chip)).toBe(true);
    fireEvent.click(chip);
    await tick();
    expect(screen.queryAllByRole("combobox")).toEqual([]);
    if (read === "fail") {
      birthday.reject("locked");
      await tick();
      // Said, and 设置 stays closed: a save would replace a birthday never shown.
      expect(screen.getByTestId("read-failed").textContent).toContain("locked");
      const closed = screen.getByRole("button", { name: T.birthday.set });
      expect(disabled(closed)).toBe(true);
      fireEvent.click(closed);
      await tick();
      expect(screen.queryAllByRole("combobox")).toEqual([]);
      ipc.answers.get_app_meta_cmd = "03-15";
      fireEvent.click(screen.getByRole("button", { name: T.common.retry }));
    } else birthday.resolve(read);
    await tick();
    fireEvent.click(screen.getByRole("button", { name: label }));
    expect(screen.getAllByRole("combobox").map((s) => (s as HTMLSelectElement).value)).toEqual(opens);
    err.mockRestore();
  });
});
