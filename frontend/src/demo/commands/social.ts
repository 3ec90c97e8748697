// Moments and group chats.
import { GROUP_LINES } from "../content";
import { type Ctx, type Table, activeOc, chars, needOc, text } from "../ctx";
import { D, fill } from "../texts";
import { utc } from "../time";
import type { GroupData, MomentView } from "../types";

export const GROUP_REPLY_MS = [1300, 2500];

function moment(ctx: Ctx, id: unknown): MomentView {
  const m = needOc(ctx).moments.find((x) => x.id === id);
  if (!m) throw `moment ${id} not found`;
  return m;
}

function group(ctx: Ctx, id: unknown): GroupData {
  const g = ctx.store.groups.find((x) => x.group_id === id);
  if (!g) throw `group ${id} not found`;
  return g;
}

const newest = (list: MomentView[]) => [...list].sort((a, b) => (a.posted_at < b.posted_at ? 1 : -1));

/** One member answers, or two with probability 0.6; the next canned lines, later. */
function groupTurn(ctx: Ctx, g: GroupData): void {
  const first = Math.floor(ctx.random() * g.members.length);
  const two = g.members.length >= 2 && ctx.random() < 0.6;
  const speakers = two ? [g.members[first], g.members[(first + 1) % g.members.length]] : [g.members[first]];
  speakers.forEach((ocId, i) => {
    ctx.later(GROUP_REPLY_MS[i], () => {
      if (!ctx.store.groups.includes(g)) return;
      const line = GROUP_LINES[g.lineRotation++ % GROUP_LINES.length];
      g.messages.push({ id: g.nextMsgId++, author_type: "oc", author_id: ocId, content: line, timestamp: utc(ctx.now()), backfill: false });
      const name = ctx.store.ocs[ocId]?.registry.display_name ?? "";
      ctx.emit("group-activity", { group_id: g.group_id, kind: "live", oc_names: [name] });
    });
  });
}

export const socialCommands: Table = {
  get_moments_cmd: (_a, ctx) => newest(activeOc(ctx)?.moments ?? []),
  get_all_moments: (_a, ctx) => newest(Object.values(ctx.store.ocs).flatMap((o) => o.moments)),
  list_moment_comments: (args, ctx) => moment(ctx, args.momentId).comments,
  toggle_moment_like: (args, ctx) => {
    moment(ctx, args.momentId).user_liked = args.liked === true;
    return null;
  },
  add_moment_comment: (args, ctx) => {
    const oc = needOc(ctx);
    const m = moment(ctx, args.momentId);
    const body = text(args, "text").trim();
    const n = chars(body);
    if (n < 1 || n > 200) throw D.refuse.commentLength;
    const at = utc(ctx.now());
    const mine = { id: oc.seq.comment++, moment_id: m.id, author_type: "user", author_name: "", text: body, created_at: at };
    m.comments.push(mine, { id: oc.seq.comment++, moment_id: m.id, author_type: "oc", author_name: oc.registry.display_name, text: D.reply.commentReply, created_at: at });
    ctx.emit("moment-comments-updated", { moment_id: m.id });
    return mine;
  },
  list_groups: (_a, ctx) =>
    ctx.store.groups.map((g) => ({ group_id: g.group_id, name: g.name, world_id: g.world_id, canon: g.canon, created_at: g.created_at, member_count: g.members.length })),
  list_group_members: (args, ctx) => group(ctx, args.groupId).members,
  get_group_messages: (args, ctx) => {
    const g = group(ctx, args.groupId);
    const before = typeof args.beforeId === "number" ? args.beforeId : Infinity;
    const limit = Math.min(200, Math.max(1, Number(args.limit) || 1));
    return g.messages.filter((m) => m.id < before).slice(-limit);
  },
  list_group_unread: (_a, ctx) =>
    ctx.store.groups.map((g) => ({ group_id: g.group_id, unread: g.messages.filter((m) => m.id > g.lastReadId && m.author_type !== "user").length })),
  mark_group_read: (args, ctx) => {
    const g = group(ctx, args.groupId);
    g.lastReadId = g.messages.reduce((m, x) => Math.max(m, x.id), g.lastReadId);
    return null;
  },
  rename_group: (args, ctx) => {
    const name = text(args, "name").trim();
    if (!name) throw D.refuse.groupNameEmpty;
    group(ctx, args.groupId).name = Array.from(name).slice(0, 50).join("");
    return null;
  },
  delete_group: (args, ctx) => {
    ctx.store.groups = ctx.store.groups.filter((g) => g.group_id !== args.groupId);
    ctx.store.groupRelations = ctx.store.groupRelations.filter((r) => r.group_id !== args.groupId);
    return null;
  },
  create_group: (args, ctx) => {
    const ids = Array.isArray(args.ocIds) ? (args.ocIds as unknown[]).map(String) : [];
    if (ids.length < 1) throw D.refuse.groupNoMembers;
    if (ids.length > 3) throw D.refuse.groupTooMany;
    if (new Set(ids).size !== ids.length) throw D.refuse.groupDuplicate;
    const missing = ids.find((id) => !ctx.store.ocs[id]);
    if (missing !== undefined) throw fill(D.refuse.groupUnknownOc, missing);
    const worlds = new Set(ids.map((id) => ctx.store.ocs[id].registry.world_id));
    const shared = worlds.size === 1 ? [...worlds][0] : null;
    if (args.canon === true && shared === null) throw D.refuse.groupCrossWorldCanon;
    const name = Array.from(text(args, "name").trim() || D.refuse.groupUnnamed).slice(0, 50).join("");
    const group_id = `group-${ctx.store.nextGroupSeq++}-${ctx.now().toString(36)}`;
    ctx.store.groups.push({ group_id, name, world_id: shared, canon: args.canon === true, members: ids, created_at: utc(ctx.now()), messages: [], lastReadId: 0, nextMsgId: 1, lineRotation: 0 });
    return group_id;
  },
  send_group_message: (args, ctx) => {
    const g = group(ctx, args.groupId);
    const content = text(args, "content");
    if (content.trim() === "") throw D.refuse.emptyMessage;
    if (chars(content) > 3000) throw D.refuse.groupMessageTooLong;
    const id = g.nextMsgId++;
    g.messages.push({ id, author_type: "user", author_id: null, content, timestamp: utc(ctx.now()), backfill: false });
    g.lastReadId = id;
    groupTurn(ctx, g);
    return id;
  },
  list_pending_suggestions: (_a, ctx) =>
    ctx.store.groupRelations.map((r) => ({
      ...r,
      oc_a_name: ctx.store.ocs[r.oc_a]?.registry.display_name ?? "",
      oc_b_name: ctx.store.ocs[r.oc_b]?.registry.display_name ?? "",
    })),
  resolve_suggestion: (args, ctx) => {
    const before = ctx.store.groupRelations.length;
    ctx.store.groupRelations = ctx.store.groupRelations.filter((r) => !(r.group_id === args.groupId && r.oc_a === args.ocA && r.oc_b === args.ocB));
    if (ctx.store.groupRelations.length === before) throw `suggestion ${args.ocA}/${args.ocB} not found`;
    return null;
  },
};
