import { ChevronLeft, Settings2 } from "lucide-react";
import { Fragment, useEffect, useRef } from "react";
import { palette } from "../../shared/palette";
import { blankText, endDraft, peekDraft, useDraft, useGivenBack, useSendError } from "../layers/drafts";
import { focusQuietly } from "../layers/focus";
import { timeSeparator } from "../timeFormat";
import { Avatar } from "../ui/Avatar";
import { ReadFailed } from "../ui/ReadGate";
import { SendError, waitingItems } from "../ui/SendError";
import { T } from "../texts";
import { GroupAvatar } from "./GroupRows";
import { groupKind, ocName, type GroupEntry, type OcNames } from "./groupTypes";
import { groupDraftKey, useGroupChat, useOcPictures, type GroupSends } from "./useGroupChat";

const MAX_CHARS = 3000;
const round = { width: 34, height: 34, borderRadius: 17, border: `1px solid ${palette.outlineVariant}`, background: palette.surfaceBright, color: palette.onSurfaceVariant, display: "flex", alignItems: "center", justifyContent: "center", cursor: "pointer", padding: 0 } as const;
const text = { fontSize: 14.5, lineHeight: 1.5, whiteSpace: "pre-wrap", wordBreak: "break-word", margin: 0 } as const;

interface Props {
  group: GroupEntry;
  names: OcNames;
  onBack: () => void;
  onOpenSettings: () => void;
  /** The lines on their way, kept by the app: they go on when this screen is taken down. */
  sends: GroupSends;
}

export function GroupChatScreen({ group, names, onBack, onOpenSettings, sends }: Props) {
  const chat = useGroupChat(group.group_id);
  const pictures = useOcPictures(group.world_id);
  // Unsent text outlives the screen, as in a one-to-one chat: only sending ends it.
  const draftKey = groupDraftKey(group.group_id);
  const [value, setValue] = useDraft(draftKey, "");
  const column = useRef<HTMLDivElement>(null);
  const field = useRef<HTMLInputElement>(null);
  const pending = sends.pendingOf(group.group_id);
  // Why the group's last lines came back, kept beside its draft until the next press.
  const [sendError, dropSendError] = useSendError(draftKey);
  // The screen is put up when the group opens: an empty box takes the first line
  // given back; while it is up, those given back wait listed under it.
  const givenBack = useGivenBack<string>(draftKey, { isEmpty: blankText, field });
  const { onStored } = sends;

  useEffect(() => onStored(group.group_id, chat.afterStored), [onStored, group.group_id, chat.afterStored]);

  useEffect(() => {
    const el = column.current;
    el?.scrollTo?.({ top: el.scrollHeight, behavior: "smooth" });
  }, [chat.messages.length, chat.storedLines.length, pending.length]);

  // Each press sends what the box holds then: the box empties at once for the
  // next line, which goes after this one is stored. A line that fails waits
  // listed, as it was pressed, never in the box the user is typing in.
  const send = () => {
    const t = (peekDraft<string>(draftKey) ?? "").trim();
    if (!t) return;
    // The send button turns off with the box emptied: the focus waits in the box.
    if (field.current) focusQuietly(field.current);
    endDraft(draftKey);
    void sends.press(group.group_id, t);
  };

  return (
    <div data-testid="group-chat" style={{ height: "100%", display: "flex", flexDirection: "column", background: palette.surface }}>
      <div style={{ display: "flex", alignItems: "center", gap: 10, padding: "8px 12px", borderBottom: `1px solid ${palette.outlineVariant}`, background: palette.surfaceBright }}>
        <button type="button" aria-label={T.group.chat.back} onClick={onBack} style={{ ...round, border: "none", background: "transparent" }}>
          <ChevronLeft size={22} />
        </button>
        <GroupAvatar size={36} />
        <div style={{ flex: 1, minWidth: 0 }}>
          <div style={{ fontSize: 17, fontWeight: 700, color: palette.onSurface, whiteSpace: "nowrap", overflow: "hidden", textOverflow: "ellipsis" }}>{group.name}</div>
          <div style={{ fontSize: 12, color: palette.onSurfaceVariant }}>{groupKind(group, "header")}</div>
        </div>
        <button type="button" aria-label={T.group.chat.settings} onClick={onOpenSettings} style={round}>
          <Settings2 size={17} />
        </button>
      </div>
      <div ref={column} data-testid="group-column" className="j-ruling" style={{ flex: 1, overflowY: "auto", padding: "18px 14px", display: "flex", flexDirection: "column", gap: 10 }}>
        {/* A list not read is no empty chat: it says so, and 重试 reads it again. */}
        {!chat.ready && chat.failed !== null && <ReadFailed error={chat.failed} onRetry={() => void chat.reload()} />}
        {chat.ready && chat.messages.length === 0 && chat.storedLines.length === 0 && <div style={{ margin: "auto", textAlign: "center", color: palette.outline, fontSize: 13 }}>{T.group.chat.empty}</div>}
        {chat.messages.map((m, i) => {
          const sep = timeSeparator(i > 0 ? chat.messages[i - 1].timestamp : null, m.timestamp);
          const mine = m.author_type === "user";
          const author = mine ? T.group.you : ocName(names, m.author_id);
          return (
            <Fragment key={m.id}>
              {sep && (
                <div style={{ alignSelf: "center" }}>
                  <span className="ticket-edge" style={{ display: "inline-block", fontSize: 11, color: palette.onSurfaceVariant, background: palette.surfaceContainerHigh, padding: "2px 10px 2px 14px" }}>{sep}</span>
                </div>
              )}
              {mine ? (
                <UserBubble content={m.content} />
              ) : (
                <div data-testid="group-bubble-oc" style={{ display: "flex", alignItems: "flex-start", gap: 8 }}>
                  <Avatar name={names.byId.get(m.author_id)?.trim() || T.group.chat.ocFallback} url={pictures.get(m.author_id)} size={30} upper />
                  <div style={{ maxWidth: "78%", minWidth: 0 }}>
                    <div data-testid="group-author" style={{ fontSize: 11.5, color: palette.onSurfaceVariant, margin: "0 0 3px 2px" }}>{author}</div>
                    <div className={`j-rotate-${Math.abs(m.id) % 5}`}>
                      <div className="torn-edge" style={{ background: "#fffdf9", border: `1px solid ${palette.surfaceVariant}`, borderRadius: "2px 2px 8px 2px", padding: 14, color: palette.onSurface }}>
                        <p style={text}>{m.content}</p>
                      </div>
                    </div>
                  </div>
                </div>
              )}
            </Fragment>
          );
        })}
        {/* Stored, and not read back yet: shown as stored all the same. */}
        {chat.storedLines.map((l, i) => (
          <UserBubble key={`stored-${i}`} content={l.content} />
        ))}
        {pending.map((t, i) => (
          <UserBubble key={i} content={t} pending />
        ))}
        <SendError error={sendError} onDismiss={dropSendError} waiting={waitingItems(givenBack, (t) => t)} color={palette.tertiary} style={{ alignSelf: "center" }} />
      </div>
      <div className="j-torn-top" style={{ display: "flex", alignItems: "center", gap: 8, padding: "14px 12px 12px", background: palette.surfaceContainerLow }}>
        <input
          ref={field}
          data-layer-start
          value={value}
          maxLength={MAX_CHARS}
          placeholder={T.group.chat.placeholder}
          onChange={(e) => setValue(e.target.value)}
          onKeyDown={(e) => {
            // Enter confirms a word of the input method while it composes; it does not send.
            if (e.key !== "Enter" || e.nativeEvent.isComposing || e.keyCode === 229) return;
            e.preventDefault();
            send();
          }}
          style={{ boxSizing: "border-box", flex: 1, minWidth: 0, border: `1px solid ${palette.outlineVariant}`, borderRadius: 20, padding: "10px 14px", fontSize: 14, background: palette.surfaceBright, color: palette.onSurface, outline: "none" }}
        />
        <button
          type="button"
          disabled={!value.trim()}
          onClick={send}
          style={{ flexShrink: 0, border: "none", borderRadius: 20, padding: "10px 16px", background: palette.tertiaryFixedDim, color: "#fff", fontSize: 14, fontWeight: 600, cursor: "pointer", opacity: !value.trim() ? 0.5 : 1 }}
        >
          {T.group.chat.send}
        </button>
      </div>
    </div>
  );
}

/** A line of the user's: stored, or greyed while on its way. */
function UserBubble({ content, pending = false }: { content: string; pending?: boolean }) {
  return (
    <div data-testid={pending ? "group-bubble-pending" : "group-bubble-user"} aria-busy={pending || undefined} style={{ display: "flex", justifyContent: "flex-end", opacity: pending ? 0.55 : 1 }}>
      <div style={{ maxWidth: "78%", background: palette.tertiaryFixedDim, color: "#fff", fontWeight: 600, borderRadius: 16, padding: "12px 16px", boxShadow: pending ? undefined : "0 2px 8px rgba(79,168,222,0.35)" }}>
        <p style={text}>{content}</p>
      </div>
    </div>
  );
}
