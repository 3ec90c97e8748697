// The group side of the messages app: the controller that lives with the app
// (the list, the open group, the creation flow, the suggestion queue, the
// activity note) and the layer of screens it shows over the conversation list.
import { AnimatePresence } from "motion/react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { errorText, invoke } from "../../shell";
import { useOcRegistry } from "../hooks/useOcRegistry";
import { useLater } from "../hooks/useLater";
import { Layer } from "../layers/Layer";
import { showToast } from "../services";
import { ConfirmDialog } from "../ui/ConfirmDialog";
import { ReadFailed } from "../ui/ReadGate";
import { useShellEvent } from "../useShellEvent";
import { fill, T } from "../texts";
import { GroupActivityNote, activityNoteText, type ActivityNote } from "./GroupActivityNote";
import { GroupChatScreen } from "./GroupChatScreen";
import { GroupCreateFlow, NEW_FLOW, useCreateDraft } from "./GroupCreateFlow";
import { CONVERSATIONS, groupRowKey, GroupRows } from "./GroupRows";
import { GroupSettingsDrawer } from "./GroupSettingsDrawer";
import type { GroupActivity, GroupEntry, OcNames } from "./groupTypes";
import { RelationSuggestionCard } from "./RelationSuggestionCard";
import { SlideScreen } from "./SlideScreen";
import { markGroupRead, useGroupMembers, useGroupSends } from "./useGroupChat";
import { useGroupSuggestions, useGroups } from "./useGroups";

/** Drawer and dialog hand over to each other after the drawer's slide. */
const DRAWER_HANDOVER_MS = 300;

export function useGroupController() {
  const { groups, ready: groupsReady, failed: groupsFailed, loadGroups } = useGroups();
  const { ocs, ocsReady, ocsFailed, loadOcs } = useOcRegistry();
  const suggestions = useGroupSuggestions();
  // Lines on their way outlive the chat screen: they go on, and show, when it is opened again.
  const sends = useGroupSends();
  const [openId, setOpenId] = useState<string | null>(null);
  // The creation flow is a draft: a switch takes it down and it comes back as it was.
  const [flow, setFlow, endCreating] = useCreateDraft();
  const creating = flow?.shown === true;
  const [note, setNote] = useState<ActivityNote | null>(null);
  const names = useMemo<OcNames>(() => ({ byId: new Map(ocs.map((o) => [o.oc_id, o.display_name])), read: ocsReady, failed: ocsFailed }), [ocs, ocsReady, ocsFailed]);
  const groupsNow = useRef(groups);
  groupsNow.current = groups;

  useEffect(() => {
    void loadGroups();
    void loadOcs();
    void suggestions.refresh();
    // Mount only.
  }, []);

  useShellEvent<GroupActivity>("group-activity", (e) => {
    void loadGroups();
    const text = e.payload ? activityNoteText(e.payload, groupsNow.current) : null;
    if (text) setNote((n) => ({ groupId: e.payload.group_id, text, seq: (n?.seq ?? 0) + 1 }));
  });

  const openGroup = useCallback(
    (groupId: string) => {
      setOpenId(groupId);
      void suggestions.refresh();
    },
    [suggestions.refresh],
  );

  // Leaving a chat marks what it held read before the list counts again.
  const leaveGroup = useCallback(
    async (groupId: string) => {
      setOpenId(null);
      await markGroupRead(groupId);
      await loadGroups();
    },
    [loadGroups],
  );

  // A dissolved group is no longer in the list: its chat closes.
  const open = groups.find((g) => g.group_id === openId) ?? null;
  const startCreating = () => setFlow((f) => ({ ...(f ?? NEW_FLOW), shown: true }));
  // Another chat is shown in their place: a group being created goes away as a
  // draft and comes back with 发起群聊; the open group is left, its unsent text
  // kept as its draft for when it is opened again.
  const takeDown = () => {
    if (flow?.shown) setFlow({ ...flow, shown: false });
    if (openId !== null) void leaveGroup(openId);
  };
  return { groups, groupsReady: groupsReady || groupsFailed !== null, groupsFailed, names, ocs, ocsReady, ocsFailed, loadOcs, loadGroups, suggestions, sends, open, openGroup, closeGroup: () => setOpenId(null), leaveGroup, creating, startCreating, takeDown, endCreating, note, setNote };
}

export type GroupController = ReturnType<typeof useGroupController>;

/**
 * The group rows for the conversation list; a list not read says so in their
 * place, with 重试, and so do the OCs' names the rows show.
 */
export function GroupListSection({ controller: c }: { controller: GroupController }) {
  return (
    <>
      {c.groupsFailed !== null && <ReadFailed error={c.groupsFailed} onRetry={() => void c.loadGroups()} />}
      {c.groups.length > 0 && !c.ocsReady && c.ocsFailed !== null && <ReadFailed error={c.ocsFailed} onRetry={() => void c.loadOcs()} />}
      <GroupRows groups={c.groups} names={c.names} onOpen={(g) => c.openGroup(g.group_id)} />
    </>
  );
}

/**
 * The group screens over the messages app; `chatOpen`: the one-to-one chat is
 * shown. `onShowGroup` shows a group on top of whatever is open (the activity note's tap).
 */
export function GroupLayer({ controller: c, chatOpen, onShowGroup }: { controller: GroupController; chatOpen: boolean; onShowGroup: (groupId: string) => void }) {
  const [drawer, setDrawer] = useState(false);
  const [askDissolve, setAskDissolve] = useState(false);
  const [dissolving, setDissolving] = useState(false);
  const later = useLater();
  const open = c.open;
  const clearNote = useCallback(() => c.setNote(null), [c.setNote]);
  // A note that came while a chat was shown is not kept for later.
  useEffect(() => {
    if (chatOpen || open) clearNote();
  }, [chatOpen, open, c.note, clearNote]);
  // The drawer and the question of a group taken down go with it, not over what is shown now.
  const openKey = open?.group_id ?? null;
  useEffect(() => {
    if (openKey !== null) return;
    setDrawer(false);
    setAskDissolve(false);
  }, [openKey]);

  const created = async (groupId: string) => {
    await c.loadGroups();
    c.endCreating();
    c.openGroup(groupId);
  };
  // A refused name is the drawer's to keep and say: this rejects.
  const rename = async (groupId: string, name: string) => {
    await invoke("rename_group", { groupId, name });
    await c.loadGroups();
  };
  const startDissolve = () => {
    setDrawer(false);
    later(DRAWER_HANDOVER_MS, () => setAskDissolve(true));
  };
  const dissolve = async () => {
    if (!open) return;
    setDissolving(true);
    try {
      await invoke("delete_group", { groupId: open.group_id });
      await c.loadGroups();
      c.closeGroup();
    } catch (e) {
      showToast(errorText(e), "error");
    }
    setDissolving(false);
    setAskDissolve(false);
  };

  return (
    <>
      <AnimatePresence>
        {c.creating && (
          <Layer key="group-create">
            <SlideScreen z={12}>
              <GroupCreateFlow ocs={c.ocs} ocsReady={c.ocsReady} ocsFailed={c.ocsFailed} onRetryOcs={() => void c.loadOcs()} onCancel={c.endCreating} onCreated={(id) => void created(id)} />
            </SlideScreen>
          </Layer>
        )}
      </AnimatePresence>
      <AnimatePresence>
        {open && (
          <Layer key={`group-${open.group_id}`} shows={{ list: CONVERSATIONS, item: groupRowKey(open.group_id) }}>
            <SlideScreen z={11}>
              <GroupChatScreen group={open} names={c.names} onBack={() => void c.leaveGroup(open.group_id)} onOpenSettings={() => setDrawer(true)} sends={c.sends} />
            </SlideScreen>
          </Layer>
        )}
      </AnimatePresence>
      {open && (
        <OpenGroupDrawer key={open.group_id} open={drawer} onOpenChange={setDrawer} group={open} names={c.names} onRename={(n) => rename(open.group_id, n)} onDissolve={startDissolve} />
      )}
      <ConfirmDialog
        open={askDissolve}
        title={T.group.drawer.dissolveTitle}
        message={fill(T.group.drawer.dissolveMessage, { name: open?.name ?? "" })}
        confirmLabel={T.group.drawer.dissolveConfirm}
        danger
        busy={dissolving}
        onConfirm={() => void dissolve()}
        onCancel={() => setAskDissolve(false)}
      />
      {!chatOpen && !open && <GroupActivityNote note={c.note} onDone={clearNote} onTap={(id) => { clearNote(); onShowGroup(id); }} />}
      {c.suggestions.current && (
        <Layer>
          <RelationSuggestionCard
            key={`${c.suggestions.current.group_id}:${c.suggestions.current.oc_a}:${c.suggestions.current.oc_b}`}
            suggestion={c.suggestions.current}
            resolving={c.suggestions.resolving}
            onResolve={(accept, summary) => c.suggestions.resolve(c.suggestions.current!, accept, summary)}
          />
        </Layer>
      )}
    </>
  );
}

/** The settings drawer of the open group, with its members read when the chat opens. */
function OpenGroupDrawer(props: Omit<Parameters<typeof GroupSettingsDrawer>[0], "members"> & { group: GroupEntry }) {
  const members = useGroupMembers(props.group.group_id, props.group.members);
  return <GroupSettingsDrawer {...props} members={members} />;
}
