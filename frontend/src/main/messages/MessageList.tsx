import { ChevronLeft, UsersRound } from "lucide-react";
import type { ReactNode } from "react";
import { palette } from "../../shared/palette";
import { relativeTime } from "../timeFormat";
import { Avatar } from "../ui/Avatar";
import { ReadFailed } from "../ui/ReadGate";
import { fill, T } from "../texts";
import { ocInitials } from "./ChatScreen";
import { CONVERSATIONS, ocRowKey } from "./GroupRows";
import garland from "../../assets/garland.svg";
import type { ConversationSummary } from "./types";

interface Props {
  conversations: ConversationSummary[];
  /** The list was read: until then it says nothing of being empty. */
  ready: boolean;
  /** The group rows were read too (or could not be). */
  groupsReady?: boolean;
  /** Why the list asked last could not be read (what was read before stays shown), or null. */
  failed: unknown;
  onRetry: () => void;
  onClose: () => void;
  onOpen: (c: ConversationSummary) => void;
  onNewGroup: () => void;
  /** The group rows, shown above the OC rows. */
  groupRows?: ReactNode;
  /** What went wrong with a row clicked (a switch refused), shown above the rows. */
  alert?: ReactNode;
}

const badgeText = (n: number) => (n > 9 ? "9+" : String(n));

export function MessageList({ conversations, ready, groupsReady = true, failed, onRetry, onClose, onOpen, onNewGroup, groupRows, alert }: Props) {
  return (
    <div style={{ height: "100%", overflowY: "auto", background: palette.background }}>
      <div style={{ display: "flex", alignItems: "center", padding: "8px 12px", gap: 6 }}>
        <button type="button" onClick={onClose} style={{ display: "flex", alignItems: "center", border: "none", background: "transparent", color: palette.onSurfaceVariant, fontSize: 14, cursor: "pointer", padding: 4 }}>
          <ChevronLeft size={20} />
          {T.common.back}
        </button>
        <h2 style={{ flex: 1, textAlign: "center", margin: 0, fontSize: 18, fontWeight: 700, color: palette.onSecondaryFixed }}>{T.list.title}</h2>
        <button type="button" aria-label={T.list.newGroup} onClick={onNewGroup} style={{ width: 34, height: 34, borderRadius: 17, border: `1px solid ${palette.outlineVariant}`, background: palette.surfaceBright, color: palette.onSurfaceVariant, display: "flex", alignItems: "center", justifyContent: "center", cursor: "pointer" }}>
          <UsersRound size={17} />
        </button>
      </div>
      <img src={garland} alt="" aria-hidden style={{ display: "block", width: 180, height: 22, margin: "0 auto 10px" }} />
      {/* The group rows and the OC rows are one list: a group dissolved from its chat
          leaves the user on the row now in its place, else the one above, else on the
          list itself, where a key does nothing (发起群聊 sits in the header, beside 返回). */}
      <div data-testid="conversation-list" data-list={CONVERSATIONS} aria-busy={(!ready && failed === null) || !groupsReady} style={{ display: "flex", flexDirection: "column", gap: 10, padding: "0 14px 90px" }}>
        {alert}
        {groupRows}
        {failed !== null && <ReadFailed error={failed} onRetry={onRetry} />}
        {ready && failed === null && conversations.length === 0 && <div style={{ textAlign: "center", color: palette.outline, fontSize: 13, marginTop: 40 }}>{T.list.empty}</div>}
        {conversations.map((c) => (
          <button
            key={c.oc_id}
            type="button"
            data-testid="conversation-row"
            data-list-item={ocRowKey(c.oc_id)}
            aria-label={fill(T.list.open, { name: c.display_name })}
            onClick={() => onOpen(c)}
            className="paper-shadow j-pressable"
            style={{ position: "relative", display: "flex", alignItems: "center", gap: 12, textAlign: "left", border: `1px solid ${palette.outlineVariant}`, borderRadius: 10, background: palette.surfaceBright, padding: "12px 12px 12px 20px", cursor: "pointer", overflow: "hidden" }}
          >
            <span aria-hidden className="washi-tape washi-tape--mist" style={{ position: "absolute", left: -34, top: "50%", width: 60, height: 14, transform: "translateY(-50%) rotate(90deg)" }} />
            <span style={{ position: "relative" }}>
              <Avatar name={ocInitials(c.display_name)} size={44} />
              <span aria-hidden style={{ position: "absolute", right: 0, bottom: 0, width: 10, height: 10, borderRadius: 5, background: "#5fb3a1", border: "2px solid #fff" }} />
            </span>
            <span style={{ flex: 1, minWidth: 0 }}>
              <span style={{ display: "flex", alignItems: "center", gap: 6 }}>
                <span style={{ fontWeight: 700, fontSize: 15, color: palette.onSurface, overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>{c.display_name}</span>
                {c.queue_pending && <span aria-hidden style={{ width: 6, height: 6, borderRadius: 3, background: palette.tertiaryFixedDim }} />}
                <span style={{ marginLeft: "auto", fontSize: 11, color: palette.outline, flexShrink: 0 }}>{c.last_ts ? relativeTime(c.last_ts) : ""}</span>
              </span>
              <span style={{ display: "block", marginTop: 3, fontSize: 13, color: palette.onSurfaceVariant, overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>
                {c.queue_pending ? T.list.busy : c.last_message ?? T.list.tapToChat}
              </span>
            </span>
            {c.unread > 0 && (
              <span data-testid="unread-badge" style={{ minWidth: 18, height: 18, borderRadius: 9, background: "#E5484D", color: "#fff", fontSize: 10.5, fontWeight: 700, display: "flex", alignItems: "center", justifyContent: "center", padding: "0 4px" }}>
                {badgeText(c.unread)}
              </span>
            )}
          </button>
        ))}
      </div>
    </div>
  );
}
