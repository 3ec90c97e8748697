import { Flower, Heart, Send } from "lucide-react";
import { motion } from "motion/react";
import { useRef, type KeyboardEvent } from "react";
import { convertFileSrc } from "../../shell";
import { blankText, endDraft, peekDraft, useDraft, useGivenBack, useSendError } from "../layers/drafts";
import { focusQuietly } from "../layers/focus";
import { palette } from "../../shared/palette";
import { inputStyle } from "../styles";
import { relativeTime } from "../timeFormat";
import { countChars } from "../ui/textCount";
import { SendError, waitingItems } from "../ui/SendError";
import { fill, T } from "../texts";
import { authorStamp, cardDelay, cardTilt, commentDraftKey, isOcAuthor, likeNames, type MomentView } from "./moments";

const M = T.moments;
const COMMENT_MAX = 200;

interface Props {
  moment: MomentView;
  index: number;
  /** Comments pressed and not yet stored, in the order pressed. */
  pending: readonly string[];
  onLike: (liked: boolean) => void;
  /** Sends a comment after those pressed before it; the page gives it back to the box, with the error, if it fails. */
  onComment: (text: string) => void;
}

function Picture({ moment }: { moment: MomentView }) {
  if (moment.image_status === "done" && moment.image_abs_path) {
    return (
      <figure data-testid="moment-photo" style={{ position: "relative", width: 168, aspectRatio: "4 / 3", margin: "10px 0 4px 6px", padding: 5, paddingBottom: 16, background: "#fff", transform: "rotate(-1.5deg)", boxShadow: "0 2px 8px rgba(70, 90, 110, 0.18)" }}>
        <img src={convertFileSrc(moment.image_abs_path)} alt="" style={{ width: "100%", height: "100%", objectFit: "cover", display: "block" }} />
        {[{ top: 0, left: 0 }, { top: 0, right: 0 }, { bottom: 0, left: 0 }, { bottom: 0, right: 0 }].map((at, i) => (
          <span key={i} aria-hidden style={{ position: "absolute", ...at, width: 14, height: 14, background: palette.surfaceContainerHighest, clipPath: i === 0 ? "polygon(0 0, 100% 0, 0 100%)" : i === 1 ? "polygon(0 0, 100% 0, 100% 100%)" : i === 2 ? "polygon(0 0, 0 100%, 100% 100%)" : "polygon(100% 0, 100% 100%, 0 100%)" }} />
        ))}
        <figcaption style={{ position: "absolute", right: 6, bottom: 1, fontSize: 9, color: palette.outline }}>{M.aiTag}</figcaption>
      </figure>
    );
  }
  const box = (text: string) => (
    <div data-testid="moment-photo-status" style={{ width: 168, aspectRatio: "4 / 3", margin: "10px 0 4px", border: `1.5px dashed ${palette.outlineVariant}`, borderRadius: 6, display: "flex", alignItems: "center", justifyContent: "center", fontSize: 12, color: palette.outline, background: palette.surfaceContainerLow }}>
      {text}
    </div>
  );
  if (moment.image_status === "pending") return box(M.pending);
  if (moment.image_status === "failed") return box(M.failed);
  return null;
}

export function MomentCard({ moment, index, pending, onLike, onComment }: Props) {
  // A half-written comment outlives the tab: it comes back with its moment.
  const draftKey = commentDraftKey(moment.id);
  const [draft, setDraft] = useDraft(draftKey, "");
  // Why comments came back: shown under the box until it sends again.
  const [sendError, dropSendError] = useSendError(draftKey);
  // The card always shows its box, and the journal is taken down, not covered,
  // when a chat or a group is shown: the box is put up with the card (the journal
  // opened), and empty it takes the first comment given back; while it is up,
  // those given back wait listed under it.
  const field = useRef<HTMLInputElement>(null);
  const givenBack = useGivenBack<string>(draftKey, { isEmpty: blankText, field });
  const oc = isOcAuthor(moment);
  const names = likeNames(moment.likes_json, moment.user_liked, M.you);
  const canSend = draft.trim() !== "";

  // The press takes the comment out of the box: the box is empty for the next one.
  const send = () => {
    const text = (peekDraft<string>(draftKey) ?? "").trim();
    const n = countChars(text);
    if (n < 1 || n > COMMENT_MAX) return;
    endDraft(draftKey);
    dropSendError();
    // The send button turns off with the box emptied: the focus waits in the box for the next comment.
    if (field.current) focusQuietly(field.current);
    onComment(text);
  };
  const onKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter" && !e.shiftKey && !e.nativeEvent.isComposing) {
      e.preventDefault();
      send();
    }
  };

  return (
    <motion.article
      data-testid="moment-card"
      data-list-item={moment.id}
      initial={{ opacity: 0, y: 12, rotate: cardTilt(moment.id) }}
      animate={{ opacity: 1, y: 0, rotate: cardTilt(moment.id) }}
      transition={{ delay: cardDelay(index), duration: 0.35 }}
      className="paper-shadow"
      style={{ position: "relative", display: "flex", gap: 12, background: palette.surfaceBright, border: `1px solid ${palette.outlineVariant}`, borderRadius: 10, padding: "16px 14px 12px" }}
    >
      {index === 0 && <span aria-hidden className="washi-tape washi-tape--sage" style={{ position: "absolute", top: -10, left: "50%", width: 80, height: 18, transform: "translateX(-50%) rotate(-3deg)" }} />}
      <div role="img" aria-label={fill(M.avatar, { author_name: moment.author_name })} style={{ flexShrink: 0, width: 40, height: 40, padding: 2, border: `2px dashed ${oc ? palette.secondary : palette.tertiary}`, borderRadius: 4, display: "flex" }}>
        <span style={{ flex: 1, borderRadius: 2, background: oc ? palette.secondary : palette.tertiary, color: "#fff", fontSize: 13, fontWeight: 700, display: "flex", alignItems: "center", justifyContent: "center" }}>
          {authorStamp(moment, M.oc, M.npc)}
        </span>
      </div>
      <div style={{ flex: 1, minWidth: 0 }}>
        <div style={{ fontSize: 14, fontWeight: 700, color: palette.onSurface }}>
          <span aria-label={fill(M.author, { author_name: moment.author_name })}>{moment.author_name}</span>
          {moment.oc_display_name !== moment.author_name && (
            <span style={{ fontWeight: 400, color: palette.outline }}>
              {M.ocSeparator}
              {moment.oc_display_name}
            </span>
          )}
        </div>
        <p style={{ margin: "6px 0 0", fontSize: 14, lineHeight: 1.6, color: palette.onSurface, whiteSpace: "pre-wrap", wordBreak: "break-word" }}>{moment.text_content}</p>
        <Picture moment={moment} />
        <div style={{ display: "flex", alignItems: "center", gap: 8, marginTop: 8 }}>
          {names.length > 0 && (
            <span data-testid="moment-likes" className="ticket-edge" style={{ position: "relative", display: "inline-flex", alignItems: "center", gap: 4, minWidth: 0, padding: "3px 10px 3px 12px", background: palette.secondaryContainer, color: palette.onSecondaryContainer, fontSize: 12 }}>
              {index < 2 && <Flower aria-hidden size={12} color="#d99a3a" fill="#f2c46d" style={{ flexShrink: 0 }} />}
              <span style={{ overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>{names.join(M.nameSeparator)}</span>
            </span>
          )}
          <button
            type="button"
            aria-label={moment.user_liked ? M.unlike : M.like}
            aria-pressed={moment.user_liked}
            onClick={() => onLike(!moment.user_liked)}
            className="j-pressable"
            style={{ border: "none", background: "transparent", padding: 4, cursor: "pointer", display: "flex", color: moment.user_liked ? "#E5484D" : palette.outline }}
          >
            <Heart size={18} fill={moment.user_liked ? "#E5484D" : "none"} />
          </button>
          <span style={{ marginLeft: "auto", fontSize: 11, color: palette.outline, flexShrink: 0 }}>{relativeTime(moment.posted_at)}</span>
        </div>
        {(moment.comments.length > 0 || pending.length > 0) && (
          <ul data-testid="moment-comments" style={{ listStyle: "none", margin: "8px 0 0", padding: "6px 8px", borderRadius: 6, background: palette.surfaceContainerLow, display: "flex", flexDirection: "column", gap: 4 }}>
            {moment.comments.map((c) => (
              <li key={c.id} style={{ fontSize: 13, lineHeight: 1.5, color: palette.onSurface, wordBreak: "break-word" }}>
                <b style={{ color: c.author_type === "user" ? palette.secondary : palette.tertiary }}>{c.author_name}</b>
                {M.colon}
                {c.text}
              </li>
            ))}
            {pending.map((text, i) => (
              // Greyed until stored: it is on its way.
              <li key={`pending-${i}`} data-testid="moment-comment-pending" aria-busy style={{ fontSize: 13, lineHeight: 1.5, color: palette.onSurface, wordBreak: "break-word", opacity: 0.5 }}>
                <b style={{ color: palette.secondary }}>{M.you}</b>
                {M.colon}
                {text}
              </li>
            ))}
          </ul>
        )}
        <div style={{ display: "flex", alignItems: "center", gap: 6, marginTop: 8 }}>
          <input
            ref={field}
            value={draft}
            maxLength={COMMENT_MAX}
            placeholder={M.placeholder}
            onChange={(e) => setDraft(e.target.value)}
            onKeyDown={onKey}
            style={{ ...inputStyle, flex: 1, minWidth: 0, padding: "6px 10px", fontSize: 13 }}
          />
          <button
            type="button"
            aria-label={M.send}
            disabled={!canSend}
            onClick={send}
            style={{ width: 30, height: 30, borderRadius: 15, border: "none", flexShrink: 0, display: "flex", alignItems: "center", justifyContent: "center", cursor: canSend ? "pointer" : "default", background: canSend ? palette.secondary : palette.surfaceContainerHigh, color: canSend ? "#fff" : palette.outline }}
          >
            <Send size={14} />
          </button>
        </div>
        <SendError error={sendError} onDismiss={dropSendError} waiting={waitingItems(givenBack, (t) => t)} color={palette.tertiary} style={{ marginTop: 4 }} />
      </div>
    </motion.article>
  );
}
