// The demo data set, made on first start, with "fresh" and on reset.
import * as C from "./content";
import { D } from "./texts";
import { localDate, utc } from "./time";
import type { ChatMessage, DemoStore, GroupData, MapData, OcData, RelGraphData } from "./types";

export const FIRST_OC = "oc-demo-1";
export const SECOND_OC = "oc-demo-2";
export const FIRST_WORLD = "world-demo-1";
export const SECOND_WORLD = "world-demo-2";
export const GROUP_ID = "group-demo-1";

const MIN = 60_000;

export function message(id: number, role: "user" | "assistant", content: string, timestamp: string): ChatMessage {
  return { id, role, content, msg_type: "text", image_abs_path: null, image_status: "none", timestamp, used_fallback: false, authored_by_user: false };
}

/** A persona record with every field the back-end answers. */
export function persona(ocId: string, name: string, fields: Partial<Record<string, string>>): Record<string, string> {
  return {
    user_id: ocId,
    oc_name: name,
    core_personality: "",
    background_story: "",
    speaking_style: "",
    daily_schedule: "{}",
    world_type: D.newPersona.world_type,
    world_description: "",
    oc_location: "",
    communication_theme: D.newPersona.communication_theme,
    npc_relationships: "[]",
    schedule_description: "",
    user_call: "",
    relationship_origin: "",
    taboo_topics: "",
    example_dialogue: "",
    emotion_profile: "",
    relationship_state: "",
    ...fields,
  } as Record<string, string>;
}

/** A new, empty OC. */
export function newOc(ocId: string, name: string, worldId: string | null, now: number, fields: Partial<Record<string, string>> = {}): OcData {
  const [v, a, t] = D.startEmotion;
  return {
    registry: { oc_id: ocId, display_name: name, created_at: utc(now), last_active_at: null, world_id: worldId },
    persona: persona(ocId, name, fields),
    chat: [],
    nextMsgId: 1,
    unread: 0,
    pendingOffline: [],
    emotion: { v, a, t },
    seedMixed: null,
    npcs: [],
    pendingNpcs: [],
    npcRels: [],
    moments: [],
    memories: [],
    histories: [],
    ocEvents: [],
    meta: {},
    replyRotation: {},
    sendCount: 0,
    seq: { npc: 1, pendingNpc: 1, npcRel: 1, moment: 1, comment: 1, memory: 1, history: 1, ocEvent: 1 },
  };
}

function chatOf(oc: OcData, lines: [number, "user" | "assistant", string][], now: number): void {
  for (const [ago, role, text] of lines) oc.chat.push(message(oc.nextMsgId++, role, text, utc(now - ago * MIN)));
}

export function emptyGraph(): RelGraphData {
  return { lightNodes: [], edges: [], layout: null, nodeStyles: [], graphStyle: { bg_image_file: "", bg_frosted: true, bg_blur: 10 }, nextId: 1 };
}

export function emptyMap(worldId: string): MapData {
  return { map_id: `map-${worldId}`, cell_km: 1, height_scale_m: 10, sea_level_m: 0, chunks: [], palette: [], pins: [], nextPin: 1 };
}

/** A round island: 30 at the centre cell falling to 0 at distance 10, a shallow ring to 12, deep water beyond. */
export function islandChunk(): { cx: number; cy: number; heights: number[]; overlay: number[] } {
  const heights: number[] = [];
  const overlay: number[] = [];
  for (let y = 0; y < 32; y++) {
    for (let x = 0; x < 32; x++) {
      const d = Math.hypot(x - 16, y - 16);
      heights.push(d <= 10 ? Math.round(30 * (1 - d / 10)) : d <= 12 ? -2 : -8);
      overlay.push(d <= 5.5 ? 1 : 0);
    }
  }
  return { cx: 0, cy: 0, heights, overlay };
}

export function makeDataSet(now: number): DemoStore {
  const d = D.data;
  const first = newOc(FIRST_OC, d.firstOc, FIRST_WORLD, now - 42 * 24 * 60 * MIN, {
    ...C.PERSONAS.first,
    world_type: d.firstWorldType,
  });
  first.registry.last_active_at = utc(now - 30 * MIN);
  chatOf(first, C.FIRST_CHAT, now);
  first.pendingOffline = [...C.OFFLINE_TEXTS];
  first.seedMixed = D.seedMixed.map((m) => ({ name: D.moods.find((x) => x.label === m.label)!.name, label: m.label, weight: m.weight }));
  first.npcs = d.npcs.map((n, i) => ({
    id: `npc-demo-${i + 1}`,
    npc_name: n.name,
    personality: C.NPCS[i].personality,
    role: C.NPCS[i].role,
    world_context: d.firstWorld,
    affinity: n.affinity,
    tension: 10 * i,
    last_event: C.NPCS[i].last_event,
    active: true,
  }));
  first.seq.npc = 4;
  first.pendingNpcs = [{ id: 1, descriptor: C.PENDING_NPC, appearance_count: 2 }];
  first.seq.pendingNpc = 2;
  first.npcRels = C.NPC_RELATIONS.map((relation, i) => {
    const [a, b] = i === 0 ? [first.npcs[0], first.npcs[1]] : [first.npcs[2], first.npcs[1]];
    return { id: i + 1, npc_a_name: a.npc_name, npc_b_name: b.npc_name, npc_a_id: a.id, npc_b_id: b.id, relation };
  });
  first.seq.npcRel = 3;
  first.moments = C.MOMENTS.map((m, i) => ({
    id: i + 1,
    author_name: d.firstOc,
    author_type: "oc",
    oc_id: FIRST_OC,
    oc_display_name: d.firstOc,
    text_content: m.text,
    image_status: m.photo ? "done" : "none",
    image_abs_path: m.photo,
    likes_json: i === 0 ? JSON.stringify([d.npcs[0].name]) : "[]",
    user_liked: i === 1,
    posted_at: utc(now - m.hours * 60 * MIN),
    comments: [],
  }));
  first.seq.moment = 4;
  first.memories = C.MEMORIES.map((m, i) => ({
    id: i + 1,
    memory_content: m.content,
    tags: m.tags,
    importance_score: m.importance,
    created_at: utc(now - (3 - i) * 24 * 60 * MIN),
    source_group_id: null,
    source_speaker: null,
  }));
  first.seq.memory = 4;
  first.histories = [{ id: 1, ...C.HISTORY, summary_source: "manual", updated_at: utc(now - 5 * 24 * 60 * MIN) }];
  first.seq.history = 2;
  first.ocEvents = [{ id: 1, date: localDate(now), time: "10:00", text: C.OC_EVENT }];
  first.seq.ocEvent = 2;
  first.meta = { ai_enabled: "true", reply_delay_tier: "instant", npc_mode: "semi-auto" };

  const second = newOc(SECOND_OC, d.secondOc, SECOND_WORLD, now - 10 * 24 * 60 * MIN, {
    ...C.PERSONAS.second,
    world_type: d.secondWorldType,
  });
  chatOf(second, C.SECOND_CHAT, now);
  second.unread = 1;
  second.meta = { ai_enabled: "true" };

  const graph = emptyGraph();
  graph.lightNodes = d.lightNodes.map((name, i) => ({ id: `light-demo-${i + 1}`, name }));
  graph.edges = C.GRAPH_EDGES.map((e, i) => ({
    edge_id: `edge-demo-${i + 1}`,
    src_type: "light",
    src_id: graph.lightNodes[i].id,
    dst_type: "oc",
    dst_id: FIRST_OC,
    ...e,
    bidirectional: i === 0,
    color: null,
  }));
  graph.nextId = 3;

  const map = emptyMap(FIRST_WORLD);
  map.chunks = [islandChunk()];
  map.pins = C.PINS.map((p, i) => ({ pin_id: `pin-demo-${i + 1}`, cell_x: p.x, cell_y: p.y, name: p.name, note: p.note, oc_id: p.own ? FIRST_OC : null }));
  map.nextPin = 4;

  const members = [FIRST_OC, SECOND_OC];
  const group: GroupData = {
    group_id: GROUP_ID,
    name: d.groupName,
    world_id: null,
    canon: false,
    members,
    created_at: utc(now - 2 * 24 * 60 * MIN),
    messages: C.GROUP_CHAT.map(([ago, who, content, backfill], i) => ({
      id: i + 1,
      author_type: who === 0 ? "user" : "oc",
      author_id: who === 0 ? null : members[who - 1],
      content,
      timestamp: utc(now - ago * MIN),
      backfill,
    })),
    lastReadId: 8,
    nextMsgId: C.GROUP_CHAT.length + 1,
    lineRotation: 0,
  };

  return {
    activeOcId: FIRST_OC,
    ocs: { [FIRST_OC]: first, [SECOND_OC]: second },
    globalMeta: {
      pet_enabled: "false",
      crash_report_enabled: "true",
      api_mode: "cloud",
      compliance_notice_ack: new Date(now - 42 * 24 * 60 * MIN).toISOString(),
      birthday_md: "",
      memory_embedding_enabled: "false",
      cloud_logged_in: "true",
      cloud_email: C.ACCOUNT_EMAIL,
      image_gen_provider: "none",
      image_api_base: "",
      image_model: "",
      pet_free_floating_always_on_top: "true",
    },
    userEvents: [
      { id: 1, date: localDate(now), time: "19:00", text: C.USER_EVENTS[0] },
      { id: 2, date: localDate(now, 1), time: null, text: C.USER_EVENTS[1] },
    ],
    nextUserEventId: 3,
    worlds: {
      [FIRST_WORLD]: { world_id: FIRST_WORLD, name: d.firstWorld, world_type: d.firstWorldType, world_description: C.PERSONAS.first.world_description, shared_setting: C.PERSONAS.first.shared_setting },
      [SECOND_WORLD]: { world_id: SECOND_WORLD, name: d.secondWorld, world_type: d.secondWorldType, world_description: C.PERSONAS.second.world_description, shared_setting: "" },
    },
    relGraph: { [FIRST_WORLD]: graph },
    mapWorlds: { [FIRST_WORLD]: map },
    groups: [group],
    groupRelations: [],
    nextGroupSeq: 2,
  };
}
