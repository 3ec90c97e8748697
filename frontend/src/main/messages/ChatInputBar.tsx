import { useEffect, useRef } from "react";
import { palette } from "../../shared/palette";
import { useDraft } from "../layers/drafts";
import { focusQuietly } from "../layers/focus";
import { T } from "../texts";
import waxSeal from "../../assets/wax-seal.svg";

interface Props {
  /** Names the chat: its unsent text is kept under it while the chat is away. */
  draftKey: string;
  asOc: boolean;
  loading: boolean;
  /** Sends the trimmed text; resolves false when it failed. */
  onSend: (text: string) => Promise<boolean>;
}

export function ChatInputBar({ draftKey, asOc, loading, onSend }: Props) {
  // Unsent text outlives the chat screen: closed, replaced or remounted, the chat
  // gets it back. Only sending ends it.
  const [value, setValue, endValue] = useDraft(draftKey, "");
  const input = useRef<HTMLInputElement>(null);
  const sent = useRef(false);

  // When the reply has landed the field takes the focus again.
  useEffect(() => {
    if (!loading && sent.current) {
      sent.current = false;
      input.current?.focus();
    }
  }, [loading]);

  const send = async () => {
    const text = value.trim();
    if (!text || loading) return;
    // The send button turns off until the reply lands: the focus waits in the field.
    if (input.current) focusQuietly(input.current);
    endValue();
    sent.current = true;
    const ok = await onSend(text);
    // A refused message was not stored: it goes back into an empty box.
    if (!ok) setValue((cur) => (cur === "" ? text : cur));
  };

  return (
    <div data-tour="chat-input-bar" className="j-torn-top" style={{ display: "flex", alignItems: "center", gap: 8, padding: "14px 12px 12px", background: palette.surfaceContainerLow }}>
      <input
        ref={input}
        data-layer-start
        value={value}
        // Read-only, not disabled, while the reply is on its way: it keeps the focus.
        readOnly={loading}
        aria-disabled={loading || undefined}
        placeholder={asOc ? T.chat.placeholderAsOc : T.chat.placeholder}
        onChange={(e) => setValue(e.target.value)}
        onKeyDown={(e) => {
          // Enter confirms a word of the input method while it composes; it does not send.
          if (e.key !== "Enter" || e.nativeEvent.isComposing || e.keyCode === 229) return;
          e.preventDefault();
          void send();
        }}
        style={{ boxSizing: "border-box", flex: 1, minWidth: 0, border: `1px solid ${palette.outlineVariant}`, borderRadius: 20, padding: "10px 14px", fontSize: 14, background: palette.surfaceBright, color: palette.onSurface, outline: "none" }}
      />
      <button
        type="button"
        aria-label={T.chat.send}
        disabled={loading}
        onClick={() => void send()}
        style={{ flexShrink: 0, width: 42, height: 42, border: "none", borderRadius: 21, background: "transparent", padding: 0, cursor: loading ? "default" : "pointer", opacity: loading ? 0.5 : 1 }}
      >
        <img src={waxSeal} alt="" width={42} height={42} />
      </button>
    </div>
  );
}
