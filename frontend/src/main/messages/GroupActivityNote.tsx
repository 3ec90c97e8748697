import { useEffect, useState } from "react";
import { palette } from "../../shared/palette";
import { fill, T } from "../texts";
import type { GroupActivity, GroupEntry } from "./groupTypes";

export interface ActivityNote {
  groupId: string;
  text: string;
  seq: number;
}

/** The note's text for an activity naming at least two OCs; null otherwise. */
export function activityNoteText(activity: GroupActivity, groups: GroupEntry[]): string | null {
  const names = activity.oc_names ?? [];
  if (names.length < 2) return null;
  const group = groups.find((g) => g.group_id === activity.group_id)?.name ?? T.group.note.fallbackGroup;
  const template = activity.kind === "live" ? T.group.note.live : T.group.note.other;
  return fill(template, { group, a: names[0], b: names[1] });
}

/** Shown like the arrival note: 4 s, then it fades; a tap opens the group. */
export function GroupActivityNote({ note, onDone, onTap }: { note: ActivityNote | null; onDone: () => void; onTap: (groupId: string) => void }) {
  const [fading, setFading] = useState(false);
  useEffect(() => {
    if (!note) return;
    setFading(false);
    const fade = setTimeout(() => setFading(true), 4000);
    const done = setTimeout(onDone, 4400);
    return () => {
      clearTimeout(fade);
      clearTimeout(done);
    };
  }, [note, onDone]);
  if (!note) return null;
  return (
    <button
      type="button"
      data-testid="group-activity-note"
      onClick={() => onTap(note.groupId)}
      className="paper-shadow j-rotate-1"
      style={{ position: "absolute", left: 0, right: 0, bottom: 96, margin: "0 auto", width: "calc(100% - 48px)", maxWidth: 400, border: `1px solid ${palette.outlineVariant}`, borderRadius: 8, background: "#fffdf9", padding: "12px 16px", textAlign: "left", cursor: "pointer", opacity: fading ? 0 : 1, transition: "opacity .4s", animation: "j-cascade-in .3s var(--j-ease)", zIndex: 20 }}
    >
      <div style={{ fontSize: 14, fontWeight: 600, color: palette.onSurface }}>{note.text}</div>
    </button>
  );
}
