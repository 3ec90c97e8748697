// Chat records for tests.
import type { ChatMessage } from "../main/messages/types";

export function msg(id: number, role: ChatMessage["role"] = "assistant", content = `m${id}`, extra: Partial<ChatMessage> = {}): ChatMessage {
  return { id, role, content, msg_type: "text", image_abs_path: null, image_status: "none", timestamp: "2026-01-01 10:00:00", used_fallback: false, authored_by_user: false, ...extra };
}
