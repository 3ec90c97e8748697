import * as AlertDialog from "@radix-ui/react-alert-dialog";
import { useLayoutEffect, useRef, type ReactNode } from "react";
import { palette } from "../../shared/palette";
import { entryControl, focusQuietly, START_ATTR } from "../layers/focus";
import { useDialogLayer, useTypedText } from "../layers/Layer";
import waxSeal from "../../assets/wax-seal.svg";

interface Props {
  open: boolean;
  title: string;
  message?: ReactNode;
  confirmLabel?: string;
  cancelLabel?: string;
  danger?: boolean;
  busy?: boolean;
  /** The confirm button's text while busy. */
  busyLabel?: string;
  confirmDisabled?: boolean;
  children?: ReactNode;
  onConfirm: () => void;
  onCancel: () => void;
  /**
   * Escape and a click beside the dialog cancel it (not while its fields hold typed
   * text); with false they do nothing and only the buttons answer (for a cancel
   * that throws away what the user wrote).
   */
  dismissable?: boolean;
  /**
   * The cancel button throws away what the user kept (a draft): the focus starts
   * on the confirm button instead, so that Enter never throws it away.
   */
  cancelDiscards?: boolean;
}

export function ConfirmDialog({
  open, title, message, confirmLabel = "确定", cancelLabel = "取消", danger = false, busy = false, busyLabel = "处理中...",
  confirmDisabled = false, children, onConfirm, onCancel, dismissable = true, cancelDiscards = false,
}: Props) {
  const cancel = () => {
    if (!busy) onCancel();
  };
  const dismiss = () => {
    if (dismissable) cancel();
  };
  const layer = useDialogLayer(open);
  const typedText = useTypedText();
  const content = useRef<HTMLDivElement>(null);
  // Busy disables the buttons, which drops the focus to the page: it waits on the
  // dialog itself instead, and goes to the dialog's first control when busy ends.
  useLayoutEffect(() => {
    const box = content.current;
    if (!box) return;
    const active = document.activeElement;
    if (busy && (active === document.body || (active instanceof HTMLButtonElement && active.disabled && box.contains(active)))) focusQuietly(box);
    else if (!busy && active === box) focusQuietly(entryControl(box, true) ?? box);
  }, [busy]);
  const button = { flex: 1, padding: "10px 0", background: "transparent", border: "none", fontSize: 15, cursor: "pointer" } as const;
  return (
    <AlertDialog.Root open={open} onOpenChange={(o) => !o && dismiss()}>
      <AlertDialog.Portal>
        <AlertDialog.Overlay className="j-alert-overlay" onClick={() => !typedText(content.current) && dismiss()} />
        <AlertDialog.Content
          {...layer}
          ref={content}
          className="j-alert-content"
          onEscapeKeyDown={(e) => {
            // The stack's rule first: Escape keeps a dialog whose fields hold typed text.
            layer.onEscapeKeyDown(e);
            if (e.defaultPrevented) return;
            e.preventDefault();
            dismiss();
          }}
          style={{ width: 280, maxWidth: "calc(100vw - 32px)" }}
        >
          <div className="j-torn-top paper-shadow" style={{ background: palette.primaryContainer, padding: "26px 18px 6px", position: "relative", borderRadius: "0 0 12px 12px" }}>
            <img src={waxSeal} alt="" width={40} height={40} style={{ position: "absolute", top: 10, right: 12 }} />
            <AlertDialog.Title style={{ fontSize: 17, fontWeight: 600, color: palette.onSurface, margin: "0 40px 8px 0" }}>{title}</AlertDialog.Title>
            <AlertDialog.Description asChild>
              <div style={{ fontSize: 13, color: palette.onSurfaceVariant, lineHeight: 1.6, whiteSpace: "pre-wrap" }}>{message}</div>
            </AlertDialog.Description>
            {children}
            <div className="j-stitch-top" style={{ display: "flex", marginTop: 16 }}>
              <button type="button" disabled={busy} onClick={cancel} style={{ ...button, color: palette.onSurfaceVariant, fontWeight: 500 }}>
                {cancelLabel}
              </button>
              <button
                type="button"
                disabled={busy || confirmDisabled}
                onClick={onConfirm}
                {...(cancelDiscards ? { [START_ATTR]: "" } : {})}
                style={{ ...button, color: palette.tertiary, fontWeight: danger ? 700 : 600, opacity: busy || confirmDisabled ? 0.5 : 1 }}
              >
                {busy ? busyLabel : confirmLabel}
              </button>
            </div>
          </div>
        </AlertDialog.Content>
      </AlertDialog.Portal>
    </AlertDialog.Root>
  );
}
