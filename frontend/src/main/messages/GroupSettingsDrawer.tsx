import { Drawer } from "vaul";
import { palette } from "../../shared/palette";
import { useDialogLayer } from "../layers/Layer";
import { FieldCardEditor } from "../ui/FieldCardEditor";
import { fill, T } from "../texts";
import { GroupAvatar } from "./GroupRows";
import { groupKind, ocName, type GroupEntry } from "./groupTypes";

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
  const layer = useDialogLayer(open);
  const row = { padding: "9px 4px", borderBottom: `1px dashed ${palette.outlineVariant}`, fontSize: 14, color: palette.onSurface } as const;
  return (
    <Drawer.Root open={open} onOpenChange={onOpenChange} direction="right">
      <Drawer.Portal>
        <Drawer.Overlay style={{ position: "fixed", inset: 0, background: "rgba(0,0,0,0.4)", zIndex: 200 }} />
        <Drawer.Content {...layer} aria-label={D.title} aria-labelledby={undefined} aria-describedby={undefined} style={{ position: "fixed", top: 36, right: 0, bottom: 0, width: "min(320px, 80vw)", background: palette.surface, zIndex: 201, display: "flex", flexDirection: "column", gap: 14, padding: "20px 18px", overflowY: "auto", outline: "none" }}>
          <Drawer.Title style={{ display: "flex", alignItems: "center", gap: 12, margin: 0 }}>
            <GroupAvatar size={56} />
            <span style={{ minWidth: 0 }}>
              <span style={{ display: "block", fontSize: 17, fontWeight: 700, color: palette.onSurface, overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>{group.name}</span>
              <span style={{ display: "block", fontSize: 12, color: palette.onSurfaceVariant, marginTop: 3 }}>{groupKind(group, "drawer")}</span>
            </span>
          </Drawer.Title>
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
        </Drawer.Content>
      </Drawer.Portal>
    </Drawer.Root>
  );
}
