// The world select of the map's and the graph's dark tool bars.
//
// It names the world shown, always: a pick asks for a switch, and until the
// world shown changes (a switch refused, held or still loading) the box names
// the world shown again, so that what a form saves goes where the select says.
// A keyboard change on the closed box comes as one event per arrow press in
// some engines, an input in some and a change in others: each is a pick.
//
// Its colours are its own, with a dark colour scheme for the box and its list:
// a web view that draws the native box light or dark shows its text either way.
import { useLayoutEffect, useRef, type CSSProperties, type SyntheticEvent } from "react";
import { chrome } from "../../shared/chromeTokens";
import type { World } from "../hooks/useWorlds";

const boxColors: CSSProperties = {
  colorScheme: "dark",
  background: chrome.surface,
  color: chrome.textStrong,
  border: `1px solid ${chrome.line}`,
};
const optionColors: CSSProperties = { background: chrome.surface, color: chrome.textStrong };

interface Props {
  label: string;
  worlds: World[];
  /** The id of the world shown. */
  shown: string;
  /** Its name, for a world shown that the list does not hold (yet). */
  shownName: string;
  onPick: (worldId: string) => void;
  /** Its size and place in the bar; the colours are the select's own. */
  style?: CSSProperties;
}

/** Puts the box back on `worldId` when it shows another. */
function showWorld(box: HTMLSelectElement | null, worldId: string) {
  if (box && box.value !== worldId) box.value = worldId;
}

export function WorldSelect({ label, worlds, shown, shownName, onPick, style }: Props) {
  const box = useRef<HTMLSelectElement>(null);
  const shownNow = useRef(shown);
  shownNow.current = shown;
  useLayoutEffect(() => showWorld(box.current, shown));
  const pick = (e: SyntheticEvent<HTMLSelectElement>) => {
    const asked = e.currentTarget.value;
    showWorld(e.currentTarget, shown);
    // An engine may set the box once more as it ends the key's default action.
    setTimeout(() => showWorld(box.current, shownNow.current), 0);
    if (asked !== shown) onPick(asked);
  };
  const listed = worlds.some((w) => w.world_id === shown);
  return (
    <select ref={box} aria-label={label} value={shown} onInput={pick} onChange={pick} style={{ ...style, ...boxColors }}>
      {!listed && (
        <option value={shown} style={optionColors}>
          {shownName}
        </option>
      )}
      {worlds.map((w) => (
        <option key={w.world_id} value={w.world_id} style={optionColors}>
          {w.name}
        </option>
      ))}
    </select>
  );
}
