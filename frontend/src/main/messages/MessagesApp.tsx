import { AnimatePresence } from "motion/react";
import { useCallback, useEffect, useRef, useState, useSyncExternalStore } from "react";
import { errorText, invoke } from "../../shell";
import { palette } from "../../shared/palette";
import { chooseOc, ocChoiceOnItsWay, ocSwitchedSince, ocSwitchMark, onOcChoice } from "../ocSwitch";
import { showToast } from "../services";
import { useShellEvent } from "../useShellEvent";
import { useLater } from "../hooks/useLater";
import { useStoredValue } from "../hooks/useStoredValue";
import { ConfirmDialog } from "../ui/ConfirmDialog";
import { AlertLine } from "../ui/SendError";
import { fill, T } from "../texts";
import { EditorPanel } from "../oc/EditorPanel";
import { Layer } from "../layers/Layer";
import type { PanelKey } from "../oc/panels";
import { ArrivalNote } from "./ArrivalNote";
import { clearBaton, readBaton, writeBaton } from "./baton";
import { BottomTabs, type Tab } from "./BottomTabs";
import { ChatScreen, type ChosenOc } from "./ChatScreen";
import { ContactsScreen } from "./ContactsScreen";
import { GroupLayer, GroupListSection, useGroupController } from "./GroupLayer";
import { CONVERSATIONS, ocRowKey } from "./GroupRows";
import { MessageList } from "./MessageList";
import { MomentsJournal } from "./MomentsJournal";
import { OcProfileDrawer } from "./OcProfileDrawer";
import { SlideScreen } from "./SlideScreen";
import type { ConversationSummary } from "./types";
import { useChat, type OcInfo } from "./useChat";

interface Props {
  onClose: () => void;
  /** The root asks for the active OC's chat (focus-chat-request); cleared through onChatWantedDone. */
  chatWanted?: boolean;
  onChatWantedDone?: () => void;
  /** The tab shown first: the one it was on, when remounted for another OC. */
  initialTab?: Tab;
  onTabChange?: (tab: Tab) => void;
}

/** The names of the OCs chosen in the list, for the chat handed over to the app put up for her. */
const chosenNames = new Map<string, string>();

/** The OC named by the chat hand-over, whose chat the app put up for her shows at once. */
function handedOver(): ChosenOc | null {
  const id = readBaton();
  return id === null ? null : { id, name: chosenNames.get(id) ?? "" };
}

/** Drawer and dialog hand over to each other after the drawer's slide. */
const DRAWER_HANDOVER_MS = 300;

/**
 * Lets the focus go from a control that goes with its screen as another opens in
 * its place (a drawer's row, a panel's header button): the one that opens then
 * counts the closing one's opener as its own, and gives the focus back there.
 */
function letFocusGo() {
  if (document.activeElement instanceof HTMLElement) document.activeElement.blur();
}

export function MessagesApp({ onClose, chatWanted = false, onChatWantedDone, initialTab = "messages", onTabChange }: Props) {
  const [tab, setTab] = useState<Tab>(initialTab);
  useEffect(() => onTabChange?.(tab), [tab, onTabChange]);
  // The chat of an OC chosen in the list is up at once, its box taking keys, while
  // the switch to her is on its way; the app put up for her shows it at once too,
  // so nothing typed is lost and Enter never lands on the list beneath.
  const [chosen, setChosen] = useState<ChosenOc | null>(handedOver);
  const [chatOpen, setChatOpen] = useState(() => chosen !== null);
  // A chat handed over stands where it stood: it does not slide in again.
  const chatStill = useRef(chatOpen);
  const chosenNow = useRef(chosen);
  chosenNow.current = chosen;
  // Her chat is this app's own once the OC is known to be hers.
  const herChatOpen = chatOpen && chosen === null;
  const chat = useChat(herChatOpen);
  const switching = useSyncExternalStore(onOcChoice, ocChoiceOnItsWay);
  const groups = useGroupController();
  const [ready, setReady] = useState(false);
  const conversations = useStoredValue<ConversationSummary[]>([]);
  const [drawer, setDrawer] = useState(false);
  const [panel, setPanel] = useState<PanelKey | null>(null);
  // Each opening of a panel is a panel of its own: one chosen again while it
  // still slides out reads afresh, instead of coming back as it was.
  const [panelOpening, setPanelOpening] = useState(0);
  // The drawer's row to come back to once the panel chosen there closes.
  const [panelRow, setPanelRow] = useState<PanelKey | null>(null);
  const [askClear, setAskClear] = useState(false);
  const [clearing, setClearing] = useState(false);
  const later = useLater();
  // The active OC as the app's first read finds it (null when that read failed).
  const activeRead = useRef<Promise<OcInfo | null>>(Promise.resolve(null));

  // Read at the opening, at arrivals and as the chat closes: an older list may lack
  // the message just sent. A list not read is said where it goes, never shown as empty.
  const loadConversations = useCallback(async () => {
    try {
      await conversations.read(async () => (await invoke<ConversationSummary[]>("list_conversations")) ?? []);
    } catch (e) {
      console.error("[MessagesApp] list_conversations failed:", e);
    }
  }, []);

  useEffect(() => {
    activeRead.current = chat.loadPersona();
    void activeRead.current.then(() => setReady(true));
    // What the sync delivers changes the list read beside it: read it again then.
    void chat.syncConversation().then(async (delivered) => {
      await chat.loadHistory();
      if (delivered > 0) await loadConversations();
    });
    void loadConversations();
    // Mount only: the app remounts for another OC.
  }, []);

  useShellEvent("queue-settled", () => void loadConversations());
  useShellEvent("proactive-message-arrived", () => void loadConversations());

  const ocId = chat.oc?.id ?? null;

  // The chat handed over from before the switch opens once this OC is known, in
  // the app put up for the switch: one that saw a switch heard, or asked and not
  // refused, since it was put up is about to go, and leaves the chat to the next.
  const switchesAtMount = useRef(ocSwitchMark());
  const checkBaton = useCallback(() => {
    if (ocSwitchedSince(switchesAtMount.current)) return;
    if (ocId && readBaton() === ocId) {
      clearBaton();
      setChosen(null);
      setChatOpen(true);
    }
  }, [ocId]);
  // The chat shown at once for the OC the hand-over names goes once she is known
  // not to be this app's OC, unless the user chose since.
  const handedAtMount = useRef(chosen);
  useEffect(() => {
    if (!ready) return;
    checkBaton();
    const handed = handedAtMount.current;
    handedAtMount.current = null;
    if (handed === null || ocSwitchedSince(switchesAtMount.current) || handed.id === ocId || chosenNow.current !== handed) return;
    if (readBaton() === handed.id) clearBaton();
    setChosen(null);
    setChatOpen(false);
  }, [ready, checkBaton]);
  useShellEvent("focus-chat-request", () => checkBaton());

  // A chat asked for (by the desktop program or a note's tap) is shown on top,
  // as in the app opened anew for it: what was drawn over the list or the chat
  // goes (the tab's screens, a group, its creation, the chat's drawer and
  // panels), its typed text kept as drafts that come back when the user opens
  // it again; back leads to the list.
  const clearForChat = () => {
    setTab("messages");
    groups.takeDown();
    setDrawer(false);
    setPanel(null);
    setPanelRow(null);
    setAskClear(false);
  };
  const showChat = () => {
    clearForChat();
    setChosen(null);
    setChatOpen(true);
  };
  const showGroup = (groupId: string) => {
    clearForChat();
    groups.openGroup(groupId);
  };

  // The root's request for the chat, whether this app was just opened, already
  // open or remounted for the OC that the request switched to.
  useEffect(() => {
    if (!chatWanted || !ready) return;
    checkBaton();
    if (ocId) showChat();
    else clearForChat();
    onChatWantedDone?.();
  }, [chatWanted, ready, ocId, checkBaton, onChatWantedDone]);

  const wasOpen = useRef(false);
  useEffect(() => {
    if (!herChatOpen) {
      if (wasOpen.current) {
        wasOpen.current = false;
        void chat.markRead();
        void loadConversations();
      }
      return;
    }
    wasOpen.current = true;
    chat.resetArrivals();
    void (async () => {
      await Promise.all([chat.loadHistory(), chat.loadEmotion()]);
      await chat.notifyUserReturn();
      if ((await chat.syncConversation()) > 0) await chat.loadHistory();
      await chat.refreshQueueStatus(true);
      await chat.markRead();
      await loadConversations();
    })();
    const t = setInterval(() => void chat.loadEmotion(), 60_000);
    return () => clearInterval(t);
  }, [herChatOpen]);

  // A switch the host refused is said in the list where its row was clicked,
  // until dismissed or another row is; with the app gone, in a toast.
  const [switchRefused, setSwitchRefused] = useState<string | null>(null);
  const up = useRef(true);
  useEffect(() => {
    up.current = true;
    return () => void (up.current = false);
  }, []);

  const openConversation = async (c: ConversationSummary) => {
    setSwitchRefused(null);
    if (ready && c.oc_id === ocId && !ocChoiceOnItsWay()) {
      setChosen(null);
      setChatOpen(true);
      return;
    }
    // Her chat is up at once, whatever the switch to her takes.
    chosenNames.set(c.oc_id, c.display_name);
    setChosen({ id: c.oc_id, name: c.display_name });
    setChatOpen(true);
    // A row clicked before the active OC is known waits for her: her own row opens
    // her chat. A switch to the OC already active is no less announced to every
    // window, and each puts its apps up again, taking down what they show.
    const active = ready ? ocId : ((await activeRead.current)?.id ?? null);
    if (c.oc_id === active && !ocChoiceOnItsWay()) {
      if (chosenNow.current?.id === c.oc_id) setChosen(null);
      return;
    }
    // The last row clicked wins: the app put up for the OC switched to last shows her chat.
    writeBaton(c.oc_id);
    try {
      const choice = await chooseOc(c.oc_id, active);
      // Made with no switch since this app was put up (she was still active: the
      // switches chosen meanwhile were refused or passed over), the app stays
      // hers: her chat is its own, opened as any.
      if (choice === "made" && !ocSwitchedSince(switchesAtMount.current) && chosenNow.current?.id === c.oc_id) {
        if (readBaton() === c.oc_id) clearBaton();
        setChosen(null);
      }
    } catch (e) {
      console.error("[MessagesApp] switch_active_oc failed:", e);
      // Her chat goes; what was typed in it stays with her.
      if (readBaton() === c.oc_id) clearBaton();
      const said = fill(T.common.switchRefused, { name: c.display_name, reason: errorText(e) });
      if (!up.current) return showToast(said, "error");
      if (chosenNow.current?.id === c.oc_id) {
        setChosen(null);
        setChatOpen(false);
      }
      setSwitchRefused(said);
    }
  };

  // Back to the list from a chat whose switch is on its way: the switch goes on, her chat does not come back.
  const closeChat = () => {
    chatStill.current = false;
    if (chosen !== null && readBaton() === chosen.id) clearBaton();
    setChosen(null);
    setChatOpen(false);
  };

  const openDrawer = () => {
    setPanelRow(null);
    setDrawer(true);
  };
  // The panel is there at once, covering the chat and holding the focus, and
  // slides in once the drawer has slid out.
  const choosePanel = (key: PanelKey) => {
    letFocusGo();
    setDrawer(false);
    setPanel(key);
    setPanelOpening((n) => n + 1);
    setPanelRow(key);
  };
  const closePanel = () => {
    letFocusGo();
    setPanel(null);
    setDrawer(true);
  };
  const startClear = () => {
    setDrawer(false);
    later(DRAWER_HANDOVER_MS, () => setAskClear(true));
  };
  const confirmClear = async () => {
    setClearing(true);
    try {
      await chat.clearHistory();
    } catch (e) {
      showToast(errorText(e), "error");
    }
    setClearing(false);
    setAskClear(false);
  };

  const name = chat.oc?.name ?? "";
  const showTabs = !chatOpen && panel === null && !groups.open && !groups.creating;

  return (
    <div data-testid="app-messages" style={{ position: "relative", height: "100%", overflow: "hidden", background: palette.background }}>
      {tab === "messages" ? (
        <MessageList conversations={conversations.value} ready={conversations.ready} groupsReady={groups.groupsReady} failed={conversations.failed} onRetry={() => void loadConversations()} onClose={onClose} onOpen={(c) => void openConversation(c)} onNewGroup={groups.startCreating} groupRows={<GroupListSection controller={groups} />} alert={switchRefused !== null && <AlertLine onDismiss={() => setSwitchRefused(null)}>{switchRefused}</AlertLine>} />
      ) : tab === "moments" ? (
        <MomentsJournal onClose={onClose} />
      ) : (
        <ContactsScreen onClose={onClose} />
      )}
      <AnimatePresence>
        {chatOpen && (
          <Layer key="chat" shows={{ list: CONVERSATIONS, item: ocRowKey(chosen?.id ?? chat.oc?.id ?? "") }}>
            <SlideScreen z={10} still={chatStill.current}>
              <ChatScreen chat={chat} chosen={chosen} switching={switching} onBack={closeChat} onOpenDrawer={openDrawer} />
            </SlideScreen>
          </Layer>
        )}
      </AnimatePresence>
      <AnimatePresence>
        {panel && (
          <Layer key={`${panel}:${panelOpening}`}>
            <SlideScreen z={30} delayMs={DRAWER_HANDOVER_MS}>
              <EditorPanel panelKey={panel} onClose={closePanel} />
            </SlideScreen>
          </Layer>
        )}
      </AnimatePresence>
      <GroupLayer controller={groups} chatOpen={chatOpen} onShowGroup={showGroup} />
      {!chatOpen && <ArrivalNote count={chat.arrivals} name={name} onDone={chat.resetArrivals} onTap={showChat} />}
      {showTabs && <BottomTabs tab={tab} unread={chat.unread > 0} onChange={setTab} />}
      <OcProfileDrawer open={drawer} onOpenChange={setDrawer} name={name} core={chat.oc?.core ?? ""} mood={chat.emotion?.mood_label} onChoose={choosePanel} onClear={startClear} returnTo={panelRow} />
      <ConfirmDialog
        open={askClear}
        title={T.drawer.clear}
        message={fill(T.drawer.clearMessage, { name: name || T.common.she })}
        confirmLabel={T.drawer.clearConfirm}
        danger
        busy={clearing}
        onConfirm={() => void confirmClear()}
        onCancel={() => setAskClear(false)}
      />
    </div>
  );
}
