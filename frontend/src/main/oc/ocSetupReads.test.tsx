// @vitest-environment jsdom
// The creation form when its reads fail or its creation is on its way: a draft or
// a world list it could not read is said, with a way to read it again, and costs
// nothing stored; a press of 创建 creates once, and nothing typed meanwhile is lost.
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import "../../test/jsdom";
import { deferred, fail, installFakeIpc, removeFakeIpc, type FakeIpc } from "../../test/fakeIpc";
import { usable } from "../../test/userInput";
import { T } from "../texts";
import { OcSetup } from "./OcSetup";
import { draftText, newForm, NEW_WORLD, type OcForm } from "./persona";

let ipc: FakeIpc;
beforeEach(() => {
  vi.useFakeTimers();
  ipc = installFakeIpc({ list_worlds: [], load_oc_draft: null, list_ocs: [], create_oc: "oc-new" });
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  removeFakeIpc();
});

const tick = (ms = 0) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));
const label = (l: string) => l.replace(/ \*$/, "");
const card = (field: string[]) => screen.getByRole("button", { name: new RegExp(label(field[0])) });
const SCHEDULE = '{"08:00":{"location":"","activity":"up"}}';
const draftOf = (form: Partial<OcForm>) => draftText({ form: { ...newForm(), ...form }, worldChoice: NEW_WORLD, sharedEdits: {}, schedulePaste: "", npcPaste: "" });

async function mount() {
  render(<OcSetup onFinished={() => {}} />);
  await tick();
}

/** Types into a field card's sheet as a user does: a card that takes no input opens nothing. */
async function typeIn(field: string[], value: string) {
  if (!usable(card(field))) return;
  fireEvent.click(card(field));
  const box = screen.getByPlaceholderText(field[1]);
  fireEvent.change(box, { target: { value } });
  fireEvent.keyDown(box, { key: "Escape" });
  await tick();
}

async function pressButton(name: string, scope: HTMLElement = document.body) {
  const el = [...scope.querySelectorAll("button")].find((b) => b.textContent === name)!;
  if (usable(el)) fireEvent.click(el);
  await tick();
}

describe("a stored draft that could not be read", () => {
  beforeEach(() => {
    ipc.answers.load_oc_draft = fail("draft file locked");
  });

  it("is said; the form takes no typing and saves nothing over it; 重试 reads it and offers it", async () => {
    await mount();
    const unread = screen.getByTestId("draft-unread");
    expect(within(unread).getByRole("alert").textContent).toContain("draft file locked");
    await typeIn(T.setup.fields.name, "Mia");
    await tick(5000);
    expect(ipc.commands().filter((c) => c === "save_oc_draft" || c === "clear_oc_draft")).toEqual([]);
    expect(usable(screen.getByRole("button", { name: T.setup.create }))).toBe(false);

    ipc.answers.load_oc_draft = draftOf({ oc_name: "Mio", core_personality: "calm" });
    await pressButton(T.common.retry, unread);
    expect(screen.queryByTestId("draft-unread")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: T.setup.draftContinue }));
    await tick();
    expect([card(T.setup.fields.name).textContent, card(T.setup.fields.core).textContent]).toEqual([expect.stringContaining("Mio"), expect.stringContaining("calm")]);
  });

  it("a read again that fails says so again, and still keeps it", async () => {
    await mount();
    ipc.answers.load_oc_draft = fail("still locked");
    await pressButton(T.common.retry, screen.getByTestId("draft-unread"));
    expect(within(screen.getByTestId("draft-unread")).getByRole("alert").textContent).toContain("still locked");
    await typeIn(T.setup.fields.name, "Mia");
    await tick(5000);
    expect(ipc.commands().filter((c) => c === "save_oc_draft" || c === "clear_oc_draft")).toEqual([]);
  });

  it("is let go only when the user chooses to start anew: then the form takes typing and saves its draft", async () => {
    await mount();
    await pressButton(T.setup.draftDiscard);
    expect(ipc.commands()).toContain("clear_oc_draft");
    expect(screen.queryByTestId("draft-unread")).toBeNull();
    await typeIn(T.setup.fields.name, "Mia");
    await tick(800);
    expect(ipc.argsOf("save_oc_draft").map((a) => JSON.parse(a.json as string).data.oc_name)).toEqual(["Mia"]);
  });
});

describe("a world list that could not be read", () => {
  const WORLDS = [
    { world_id: "w1", name: "青岚", shared_setting: "青岚的规矩" },
    { world_id: "w2", name: "海", shared_setting: "海的规矩" },
  ];

  it.each([
    { what: "list_worlds", answers: { list_worlds: fail("database busy") } },
    { what: "the active OC's world", answers: { list_worlds: WORLDS, get_world_of_active_oc: fail("database busy") } },
  ])("$what failing is said and holds 创建 back; 重试 brings the worlds, and the OC goes to the world chosen", async ({ answers }) => {
    Object.assign(ipc.answers, answers);
    await mount();
    const unread = screen.getByTestId("worlds-unread");
    expect(within(unread).getByRole("alert").textContent).toContain("database busy");
    await typeIn(T.setup.fields.name, "Mio");
    await typeIn(T.setup.fields.core, "calm");
    await pressButton(T.setup.create);
    expect(ipc.commands()).not.toContain("create_oc");

    Object.assign(ipc.answers, { list_worlds: WORLDS, get_world_of_active_oc: WORLDS[1] });
    await pressButton(T.common.retry, unread);
    expect(screen.queryByTestId("worlds-unread")).toBeNull();
    fireEvent.click(screen.getByRole("tab", { name: T.setup.tabs.world }));
    expect((screen.getByRole("combobox", { name: T.setup.worldSelect }) as HTMLSelectElement).value).toBe("w2");
    await pressButton(T.setup.create);
    await pressButton(T.setup.useTemplate);
    expect(ipc.argsOf("create_oc").map((a) => a.worldId)).toEqual(["w2"]);
  });
});

describe("creating", () => {
  async function mountFilled() {
    ipc.answers.load_oc_draft = draftOf({ oc_name: "Mio", core_personality: "calm", daily_schedule: SCHEDULE });
    await mount();
    fireEvent.click(screen.getByRole("button", { name: T.setup.draftContinue }));
    await tick();
  }

  it("two presses while the name check is on its way create one OC", async () => {
    const check = deferred();
    ipc.answers.list_ocs = check.answer;
    await mountFilled();
    const create = screen.getByRole("button", { name: T.setup.create });
    fireEvent.click(create);
    fireEvent.click(create);
    await tick();
    fireEvent.click(create);
    check.resolve([]);
    await tick();
    expect(ipc.argsOf("create_oc")).toHaveLength(1);
    expect(screen.getByRole("button", { name: T.setup.finish })).toBeTruthy();
  });

  it.each([
    { what: "the name check", command: "list_ocs", answer: [] },
    { what: "create_oc", command: "create_oc", answer: "oc-new" },
    { what: "the persona's update", command: "update_current_oc", answer: null },
  ])("while $what is on its way the fields take no typing; what goes is what was shown at the press", async ({ command, answer }) => {
    const held = deferred();
    ipc.answers[command] = held.answer;
    await mountFilled();
    fireEvent.click(screen.getByRole("button", { name: T.setup.create }));
    await tick();
    expect([T.setup.fields.name, T.setup.fields.core, T.setup.fields.background].map((f) => usable(card(f)))).toEqual([false, false, false]);
    held.resolve(answer);
    await tick();
    expect(ipc.argsOf("create_oc").map((a) => [a.ocName, a.corePersonality])).toEqual([["Mio", "calm"]]);
    expect(screen.getByRole("button", { name: T.setup.finish })).toBeTruthy();
  });

  it("a creation that failed gives the form back to typing, with what it held", async () => {
    ipc.answers.create_oc = fail("disk full");
    await mountFilled();
    fireEvent.click(screen.getByRole("button", { name: T.setup.create }));
    await tick();
    expect(screen.getByRole("status").textContent).toBe(T.setup.createFailed + "disk full");
    expect(usable(card(T.setup.fields.name))).toBe(true);
    await typeIn(T.setup.fields.background, "在海边长大");
    await tick(800);
    expect(JSON.parse(ipc.argsOf("save_oc_draft").at(-1)!.json as string).data).toEqual(expect.objectContaining({ oc_name: "Mio", background_story: "在海边长大" }));
  });
});
