// The lists of the messages app that are drawn anew when the app is put up again
// for another OC, for the table of such lists (layers/redraws.test.tsx): 通讯录's
// OC cards and 消息's rows, the group rows and the OC rows. Each is mounted as its
// deleting case mounts it (deletingLists.tsx), on the fake clock.
import { screen } from "@testing-library/react";
import { vi } from "vitest";
import type { RedrawnListCase } from "../../test/redrawnList";
import type { OcRegistryEntry } from "../hooks/useOcRegistry";
import { T } from "../texts";
import { CONTACTS, contactControl, contactNames, GROUPS, groupControl, groupNames, installContactsIpc, mountMessages, SLIDES_MS, tick } from "./deletingLists";
import { GROUP, installGroupIpc } from "./groupFixture";
import type { ConversationSummary } from "./types";

/** What every case of this app does alike: the fake clock, and the slides it runs. */
const onTheFakeClock = {
  settle: () => tick(SLIDES_MS),
  tearDown: () => void vi.useRealTimers(),
};

/**
 * 通讯录's OC cards, the user on a card's 管理; 新建 OC is there while they are
 * read. The host moves an OC to another world as 所属世界 asks (a regroup).
 */
function contactsCase(): RedrawnListCase {
  let ocs: OcRegistryEntry[] = [];
  return {
    name: "通讯录's OC cards",
    read: "list_ocs",
    async setUp() {
      vi.useFakeTimers();
      ocs = [...CONTACTS];
      const ipc = installContactsIpc(() => ocs, {
        set_oc_world: ({ ocId, worldId }) => void (ocs = ocs.map((o) => (o.oc_id === ocId ? { ...o, world_id: worldId } : o))),
      });
      await mountMessages("contacts");
      return ipc;
    },
    drop: (index) => void (ocs = ocs.filter((_, i) => i !== index)),
    listed: contactNames,
    control: contactControl,
    elsewhere: () => screen.queryByRole("button", { name: T.contacts.newOc }),
    ...onTheFakeClock,
  };
}

/** 消息's group rows, above no OC row; 发起群聊 is there while they are read. */
function groupRowsCase(): RedrawnListCase {
  let groups: (typeof GROUP)[] = [];
  return {
    name: "消息's group rows",
    read: "list_groups",
    async setUp() {
      vi.useFakeTimers();
      groups = [...GROUPS];
      const ipc = installGroupIpc({ list_groups: () => groups });
      await mountMessages("messages");
      return ipc;
    },
    drop: (index) => void (groups = groups.filter((_, i) => i !== index)),
    listed: groupNames,
    control: groupControl,
    elsewhere: () => screen.queryByRole("button", { name: T.list.newGroup }),
    ...onTheFakeClock,
  };
}

/** 消息's OC rows, under no group row. */
function ocRowsCase(): RedrawnListCase {
  const ALL: ConversationSummary[] = ["Mio", "Ren", "Kai"].map((display_name, i) => ({ oc_id: `oc-${i + 1}`, display_name, last_message: null, last_ts: null, unread: 0, queue_pending: false }));
  let conversations: ConversationSummary[] = [];
  return {
    name: "消息's OC rows",
    read: "list_conversations",
    async setUp() {
      vi.useFakeTimers();
      conversations = [...ALL];
      const ipc = installGroupIpc({ list_groups: [], list_conversations: () => conversations });
      await mountMessages("messages");
      return ipc;
    },
    drop: (index) => void (conversations = conversations.filter((_, i) => i !== index)),
    listed: () => screen.queryAllByTestId("conversation-row").map((r) => r.getAttribute("aria-label") ?? ""),
    control: (index) => screen.queryAllByTestId("conversation-row")[index] ?? null,
    elsewhere: () => screen.queryByRole("button", { name: T.list.newGroup }),
    ...onTheFakeClock,
  };
}

export const contactsRedrawn = contactsCase();

export const messagesRedrawnLists: RedrawnListCase[] = [contactsRedrawn, groupRowsCase(), ocRowsCase()];
