// The settings page's values. Each is read on its own, so a read that fails keeps
// only its own default; a write that fails rethrows (the page shows the text) and
// the control keeps the stored value.
import { useCallback, useRef, useState } from "react";
import { invoke } from "../../shell";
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
  cloudEmbedding: boolean;
}

export const SETTINGS_DEFAULTS: Settings = {
  npcMode: "semi-auto",
  npcLimit: 12,
  crash: false,
  image: { provider: "none", base_url: "", model: "", has_key: false },
  tier: "real",
  proactive: true,
  ai: true,
  cloudEmbedding: true,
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

export function useSettings() {
  const [s, setS] = useState<Settings>(SETTINGS_DEFAULTS);
  const stored = useRef<Settings>(SETTINGS_DEFAULTS);
  const npcWrites = useRef<Promise<unknown>>(Promise.resolve());
  const patch = useCallback((c: Partial<Settings>) => {
    stored.current = { ...stored.current, ...c };
    setS((prev) => ({ ...prev, ...c }));
  }, []);

  const loadImage = useCallback(async () => {
    const c = await invoke<Partial<ImageConfig> | null>("get_image_gen_config");
    patch({ image: { provider: c?.provider ?? "none", base_url: c?.base_url ?? "", model: c?.model ?? "", has_key: !!c?.has_key } });
  }, [patch]);

  const load = useCallback(() => {
    const read = <T,>(p: Promise<T>, apply: (v: T) => void) =>
      p.then(apply).catch((e) => console.error("[useSettings] loadSettings failed:", e));
    void read(invoke("get_api_config"), () => {});
    void read(invoke<NpcMode>("get_npc_mode"), (v) => patch({ npcMode: v }));
    void read(meta("npc_max_active"), (v) => {
      const n = readNpcLimit(v);
      if (n !== null) patch({ npcLimit: n });
    });
    void read(meta("crash_report_enabled"), (v) => patch({ crash: v === "true" }));
    void read(loadImage(), () => {});
    void read(invoke<Tier>("get_reply_delay_tier"), (v) => patch({ tier: v }));
    void read(meta("proactive_enabled"), (v) => patch({ proactive: v !== "0" }));
    void read(meta("ai_enabled"), (v) => {
      patch({ ai: v !== "false" });
      setAiEnabled(v !== "false");
    });
    void read(meta("memory_embedding_enabled"), (v) => patch({ cloudEmbedding: v !== "false" }));
  }, [loadImage, patch]);

  // A write: shown at once where the control must move, put back when it fails.
  const write = useCallback(
    async (logTag: string, show: Partial<Settings> | null, run: () => Promise<unknown>, done: Partial<Settings>) => {
      const before = stored.current;
      if (show) setS((prev) => ({ ...prev, ...show }));
      try {
        await run();
      } catch (e) {
        console.error(logTag, e);
        setS((prev) => ({ ...prev, ...Object.fromEntries(Object.keys(done).map((k) => [k, before[k as keyof Settings]])) }));
        throw e;
      }
      patch(done);
    },
    [patch],
  );

  return {
    settings: s,
    load,
    loadImage,
    setNpcMode: (mode: NpcMode) => write("[useSettings] setNpcMode failed:", null, () => invoke("set_npc_mode", { mode }), { npcMode: mode }),
    // Every value the slider passes is written, one after another, so the last one stays.
    setNpcLimit: (n: number) => {
      const v = clampNpcLimit(n);
      setS((prev) => ({ ...prev, npcLimit: v }));
      const run = npcWrites.current.then(() =>
        write("[useSettings] setNpcMaxActive failed:", null, () => setMeta("npc_max_active", String(v)), { npcLimit: v }),
      );
      npcWrites.current = run.catch(() => {});
      return run;
    },
    setCrash: (on: boolean) => write("[useSettings] setCrashReportEnabled failed:", null, () => setMeta("crash_report_enabled", on ? "true" : "false"), { crash: on }),
    setProactive: (on: boolean) => write("[useSettings] setProactiveEnabled failed:", null, () => setMeta("proactive_enabled", on ? "1" : "0"), { proactive: on }),
    setTier: (tier: Tier) => write("[useSettings] setReplyDelayTier failed:", null, () => invoke("set_reply_delay_tier", { tier }), { tier }),
    setAi: async (on: boolean) => {
      await write("[useSettings] setAiEnabled failed:", null, () => setMeta("ai_enabled", on ? "true" : "false"), { ai: on });
      setAiEnabled(on);
    },
    setCloudEmbedding: (on: boolean) =>
      write("[useSettings] setCloudEmbedding failed:", null, () => setMeta("memory_embedding_enabled", on ? "true" : "false"), { cloudEmbedding: on }),
    saveImage: async (provider: Provider, apiKey: string, baseUrl: string, model: string) => {
      try {
        await invoke("save_image_gen_config", { provider, apiKey, baseUrl, model });
      } finally {
        await loadImage().catch((e) => console.error("[useSettings] loadImageConfig failed:", e));
      }
    },
  };
}
