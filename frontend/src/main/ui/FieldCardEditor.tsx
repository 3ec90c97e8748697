import * as Dialog from "@radix-ui/react-dialog";
import { useEffect, useRef, useState } from "react";
import { palette } from "../../shared/palette";
import { useStoredValue } from "../hooks/useStoredValue";
import { useDialogLayer } from "../layers/Layer";
import { enterConfirms } from "../keys";
import { countChars } from "./textCount";
import { fieldStyle } from "../styles";

interface Props {
  label: string;
  value: string;
  placeholder?: string;
  multiline?: boolean;
  onChange: (value: string) => void;
  /** onChange also when the editor closes with the value unchanged. */
  commitUnchanged?: boolean;
  /**
   * onChange on every change, not only when the sheet closes: for an owner that
   * keeps a draft, so that text typed in the sheet outlives a switch that takes
   * the form down with the sheet open.
   */
  live?: boolean;
  "data-tour"?: string;
}

/** A label ending in " *" marks the field required; the star itself is not shown. */
export function splitRequired(label: string): { text: string; required: boolean } {
  return label.endsWith(" *") ? { text: label.slice(0, -2), required: true } : { text: label, required: false };
}

export function FieldCardEditor({ label, value, placeholder = "写下一点关于她的内容……", multiline = true, onChange, commitUnchanged = false, live = false, ...rest }: Props) {
  const { text, required } = splitRequired(label);
  const [open, setOpen] = useState(false);
  // The sheet shows `value` until the user types in it: a new value coming in
  // while it is open (a read answered late) never replaces what was typed.
  const sheet = useStoredValue(value);
  const draft = sheet.value;
  const area = useRef<HTMLTextAreaElement>(null);
  const line = useRef<HTMLInputElement>(null);
  // In the stack for Escape and the focus; the library gives the focus back to the card.
  useDialogLayer(open);

  useEffect(() => sheet.store(value), [value]);

  // The text area grows with its content between its two limits.
  useEffect(() => {
    const el = area.current;
    if (!el) return;
    el.style.height = "auto";
    el.style.height = `${Math.min(Math.max(el.scrollHeight, 220), window.innerHeight * 0.62)}px`;
  }, [draft, open]);

  const finish = (o: boolean) => {
    if (o) {
      sheet.revert();
      return setOpen(true);
    }
    setOpen(false);
    if (commitUnchanged || draft !== value) onChange(draft);
  };
  const edit = (typed: string) => {
    sheet.change(typed);
    if (live) onChange(typed);
  };

  // The sheet opens to type into: the field takes the focus with the caret after
  // its text, not the close button (where Enter or Space would close the sheet).
  const focusField = (e: Event) => {
    const el = multiline ? area.current : line.current;
    if (!el) return;
    e.preventDefault();
    el.focus();
    el.setSelectionRange(el.value.length, el.value.length);
    el.scrollTop = el.scrollHeight;
  };

  return (
    <Dialog.Root open={open} onOpenChange={finish}>
      <Dialog.Trigger asChild>
        <button
          type="button"
          aria-label={`编辑${text}`}
          data-tour={rest["data-tour"]}
          className="j-pressable paper-shadow"
          style={{ display: "block", width: "100%", textAlign: "left", background: palette.surfaceBright, border: `1px solid ${palette.outlineVariant}`, borderRadius: 10, padding: "10px 12px", cursor: "pointer", position: "relative" }}
        >
          <div style={{ display: "flex", alignItems: "center", gap: 6, marginBottom: 4 }}>
            <span className="j-label">{text}</span>
            {required && <span aria-hidden style={{ width: 6, height: 6, borderRadius: 3, background: "#d93a32" }} />}
            <span aria-hidden style={{ marginLeft: "auto", color: palette.outline, fontSize: 13 }}>✎</span>
          </div>
          {value ? (
            <div className="j-clamp-4" style={{ fontSize: 14, color: palette.onSurface, whiteSpace: "pre-wrap", WebkitMaskImage: "linear-gradient(to bottom, #000 70%, transparent)" }}>{value}</div>
          ) : (
            <div style={{ fontSize: 14, color: palette.outline, fontStyle: "italic" }}>{placeholder}</div>
          )}
        </button>
      </Dialog.Trigger>
      <Dialog.Portal>
        <Dialog.Overlay style={{ position: "fixed", inset: 0, background: "rgba(43,51,60,0.4)", zIndex: 9000 }} />
        <Dialog.Content
          aria-describedby={undefined}
          onOpenAutoFocus={focusField}
          style={{ position: "fixed", top: "7vh", left: "50%", transform: "translateX(-50%)", width: "calc(100vw - 32px)", maxWidth: 520, background: palette.surface, borderRadius: 14, padding: 16, zIndex: 9001, boxShadow: palette.elev2 }}
        >
          <div style={{ display: "flex", alignItems: "center", marginBottom: 10 }}>
            <Dialog.Title className="j-label" style={{ fontSize: 13 }}>{text}</Dialog.Title>
            <Dialog.Close aria-label="完成" style={{ marginLeft: "auto", border: "none", background: palette.secondaryContainer, color: palette.onSecondaryContainer, borderRadius: 999, padding: "4px 12px", cursor: "pointer" }}>
              ✓
            </Dialog.Close>
          </div>
          {multiline ? (
            <>
              <textarea
                ref={area}
                value={draft}
                placeholder={placeholder}
                onChange={(e) => edit(e.target.value)}
                style={{ boxSizing: "border-box", width: "100%", minHeight: 220, maxHeight: "62vh", resize: "none", border: `1px solid ${palette.outlineVariant}`, borderRadius: 8, padding: 10, fontSize: 14, lineHeight: 1.6, background: palette.surfaceContainerLow, color: palette.onSurface, outline: "none" }}
              />
              <div style={{ textAlign: "right", fontSize: 12, color: palette.outline, marginTop: 4 }}>{countChars(draft)}字</div>
            </>
          ) : (
            <input
              ref={line}
              value={draft}
              placeholder={placeholder}
              onChange={(e) => edit(e.target.value)}
              // One line: Enter is done, as ✓ is.
              onKeyDown={enterConfirms(() => finish(false))}
              style={fieldStyle}
            />
          )}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
