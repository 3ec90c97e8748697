// @vitest-environment jsdom
// 朋友圈配图 against a store that answers late or fails: a config it could not
// read is said and never saved over, a field left unchanged stores nothing, and
// a key whose save failed goes back into its field.
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import "../../test/jsdom";
import { deferred, fail, installFakeIpc, removeFakeIpc, type FakeIpc } from "../../test/fakeIpc";
import { click, settle, type, usable } from "../../test/userInput";
import { endDraft } from "../layers/drafts";
import { T } from "../texts";
import { SettingsApp } from "./SettingsApp";
import { PICTURE_DRAFT } from "./useSettings";

const STORED = { provider: "openai", base_url: "https://old.example/v1", model: "m-old", has_key: true };

let ipc: FakeIpc;
beforeEach(() => {
  ipc = installFakeIpc({ get_app_state: { version: "1.2.0" }, get_cloud_status: { logged_in: false }, get_image_gen_config: STORED });
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  removeFakeIpc();
  endDraft(PICTURE_DRAFT);
  vi.restoreAllMocks();
});

const radio = (name: string) => within(screen.getByRole("radiogroup", { name: T.settings.pictureService })).getByRole("radio", { name }) as HTMLButtonElement;
const field = (placeholder: string) => screen.getByPlaceholderText(placeholder) as HTMLInputElement;
const keyField = () => field(T.settings.keySet);
const urlField = () => field(T.settings.baseUrlPlaceholder);
const modelField = () => field(T.settings.defaultModels.openai);
const leave = async (el: HTMLElement) => {
  await act(async () => void fireEvent.blur(el));
  await settle();
};
const saves = () => ipc.argsOf("save_image_gen_config");

async function openSettings() {
  render(<SettingsApp onClose={() => {}} />);
  await settle();
}

describe("生图服务 after a failed read", () => {
  it("says so, takes no choice (so nothing is saved over the stored address and model) until 重试 has read it", async () => {
    ipc.answers.get_image_gen_config = fail("database is locked");
    await openSettings();
    const failed = screen.getByTestId("read-failed");
    expect(within(failed).getByText(T.common.readFailed + "database is locked")).toBeTruthy();
    await click(radio(T.settings.providers.gemini));
    expect([saves(), usable(radio(T.settings.providers.gemini))]).toEqual([[], false]);

    ipc.answers.get_image_gen_config = STORED;
    await click(within(failed).getByRole("button", { name: T.common.retry }));
    expect(screen.queryByTestId("read-failed")).toBeNull();
    expect(urlField().value).toBe(STORED.base_url);
    await click(radio(T.settings.providers.gemini));
    expect(saves()).toEqual([{ provider: "gemini", apiKey: "", baseUrl: STORED.base_url, model: STORED.model }]);
  });
});

describe("the picture fields", () => {
  it("store nothing when left unchanged, and what was changed when left changed", async () => {
    await openSettings();
    for (const el of [keyField(), urlField(), modelField()]) {
      el.focus();
      await leave(el);
    }
    // Spaces around the stored model change nothing.
    await type(modelField(), ` ${STORED.model} `);
    await leave(modelField());
    expect(saves()).toEqual([]);

    await type(urlField(), "https://new.example/v1");
    await leave(urlField());
    expect(saves()).toEqual([{ provider: "openai", apiKey: "", baseUrl: "https://new.example/v1", model: STORED.model }]);
  });

  it.each([
    { what: "its field empty since", typedSince: "", shown: "sk-first" },
    { what: "another key typed since", typedSince: "sk-second", shown: "sk-second" },
  ])("a key whose save fails goes back into its field with the error ($what)", async ({ typedSince, shown }) => {
    await openSettings();
    const save = deferred();
    ipc.answers.save_image_gen_config = save.answer;
    await type(keyField(), "sk-first");
    await leave(keyField());
    expect(saves().map((a) => a.apiKey)).toEqual(["sk-first"]);
    // Taken out while it is on its way.
    expect(keyField().value).toBe("");
    if (typedSince) await type(keyField(), typedSince);
    await act(async () => save.reject("disk full"));
    await settle();
    expect(keyField().value).toBe(shown);
    expect(screen.getByRole("status").textContent).toBe(T.settings.saveFailed + "disk full");
  });
});

describe("生图服务 saved from its fields and its service choice", () => {
  it("the service chosen while the fields' save is on its way is written after it, so the choice is what stays stored", async () => {
    await openSettings();
    const first = deferred();
    ipc.answers.save_image_gen_config = () => first.promise;
    await type(urlField(), "https://new.example/v1");
    await leave(urlField());
    ipc.answers.save_image_gen_config = null;
    await click(radio(T.settings.providers.gemini));
    expect(saves().map((s) => s.provider)).toEqual(["openai"]);

    await act(async () => first.resolve(null));
    await settle();
    expect(saves()).toEqual([
      { provider: "openai", apiKey: "", baseUrl: "https://new.example/v1", model: STORED.model },
      { provider: "gemini", apiKey: "", baseUrl: "https://new.example/v1", model: STORED.model },
    ]);
  });
});
