import { useEffect, useState } from "react";
import { invoke } from "../../shell";
import { palette } from "../../shared/palette";
import { fill, T } from "../texts";
import { ocInitials } from "./ChatScreen";
import type { PanelKey } from "../oc/panels";
import { PANEL_KEYS } from "../oc/panels";
import { SideDrawer } from "./SideDrawer";

interface Props {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  name: string;
  core: string;
  mood: string | undefined;
  onChoose: (key: PanelKey) => void;
  onClear: () => void;
  /** The row the drawer opens on: the panel just closed, which was chosen there. */
  returnTo?: PanelKey | null;
}

/** The core personality as the drawer shows it: at most 80 characters, then "…". */
export function shortCore(core: string): string {
  const chars = Array.from(core);
  return chars.length > 80 ? chars.slice(0, 80).join("") + T.common.ellipsis : core;
}

export function OcProfileDrawer({ open, onOpenChange, name, core, mood, onChoose, onClear, returnTo = null }: Props) {
  const [relation, setRelation] = useState<{ days: number; bond_label: string } | null>(null);
  useEffect(() => {
    if (!open) return;
    let live = true;
    invoke<{ days: number; bond_label: string }>("get_relationship_info").then(
      (r) => live && setRelation(r),
      (e) => {
        console.error("[OcProfileDrawer] get_relationship_info failed:", e);
        if (live) setRelation(null);
      },
    );
    return () => {
      live = false;
    };
  }, [open]);

  const item = { display: "block", width: "100%", textAlign: "left", border: "none", borderBottom: `1px dashed ${palette.outlineVariant}`, background: "transparent", padding: "12px 4px", fontSize: 14, color: palette.onSurface, cursor: "pointer" } as const;
  const title = (
    <>
      <span aria-hidden style={{ width: 64, height: 64, borderRadius: 32, background: palette.secondary, color: "#fff", fontSize: 20, fontWeight: 600, display: "flex", alignItems: "center", justifyContent: "center", flexShrink: 0 }}>{ocInitials(name)}</span>
      <span style={{ fontSize: 18, fontWeight: 700, color: palette.onSurface }}>{name || T.drawer.noOc}</span>
    </>
  );
  return (
    <SideDrawer open={open} onOpenChange={onOpenChange} aria-label={T.drawer.aria} title={title}>
      <div style={{ fontSize: 13, color: palette.onSurfaceVariant, marginTop: 12, lineHeight: 1.7 }}>
        {mood && <div>{T.drawer.mood + mood}</div>}
        {relation && relation.days > 0 && <div>{fill(T.drawer.days, { days: relation.days, bond_label: relation.bond_label })}</div>}
        {core && <div style={{ marginTop: 6, color: palette.onSurface }}>{shortCore(core)}</div>}
      </div>
      <div style={{ marginTop: 16 }}>
        {PANEL_KEYS.map((key) => (
          <button key={key} type="button" data-layer-start={key === returnTo ? "" : undefined} style={item} onClick={() => onChoose(key)}>
            {T.panels[key]}
          </button>
        ))}
      </div>
      <button type="button" onClick={onClear} style={{ ...item, borderBottom: "none", marginTop: 18, color: "#b42318", textAlign: "center" }}>
        {T.drawer.clear}
      </button>
    </SideDrawer>
  );
}
