// The demo store: one JSON object kept whole under "mirelo-mock-v1". Lists hold the
// records in the shapes the back-end answers, so that a command hands out copies.

import type { MomentView } from "../main/messages/moments";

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

export interface OcRegistryEntry {
  oc_id: string;
  display_name: string;
  created_at: string;
  last_active_at: string | null;
  world_id: string | null;
}

export interface MixedMood {
  name: string;
  label: string;
  weight: number;
}

export interface Emotion {
  v: number;
  a: number;
  t: number;
}

export interface NpcProfileView {
  id: string;
  npc_name: string;
  personality: string;
  role: string;
  world_context: string;
  affinity: number;
  tension: number;
  last_event: string;
  active: boolean;
}

export interface PendingNpcView {
  id: number;
  descriptor: string;
  appearance_count: number;
}

export interface NpcNpcRelView {
  id: number;
  npc_a_name: string;
  npc_b_name: string;
  npc_a_id: string;
  npc_b_id: string;
  relation: string;
}

export type { MomentCommentView, MomentView } from "../main/messages/moments";

export interface MemoryItem {
  id: number;
  memory_content: string;
  tags: string;
  importance_score: number;
  created_at: string;
  source_group_id: string | null;
  source_speaker: string | null;
}

export interface HistoryDoc {
  id: number;
  title: string;
  body: string;
  summary: string;
  summary_source: string;
  updated_at: string;
}

export interface CalendarEvent {
  id: number;
  date: string;
  time: string | null;
  text: string;
}

/** Next id of each of an OC's lists. */
export interface OcSeq {
  npc: number;
  pendingNpc: number;
  npcRel: number;
  moment: number;
  comment: number;
  memory: number;
  history: number;
  ocEvent: number;
}

export interface OcData {
  registry: OcRegistryEntry;
  persona: Record<string, string>;
  chat: ChatMessage[];
  nextMsgId: number;
  unread: number;
  pendingOffline: string[];
  emotion: Emotion;
  /** The seeded mixed moods, shown until the emotion first changes; null after. */
  seedMixed: MixedMood[] | null;
  npcs: NpcProfileView[];
  pendingNpcs: PendingNpcView[];
  npcRels: NpcNpcRelView[];
  moments: MomentView[];
  memories: MemoryItem[];
  histories: HistoryDoc[];
  ocEvents: CalendarEvent[];
  meta: Record<string, string>;
  replyRotation: Record<string, number>;
  sendCount: number;
  seq: OcSeq;
}

export interface World {
  world_id: string;
  name: string;
  world_type: string;
  world_description: string;
  shared_setting: string;
}

export interface RelGraphData {
  lightNodes: { id: string; name: string }[];
  edges: {
    edge_id: string;
    src_type: string;
    src_id: string;
    dst_type: string;
    dst_id: string;
    label: string;
    summary: string;
    reverse_label: string;
    reverse_summary: string;
    bidirectional: boolean;
    color: string | null;
  }[];
  layout: string | null;
  nodeStyles: { node_type: string; node_id: string; image_file: string; ring_color: string }[];
  graphStyle: { bg_image_file: string; bg_frosted: boolean; bg_blur: number };
  nextId: number;
}

export interface MapChunk {
  cx: number;
  cy: number;
  heights: number[];
  overlay: number[];
}

export interface MapPin {
  pin_id: string;
  cell_x: number;
  cell_y: number;
  name: string;
  note: string;
  oc_id: string | null;
}

export interface MapData {
  map_id: string;
  cell_km: number;
  height_scale_m: number;
  sea_level_m: number;
  chunks: MapChunk[];
  palette: { slot: number; color: string; label: string }[];
  pins: MapPin[];
  nextPin: number;
}

export interface GroupMessage {
  id: number;
  author_type: string;
  author_id: string | null;
  content: string;
  timestamp: string;
  backfill: boolean;
}

export interface GroupData {
  group_id: string;
  name: string;
  world_id: string | null;
  canon: boolean;
  members: string[];
  created_at: string;
  messages: GroupMessage[];
  lastReadId: number;
  nextMsgId: number;
  lineRotation: number;
}

export interface GroupSuggestion {
  group_id: string;
  oc_a: string;
  oc_b: string;
  direction: string;
  reason: string;
}

export interface DemoStore {
  activeOcId: string | null;
  ocs: Record<string, OcData>;
  globalMeta: Record<string, string>;
  userEvents: CalendarEvent[];
  nextUserEventId: number;
  worlds: Record<string, World>;
  relGraph: Record<string, RelGraphData>;
  mapWorlds: Record<string, MapData>;
  groups: GroupData[];
  groupRelations: GroupSuggestion[];
  nextGroupSeq: number;
}
