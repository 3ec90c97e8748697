import { motion } from "motion/react";
import { convertFileSrc } from "../../shell";
import { palette } from "../../shared/palette";
import { Avatar } from "../ui/Avatar";
import { T } from "../texts";
import type { ChatMessage } from "./types";

const text = { fontSize: 14.5, lineHeight: 1.5, whiteSpace: "pre-wrap", wordBreak: "break-word", margin: 0 } as const;

function Picture({ m }: { m: ChatMessage }) {
  if (m.image_status === "done" && m.image_abs_path) {
    return (
      <div style={{ position: "relative", width: 180 }}>
        <img src={convertFileSrc(m.image_abs_path)} alt={m.content} data-testid="chat-image" style={{ display: "block", width: 180, maxHeight: 220, objectFit: "cover", borderRadius: 4 }} />
        <span style={{ position: "absolute", right: 6, bottom: 6, fontSize: 10, color: "#fff", background: "rgba(0,0,0,0.45)", borderRadius: 4, padding: "1px 5px" }}>{T.common.aiTag}</span>
      </div>
    );
  }
  if (m.image_status === "pending") {
    return (
      <div className="j-pulse" style={{ width: 150, height: 110, borderRadius: 4, background: palette.surfaceContainerHigh, display: "flex", alignItems: "center", justifyContent: "center", fontSize: 13, color: palette.onSurfaceVariant }}>
        {T.chat.photoPending}
      </div>
    );
  }
  return <div style={{ ...text, color: palette.outline }}>{T.chat.photoFailed}</div>;
}

const badge = { display: "inline-flex", alignItems: "center", justifyContent: "center", width: 16, height: 16, borderRadius: 8, fontSize: 10, marginLeft: 6, verticalAlign: "middle" } as const;

/** One message; `tape` puts a strip of washi tape on the paper. */
export function ChatBubble({ m, ocName, tape }: { m: ChatMessage; ocName: string; tape: boolean }) {
  const body = m.msg_type === "image" ? <Picture m={m} /> : <p style={text}>{m.content}</p>;
  const marks = (
    <>
      {m.used_fallback && m.role === "assistant" && <span title={T.chat.fallbackBadge} style={{ ...badge, background: "#fde7c2", color: "#a15c00" }}>⚠</span>}
      {m.authored_by_user && <span title={T.chat.authoredBadge} style={{ ...badge, background: palette.secondaryContainer, color: palette.onSecondaryContainer }}>✎</span>}
    </>
  );
  return (
    <motion.div
      data-testid={m.role === "user" ? "bubble-user" : "bubble-assistant"}
      initial={{ opacity: 0, y: 8, scale: 0.95 }}
      animate={{ opacity: 1, y: 0, scale: 1 }}
      transition={{ type: "spring", stiffness: 420, damping: 30 }}
      style={{ display: "flex", justifyContent: m.role === "user" ? "flex-end" : "flex-start", alignItems: "flex-start", gap: 8 }}
    >
      {m.role === "user" ? (
        <div style={{ maxWidth: "78%", background: palette.tertiaryFixedDim, color: "#fff", fontWeight: 600, borderRadius: 16, padding: "12px 16px", boxShadow: "0 2px 8px rgba(79,168,222,0.35)" }}>
          {body}
        </div>
      ) : (
        <>
          <Avatar name={ocName || "OC"} size={30} upper />
          <div className={`j-rotate-${Math.abs(m.id) % 5}`} style={{ maxWidth: "78%", position: "relative" }}>
            {tape && <span aria-hidden className="washi-tape washi-tape--sage" style={{ position: "absolute", top: -9, left: 18, width: 54, height: 16, zIndex: 1 }} />}
            <div className="torn-edge" style={{ background: "#fffdf9", border: `1px solid ${palette.surfaceVariant}`, borderRadius: "2px 2px 8px 2px", padding: 16, color: palette.onSurface }}>
              {body}
              {marks}
            </div>
          </div>
        </>
      )}
    </motion.div>
  );
}

/** The OC is writing: three dots that hop in turn. */
export function TypingIndicator({ ocName }: { ocName: string }) {
  return (
    <div data-testid="typing" style={{ display: "flex", alignItems: "center", gap: 8 }}>
      <Avatar name={ocName || "OC"} size={28} upper />
      <div className="torn-edge" style={{ background: "#fffdf9", border: `1px solid ${palette.surfaceVariant}`, padding: "10px 14px", display: "flex", gap: 5 }}>
        {[0, 1, 2].map((i) => (
          <span key={i} className="j-typing-dot" style={{ animationDelay: `${i * 0.15}s` }} />
        ))}
      </div>
    </div>
  );
}
