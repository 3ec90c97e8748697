import { AnimatePresence, motion } from "motion/react";
import { lazy, Suspense, useCallback, useEffect, useRef, useState, type ComponentType } from "react";
import { invoke } from "../shell";
import { aiFlagFromMeta, setAiEnabled } from "./services";
import { useShellEvent } from "./useShellEvent";
import { useOcRemount } from "./ocRemount";
import { useAppSwitch } from "./frame/useAppSwitch";
import { TitleBar } from "./frame/TitleBar";
import { StatusBar } from "./frame/StatusBar";
import { HomeGrid } from "./frame/HomeGrid";
import { ModeVeil } from "./frame/ModeVeil";
import { ToastArea } from "./ui/ToastArea";
import { LoginGate } from "./gate/LoginGate";
import { TutorialOverlay } from "./tour/TutorialOverlay";
import { FirstOcSetup } from "./FirstOcSetup";
import { MessagesApp } from "./messages/MessagesApp";
import type { Tab } from "./messages/BottomTabs";
import { SettingsApp } from "./settings/SettingsApp";
import { LegalDocViewer, type LegalDoc } from "./settings/LegalDocViewer";
import { Layer } from "./layers/Layer";
import catPicture from "../assets/home-cat.svg";
import type { AppId } from "./homeOrder";

type OcState = "checking" | "needsSetup" | "ready";

const CalendarApp = lazy(() => import("./apps/CalendarApp"));
const MapApp = lazy(() => import("./apps/MapApp"));
const RelGraphApp = lazy(() => import("./apps/RelGraphApp"));
const HistoryApp = lazy(() => import("./apps/HistoryApp"));

const LAZY: Partial<Record<AppId, ComponentType<{ onClose: () => void }>>> = {
  calendar: CalendarApp,
  map: MapApp,
  relgraph: RelGraphApp,
  history: HistoryApp,
};

export function App() {
  const [ocState, setOcState] = useState<OcState>("checking");
  const [loggedIn, setLoggedIn] = useState<boolean | null>(null);
  const { remount, now: remountNow } = useOcRemount();
  // The messages app's tab, which its remount for another OC keeps.
  const messagesTab = useRef<Tab>("messages");
  const keepMessagesTab = useCallback((tab: Tab) => void (messagesTab.current = tab), []);
  // focus-chat-request: the messages app opens the active OC's chat, also after
  // remounting for the OC that the request switched to.
  const [chatWanted, setChatWanted] = useState(false);
  const [legal, setLegal] = useState<LegalDoc | null>(null);
  const apps = useAppSwitch();

  const checkOcs = useCallback(() => {
    invoke<unknown[]>("list_ocs").then(
      (ocs) => setOcState(Array.isArray(ocs) && ocs.length === 0 ? "needsSetup" : "ready"),
      (e) => {
        console.error("[App] list_ocs failed:", e);
        setOcState("ready");
      },
    );
  }, []);

  useEffect(() => {
    invoke("get_app_meta_cmd", { key: "ai_enabled" }).then(
      (v) => setAiEnabled(aiFlagFromMeta(v)),
      () => setAiEnabled(true),
    );
    invoke<{ logged_in?: boolean }>("get_cloud_status").then(
      (s) => setLoggedIn(s?.logged_in === true),
      (e) => {
        console.error("[App] get_cloud_status failed:", e);
        setLoggedIn(true);
      },
    );
    checkOcs();
  }, [checkOcs]);

  useShellEvent("focus-chat-request", () => {
    // The chat shows over whatever holds the remount for its OC.
    remountNow();
    setChatWanted(true);
    apps.openDirect("messages");
  });
  const chatWantedDone = useCallback(() => setChatWanted(false), []);
  useShellEvent("tray-open-settings", () => apps.openDirect("settings"));

  const { setOpenApp } = apps;
  useEffect(() => {
    if (apps.openApp !== "messages") messagesTab.current = "messages";
  }, [apps.openApp]);
  useEffect(() => {
    const onAllDeleted = () => {
      setOpenApp(null);
      checkOcs();
    };
    window.addEventListener("mirelo:all-ocs-deleted", onAllDeleted);
    return () => window.removeEventListener("mirelo:all-ocs-deleted", onAllDeleted);
  }, [checkOcs, setOpenApp]);

  const frozenStyle = apps.frozen ? { width: apps.frozen.width, height: apps.frozen.height } : { width: "100%", height: "100%" };

  if (loggedIn === null || ocState === "checking") {
    return (
      <div className="j-paper-sprinkle" style={{ position: "fixed", inset: 0 }}>
        <TitleBar desktop={false} />
      </div>
    );
  }

  if (!loggedIn) {
    return (
      <div style={{ position: "fixed", inset: 0 }}>
        <TitleBar desktop={false} />
        <LoginGate onSuccess={() => setLoggedIn(true)} onOpenDocument={setLegal} />
        {legal && (
          <Layer>
            <motion.div initial={{ x: "100%" }} animate={{ x: 0 }} transition={{ type: "spring", stiffness: 380, damping: 38 }} style={{ position: "absolute", inset: "36px 0 0 0", zIndex: 50 }}>
              <LegalDocViewer doc={legal} onBack={() => setLegal(null)} />
            </motion.div>
          </Layer>
        )}
      </div>
    );
  }

  if (ocState === "needsSetup") {
    return (
      <div style={{ position: "fixed", inset: 0 }}>
        <TitleBar desktop={false} />
        <FirstOcSetup onFinished={checkOcs} />
        <TutorialOverlay />
        <ToastArea />
      </div>
    );
  }

  const close = apps.close;
  const open = apps.openApp;
  const Lazy = open ? LAZY[open] : undefined;

  return (
    // Clipped, not hidden: the glows drawn past its edge must give it nothing to
    // scroll, or a focus given to a control still sliding in shifts every screen.
    <div style={{ position: "fixed", left: 0, top: 0, overflow: "clip", background: "var(--j-background)", ...frozenStyle }}>
      <TitleBar desktop={apps.desktop} />
      <div aria-hidden style={{ position: "absolute", inset: 0, pointerEvents: "none" }}>
        <div style={{ position: "absolute", left: -80, top: 40, width: 320, height: 320, borderRadius: "50%", background: "radial-gradient(circle, rgba(201,229,248,0.8), transparent 70%)" }} />
        <div style={{ position: "absolute", right: -100, top: 260, width: 340, height: 340, borderRadius: "50%", background: "radial-gradient(circle, rgba(246,220,203,0.7), transparent 70%)" }} />
        <div style={{ position: "absolute", left: 40, bottom: -120, width: 360, height: 360, borderRadius: "50%", background: "radial-gradient(circle, rgba(219,232,207,0.7), transparent 70%)" }} />
      </div>
      <StatusBar />
      <img src={catPicture} alt="" aria-hidden width={104} style={{ position: "absolute", right: 16, bottom: 16, pointerEvents: "none" }} />
      <div data-testid="home-grid" style={{ position: "absolute", top: 82, left: 0, right: 0, display: "flex", justifyContent: "center" }}>
        <HomeGrid onOpen={(app, origin) => apps.request(app, origin)} />
      </div>
      <AnimatePresence>
        {open && (
          <Layer key={open}>
            <motion.div
              initial={{ x: apps.origin.x, y: apps.origin.y, scale: 0.4, borderRadius: "50%", opacity: 0 }}
              animate={{ x: 0, y: 0, scale: 1, borderRadius: "0%", opacity: 1 }}
              exit={{ x: apps.origin.x, y: apps.origin.y, scale: 0.4, borderRadius: "50%", opacity: 0 }}
              transition={{ type: "spring", stiffness: 340, damping: 32 }}
              style={{ position: "absolute", top: 36, left: 0, right: 0, bottom: 0, overflow: "clip", zIndex: 100 }}
            >
              {open === "messages" && <MessagesApp key={`m${remount}`} onClose={close} chatWanted={chatWanted} onChatWantedDone={chatWantedDone} initialTab={messagesTab.current} onTabChange={keepMessagesTab} />}
              {open === "settings" && <SettingsApp key={`s${remount}`} onClose={close} />}
              {Lazy && (
                <Suspense fallback={null}>
                  <Lazy onClose={close} />
                </Suspense>
              )}
            </motion.div>
          </Layer>
        )}
      </AnimatePresence>
      <TutorialOverlay />
      <ModeVeil shown={apps.veil} />
      <ToastArea />
    </div>
  );
}
