// The desktop pet as far as the main window reaches it: its settings and switch.
// There is no pet window in a browser, so it is never visible.
import { type Ctx, type Table, activeOc } from "../ctx";
import { D } from "../texts";

function petConfig(ctx: Ctx) {
  const oc = activeOc(ctx);
  const meta = oc?.meta ?? {};
  return {
    ocId: oc?.registry.oc_id ?? "",
    style: meta.pet_style ?? "pixel",
    modelPath: null,
    scale: Number(meta.pet_scale ?? 1),
    offsetX: Number(meta.pet_offset_x ?? 0),
    offsetY: Number(meta.pet_offset_y ?? 0),
  };
}

function windowState(ctx: Ctx) {
  const onTop = ctx.store.globalMeta.pet_free_floating_always_on_top !== "false";
  return { enabled: ctx.store.globalMeta.pet_enabled === "true", visible: false, persistedAlwaysOnTop: onTop, effectiveAlwaysOnTop: onTop };
}

function setPetMeta(ctx: Ctx, values: Record<string, string>) {
  const oc = activeOc(ctx);
  if (oc) Object.assign(oc.meta, values);
  const config = petConfig(ctx);
  ctx.emit("pet-config-changed", config);
  return config;
}

const releaseStub = () => {
  throw D.refuse.releaseNoPet;
};

const ownerUnavailable = () => {
  throw "pet attachment owner is unavailable";
};

export const petCommands: Table = {
  get_goose_enabled: () => false,
  set_goose_enabled: releaseStub,
  goose_set_bbox: releaseStub,
  goose_set_dragging: releaseStub,
  get_pet_config: (_a, ctx) => petConfig(ctx),
  emit_pet_config_changed: (_a, ctx) => {
    ctx.emit("pet-config-changed", petConfig(ctx));
    return null;
  },
  get_pet_window_state: (_a, ctx) => windowState(ctx),
  is_pet_visible: () => false,
  set_pet_window_enabled: (args, ctx) => {
    ctx.store.globalMeta.pet_enabled = args.enabled === true ? "true" : "false";
    ctx.emit("pet-window-visibility-changed", { visible: false });
    return windowState(ctx);
  },
  toggle_pet_window: (args, ctx) => {
    ctx.store.globalMeta.pet_enabled = args.visible === true ? "true" : "false";
    ctx.emit("pet-window-visibility-changed", { visible: args.visible === true });
    return null;
  },
  get_pet_free_floating_always_on_top: (_a, ctx) => windowState(ctx).persistedAlwaysOnTop,
  set_pet_free_floating_always_on_top: (args, ctx) => {
    ctx.store.globalMeta.pet_free_floating_always_on_top = args.enabled === true ? "true" : "false";
    return windowState(ctx);
  },
  // The pet window's own commands: nothing to snap to or peek at in a browser.
  check_edge_snap: () => ({ snapped: false, edge: "none", kind: "none", snap_x: 0, snap_y: 0 }),
  prepare_pet_quick_settings: () => null,
  start_peek: () => null,
  stop_peek: () => null,
  // No window of another program to hold on to: the shimeji pet stays detached.
  set_pet_attachment_geometry: ownerUnavailable,
  begin_pet_pointer_session: ownerUnavailable,
  detach_pet_attachment: () => null,
  set_pet_scale: (args, ctx) => setPetMeta(ctx, { pet_scale: String(Number(args.scale)) }),
  set_pet_offset_cmd: (args, ctx) =>
    setPetMeta(ctx, { pet_offset_x: String(Math.trunc(Number(args.offsetX))), pet_offset_y: String(Math.trunc(Number(args.offsetY))) }),
  get_current_scene: () => ({ scene_tag: "unknown", window_title: "", is_idle: false, is_late_night: false }),
};
