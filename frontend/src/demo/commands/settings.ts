// Settings, the cloud account, backups and reports, updates and the developer flag.
import { ACCOUNT_EMAIL, ACCOUNT_MASKED, DESKTOP_DIR } from "../content";
import { type Ctx, type Table, activeOc, text } from "../ctx";
import { D } from "../texts";
import { stamp } from "../time";

/** Settings kept for the whole demo; every other key belongs to the active OC. */
const GLOBAL_KEYS = ["pet_enabled", "crash_report_enabled", "api_mode", "compliance_notice_ack", "birthday_md", "memory_embedding_enabled"];

const loggedIn = (ctx: Ctx) => ctx.store.globalMeta.cloud_logged_in === "true";

function cloudStatus(ctx: Ctx) {
  if (!loggedIn(ctx)) return { logged_in: false, email_masked: null, usage_today: null, birthday: null };
  return {
    logged_in: true,
    email_masked: ctx.store.globalMeta.cloud_email_masked ?? ACCOUNT_MASKED,
    usage_today: { requests: 12, rounds: 6, tokens_in: 3400, tokens_out: 1800 },
    birthday: ctx.store.globalMeta.birthday_md || null,
  };
}

function mask(email: string): string {
  const at = email.indexOf("@");
  return at <= 0 ? email : `${email[0]}***${email.slice(at)}`;
}

/** A made-up path on the desktop of a zip named after its kind and the time. */
const zipPath = (kind: string, ctx: Ctx) => `${DESKTOP_DIR}/${kind}_${stamp(ctx.now())}.zip`;

export const settingsCommands: Table = {
  get_app_meta_cmd: (args, ctx) => {
    const key = text(args, "key");
    const where = GLOBAL_KEYS.includes(key) ? ctx.store.globalMeta : activeOc(ctx)?.meta;
    return where?.[key] ?? null;
  },
  set_app_meta_cmd: (args, ctx) => {
    const key = text(args, "key");
    const value = text(args, "value");
    const where = GLOBAL_KEYS.includes(key) ? ctx.store.globalMeta : activeOc(ctx)?.meta;
    if (where) where[key] = value;
    return null;
  },
  get_api_config: () => ({ proxy_url: "", has_api_key: false, api_key_preview: "" }),
  save_api_config: () => null,
  get_image_gen_config: (_a, ctx) => ({
    provider: ctx.store.globalMeta.image_gen_provider ?? "none",
    base_url: ctx.store.globalMeta.image_api_base ?? "",
    model: ctx.store.globalMeta.image_model ?? "",
    has_key: ctx.store.globalMeta.image_has_key === "true",
  }),
  save_image_gen_config: (args, ctx) => {
    const g = ctx.store.globalMeta;
    g.image_gen_provider = text(args, "provider");
    g.image_api_base = text(args, "baseUrl");
    g.image_model = text(args, "model");
    if (text(args, "apiKey") !== "") g.image_has_key = "true";
    return null;
  },
  get_cloud_status: (_a, ctx) => cloudStatus(ctx),
  get_cloud_endpoint_display: () => ({ url: "https://cloud.example.invalid", is_default: true }),
  cloud_login: (args, ctx) => {
    const email = text(args, "email").trim() || ACCOUNT_EMAIL;
    ctx.store.globalMeta.cloud_logged_in = "true";
    ctx.store.globalMeta.cloud_email = email;
    ctx.store.globalMeta.cloud_email_masked = mask(email);
    return cloudStatus(ctx);
  },
  cloud_logout: (_a, ctx) => {
    ctx.store.globalMeta.cloud_logged_in = "false";
    ctx.emit("cloud-logged-out", null);
    return null;
  },
  cloud_register: () => null,
  cloud_send_code: () => null,
  cloud_reset_password: () => null,
  delete_cloud_account: (_a, ctx) => {
    ctx.store.globalMeta.cloud_logged_in = "false";
    ctx.emit("cloud-logged-out", null);
    return null;
  },
  set_api_mode: (args, ctx) => {
    ctx.store.globalMeta.api_mode = text(args, "mode");
    return null;
  },
  update_cloud_profile: (args, ctx) => {
    if (!loggedIn(ctx)) throw D.refuse.notLoggedIn;
    const birthday = text(args, "birthday");
    if (!/^\d\d-\d\d$/.test(birthday)) throw D.refuse.birthdayFormat;
    ctx.store.globalMeta.birthday_md = birthday;
    return null;
  },
  export_backup: (_a, ctx) => zipPath("backup", ctx),
  export_diagnostic: (_a, ctx) => zipPath("diagnostic", ctx),
  import_backup: () => {
    throw D.refuse.importBackup;
  },
  auto_snapshot_check: () => false,
  check_for_update: () => null,
  install_update: () => null,
  submit_feedback: () => null,
  report_frontend_error: () => null,
  get_app_state: () => ({ version: "0.2.2-demo", ready: true, release_ready: true, release_error: null }),
  get_dev_unlocked: (_a, ctx) => ctx.store.globalMeta.dev_unlocked === "1",
  set_dev_unlocked: (args, ctx) => {
    ctx.store.globalMeta.dev_unlocked = args.enable === true ? "1" : "0";
    return null;
  },
  set_window_mode: () => null,
  record_close_time: () => null,
};
