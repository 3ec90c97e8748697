import type { ReactNode } from "react";
import { Drawer } from "vaul";
import { palette } from "../../shared/palette";
import { useDialogLayer } from "../layers/Layer";

interface Props {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  /** Heads the drawer; it names the drawer unless `aria-labelledby` is set to undefined. */
  title: ReactNode;
  "aria-label": string;
  "aria-labelledby"?: undefined;
  /** Space between the drawer's parts. */
  gap?: number;
  children: ReactNode;
}

/** A chat's settings drawer, sliding in from the right below the title bar. */
export function SideDrawer({ open, onOpenChange, title, gap, children, ...naming }: Props) {
  const layer = useDialogLayer(open);
  // On its way out the drawer takes no presses: what it handed over to lies under
  // it. (Open, the library lets it take them while the page below takes none.)
  const leaving = open ? {} : ({ pointerEvents: "none" } as const);
  return (
    <Drawer.Root open={open} onOpenChange={onOpenChange} direction="right">
      <Drawer.Portal>
        <Drawer.Overlay style={{ position: "fixed", inset: 0, background: "rgba(0,0,0,0.4)", zIndex: 200, ...leaving }} />
        <Drawer.Content {...layer} {...naming} aria-describedby={undefined} style={{ position: "fixed", top: 36, right: 0, bottom: 0, width: "min(320px, 80vw)", background: palette.surface, zIndex: 201, display: "flex", outline: "none", ...leaving }}>
          {/* The library draws a strip of the drawer's background beyond its outer
              edge, inside its box: that box must not scroll, or a sideways wheel
              scrolls the strip into view. Inside, a long word wraps rather than
              widen the content. */}
          <div style={{ flex: 1, minWidth: 0, display: "flex", flexDirection: "column", gap, padding: "20px 18px", overflowX: "hidden", overflowY: "auto", overflowWrap: "anywhere" }}>
            <Drawer.Title style={{ display: "flex", alignItems: "center", gap: 12, margin: 0 }}>{title}</Drawer.Title>
            {children}
          </div>
        </Drawer.Content>
      </Drawer.Portal>
    </Drawer.Root>
  );
}
