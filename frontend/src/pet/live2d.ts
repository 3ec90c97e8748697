// The model pet in the form this build ships: it carries no model runtime and
// no model, so the core loader fails (unless the page already has the core),
// the stage cannot be built, and the pet window falls back to the pixel pet.
// The loader and the mount controller keep their full behaviour so that a
// failure is reported once per mount and a later mount tries again.
import messages from "./messages.gen.json";

const L = messages.live2d;

export type FatalKind = "core" | "render" | "model" | "webgl";
export type CoreStatus = "idle" | "loading" | "ready" | "failed";

export interface CoreLoaderConfig {
  /** Whether the core runtime is present. */
  isReady: () => boolean;
  /** Adds the core's script; calls exactly one of the callbacks; returns what to remove on reset. */
  addScript: (loaded: () => void, failed: (error: unknown) => void) => { remove(): void } | null;
}

export class Live2dCoreLoader {
  status: CoreStatus = "idle";
  private promise: Promise<void> | null = null;
  private element: { remove(): void } | null = null;

  constructor(private readonly config: CoreLoaderConfig) {}

  load(): Promise<void> {
    if (this.config.isReady()) {
      this.status = "ready";
      this.promise ??= Promise.resolve();
      return this.promise;
    }
    if (this.promise) return this.promise;
    this.status = "loading";
    this.promise = new Promise<void>((resolve, reject) => {
      const failed = (error: unknown) => {
        this.status = "failed";
        reject(error);
      };
      const loaded = () => {
        if (this.config.isReady()) {
          this.status = "ready";
          resolve();
        } else {
          failed(new Error(L.coreNotExposed));
        }
      };
      try {
        this.element = this.config.addScript(loaded, failed);
      } catch (e) {
        failed(e);
      }
    });
    return this.promise;
  }

  reset(): void {
    if (this.status === "ready") return;
    this.element?.remove();
    this.element = null;
    this.promise = null;
    this.status = "idle";
  }
}

/** The release build's script step: no core is bundled, so it always fails. */
export function releaseCoreLoaderConfig(doc?: Document): CoreLoaderConfig {
  return {
    isReady: () => "Live2DCubismCore" in globalThis,
    addScript: (_loaded, failed) => {
      const script = (doc ?? document).createElement("script");
      script.async = true;
      queueMicrotask(() => failed(new Error(L.coreUnavailable)));
      return script;
    },
  };
}

export const live2dCoreLoader = new Live2dCoreLoader(releaseCoreLoaderConfig());

export interface Live2dStageHandle {
  start(): void;
  stop(): void;
  destroy(): void;
}

/** The release stage: there is no model source to load. */
export async function createReleaseStage(): Promise<Live2dStageHandle> {
  throw new Error(L.modelUnavailable);
}

/** One mount of the model pet: creates the stage once, reports the first failure only. */
export class Live2dMountController {
  private stage: Live2dStageHandle | null = null;
  private pending: Promise<void> | null = null;
  private visible = true;
  private running = false;
  private fatal = false;
  private destroyed = false;
  private epoch = 0;

  constructor(
    private readonly createStage: () => Promise<Live2dStageHandle>,
    private readonly onFatal: (kind: FatalKind, error: unknown) => void,
  ) {}

  isFatal(): boolean {
    return this.fatal;
  }

  mount(): Promise<void> | void {
    if (this.fatal || this.destroyed) return;
    if (this.stage) {
      if (this.visible && !this.running) this.start();
      return;
    }
    if (this.pending) return this.pending;
    const epoch = this.epoch;
    this.pending = this.createStage().then(
      (stage) => {
        this.pending = null;
        if (this.destroyed || this.fatal || epoch !== this.epoch) {
          stage.destroy();
          return;
        }
        this.stage = stage;
        if (this.visible) this.start();
      },
      (error) => {
        this.pending = null;
        if (epoch === this.epoch) this.reportFatal("model", error);
      },
    );
    return this.pending;
  }

  setVisible(visible: boolean): void {
    if (visible === this.visible) return;
    this.visible = visible;
    if (this.fatal || this.destroyed || !this.stage) return;
    if (visible) this.start();
    else this.stop();
  }

  reportFatal(kind: FatalKind, error: unknown): void {
    if (this.fatal) return;
    this.fatal = true;
    this.epoch++;
    this.dropStage();
    this.onFatal(kind, error);
  }

  reset(): void {
    this.epoch++;
    this.dropStage();
    this.pending = null;
    this.fatal = false;
    this.destroyed = false;
  }

  destroy(): void {
    if (this.destroyed) return;
    this.destroyed = true;
    this.epoch++;
    this.dropStage();
    this.pending = null;
  }

  private start(): void {
    this.stage?.start();
    this.running = true;
  }

  private stop(): void {
    this.stage?.stop();
    this.running = false;
  }

  private dropStage(): void {
    if (this.stage) {
      this.stop();
      this.stage.destroy();
    }
    this.stage = null;
  }
}

/**
 * Starts the model pet: makes sure the core is there, then mounts a stage.
 * Whatever fails is reported once with its kind.
 */
export function bootstrapLive2d(
  loader: Live2dCoreLoader,
  onFatal: (kind: FatalKind, error: unknown) => void,
  createStage: () => Promise<Live2dStageHandle> = createReleaseStage,
): { destroy(): void } {
  let alive = true;
  let controller: Live2dMountController | null = null;
  loader.load().then(
    () => {
      if (!alive) return;
      controller = new Live2dMountController(createStage, onFatal);
      void controller.mount();
    },
    (error) => {
      if (alive) onFatal("core", error);
    },
  );
  return {
    destroy() {
      alive = false;
      controller?.destroy();
    },
  };
}
