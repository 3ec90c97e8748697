import { useRef, type RefObject } from "react";
import { palette } from "../../shared/palette";
import { focusQuietly } from "../layers/focus";
import { T } from "../texts";
import waxSeal from "../../assets/wax-seal.svg";

interface Props {
  /** What the box holds: the chat keeps it as its draft (ChatScreen). */
  value: string;
  onChange: (value: string) => void;
  asOc: boolean;
  /** Takes the trimmed text out of the box: the chat sends it after those pressed before it. */
  onPress: (text: string) => void;
  /** The box itself, for a screen that gives it the focus (a line put back into it). */
  inputRef?: RefObject<HTMLInputElement | null>;
}

export function ChatInputBar({ value, onChange, asOc, onPress, inputRef }: Props) {
  const own = useRef<HTMLInputElement>(null);
  const input = inputRef ?? own;

  // The box takes the next line at once, also while a reply is on its way: the
  // chat holds each line until the one before it is answered.
  const send = () => {
    const text = value.trim();
    if (!text) return;
    // Pressed by the button too, the focus stays in the box for the next line.
    if (input.current) focusQuietly(input.current);
    onPress(text);
  };

  return (
    <div data-tour="chat-input-bar" className="j-torn-top" style={{ display: "flex", alignItems: "center", gap: 8, padding: "14px 12px 12px", background: palette.surfaceContainerLow }}>
      <input
        ref={input}
        data-layer-start
        value={value}
        placeholder={asOc ? T.chat.placeholderAsOc : T.chat.placeholder}
        onChange={(e) => onChange(e.target.value)}
        onKeyDown={(e) => {
          // Enter confirms a word of the input method while it composes; it does not send.
          if (e.key !== "Enter" || e.nativeEvent.isComposing || e.keyCode === 229) return;
          e.preventDefault();
          send();
        }}
        style={{ boxSizing: "border-box", flex: 1, minWidth: 0, border: `1px solid ${palette.outlineVariant}`, borderRadius: 20, padding: "10px 14px", fontSize: 14, background: palette.surfaceBright, color: palette.onSurface, outline: "none" }}
      />
      <button
        type="button"
        aria-label={T.chat.send}
        onClick={send}
        style={{ flexShrink: 0, width: 42, height: 42, border: "none", borderRadius: 21, background: "transparent", padding: 0, cursor: "pointer" }}
      >
        <img src={waxSeal} alt="" width={42} height={42} />
      </button>
    </div>
  );
}
