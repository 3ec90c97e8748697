import { BookOpen, MessageCircle, Users } from "lucide-react";
import { palette } from "../../shared/palette";
import { T } from "../texts";

export type Tab = "moments" | "messages" | "contacts";

const TABS: { id: Tab; label: string; tour?: string; Icon: typeof BookOpen }[] = [
  { id: "moments", label: T.tabs.moments, tour: "tab-moments", Icon: BookOpen },
  { id: "messages", label: T.tabs.messages, Icon: MessageCircle },
  { id: "contacts", label: T.tabs.contacts, tour: "tab-contacts", Icon: Users },
];

export function BottomTabs({ tab, unread, onChange }: { tab: Tab; unread: boolean; onChange: (t: Tab) => void }) {
  return (
    <nav style={{ position: "absolute", left: 16, right: 16, bottom: 14, display: "flex", justifyContent: "space-around", alignItems: "center", height: 56, borderRadius: 28, background: palette.surfaceBright, boxShadow: palette.elev2, border: `1px solid ${palette.outlineVariant}` }}>
      {TABS.map(({ id, label, tour, Icon }) => (
        <button
          key={id}
          type="button"
          aria-label={label}
          aria-pressed={tab === id}
          data-tour={tour}
          onClick={() => onChange(id)}
          style={{ position: "relative", width: 64, height: 40, borderRadius: 20, border: "none", cursor: "pointer", display: "flex", alignItems: "center", justifyContent: "center", background: tab === id ? palette.secondaryContainer : "transparent", color: tab === id ? palette.onSecondaryContainer : palette.outline }}
        >
          {tab === id && <span aria-hidden className="washi-tape washi-tape--mist" style={{ position: "absolute", top: -6, width: 30, height: 9 }} />}
          <Icon size={21} />
          {id === "messages" && unread && <span data-testid="tab-unread-dot" aria-hidden style={{ position: "absolute", top: 6, right: 16, width: 8, height: 8, borderRadius: 4, background: "#E5484D" }} />}
        </button>
      ))}
    </nav>
  );
}
