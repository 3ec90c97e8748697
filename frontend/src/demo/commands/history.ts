// The active OC's history documents.
import { DESKTOP_DIR } from "../content";
import { type Ctx, type Table, activeOc, needOc, text } from "../ctx";
import { D } from "../texts";
import { stamp, utc } from "../time";

function doc(ctx: Ctx, id: unknown) {
  const d = needOc(ctx).histories.find((h) => h.id === id);
  if (!d) throw D.refuse.historyMissing;
  return d;
}

export const historyCommands: Table = {
  list_histories: (_a, ctx) =>
    (activeOc(ctx)?.histories ?? []).map((h) => ({ id: h.id, title: h.title, summary: h.summary, summary_source: h.summary_source, body_len: Array.from(h.body).length, updated_at: h.updated_at })),
  get_history: (args, ctx) => activeOc(ctx)?.histories.find((h) => h.id === args.id) ?? null,
  create_history: (args, ctx) => {
    const oc = needOc(ctx);
    const id = oc.seq.history++;
    oc.histories.push({ id, title: text(args, "title"), body: "", summary: "", summary_source: "manual", updated_at: utc(ctx.now()) });
    return id;
  },
  delete_history: (args, ctx) => {
    const oc = needOc(ctx);
    oc.histories = oc.histories.filter((h) => h.id !== args.id);
    return null;
  },
  update_history_text: (args, ctx) => {
    const d = doc(ctx, args.id);
    d.title = text(args, "title");
    d.body = text(args, "body");
    d.updated_at = utc(ctx.now());
    return null;
  },
  update_history_summary: (args, ctx) => {
    const d = doc(ctx, args.id);
    d.summary = text(args, "summary");
    d.summary_source = "manual";
    return null;
  },
  summarize_history: (args, ctx) => {
    const d = doc(ctx, args.id);
    // The demo's summary: the first sentence of the body.
    d.summary = (d.body.split(/(?<=[。！？!?])/)[0] ?? "").slice(0, 120) || d.title;
    d.summary_source = "ai";
    return d.summary;
  },
  export_histories_markdown: (_a, ctx) => {
    needOc(ctx);
    return `${DESKTOP_DIR}/histories_${stamp(ctx.now())}.zip`;
  },
};
