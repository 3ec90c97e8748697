import { Ellipsis, Pencil } from "lucide-react";
import { motion } from "motion/react";
import { useState } from "react";
import { palette } from "../../shared/palette";
import type { OcRegistryEntry } from "../hooks/useOcRegistry";
import type { World } from "../hooks/useWorlds";
import { Layer } from "../layers/Layer";
import { Avatar } from "../ui/Avatar";
import { T } from "../texts";
import type { OcGroup } from "./contacts";

const C = T.contacts;

interface Props {
  groups: OcGroup[];
  onRenameWorld: (world: World) => void;
  onMove: (oc: OcRegistryEntry) => void;
  onDelete: (oc: OcRegistryEntry) => void;
}

interface MenuProps {
  onMove: () => void;
  onDelete: () => void;
  onClose: () => void;
}

/** A card's small menu: Escape or a press anywhere outside it closes it. */
function ManageMenu({ onMove, onDelete, onClose }: MenuProps) {
  const item = { display: "block", width: "100%", textAlign: "left", border: "none", background: "transparent", padding: "8px 14px", fontSize: 13, cursor: "pointer" } as const;
  return (
    <Layer covers="none" onEscape={onClose} onOutsidePress={onClose}>
      <div role="menu" className="paper-shadow" style={{ position: "absolute", top: 44, right: 8, zIndex: 5, minWidth: 110, background: palette.surfaceBright, border: `1px solid ${palette.outlineVariant}`, borderRadius: 8, padding: "4px 0" }}>
        <button type="button" role="menuitem" onClick={onMove} style={{ ...item, color: palette.onSurface }}>
          {C.moveWorld}
        </button>
        <button type="button" role="menuitem" onClick={onDelete} style={{ ...item, color: "#E5484D" }}>
          {C.delete}
        </button>
      </div>
    </Layer>
  );
}

/**
 * The user's OCs by world: plain cards with one group, headed groups with several.
 * The cards of every group are one list: an OC deleted from the keyboard leaves
 * the user on the next card's 管理, else the previous one's, else on the list
 * itself, where a key does nothing (新建 OC sits in the header, beside 返回).
 */
export function OcList({ groups, onRenameWorld, onMove, onDelete }: Props) {
  const [menu, setMenu] = useState<string | null>(null);
  const headed = groups.length > 1;
  let index = 0;
  return (
    <div data-testid="oc-list" data-list="contacts" style={{ display: "flex", flexDirection: "column", gap: 8 }}>
      {groups.map((g) => (
        <section key={g.key} data-testid="oc-group" style={{ display: "flex", flexDirection: "column", gap: 8 }}>
          {headed && (
            <div style={{ display: "flex", alignItems: "center", gap: 4, marginTop: 6 }}>
              <span className="j-label">{g.name}</span>
              {g.world && (
                <button type="button" aria-label={C.renameWorld} onClick={() => onRenameWorld(g.world!)} style={{ border: "none", background: "transparent", color: palette.outline, cursor: "pointer", padding: 2, display: "flex" }}>
                  <Pencil size={12} />
                </button>
              )}
            </div>
          )}
          {g.ocs.map((oc) => (
            <motion.div
              key={oc.oc_id}
              data-testid="oc-card"
              data-list-item={oc.oc_id}
              initial={{ opacity: 0, y: 6 }}
              animate={{ opacity: 1, y: 0 }}
              transition={{ delay: 0.03 * index++ }}
              className="paper-shadow"
              style={{ position: "relative", display: "flex", alignItems: "center", gap: 12, padding: "10px 12px", borderRadius: 10, background: palette.surfaceBright, border: `1px solid ${palette.outlineVariant}` }}
            >
              <Avatar name={oc.display_name} size={40} color={palette.secondary} />
              <div style={{ flex: 1, minWidth: 0 }}>
                <div data-testid="oc-name" style={{ fontSize: 15, fontWeight: 700, color: palette.onSurface, overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>{oc.display_name}</div>
                <div style={{ fontSize: 12, color: palette.outline }}>{C.myOc}</div>
              </div>
              <button type="button" aria-label={C.manage} aria-haspopup="menu" aria-expanded={menu === oc.oc_id} onClick={() => setMenu(menu === oc.oc_id ? null : oc.oc_id)} style={{ border: "none", background: "transparent", color: palette.onSurfaceVariant, cursor: "pointer", padding: 6, display: "flex" }}>
                <Ellipsis size={18} />
              </button>
              {menu === oc.oc_id && (
                <ManageMenu
                  onClose={() => setMenu(null)}
                  onMove={() => {
                    setMenu(null);
                    onMove(oc);
                  }}
                  onDelete={() => {
                    setMenu(null);
                    onDelete(oc);
                  }}
                />
              )}
            </motion.div>
          ))}
        </section>
      ))}
    </div>
  );
}
