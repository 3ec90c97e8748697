// Records of the chat commands as the screens read them.

export interface ChatMessage {
  id: number;
  role: "user" | "assistant";
  content: string;
  msg_type: "text" | "image";
  image_abs_path: string | null;
  image_status: "none" | "pending" | "done" | "failed";
  timestamp: string;
  used_fallback: boolean;
  authored_by_user: boolean;
}

export interface ReplySegment {
  id: number;
  msg_type: "text" | "image";
  content: string;
}

export interface SendChatResult {
  segments: ReplySegment[];
  used_fallback: boolean;
  fallback_reason: string | null;
  queued: boolean;
  debounced: boolean;
  scheduled_at: string | null;
  ai_disabled: boolean;
}

export interface ConversationSummary {
  oc_id: string;
  display_name: string;
  last_message: string | null;
  last_ts: string | null;
  unread: number;
  queue_pending: boolean;
}

export interface QueueSyncResult {
  delivered: number;
  queue_pending: boolean;
  scheduled_at: string | null;
  unread: number;
}
