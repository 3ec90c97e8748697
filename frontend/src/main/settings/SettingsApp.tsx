import * as Slider from "@radix-ui/react-slider";
import { AnimatePresence, motion } from "motion/react";
import { ChevronLeft, ChevronRight } from "lucide-react";
import { useEffect, useRef, useState, type ReactNode } from "react";
import { errorText, invoke } from "../../shell";
import { palette } from "../../shared/palette";
import { useStoredValue } from "../hooks/useStoredValue";
import { endDraft, peekDraft, useDraft } from "../layers/drafts";
import { Layer } from "../layers/Layer";
import { showToast } from "../services";
import { fieldStyle } from "../styles";
import { ConfirmDialog } from "../ui/ConfirmDialog";
import { ReadFailed, ReadGate } from "../ui/ReadGate";
import { Segmented } from "../ui/Segmented";
import { Switch } from "../ui/Switch";
import { fill, T } from "../texts";
import { AccountCard } from "./AccountCard";
import { BirthdayRow } from "./BirthdayRow";
import { FeedbackForm } from "./FeedbackForm";
import { ImportBackupScreen } from "./ImportBackupScreen";
import { LegalDocViewer, type LegalDoc } from "./LegalDocViewer";
import { UpdateCard } from "./UpdateCard";
import { useCloudAccount } from "./useCloudAccount";
import { NPC_LIMIT_MAX, NPC_LIMIT_MIN, PICTURE_DRAFT, useSettings, type NpcMode, type PictureDraft, type Provider, type SettingRead, type Tier } from "./useSettings";

type Overlay = { kind: "import" } | { kind: "feedback" } | { kind: "legal"; doc: LegalDoc };

function Section({ title, children, kraft = false }: { title: string; children: ReactNode; kraft?: boolean }) {
  return (
    <section style={{ marginTop: 28 }}>
      <h3 className="j-label" style={{ margin: "0 0 8px 6px", fontSize: 12 }}>{title}</h3>
      <div className={kraft ? "j-mat j-kraft" : "j-mat"}>
        <div className="j-mat-core">{children}</div>
      </div>
    </section>
  );
}

/**
 * A settings row. With `read`, its control shows a stored value: it takes input
 * once that was read, and a read that failed is said under the title, with 重试.
 */
function Row({ item, title, line, children, onClick, first = false, read }: { item: string; title: ReactNode; line?: ReactNode; children?: ReactNode; onClick?: () => void; first?: boolean; read?: SettingRead }) {
  const body = (
    <>
      <span style={{ flex: 1, minWidth: 0 }}>
        <span style={{ display: "block", fontSize: 14, color: palette.onSurface }}>{title}</span>
        {line && <span style={{ display: "block", fontSize: 12, marginTop: 2, color: palette.outline, lineHeight: 1.5 }}>{line}</span>}
        {read && !read.ready && read.failed !== null && <ReadFailed error={read.failed} onRetry={read.retry} />}
      </span>
      {read ? <ReadGate ready={read.ready}>{children}</ReadGate> : children}
    </>
  );
  const style = { display: "flex", alignItems: "center", gap: 10, width: "100%", padding: "12px 14px", borderTop: first ? "none" : `1px dashed ${palette.outlineVariant}`, textAlign: "left", background: "transparent", boxSizing: "border-box" } as const;
  return onClick ? (
    <button type="button" data-list-item={item} onClick={onClick} style={{ ...style, border: "none", borderTop: style.borderTop, cursor: "pointer" }}>
      {body}
      <ChevronRight size={16} color={palette.outline} />
    </button>
  ) : (
    <div data-list-item={item} style={style}>{body}</div>
  );
}

interface Note {
  id: number;
  text: string;
  ok: boolean;
  ms: number;
}

export function SettingsApp({ onClose }: { onClose: () => void }) {
  const settings = useSettings();
  const s = settings.settings;
  const read = settings.read;
  // The NPC limit shows no number it did not read.
  const npcLimitTitle = fill(T.settings.npcLimit, { n: read.npcLimit.ready ? s.npcLimit : T.common.ellipsis });
  const account = useCloudAccount();
  // The program's version and the cloud address: shown once read, a failed read said where they go.
  const appVersion = useStoredValue("");
  const endpoint = useStoredValue<{ url: string; is_default: boolean } | null>(null);
  const readVersion = () =>
    void appVersion.read(async () => (await invoke<{ version?: string } | null>("get_app_state"))?.version || "0.0.0").catch((e) => console.error("[SettingsApp] get_app_state failed:", e));
  const readEndpoint = () =>
    void endpoint.read(() => invoke<{ url: string; is_default: boolean }>("get_cloud_endpoint_display")).catch((e) => console.error("[SettingsApp] get_cloud_endpoint_display failed:", e));
  const version = appVersion.ready ? appVersion.value : T.common.ellipsis;
  const versionRead: SettingRead = { ready: appVersion.ready, failed: appVersion.failed, retry: readVersion };
  const [overlay, setOverlay] = useState<Overlay | null>(null);
  const [note, setNote] = useState<Note | null>(null);
  const noteId = useRef(0);
  const [askBackup, setAskBackup] = useState(false);
  const [backingUp, setBackingUp] = useState(false);
  const [diagnosing, setDiagnosing] = useState(false);
  const [key, setKey] = useState("");
  // Typed into the picture fields and not stored yet: kept through a switch away
  // that takes the page down before the field lets go of the focus.
  const [typed, setTyped] = useDraft<PictureDraft | null>(PICTURE_DRAFT, null);
  const baseUrl = typed?.baseUrl ?? s.image.base_url;
  const model = typed?.model ?? s.image.model;
  const setBaseUrl = (v: string) => setTyped({ baseUrl: v, model });
  const setModel = (v: string) => setTyped({ baseUrl, model: v });
  const [pictureStatus, setPictureStatus] = useState("");

  useEffect(() => {
    settings.load();
    readVersion();
    readEndpoint();
    // Loaded when the page opens.
  }, []);

  useEffect(() => {
    if (!note) return;
    const t = setTimeout(() => setNote((n) => (n?.id === note.id ? null : n)), note.ms);
    return () => clearTimeout(t);
  }, [note]);
  const showNote = (text: string, ok: boolean, ms = 5000) => setNote({ id: ++noteId.current, text, ok, ms });

  /** A settings write: the back-end's text in an error toast when it fails. */
  const attempt = (p: Promise<unknown>) => p.catch((e) => showToast(errorText(e), "error"));

  const pictureTimer = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(pictureTimer.current), []);
  const showPictureStatus = (status: string) => {
    setPictureStatus(status);
    clearTimeout(pictureTimer.current);
    pictureTimer.current = setTimeout(() => setPictureStatus(""), 2000);
  };
  /** 已保存 or the failure under the picture rows; a choice a newer one replaced before it was sent shows nothing. */
  const savePicture = async (saving: Promise<unknown>) => {
    try {
      if ((await saving) !== false) showPictureStatus(T.settings.saved);
      return true;
    } catch (e) {
      showPictureStatus(T.settings.saveFailed + errorText(e));
      return false;
    }
  };
  const savePictureFields = async () => {
    const apiKey = key.trim();
    const sent = peekDraft<PictureDraft | null>(PICTURE_DRAFT);
    // A field left unchanged stores nothing (an empty key leaves the stored one).
    if (apiKey === "" && baseUrl.trim() === s.image.base_url && model.trim() === s.image.model) return;
    setKey("");
    const ok = await savePicture(settings.saveImage(s.image.provider, apiKey, baseUrl.trim(), model.trim()));
    // Stored, the fields show the stored values; what was typed meanwhile stays a draft.
    if (ok && peekDraft(PICTURE_DRAFT) === sent) endDraft(PICTURE_DRAFT);
    // A key that was not stored goes back into its field, unless another was typed since.
    if (!ok && apiKey !== "") setKey((k) => (k === "" ? apiKey : k));
  };

  const backup = async () => {
    setBackingUp(true);
    try {
      const path = await invoke<string>("export_backup", { targetPath: null });
      showNote(fill(T.settings.backupDone, { path }), true);
    } catch (e) {
      showNote(fill(T.settings.backupFailed, { error: errorText(e) }), false);
    } finally {
      setBackingUp(false);
      setAskBackup(false);
    }
  };

  const diagnose = async () => {
    if (diagnosing) return;
    setDiagnosing(true);
    try {
      const path = await invoke<string>("export_diagnostic");
      showNote(fill(T.settings.diagnosticDone, { path }), true);
    } catch (e) {
      showNote(fill(T.settings.diagnosticFailed, { error: errorText(e) }), false);
    } finally {
      setDiagnosing(false);
    }
  };

  const provider = s.image.provider;
  const pending = (r: SettingRead) => !r.ready && r.failed === null;
  const reading = Object.values(read).some(pending) || pending(versionRead) || (!settings.imageReady && settings.imageFailed === null);
  const pictureField = (label: string, value: string, set: (v: string) => void, placeholder: string, password = false) => (
    <Row item={`picture:${label}`} title={label}>
      <input type={password ? "password" : "text"} autoComplete="off" value={value} placeholder={placeholder} onChange={(e) => set(e.target.value)} onBlur={() => void savePictureFields()} style={{ ...fieldStyle, width: 210, padding: "6px 8px", fontSize: 13 }} />
    </Row>
  );

  return (
    <div data-testid="app-settings" style={{ position: "relative", height: "100%", overflow: "hidden", background: palette.background }}>
      {/* A control reached by Tab scrolls clear of the sticky header, not under it. */}
      <div style={{ height: "100%", overflowY: "auto", scrollPaddingTop: 56 }}>
        <div style={{ position: "sticky", top: 0, zIndex: 5, display: "flex", alignItems: "center", padding: "8px 12px", background: "rgba(252,246,232,0.94)", backdropFilter: "blur(8px)", borderBottom: `1px solid ${palette.outlineVariant}` }}>
          <button type="button" onClick={onClose} style={{ display: "flex", alignItems: "center", border: "none", background: "transparent", color: palette.onSurfaceVariant, fontSize: 14, cursor: "pointer", padding: 4 }}>
            <ChevronLeft size={20} />
            {T.common.back}
          </button>
          <h2 style={{ flex: 1, textAlign: "center", margin: "0 64px 0 0", fontSize: 17, fontWeight: 700, color: palette.onSecondaryFixed }}>{T.settings.title}</h2>
        </div>
        {/* The rows are a list: the page drawn anew (for another OC) finds the user's row again once its values are read. */}
        <div data-list="settings" aria-busy={reading} style={{ padding: "0 14px 40px" }}>
          <Section title={T.settings.account}>
            <AccountCard account={account} onNote={showNote} />
            <BirthdayRow />
            <div style={{ padding: "10px 14px", borderTop: `1px dashed ${palette.outlineVariant}`, fontSize: 12, color: palette.onSurfaceVariant }}>
              {T.settings.endpoint}
              {endpoint.value && (endpoint.value.is_default ? T.settings.official : <b style={{ color: "#c05621" }}>{endpoint.value.url}</b>)}
              {!endpoint.ready && endpoint.failed !== null && <ReadFailed error={endpoint.failed} onRetry={readEndpoint} />}
            </div>
          </Section>

          <Section title="AI">
            <Row item="ai" first title={T.settings.ai} line={T.settings.aiNote} read={read.ai}>
              <Switch data-testid="ai-switch" aria-label={T.settings.ai} checked={s.ai} onCheckedChange={(on) => void attempt(settings.setAi(on))} />
            </Row>
          </Section>

          <Section title={T.settings.npcSection}>
            <Row item="npc-mode" first title={T.settings.npcMode} read={read.npcMode}>
              <Segmented value={s.npcMode} options={T.settings.npcModes as Record<NpcMode, string>} onChange={(m) => void attempt(settings.setNpcMode(m))} label={T.settings.npcMode} />
            </Row>
            <Row item="npc-limit" title={npcLimitTitle} read={read.npcLimit}>
              <Slider.Root
                aria-label={npcLimitTitle}
                // A slider is no form control: the row's closed fieldset does not close it.
                disabled={!read.npcLimit.ready}
                min={NPC_LIMIT_MIN}
                max={NPC_LIMIT_MAX}
                step={1}
                value={[s.npcLimit]}
                onValueChange={([v]) => void attempt(settings.setNpcLimit(v))}
                style={{ position: "relative", display: "flex", alignItems: "center", width: 170, height: 20, touchAction: "none", userSelect: "none" }}
              >
                <Slider.Track style={{ position: "relative", flexGrow: 1, height: 4, borderRadius: 2, background: palette.outlineVariant }}>
                  <Slider.Range style={{ position: "absolute", height: "100%", borderRadius: 2, background: palette.tertiaryFixedDim }} />
                </Slider.Track>
                <Slider.Thumb aria-label={npcLimitTitle} style={{ display: "block", width: 16, height: 16, borderRadius: 8, background: "#fff", boxShadow: "0 1px 4px rgba(0,0,0,0.25)", outline: "none" }} />
              </Slider.Root>
            </Row>
          </Section>

          <Section title={T.settings.chatSection}>
            <Row item="reply-delay" first title={T.settings.replyDelay} line={read.tier.ready ? T.settings.tierNotes[s.tier] ?? "" : ""} read={read.tier}>
              <Segmented value={s.tier} options={T.settings.tiers as Record<Tier, string>} onChange={(t) => void attempt(settings.setTier(t))} label={T.settings.replyDelay} />
            </Row>
            <Row item="proactive" title={T.settings.proactive} read={read.proactive}>
              <Switch aria-label={T.settings.proactive} checked={s.proactive} onCheckedChange={(on) => void attempt(settings.setProactive(on))} />
            </Row>
          </Section>

          <Section title={T.settings.pictures}>
            {/* A service chosen stores the address and model with it: none of these takes input before they are read. */}
            <ReadGate ready={settings.imageReady} failed={settings.imageFailed} onRetry={settings.reloadImage}>
              <Row item="picture-service" first title={T.settings.pictureService}>
                <Segmented value={provider} options={T.settings.providers as Record<Provider, string>} onChange={(p) => void savePicture(settings.setProvider(p))} label={T.settings.pictureService} />
              </Row>
              {provider !== "none" && (
                <>
                  {pictureField("API Key", key, setKey, s.image.has_key ? T.settings.keySet : T.settings.keyEmpty, true)}
                  {pictureField("Base URL", baseUrl, setBaseUrl, T.settings.baseUrlPlaceholder)}
                  {pictureField(T.settings.model, model, setModel, T.settings.defaultModels[provider])}
                </>
              )}
            </ReadGate>
            <div style={{ padding: "10px 14px", borderTop: `1px dashed ${palette.outlineVariant}`, fontSize: 11.5, color: palette.outline, lineHeight: 1.6 }}>
              {T.settings.pictureNote}
              {pictureStatus && <div role="status" style={{ marginTop: 4, color: pictureStatus === T.settings.saved ? palette.secondary : "#b42318" }}>{pictureStatus}</div>}
            </div>
          </Section>

          <Section title={T.settings.privacy} kraft>
            <Row item="crash" first title={T.settings.crash} line={T.settings.crashNote} read={read.crash}>
              <Switch aria-label={T.settings.crash} checked={s.crash} onCheckedChange={(on) => void attempt(settings.setCrash(on))} />
            </Row>
            <div style={{ padding: "8px 14px 12px", fontSize: 11.5, color: palette.outline }}>{T.settings.aiMade}</div>
          </Section>

          <Section title={T.settings.other}>
            <Row item="buddy" first title={T.settings.buddy} line={T.settings.buddyNote} read={read.goose}>
              <Switch aria-label={T.settings.buddy} checked={s.goose} onCheckedChange={(on) => void attempt(settings.setGoose(on))} />
            </Row>
            <Row item="backup" title={T.settings.backup} line={backingUp ? T.settings.backupRunning : T.settings.backupNote} onClick={() => setAskBackup(true)} />
            <Row item="import" title={T.settings.import} line={T.settings.importNote} onClick={() => setOverlay({ kind: "import" })} />
            <Row item="diagnostic" title={T.settings.diagnostic} line={diagnosing ? T.settings.diagnosticRunning : T.settings.diagnosticNote} onClick={() => void diagnose()} />
            <Row item="feedback" title={T.settings.feedback} line={T.settings.feedbackNote} onClick={() => setOverlay({ kind: "feedback" })} />
            <Row item="product" title={T.settings.product} line={T.settings.version} read={versionRead}>
              <span style={{ fontSize: 13, color: palette.outline }}>{"v" + version}</span>
            </Row>
          </Section>

          <section style={{ marginTop: 28 }}>
            <div className="j-mat">
              <div className="j-mat-core">
                <UpdateCard version={version} />
                <Row item="terms" title={T.settings.terms} onClick={() => setOverlay({ kind: "legal", doc: "terms" })} />
                <Row item="privacy-policy" title={T.settings.privacyPolicy} onClick={() => setOverlay({ kind: "legal", doc: "privacy" })} />
                <Row item="about" title={T.settings.about}>
                  <span style={{ fontSize: 13, color: palette.outline }}>{fill(T.settings.aboutVersion, { version })}</span>
                </Row>
              </div>
            </div>
          </section>
        </div>
      </div>

      <AnimatePresence>
        {overlay && (
          <Layer key={overlay.kind}>
            <motion.div initial={{ x: "100%" }} animate={{ x: 0 }} exit={{ x: "100%" }} transition={{ type: "spring", stiffness: 380, damping: 38 }} style={{ position: "absolute", inset: 0, zIndex: 20 }}>
              {overlay.kind === "import" && <ImportBackupScreen onBack={() => setOverlay(null)} />}
              {overlay.kind === "feedback" && <FeedbackForm onBack={() => setOverlay(null)} onNote={showNote} />}
              {overlay.kind === "legal" && <LegalDocViewer doc={overlay.doc} onBack={() => setOverlay(null)} />}
            </motion.div>
          </Layer>
        )}
      </AnimatePresence>

      {note && (
        <div role="status" data-testid="settings-note" onClick={() => setNote(null)} style={{ position: "absolute", left: 16, right: 16, bottom: 24, zIndex: 40, borderRadius: 12, padding: "10px 14px", fontSize: 13, lineHeight: 1.5, color: "#fff", background: note.ok ? "rgba(111,91,73,0.95)" : "rgba(133,80,76,0.95)", cursor: "pointer", wordBreak: "break-all" }}>
          {note.text}
        </div>
      )}

      <ConfirmDialog
        open={askBackup}
        title={T.settings.backupAsk}
        message={T.settings.backupMessage}
        confirmLabel={T.settings.backupConfirm}
        busy={backingUp}
        busyLabel={T.settings.backupBusy}
        onConfirm={() => void backup()}
        onCancel={() => setAskBackup(false)}
      />
    </div>
  );
}
