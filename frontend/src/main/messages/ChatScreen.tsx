import { ChevronLeft, Repeat2, Settings2 } from "lucide-react";
import { Fragment, useEffect, useRef, useState } from "react";
import { palette } from "../../shared/palette";
import { timeSeparator } from "../timeFormat";
import { useLater } from "../hooks/useLater";
import { blankText, keepDraft, useDraft, useGivenBack, useSendError } from "../layers/drafts";
import { ReadFailed, ReadGate } from "../ui/ReadGate";
import { oneItemList } from "../layers/places";
import { DismissButton, WaitingGivenBack, waitingItems } from "../ui/SendError";
import { initials } from "../ui/textCount";
import { fill, T } from "../texts";
import catPicture from "../../assets/home-cat.svg";
import { ChatBubble, TypingIndicator } from "./ChatBubble";
import { ChatInputBar } from "./ChatInputBar";
import { chatDraftKey, NO_LINE, type Chat, type ChatLine, type ChatSend } from "./useChat";

/** An OC whose chat is up before the app is hers: chosen in the list, the switch to her on its way or just landed. */
export interface ChosenOc {
  id: string;
  name: string;
}

interface Props {
  chat: Chat;
  /** The chat is this OC's, whether or not `chat` is hers yet; null: `chat`'s own. */
  chosen?: ChosenOc | null;
  /** A switch of the OC chosen in the list is on its way: the box takes keys, and its lines wait in it. */
  switching?: boolean;
  onBack: () => void;
  onOpenDrawer: () => void;
}

const round = { width: 34, height: 34, borderRadius: 17, border: `1px solid ${palette.outlineVariant}`, background: palette.surfaceBright, color: palette.onSurfaceVariant, display: "flex", alignItems: "center", justifyContent: "center", cursor: "pointer", padding: 0 } as const;

/** Initials of an OC as the chat shows them: two characters upper-cased, "OC" without a name. */
export function ocInitials(name: string): string {
  return name.trim() ? initials(name, true) : "OC";
}

/** A line pressed and waiting for its turn: greyed where it will land, on the side of the voice it is in. */
function WaitingLine({ line }: { line: ChatSend }) {
  return (
    <div data-testid={line.asOc ? "bubble-assistant-pending" : "bubble-user-pending"} style={{ display: "flex", justifyContent: line.asOc ? "flex-start" : "flex-end", opacity: 0.5 }}>
      <p style={{ maxWidth: "78%", margin: 0, fontSize: 14.5, lineHeight: 1.5, whiteSpace: "pre-wrap", wordBreak: "break-word", borderRadius: 16, padding: "12px 16px", border: `1px dashed ${palette.outline}`, background: palette.surfaceContainerHigh, color: palette.onSurface }}>{line.text}</p>
    </div>
  );
}

/** A box with nothing typed: a line given back can come into it. */
const noLineTyped = (now: ChatLine) => blankText(now.text);

/**
 * A line given back comes into the box in the voice it was typed in; the box
 * keeps the voice the user writes in, which it takes again once the line is
 * sent or taken out.
 */
const lineIn = (line: ChatLine, now: ChatLine | undefined): ChatLine => ({ text: line.text, asOc: line.asOc, ownAsOc: now ? ownVoice(now) : NO_LINE.asOc });

/** The voice the user writes in: the box's, or the one it goes back to after a line put back. */
const ownVoice = (line: ChatLine) => line.ownAsOc ?? line.asOc;

export function ChatScreen({ chat, chosen = null, switching = false, onBack, onOpenDrawer }: Props) {
  // Until the app is hers, her chat shows her name and her box, and none of what the app holds.
  const own = chosen === null || chosen.id === chat.oc?.id;
  const name = own ? (chat.oc?.name ?? chosen?.name ?? "") : chosen.name;
  const ocId = chosen?.id ?? chat.oc?.id ?? null;
  // A line goes once the app is hers and no switch is on its way: until then it waits in the box.
  const canSend = own && chat.oc !== null && !switching;
  const draftKey = chatDraftKey(ocId ?? "");
  // The box's line and the voice it is written in are the OC's draft: closed,
  // replaced or remounted, her chat gets both back; a line given back comes in
  // with its own voice.
  const [line, setLine] = useDraft<ChatLine>(draftKey, NO_LINE);
  const asOc = line.asOc;
  // Lines of this OC's given back (while the screen was up or away): their error stays until the next press or a dismiss.
  const [sendError, dropSendError] = useSendError(draftKey);
  const box = useRef<HTMLInputElement>(null);
  const givenBack = useGivenBack<ChatLine>(draftKey, { isEmpty: noLineTyped, field: box, into: lineIn });
  const [waiting] = useState(() => T.chat.waitingLines[Math.floor(Math.random() * T.chat.waitingLines.length)]);
  const [turning, setTurning] = useState(false);
  const column = useRef<HTMLDivElement>(null);
  const later = useLater();

  useEffect(() => {
    const el = column.current;
    el?.scrollTo?.({ top: el.scrollHeight, behavior: "smooth" });
  }, [chat.messages, chat.loading, chat.waiting.length]);

  // The page turns edge-on behind a frosted veil and back. The voice turns at the
  // press, from the one the box shows then: what comes or is typed while the page
  // turns is not turned again when it ends. It is the voice the user writes in
  // from then on, a line put back too.
  const flip = () => {
    if (turning) return;
    const to = !asOc;
    setLine((l) => ({ text: l.text, asOc: to }));
    setTurning(true);
    later(200, () => setTurning(false));
  };

  let assistantIndex = 0;
  const failed = sendError !== null ? T.common.sendFailed + sendError : own ? chat.error : null;
  const banner = failed ?? (own ? chat.info : null);
  const dismiss = () => {
    dropSendError();
    chat.dismissBanner();
  };

  return (
    <div style={{ position: "relative", height: "100%", display: "flex", flexDirection: "column", background: palette.surface, transform: turning ? "perspective(900px) rotateY(90deg)" : "none", transition: "transform .2s var(--j-ease)" }}>
      <div style={{ display: "flex", alignItems: "center", gap: 10, padding: "8px 12px", borderBottom: `1px solid ${palette.outlineVariant}`, background: palette.surfaceBright }}>
        <button type="button" aria-label={T.chat.backToList} onClick={onBack} style={{ ...round, border: "none", background: "transparent" }}>
          <ChevronLeft size={22} />
        </button>
        <div aria-hidden style={{ width: 36, height: 36, border: `2px dashed ${palette.secondary}`, borderRadius: 6, display: "flex", alignItems: "center", justifyContent: "center", fontSize: 13, fontWeight: 700, color: palette.onSecondaryFixed, background: palette.secondaryContainer }}>
          {ocInitials(name)}
        </div>
        <div style={{ flex: 1, minWidth: 0, fontSize: 17, fontWeight: 700, color: palette.onSurface, whiteSpace: "nowrap", overflow: "hidden", textOverflow: "ellipsis" }}>
          {name}
          {chat.emotion?.mood_label ? <span style={{ fontWeight: 400, fontSize: 13, color: palette.onSurfaceVariant }}>{" · " + chat.emotion.mood_label}</span> : null}
        </div>
        <button type="button" title={asOc ? T.chat.flipBack : fill(T.chat.flipTo, { name })} aria-label={asOc ? T.chat.flipBack : fill(T.chat.flipTo, { name })} onClick={flip} style={round}>
          <Repeat2 size={17} />
        </button>
        <button type="button" aria-label={T.chat.openSettings} onClick={onOpenDrawer} disabled={!own} style={{ ...round, ...(own ? null : { opacity: 0.5, cursor: "default" }) }}>
          <Settings2 size={17} />
        </button>
      </div>
      {asOc && (
        <div style={{ padding: "6px 12px", fontSize: 12, textAlign: "center", background: palette.tertiaryContainer, color: palette.onSecondaryContainer }}>{fill(T.chat.writingAs, { name })}</div>
      )}
      <div ref={column} data-testid="chat-column" className="j-ruling" style={{ flex: 1, overflowY: "auto", padding: "18px 14px", display: "flex", flexDirection: "column", gap: 10 }}>
        {!own && (
          <div data-testid="chat-switching" style={{ margin: "auto", textAlign: "center", color: palette.outline, fontSize: 13 }}>
            {fill(T.chat.switchingTo, { name })}
          </div>
        )}
        {own && chat.historyFailed !== null && <ReadFailed error={chat.historyFailed} onRetry={() => void chat.loadHistory()} />}
        {own && chat.historyFailed === null && chat.messages.length === 0 && !chat.loading && chat.waiting.length === 0 && (
          <div style={{ margin: "auto", textAlign: "center", color: palette.outline, fontSize: 13 }}>
            <img src={catPicture} alt="" width={96} style={{ opacity: 0.85 }} />
            <div style={{ marginTop: 8 }}>{waiting}</div>
          </div>
        )}
        {own && chat.messages.map((m, i) => {
          const sep = timeSeparator(i > 0 ? chat.messages[i - 1].timestamp : null, m.timestamp);
          const tape = m.role === "assistant" && [0, 3, 6].includes(assistantIndex);
          if (m.role === "assistant") assistantIndex++;
          return (
            <Fragment key={m.id}>
              {sep && (
                <div style={{ alignSelf: "center" }}>
                  <span className="ticket-edge" style={{ display: "inline-block", fontSize: 11, color: palette.onSurfaceVariant, background: palette.surfaceContainerHigh, padding: "2px 10px 2px 14px" }}>{sep}</span>
                </div>
              )}
              <ChatBubble m={m} ocName={name} tape={tape} />
            </Fragment>
          );
        })}
        {own && chat.loading && <TypingIndicator ocName={name} />}
        {own && chat.waiting.map((line, i) => (
          <WaitingLine key={i} line={line} />
        ))}
        {own && chat.queuedNotice && (
          <div data-testid="queued-notice" style={{ alignSelf: "center" }}>
            <span className="ticket-edge" style={{ display: "inline-block", fontSize: 12, color: palette.onSecondaryContainer, background: palette.tertiaryContainer, padding: "4px 12px 4px 16px" }}>{chat.queuedNotice}</span>
          </div>
        )}
      </div>
      {banner && (
        <div role="alert" data-testid="chat-banner" {...oneItemList(givenBack.home)} style={{ display: "flex", alignItems: "center", gap: 8, padding: "6px 12px", fontSize: 12, background: failed ? "#fdecea" : palette.tertiaryContainer, color: failed ? "#b42318" : palette.onSecondaryContainer }}>
          <span style={{ flex: 1 }}>{banner}</span>
          <DismissButton label={T.chat.close} onDismiss={dismiss} style={{ padding: 0, fontSize: 14 }} />
        </div>
      )}
      <WaitingGivenBack
        waiting={waitingItems(givenBack, (l) => (l.asOc ? fill(T.chat.givenBackAsOc, { name, text: l.text }) : l.text))}
        style={{ padding: "4px 12px", background: palette.surfaceContainerLow }}
      />
      {ocId !== null && !canSend && (
        <div data-testid="chat-send-waits" style={{ padding: "4px 12px", fontSize: 12, textAlign: "center", background: palette.surfaceContainerLow, color: palette.onSurfaceVariant }}>
          {fill(T.chat.sendAfterSwitch, { name })}
        </div>
      )}
      {/* Its draft is the OC's: the box takes keys once the OC is known, so what it shows is not replaced then. */}
      <ReadGate ready={ocId !== null} failed={chat.personaFailed} onRetry={() => void chat.loadPersona()}>
        <ChatInputBar
          inputRef={box}
          value={line.text}
          // A line put back and taken out leaves the box in the user's voice.
          onChange={(text) => setLine((l) => (blankText(text) && l.ownAsOc !== undefined ? { text, asOc: l.ownAsOc } : { ...l, text }))}
          asOc={asOc}
          onPress={(text) => {
            if (ocId === null || !canSend) return;
            // The press takes the line out in the voice it was typed in; the box keeps the user's voice for the next, and takes nothing given back in.
            keepDraft<ChatLine>(draftKey, { text: "", asOc: ownVoice(line) });
            chat.press({ text, asOc, ocId });
          }}
        />
      </ReadGate>
      {turning && <div aria-hidden style={{ position: "absolute", inset: 0, backdropFilter: "blur(8px)", background: "rgba(255,253,246,0.4)" }} />}
    </div>
  );
}
