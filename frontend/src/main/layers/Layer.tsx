// The layer stack for the components: one provider at the root of the page, a
// <Layer> around every screen, sheet, panel, dialog, menu or inline form laid
// over another, and hooks for a layer's Escape and backdrop, for unsaved text
// the fields do not show, and for the UI library's dialogs.
import { useIsPresent } from "motion/react";
import { createContext, useContext, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { entryControl, focusOnArrival } from "./focus";
import type { ShownItem } from "./places";
import { LayerStack, newLayerNode, type LayerNode, type Spotlight } from "./stack";

const StackContext = createContext<LayerStack | null>(null);
const NodeContext = createContext<LayerNode | null>(null);

// The wrappers take no box: the layer's own element keeps its place and its style.
const wrapper = { display: "contents" } as const;

export function LayerStackProvider({ children }: { children: ReactNode }) {
  const [stack] = useState(() => new LayerStack(document));
  const ref = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    stack.root.element = ref.current;
    return stack.start();
  }, [stack]);
  return (
    <div ref={ref} style={wrapper}>
      <StackContext.Provider value={stack}>
        <NodeContext.Provider value={stack.root}>{children}</NodeContext.Provider>
      </StackContext.Provider>
    </div>
  );
}

interface LayerProps {
  children: ReactNode;
  /** What the layer covers of the screen it is opened in (stack.ts). */
  covers?: "all" | "area" | "none";
  /** What Escape does while the layer is on top (or useLayerEscape inside it). */
  onEscape?: (() => void) | null;
  /**
   * What a press outside the layer and its opener does: a menu or popover closes.
   * Refused, as Escape is, while the layer holds typed text.
   */
  onOutsidePress?: () => void;
  /**
   * The item of a list the layer shows (a chat: its row in the list of chats).
   * Closed, the layer leaves the user on that item, else on the one now in its
   * place, whatever opened it (a note, a form that went, the desktop program).
   */
  shows?: ShownItem;
}

/**
 * A screen, sheet, panel, dialog, menu or inline form over what it is rendered
 * in; its one child is the layer's box. Inside an AnimatePresence it is the keyed
 * child: while it slides out it is no longer the top and takes no focus.
 */
export function Layer({ children, covers = "all", onEscape, onOutsidePress, shows }: LayerProps) {
  const stack = useContext(StackContext);
  const parent = useContext(NodeContext);
  const present = useIsPresent();
  const ref = useRef<HTMLDivElement>(null);
  const [node] = useState(() => newLayerNode(parent, covers));
  // Before the layer is shown: showing reads it.
  useLayoutEffect(() => {
    node.shows = shows ?? null;
  });
  useLayoutEffect(() => {
    if (!stack) return;
    if (present) stack.show(node, ref.current);
    else stack.leave(node);
  }, [stack, node, present]);
  useLayoutEffect(() => () => stack?.remove(node), [stack, node]);
  useLayoutEffect(() => {
    node.outside = onOutsidePress ?? null;
    if (onEscape !== undefined) node.escape = onEscape;
  });
  return (
    <div ref={ref} data-layer="" style={wrapper}>
      <NodeContext.Provider value={node}>{children}</NodeContext.Provider>
    </div>
  );
}

/**
 * What Escape does while the enclosing layer is on top: the same as the layer's
 * close or cancel control; null while that control is unavailable. Escape leaves
 * the layer open while its fields hold typed text, unless `keepsText`: closing
 * saves it, or the page keeps it as a draft. Returns the same close under the
 * same rule, for the layer's backdrop.
 */
export function useLayerEscape(handler: (() => void) | null, { keepsText = false }: { keepsText?: boolean } = {}): () => void {
  const stack = useContext(StackContext);
  const node = useContext(NodeContext);
  useLayoutEffect(() => {
    if (!node?.parent) return;
    node.escape = handler;
    node.keepsText = keepsText;
    return () => {
      if (node.escape === handler) node.escape = null;
    };
  });
  return () => {
    if (!handler) return;
    if (stack && node?.parent) stack.dismiss(node, handler);
    else handler();
  };
}

/**
 * The enclosing layer holds unsaved text while `holds`, beside what its fields
 * show as typed (a draft brought back, a list of unsaved rows): Escape, a press
 * outside and the backdrop leave it open, as for typed text.
 */
export function useHoldsText(holds: boolean) {
  const node = useContext(NodeContext);
  const [token] = useState(() => ({}));
  useLayoutEffect(() => {
    if (!node?.parent || !holds) return;
    node.unsaved.add(token);
    return () => void node.unsaved.delete(token);
  }, [node, token, holds]);
}

/** Whether a box (a library dialog's content) holds text typed since its fields took the focus. */
export function useTypedText(): (box: Element | null) => boolean {
  const stack = useContext(StackContext);
  return (box) => stack?.holdsTypedText(box) ?? false;
}

/**
 * A dialog or drawer of the UI library in the stack while `open`: the library traps
 * the focus and handles Escape; the stack keeps out of both and, when it closes,
 * gives the focus back. Spread the result on the dialog's content.
 */
export function useDialogLayer(open: boolean) {
  const stack = useContext(StackContext);
  const parent = useContext(NodeContext);
  const [node] = useState(() => newLayerNode(parent, "library"));
  const box = useRef<HTMLElement | null>(null);
  useLayoutEffect(() => {
    if (!stack || !open) return;
    stack.show(node, null);
    return () => stack.remove(node);
  }, [stack, node, open]);
  return useMemo(
    () => ({
      /** The dialog opens on its first control once it has slid in (the library would leave some on the page below). */
      onOpenAutoFocus(e: Event) {
        e.preventDefault();
        box.current = e.target as HTMLElement;
        node.libraryBox = box.current;
        stack?.schedule();
        focusOnArrival(box.current, entryControl(box.current, true) ?? box.current);
      },
      /** The stack gave the focus back when the dialog closed; the library must not move it again. */
      onCloseAutoFocus(e: Event) {
        e.preventDefault();
      },
      /** Escape leaves the dialog open while its fields hold typed text, as the stack does for its layers. */
      onEscapeKeyDown(e: KeyboardEvent) {
        const around = e.target instanceof Element ? e.target.closest("[role=dialog], [role=alertdialog]") : null;
        if (stack?.holdsTypedText(around ?? box.current)) e.preventDefault();
      },
      /** So does a press beside it. */
      onInteractOutside(e: Event) {
        if (stack?.holdsTypedText(box.current)) e.preventDefault();
      },
    }),
    [stack, node],
  );
}

/**
 * While `spot` is set, only its elements (and the window's chrome) can be reached,
 * by the mouse and the keyboard alike; the focus stays in them.
 */
export function useSpotlight(spot: Spotlight | null) {
  const stack = useContext(StackContext);
  useLayoutEffect(() => {
    if (!stack || !spot) return;
    stack.setSpotlight(spot);
    return () => stack.setSpotlight(null);
  }, [stack, spot]);
}
