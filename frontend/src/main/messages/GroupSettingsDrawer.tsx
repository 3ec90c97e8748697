import { palette } from "../../shared/palette";
import { FieldCardEditor } from "../ui/FieldCardEditor";
import { fill, T } from "../texts";
import { GroupAvatar } from "./GroupRows";
import { groupKind, ocName, type GroupEntry } from "./groupTypes";
import { SideDrawer } from "./SideDrawer";

interface Props {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  group: GroupEntry;
  members: string[];
  names: Map<string, string>;
  /** The name editor closed with this text (changed or not). */
  onRename: (name: string) => void;
  onDissolve: () => void;
}

const D = T.group.drawer;

export function GroupSettingsDrawer({ open, onOpenChange, group, members, names, onRename, onDissolve }: Props) {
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
      <FieldCardEditor label={D.nameLabel} value={group.name} multiline={false} commitUnchanged onChange={onRename} />
      <div>
        <div className="j-label" style={{ fontSize: 12, marginBottom: 4 }}>{fill(D.members, { n: members.length + 1 })}</div>
        <div style={row}>{T.group.you}</div>
        {members.map((m) => (
          <div key={m} style={row}>{ocName(names, m)}</div>
        ))}
      </div>
      <button type="button" onClick={onDissolve} style={{ marginTop: "auto", padding: "11px 0", border: `1px solid #e5484d`, borderRadius: 10, background: "transparent", color: "#d93a32", fontSize: 14, cursor: "pointer" }}>
        {D.dissolve}
      </button>
    </SideDrawer>
  );
}
