import { describe, expect, it, vi } from "vitest";
import {
  bootstrapLive2d,
  createReleaseStage,
  Live2dCoreLoader,
  Live2dMountController,
  releaseCoreLoaderConfig,
  type CoreLoaderConfig,
  type Live2dStageHandle,
} from "./live2d";

/** A loader whose script step the test finishes by hand. */
function scripted(ready = false) {
  const state = { ready, added: 0, removed: 0, loaded: () => {}, failed: (_: unknown) => {} };
  const config: CoreLoaderConfig = {
    isReady: () => state.ready,
    addScript: (loaded, failed) => {
      state.added++;
      state.loaded = loaded;
      state.failed = failed;
      return { remove: () => state.removed++ };
    },
  };
  return { state, loader: new Live2dCoreLoader(config) };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

describe("Live2D core loader", () => {
  it("is ready at once when the core is present", async () => {
    const { state, loader } = scripted(true);
    await loader.load();
    expect(loader.status).toBe("ready");
    expect(state.added).toBe(0);
  });

  it("shares one load, fails when the script does not expose the core, and tries again after reset", async () => {
    const { state, loader } = scripted();
    const first = loader.load();
    expect(loader.load()).toBe(first);
    expect(loader.status).toBe("loading");
    state.loaded();
    await expect(first).rejects.toThrow("Cubism Core script loaded without exposing Live2DCubismCore");
    expect(loader.status).toBe("failed");
    loader.reset();
    expect([loader.status, state.removed]).toEqual(["idle", 1]);
    const second = loader.load();
    expect(state.added).toBe(2);
    state.ready = true;
    state.loaded();
    await second;
    expect(loader.status).toBe("ready");
    loader.reset(); // a ready loader stays ready
    expect(loader.status).toBe("ready");
  });

  it("counts a throwing script step as a failure", async () => {
    const loader = new Live2dCoreLoader({
      isReady: () => false,
      addScript: () => {
        throw new Error("no document");
      },
    });
    await expect(loader.load()).rejects.toThrow("no document");
    expect(loader.status).toBe("failed");
  });

  it("in this build the core and the model are unavailable", async () => {
    const made: { async?: boolean }[] = [];
    const doc = { createElement: () => (made.push({}), made[0]) } as unknown as Document;
    const loader = new Live2dCoreLoader(releaseCoreLoaderConfig(doc));
    await expect(loader.load()).rejects.toThrow("Live2D validation Core is unavailable in release builds");
    expect(made).toEqual([{ async: true }]);
    await expect(createReleaseStage()).rejects.toThrow("Live2D validation model is unavailable in release builds");
  });
});

function stage() {
  return { start: vi.fn(), stop: vi.fn(), destroy: vi.fn() } satisfies Live2dStageHandle;
}

describe("Live2D mount controller", () => {
  it("starts the stage while visible and stops it while hidden", async () => {
    const s = stage();
    const c = new Live2dMountController(async () => s, vi.fn());
    await c.mount();
    expect(s.start).toHaveBeenCalledTimes(1);
    c.setVisible(false);
    expect(s.stop).toHaveBeenCalledTimes(1);
    c.setVisible(true);
    expect(s.start).toHaveBeenCalledTimes(2);
  });

  it("reports a failed creation as a model failure, once", async () => {
    const onFatal = vi.fn();
    const c = new Live2dMountController(createReleaseStage, onFatal);
    await c.mount();
    expect(onFatal).toHaveBeenCalledWith("model", expect.objectContaining({ message: "Live2D validation model is unavailable in release builds" }));
    c.reportFatal("webgl", new Error("lost"));
    expect(onFatal).toHaveBeenCalledTimes(1);
    expect(c.isFatal()).toBe(true);
    await c.mount(); // nothing while fatal
    c.reset();
    expect(c.isFatal()).toBe(false);
  });

  it("destroys a stage that arrives after a destroy or a reset", async () => {
    for (const end of ["destroy", "reset"] as const) {
      const s = stage();
      let finish: (v: Live2dStageHandle) => void = () => {};
      const c = new Live2dMountController(() => new Promise((r) => (finish = r)), vi.fn());
      const pending = c.mount();
      c[end]();
      finish(s);
      await pending;
      expect(s.destroy).toHaveBeenCalledTimes(1);
      expect(s.start).not.toHaveBeenCalled();
    }
  });
});

describe("Live2D bootstrap", () => {
  it.each<[string, boolean, string, string]>([
    ["no core: a core failure", false, "core", "boom"],
    ["a core but no model: a model failure", true, "model", "Live2D validation model is unavailable in release builds"],
  ])("%s", async (_, ready, kind, message) => {
    const { state, loader } = scripted(ready);
    const onFatal = vi.fn();
    bootstrapLive2d(loader, onFatal);
    state.failed(new Error("boom"));
    await settle();
    expect(onFatal).toHaveBeenCalledTimes(1);
    expect(onFatal).toHaveBeenCalledWith(kind, expect.objectContaining({ message }));
  });

  it("reports nothing after it was destroyed", async () => {
    const { state, loader } = scripted();
    const onFatal = vi.fn();
    bootstrapLive2d(loader, onFatal).destroy();
    state.failed(new Error("late"));
    await settle();
    expect(onFatal).not.toHaveBeenCalled();
  });
});
