import { useState } from "react";
import { errorText } from "../../shell";
import { palette } from "../../shared/palette";
import { useDraft } from "../layers/drafts";
import { FieldCardEditor } from "../ui/FieldCardEditor";
import { ReadFailed } from "../ui/ReadGate";
import { fill, T } from "../texts";
import { GroupAvatar } from "./GroupRows";
import { groupKind, ocName, type GroupEntry, type OcNames } from "./groupTypes";
import { SideDrawer } from "./SideDrawer";
import type { GroupMembers } from "./useGroupChat";

interface Props {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  group: GroupEntry;
  /** Its OC members, as read: until they are, the group is never shown as the user alone. */
  members: GroupMembers;
  names: OcNames;
  /** The name editor closed with this text (changed or not): stores it, and rejects when it could not. */
  onRename: (name: string) => Promise<unknown>;
  onDissolve: () => void;
}

const D = T.group.drawer;

export function GroupSettingsDrawer({ open, onOpenChange, group, members, names, onRename, onDissolve }: Props) {
  // A name on its way shows in the card, which takes no input until it is
  // stored. A name refused stays in the card with the error (its sheet opens
  // with it, to send again or change): kept as a draft, it outlives the drawer.
  const [refused, keepRefused, dropRefused] = useDraft<{ name: string; error: string } | null>(`group-name:${group.group_id}`, null);
  const [renaming, setRenaming] = useState<string | null>(null);
  const rename = async (name: string) => {
    setRenaming(name);
    try {
      await onRename(name);
      dropRefused();
    } catch (e) {
      keepRefused({ name, error: errorText(e) });
    }
    setRenaming(null);
  };
  const row = { padding: "9px 4px", borderBottom: `1px dashed ${palette.outlineVariant}`, fontSize: 14, color: palette.onSurface } as const;
  const title = (
    <>
      <GroupAvatar size={56} />
      <span style={{ minWidth: 0 }}>
        <span style={{ display: "block", fontSize: 17, fontWeight: 700, color: palette.onSurface, overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>{group.name}</span>
        <span style={{ display: "block", fontSize: 12, color: palette.onSurfaceVariant, marginTop: 3 }}>{groupKind(group, "drawer")}</span>
      </span>
    </>
  );
  return (
    <SideDrawer open={open} onOpenChange={onOpenChange} aria-label={D.title} aria-labelledby={undefined} title={title} gap={14}>
      <fieldset disabled={renaming !== null} aria-busy={renaming !== null} style={{ minWidth: 0, margin: 0, padding: 0, border: 0, opacity: renaming !== null ? 0.6 : 1 }}>
        <FieldCardEditor label={D.nameLabel} value={renaming ?? refused?.name ?? group.name} multiline={false} commitUnchanged onChange={(n) => void rename(n)} />
        {refused !== null && renaming === null && (
          <div role="alert" style={{ marginTop: 6, fontSize: 12, color: "#b42318" }}>
            {D.renameFailed}
            {refused.error}
          </div>
        )}
      </fieldset>
      <div>
        <div className="j-label" style={{ fontSize: 12, marginBottom: 4 }}>{members.ready ? fill(D.members, { n: members.members.length + 1 }) : D.membersTitle}</div>
        {!members.ready && members.failed !== null && <ReadFailed error={members.failed} onRetry={() => void members.read()} />}
        {members.ready && (
          <>
            <div style={row}>{T.group.you}</div>
            {members.members.map((m) => (
              <div key={m} style={row}>{ocName(names, m)}</div>
            ))}
          </>
        )}
      </div>
      <button type="button" onClick={onDissolve} style={{ marginTop: "auto", padding: "11px 0", border: `1px solid #e5484d`, borderRadius: 10, background: "transparent", color: "#d93a32", fontSize: 14, cursor: "pointer" }}>
        {D.dissolve}
      </button>
    </SideDrawer>
  );
}
