import { UsersRound } from "lucide-react";
import { palette } from "../../shared/palette";
import { fill, T } from "../texts";
import { ocName, type GroupEntry, type OcNames } from "./groupTypes";

const badgeText = (n: number) => (n > 9 ? "9+" : String(n));

/** The name of 消息's list of chats (the group rows, then the OC rows), and its rows' keys. */
export const CONVERSATIONS = "conversations";
export const groupRowKey = (groupId: string) => `group:${groupId}`;
export const ocRowKey = (ocId: string) => `oc:${ocId}`;

/** The "群" avatar of a group. */
export function GroupAvatar({ size }: { size: number }) {
  return (
    <span aria-hidden style={{ width: size, height: size, borderRadius: 12, background: palette.secondaryContainer, color: palette.onSecondaryContainer, border: `2px dashed ${palette.secondary}`, boxSizing: "border-box", fontSize: size * 0.4, fontWeight: 700, display: "flex", alignItems: "center", justifyContent: "center", flexShrink: 0 }}>
      {T.group.avatar}
    </span>
  );
}

/** "你、" and the members' names; "…" without members; what could not be read is said, never shown as ids or as no one. */
export function memberLine(members: string[] | null, names: OcNames): string {
  if (members === null) return T.group.membersUnread;
  if (members.length === 0) return T.group.noMembers;
  if (!names.read && names.failed !== null) return T.group.youAnd + fill(T.group.namesUnread, { n: members.length });
  return T.group.youAnd + members.map((m) => ocName(names, m)).join(T.group.joiner);
}

/** The group rows above the OC rows, items of the conversation list; nothing without groups. */
export function GroupRows({ groups, names, onOpen }: { groups: GroupEntry[]; names: OcNames; onOpen: (g: GroupEntry) => void }) {
  if (groups.length === 0) return null;
  return (
    <>
      <div className="j-label" style={{ margin: "2px 4px -2px", fontSize: 12, color: palette.onSurfaceVariant }}>{T.group.heading}</div>
      {groups.map((g) => (
        <button
          key={g.group_id}
          type="button"
          data-testid="group-row"
          data-list-item={groupRowKey(g.group_id)}
          aria-label={fill(T.group.openGroup, { name: g.name })}
          onClick={() => onOpen(g)}
          className="paper-shadow j-pressable"
          style={{ position: "relative", display: "flex", alignItems: "center", gap: 12, textAlign: "left", border: `1px solid ${palette.outlineVariant}`, borderRadius: 10, background: palette.surfaceBright, padding: "12px 12px 12px 20px", cursor: "pointer", overflow: "hidden" }}
        >
          <span aria-hidden className="washi-tape washi-tape--sage" style={{ position: "absolute", left: -34, top: "50%", width: 60, height: 14, transform: "translateY(-50%) rotate(90deg)" }} />
          <GroupAvatar size={44} />
          <span style={{ flex: 1, minWidth: 0 }}>
            <span style={{ display: "flex", alignItems: "center", gap: 6 }}>
              <UsersRound size={14} color={palette.outline} aria-hidden />
              <span style={{ fontWeight: 700, fontSize: 15, color: palette.onSurface, overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>{g.name}</span>
            </span>
            <span style={{ display: "block", marginTop: 3, fontSize: 13, color: palette.onSurfaceVariant, overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>{memberLine(g.members, names)}</span>
          </span>
          {g.unread > 0 && (
            <span data-testid="unread-badge" style={{ minWidth: 18, height: 18, borderRadius: 9, background: "#E5484D", color: "#fff", fontSize: 10.5, fontWeight: 700, display: "flex", alignItems: "center", justifyContent: "center", padding: "0 4px" }}>
              {badgeText(g.unread)}
            </span>
          )}
        </button>
      ))}
    </>
  );
}
