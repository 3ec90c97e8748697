// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import "../test/jsdom";
import { fail, installFakeIpc, removeFakeIpc, type FakeIpc } from "../test/fakeIpc";
import { App } from "./App";
import { LayerStackProvider } from "./layers/Layer";
import { fill, T } from "./texts";

// Mio is active; creating 阿离 makes it the active OC. A switch is announced to
// the windows as the host does: active-oc-changed.
let ipc: FakeIpc;
let active: string;
let ocs: { oc_id: string; display_name: string; world_id: string | null }[];

const persona = () => {
  const oc = ocs.find((o) => o.oc_id === active)!;
  return { user_id: oc.oc_id, oc_name: oc.display_name, core_personality: "calm", example_dialogue: "" };
};
const switchTo = (id: string) => {
  active = id;
  ipc.emit("active-oc-changed", null);
};

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.setItem("mirelo:tutorial_done", "1");
  sessionStorage.clear();
  active = "mio";
  ocs = [{ oc_id: "mio", display_name: "Mio", world_id: null }];
  ipc = installFakeIpc({
    get_cloud_status: { logged_in: true },
    get_app_meta_cmd: "",
    list_ocs: () => ocs,
    get_oc_persona: persona,
    sync_conversation: { delivered: 0, queue_pending: false, scheduled_at: null, unread: 0 },
    list_conversations: () => ocs.map((o) => ({ oc_id: o.oc_id, display_name: o.display_name, last_message: null, last_ts: null, unread: 0, queue_pending: false })),
    get_chat_history_cmd: [],
    list_groups: [],
    list_group_unread: [],
    list_pending_suggestions: [],
    list_worlds: [],
    list_npc_contacts: [],
    get_pending_npcs_cmd: [],
    load_oc_draft: null,
    create_oc: () => {
      ocs = [...ocs, { oc_id: "ali", display_name: "阿离", world_id: null }];
      return "ali";
    },
    switch_active_oc: ({ ocId }) => switchTo(ocId),
  });
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  removeFakeIpc();
  localStorage.clear();
});

const tick = (ms = 0) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));
const click = async (name: string | RegExp) => {
  fireEvent.click(screen.getByRole("button", { name }));
  await tick(600);
};
/** Reads of the active OC's persona: each mount of the messages app makes one. */
const personaLoads = () => ipc.commands().filter((c) => c === "get_oc_persona").length;
const ocNames = () => screen.getAllByTestId("oc-name").map((n) => n.textContent).sort();

/** The home screen's 消息, on its 通讯录 tab. */
async function openContacts() {
  render(
    <LayerStackProvider>
      <App />
    </LayerStackProvider>,
  );
  await tick();
  fireEvent.keyDown(screen.getByRole("button", { name: new RegExp(`${T.list.title}$`) }), { key: "Enter" });
  await tick(600);
  await click(T.tabs.contacts);
}

/** 通讯录 → 新建 OC, named and created with the schedule template. */
async function createFromContacts() {
  await openContacts();
  await click(T.contacts.newOc);
  for (const [field, value] of [[T.setup.fields.name, "阿离"], [T.setup.fields.core, "quiet"]]) {
    fireEvent.click(screen.getByRole("button", { name: new RegExp(field[0].replace(/ \*$/, "")) }));
    const box = screen.getByPlaceholderText(field[1]);
    fireEvent.change(box, { target: { value } });
    fireEvent.keyDown(box, { key: "Escape" });
    await tick();
  }
  await click(T.setup.create);
  await click(T.setup.useTemplate);
}

describe("a new OC created from 通讯录 while another OC is active", () => {
  it("reaches the example step over its own switch; finishing lands on 通讯录, the app loaded for the new OC", async () => {
    await createFromContacts();
    expect(ipc.argsOf("switch_active_oc")).toEqual([{ ocId: "ali" }]);
    expect(screen.getByText(T.setup.exampleNote)).toBeTruthy();
    const loads = personaLoads();

    await click(T.setup.finish);
    expect(screen.queryByTestId("oc-setup")).toBeNull();
    expect(screen.getByTestId("contacts-screen")).toBeTruthy();
    expect(ocNames()).toEqual(["Mio", "阿离"]);
    // The remount the switch asked for came with the end of the flow.
    expect(personaLoads()).toBeGreaterThan(loads);
    await click(T.tabs.messages);
    await click(fill(T.list.open, { name: "阿离" }));
    expect(ipc.argsOf("switch_active_oc")).toHaveLength(1);
    expect(screen.getByRole("button", { name: fill(T.chat.flipTo, { name: "阿离" }) })).toBeTruthy();
  });

  it("a failure saving her persona is shown on the form, which stays", async () => {
    ipc.answers.update_current_oc = fail("database busy");
    await createFromContacts();
    expect(screen.getByRole("status").textContent).toBe(T.setup.createFailed + "database busy");
    expect(screen.getByRole("button", { name: T.setup.create })).toBeTruthy();
  });

  it("a chat the desktop program asks for during the example step shows at once, for the new OC", async () => {
    await createFromContacts();
    expect(screen.getByText(T.setup.exampleNote)).toBeTruthy();
    act(() => ipc.emit("focus-chat-request", null));
    await tick(600);
    expect(screen.queryByTestId("oc-setup")).toBeNull();
    expect(screen.getByPlaceholderText(T.chat.placeholder)).toBeTruthy();
    expect(screen.getByRole("button", { name: fill(T.chat.flipTo, { name: "阿离" }) })).toBeTruthy();
  });

  it("another window's switch still reloads the app at once, on the tab it was on", async () => {
    await openContacts();
    const loads = personaLoads();
    ocs = [...ocs, { oc_id: "ali", display_name: "阿离", world_id: null }];
    act(() => switchTo("ali"));
    await tick(600);
    expect(personaLoads()).toBeGreaterThan(loads);
    expect(ocNames()).toEqual(["Mio", "阿离"]);
  });
});
