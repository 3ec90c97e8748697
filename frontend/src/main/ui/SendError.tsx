import type { CSSProperties, MouseEvent, ReactNode } from "react";
import { palette } from "../../shared/palette";
import type { GivenBack } from "../layers/drafts";
import { listHome, oneItemList, type ListHome } from "../layers/places";
import { fill, T } from "../texts";

const dismissButton: CSSProperties = { flexShrink: 0, border: "none", background: "transparent", color: "inherit", cursor: "pointer", padding: "0 2px", fontSize: 12, lineHeight: 1 };
const putBackButton: CSSProperties = { flexShrink: 0, border: `1px solid ${palette.outlineVariant}`, borderRadius: 10, background: palette.surfaceBright, color: palette.onSurface, cursor: "pointer", padding: "0 6px", fontSize: 11, lineHeight: "16px" };

/** The items given back to a box as its list shows them: each described by the box, and what the user can do with it. */
export interface WaitingItems {
  labels: readonly string[];
  /** Drawn before each label where its words do not show the item whole (a colour); none by default. */
  marks?: readonly ReactNode[];
  /** The box holds nothing: 放回 can take an item into it. */
  boxEmpty: boolean;
  putBack: (index: number) => void;
  drop: (index: number) => void;
  /** Where the focus goes once the last item is gone: the box's field. */
  home?: ListHome;
}

/**
 * useGivenBack's items for the list, each described by `label`. `afterPutBack`
 * runs once an item came into the box (useGivenBack takes the focus into it).
 */
export function waitingItems<T>(given: GivenBack<T>, label: (item: T) => string, afterPutBack?: () => void): WaitingItems {
  return {
    labels: given.waiting.map(label),
    boxEmpty: given.boxEmpty,
    putBack: (i) => {
      if (given.putBack(i)) afterPutBack?.();
    },
    drop: given.drop,
    home: given.home,
  };
}

/** A press of the mouse that must leave the focus where it is (in the box the list serves). */
const keepFocus = (e: MouseEvent) => e.preventDefault();

/**
 * The × that drops what it stands beside. A press of the mouse on it leaves the
 * focus where it was (the user typing in the box goes on typing); pressed from
 * the keyboard, the focus goes on where the layers send it once its line is gone
 * (the next item's ×, else the box's field).
 */
export function DismissButton({ label, title = label, onDismiss, style }: { label: string; title?: string; onDismiss: () => void; style?: CSSProperties }) {
  return (
    <button type="button" aria-label={label} title={title} onMouseDown={keepFocus} onClick={onDismiss} style={{ ...dismissButton, ...style }}>
      ×
    </button>
  );
}

/**
 * Why the sends given back to a box failed (layers/drafts.ts, useSendError),
 * said at the box until it sends again or the user dismisses it here. Every box
 * that sends says it with this line: `lead` and the error; a box whose own error
 * text says it passes an empty lead. The items given back (`waiting`) are listed
 * under it (WaitingGivenBack).
 */
export function SendError({ error, onDismiss, lead = T.common.sendFailed, color, waiting, home = waiting?.home, style }: { error: string | null; onDismiss: () => void; lead?: string; color?: string; waiting?: WaitingItems; home?: ListHome; style?: CSSProperties }) {
  if (error === null && (waiting?.labels.length ?? 0) === 0) return null;
  return (
    <div style={{ display: "flex", flexDirection: "column", gap: 4, ...style }}>
      {error !== null && (
        <AlertLine onDismiss={onDismiss} color={color} home={home}>
          {lead}
          <span>{error}</span>
        </AlertLine>
      )}
      {waiting && <WaitingGivenBack waiting={waiting} />}
    </div>
  );
}

/**
 * A line that says what went wrong where it was asked, until the user dismisses
 * it with its ×; dismissed from the keyboard, the focus goes to `home` (the box
 * it speaks for), else rests where the line was.
 */
export function AlertLine({ children, onDismiss, color = "#b42318", home, style }: { children: ReactNode; onDismiss: () => void; color?: string; home?: ListHome; style?: CSSProperties }) {
  return (
    <div {...oneItemList(home)} style={{ display: "flex", alignItems: "flex-start", gap: 6, fontSize: 12, color, ...style }}>
      <span role="alert" style={{ flex: 1, minWidth: 0, wordBreak: "break-word" }}>
        {children}
      </span>
      <DismissButton label={T.common.dismissError} onDismiss={onDismiss} />
    </div>
  );
}

/**
 * The items given back to a box that wait for it, in the order pressed, each
 * whole as the box describes it, with 放回 (into the box, while it holds nothing)
 * and × (the user does not want it).
 */
export function WaitingGivenBack({ waiting, style }: { waiting: WaitingItems; style?: CSSProperties }) {
  const { labels, marks, boxEmpty, putBack, drop, home } = waiting;
  if (labels.length === 0) return null;
  return (
    <div data-testid="given-back-waiting" style={{ fontSize: 12, color: palette.onSurfaceVariant, ...style }}>
      {fill(T.common.givenBackWaiting, { count: labels.length })}
      {/* However many came back, the box beside it stays in view: the list scrolls. */}
      {/* An item dropped from the keyboard leaves the user on the next one's ×, else the previous one's, else in the box's field. */}
      <ol ref={home ? listHome(home) : undefined} data-list="" style={{ margin: "2px 0 0", paddingLeft: 18, maxHeight: "6.5em", overflowY: "auto" }}>
        {labels.map((label, i) => (
          <li key={i} data-list-item={i} style={{ wordBreak: "break-word" }}>
            <span style={{ display: "inline-flex", alignItems: "baseline", gap: 4 }}>
              {marks?.[i]}
              <span data-testid="given-back-item">{label}</span>
              {/* A press on 放回 never takes the focus from the box: put back, the item takes the user into its field; dimmed (the box holds
                  text), the press lands beside the button, on its holder, which the engines let take no focus either. */}
              <span title={boxEmpty ? undefined : T.common.putBackWhenEmpty} onMouseDown={keepFocus} style={{ display: "inline-flex" }}>
                <button
                  type="button"
                  aria-label={T.common.putBack + T.common.colon + label}
                  disabled={!boxEmpty}
                  onClick={() => putBack(i)}
                  style={{ ...putBackButton, ...(boxEmpty ? null : { opacity: 0.5, cursor: "default", pointerEvents: "none" }) }}
                >
                  {T.common.putBack}
                </button>
              </span>
              <DismissButton label={T.common.dropGivenBack + T.common.colon + label} title={T.common.dropGivenBack} onDismiss={() => drop(i)} />
            </span>
          </li>
        ))}
      </ol>
    </div>
  );
}
