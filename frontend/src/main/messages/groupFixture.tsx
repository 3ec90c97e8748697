// What the group screens' tests share: the OCs and the group the back-end knows,
// its answers, the drafts a test may leave, and the messages app mounted in the
// layer stack as the page mounts it.
import { render } from "@testing-library/react";
import { installFakeIpc, type Answer } from "../../test/fakeIpc";
import { forgetDrafts } from "../layers/drafts";
import { LayerStackProvider } from "../layers/Layer";
import { MessagesApp } from "./MessagesApp";

/** Mio and Ren share world w1; Kai is of w2, Sora of none. */
export const OCS = [
  { oc_id: "a", display_name: "Mio", world_id: "w1" },
  { oc_id: "b", display_name: "Ren", world_id: "w1" },
  { oc_id: "c", display_name: "Kai", world_id: "w2" },
  { oc_id: "d", display_name: "Sora", world_id: null },
];
/** The group of the user, Mio and Ren. */
export const GROUP = { group_id: "g1", name: "周末局", world_id: "w1", canon: true, created_at: "", member_count: 3 };
/** What the group's talk suggests of Mio and Ren. */
export const SUGGESTION = { group_id: "g1", oc_a: "a", oc_b: "b", oc_a_name: "Mio", oc_b_name: "Ren", direction: "closer", reason: "一起看了海" };

/** A line of the user's stored in the group. */
export const userLine = (id: number, content: string) => ({ id, author_type: "user", author_id: "user", content, timestamp: "2026-01-01 10:00:00" });

/** The back-end of the group screens, Mio the active OC, with `more` answers over its own. */
export const installGroupIpc = (more: Record<string, Answer> = {}) =>
  installFakeIpc({
    get_oc_persona: { user_id: "a", oc_name: "Mio", core_personality: "calm" },
    sync_conversation: { delivered: 0, queue_pending: false, scheduled_at: null, unread: 0 },
    list_conversations: [],
    list_ocs: OCS,
    list_groups: [GROUP],
    list_group_unread: [],
    list_group_members: ["a", "b"],
    get_group_messages: [],
    list_pending_suggestions: [],
    create_group: "g-new",
    ...more,
  });

/** Drafts live as long as the page: each test forgets those it may have left. */
export function endGroupDrafts() {
  forgetDrafts();
}

/** Mounts the messages app; `wait` lets its first reads answer. */
export async function mountMessages(wait: () => Promise<unknown>) {
  render(
    <LayerStackProvider>
      <MessagesApp onClose={() => {}} />
    </LayerStackProvider>,
  );
  await wait();
}
