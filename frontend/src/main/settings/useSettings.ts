// The settings page's values. Each is read on its own: a read that fails closes
// only its own control, which says so with a way to read again (its `read`);
// nothing is written over a value the page could not read. Each control shows the
// user's choice at once and stores it behind (useLatestWrite); a write that fails
// rethrows (the page shows the text) and the control shows the stored value again.
import { useCallback, useRef } from "react";
import { invoke } from "../../shell";
import { useLatestWrite } from "../hooks/useLatestWrite";
import { useStoredValue, type StoredField } from "../hooks/useStoredValue";
import { peekDraft } from "../layers/drafts";
import { setAiEnabled } from "../services";

export type NpcMode = "manual" | "semi-auto" | "full-auto";
export type Tier = "real" | "relaxed" | "instant";
export type Provider = "none" | "openai" | "gemini";

export interface ImageConfig {
  provider: Provider;
  base_url: string;
  model: string;
  has_key: boolean;
}

export interface Settings {
  npcMode: NpcMode;
  npcLimit: number;
  crash: boolean;
  image: ImageConfig;
  tier: Tier;
  proactive: boolean;
  ai: boolean;
  goose: boolean;
}

export const SETTINGS_DEFAULTS: Settings = {
  npcMode: "semi-auto",
  npcLimit: 12,
  crash: false,
  image: { provider: "none", base_url: "", model: "", has_key: false },
  tier: "real",
  proactive: true,
  ai: true,
  goose: false,
};

export const NPC_LIMIT_MIN = 4;
export const NPC_LIMIT_MAX = 20;
export const clampNpcLimit = (n: number) => Math.min(NPC_LIMIT_MAX, Math.max(NPC_LIMIT_MIN, Math.round(n)));

/** The stored NPC limit: a whole number, clamped; anything else is ignored. */
export function readNpcLimit(v: unknown): number | null {
  return typeof v === "string" && /^\s*-?\d+\s*$/.test(v) ? clampNpcLimit(Number(v)) : null;
}

const meta = (key: string) => invoke<string | null>("get_app_meta_cmd", { key });
const setMeta = (key: string, value: string) => invoke("set_app_meta_cmd", { key, value });

/** A write that logs its failure under `tag` before the page shows it. */
const logged =
  <V,>(tag: string, write: (v: V) => Promise<unknown>) =>
  async (v: V) => {
    try {
      await write(v);
    } catch (e) {
      console.error(tag, e);
      throw e;
    }
  };

/** The picture address and model typed and not stored yet, kept under PICTURE_DRAFT. */
export interface PictureDraft {
  baseUrl: string;
  model: string;
}
export const PICTURE_DRAFT = "settings-picture";

/** Whether a control's stored value was read: until then it takes no input; `failed` says why it could not be, `retry` reads it again. */
export interface SettingRead {
  ready: boolean;
  failed: unknown;
  retry: () => void;
}

/** The keys read on their own, each closing its own control. */
type ReadKey = "npcMode" | "npcLimit" | "crash" | "tier" | "proactive" | "ai" | "goose";

export function useSettings() {
  const d = SETTINGS_DEFAULTS;
  const npcMode = useLatestWrite(d.npcMode, logged("[useSettings] setNpcMode failed:", (mode: NpcMode) => invoke("set_npc_mode", { mode })));
  const npcLimit = useLatestWrite(d.npcLimit, logged("[useSettings] setNpcMaxActive failed:", (n: number) => setMeta("npc_max_active", String(n))));
  const crash = useLatestWrite(d.crash, logged("[useSettings] setCrashReportEnabled failed:", (on: boolean) => setMeta("crash_report_enabled", on ? "true" : "false")));
  const tier = useLatestWrite(d.tier, logged("[useSettings] setReplyDelayTier failed:", (t: Tier) => invoke("set_reply_delay_tier", { tier: t })));
  const proactive = useLatestWrite(d.proactive, logged("[useSettings] setProactiveEnabled failed:", (on: boolean) => setMeta("proactive_enabled", on ? "1" : "0")));
  // The rest of the program follows the AI switch once it is stored.
  const ai = useLatestWrite(
    d.ai,
    logged("[useSettings] setAiEnabled failed:", async (on: boolean) => {
      await setMeta("ai_enabled", on ? "true" : "false");
      setAiEnabled(on);
    }),
  );
  const goose = useLatestWrite(d.goose, logged("[useSettings] setGooseEnabled failed:", (enabled: boolean) => invoke("set_goose_enabled", { enabled })));
  // The picture service's stored config. The program stores its writes in the
  // order they are sent: once one is sent, the store holds what it carries (its
  // reload puts the truth back if it fails), and a read asked before it is dropped.
  const image = useStoredValue<ImageConfig>(d.image);

  const loadImage = useCallback(async () => {
    const c = await image.read(async () => {
      const r = await invoke<Partial<ImageConfig> | null>("get_image_gen_config");
      return { provider: r?.provider ?? "none", base_url: r?.base_url ?? "", model: r?.model ?? "", has_key: !!r?.has_key };
    });
    // The same `loaded` on every render: the first render's will do.
    provider.loaded(c.provider);
  }, []);

  // The fields' save and the service's choice both write the whole config: they go
  // one at a time in the order made, so the last one made is the one stored.
  const imageWrites = useRef<Promise<unknown>>(Promise.resolve());
  const saveImage = async (p: Provider, apiKey: string, baseUrl: string, model: string) => {
    image.store({ provider: p, base_url: baseUrl, model, has_key: image.shown().has_key });
    const write = imageWrites.current.then(() => invoke("save_image_gen_config", { provider: p, apiKey, baseUrl, model }));
    imageWrites.current = write.catch(() => {});
    try {
      await write;
    } finally {
      await loadImage().catch((e) => console.error("[useSettings] loadImageConfig failed:", e));
    }
  };
  // A choice of service keeps the stored key (an empty one leaves it) and carries
  // the address and model the user gave when it is sent: typed and not stored yet,
  // else the stored ones.
  const provider = useLatestWrite<Provider>(d.image.provider, (p) => {
    const typed = peekDraft<PictureDraft | null>(PICTURE_DRAFT);
    const stored = image.shown();
    return saveImage(p, "", (typed?.baseUrl ?? stored.base_url).trim(), (typed?.model ?? stored.model).trim());
  });

  // What each control's read went through: its `ready` and `failed`.
  const reads: Record<ReadKey, StoredField<null>> = {
    npcMode: useStoredValue<null>(null),
    npcLimit: useStoredValue<null>(null),
    crash: useStoredValue<null>(null),
    tier: useStoredValue<null>(null),
    proactive: useStoredValue<null>(null),
    ai: useStoredValue<null>(null),
    goose: useStoredValue<null>(null),
  };
  const readers: Record<ReadKey, () => Promise<void>> = {
    npcMode: async () => void npcMode.loaded(await invoke<NpcMode>("get_npc_mode")),
    npcLimit: async () => {
      const n = readNpcLimit(await meta("npc_max_active"));
      if (n !== null) npcLimit.loaded(n);
    },
    crash: async () => void crash.loaded((await meta("crash_report_enabled")) === "true"),
    tier: async () => void tier.loaded(await invoke<Tier>("get_reply_delay_tier")),
    proactive: async () => void proactive.loaded((await meta("proactive_enabled")) !== "0"),
    ai: async () => {
      const on = (await meta("ai_enabled")) !== "false";
      if (ai.loaded(on)) setAiEnabled(on);
    },
    goose: async () => void goose.loaded(!!(await invoke<boolean>("get_goose_enabled"))),
  };
  const readSetting = (key: ReadKey) =>
    void reads[key]
      .read(async () => {
        await readers[key]();
        return null;
      })
      .catch((e) => console.error("[useSettings] loadSettings failed:", e));
  const readOf = (key: ReadKey): SettingRead => ({ ready: reads[key].ready, failed: reads[key].failed, retry: () => readSetting(key) });

  const load = useCallback(() => {
    invoke("get_api_config").catch((e) => console.error("[useSettings] loadSettings failed:", e));
    for (const key of Object.keys(readers) as ReadKey[]) readSetting(key);
    void loadImage().catch((e) => console.error("[useSettings] loadSettings failed:", e));
  }, [loadImage]);

  const settings: Settings = {
    npcMode: npcMode.value,
    npcLimit: npcLimit.value,
    crash: crash.value,
    image: { ...image.value, provider: provider.value },
    tier: tier.value,
    proactive: proactive.value,
    ai: ai.value,
    goose: goose.value,
  };
  return {
    settings,
    load,
    /** Each control's read: it takes input once its value was read. */
    read: {
      npcMode: readOf("npcMode"),
      npcLimit: readOf("npcLimit"),
      crash: readOf("crash"),
      tier: readOf("tier"),
      proactive: readOf("proactive"),
      ai: readOf("ai"),
      goose: readOf("goose"),
    },
    setNpcMode: npcMode.choose,
    setNpcLimit: (n: number) => npcLimit.choose(clampNpcLimit(n)),
    setCrash: crash.choose,
    setProactive: proactive.choose,
    setTier: tier.choose,
    setAi: ai.choose,
    setGoose: goose.choose,
    setProvider: provider.choose,
    saveImage,
    /** The stored picture config is read: its controls may take input. */
    imageReady: image.ready,
    /** Why the picture config could not be read (its controls stay closed), or null. */
    imageFailed: image.failed,
    /** Reads the picture config again. */
    reloadImage: () => void loadImage().catch((e) => console.error("[useSettings] loadImageConfig failed:", e)),
  };
}
