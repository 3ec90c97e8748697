import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import {
  advancePhase,
  DETACHED,
  frameOfPhase,
  framePlacement,
  frameUrls,
  insideHitRegion,
  isSafeRelativePath,
  loadReleaseShimejiPackage,
  phaseDelayMs,
  phaseForAttachment,
  resolveAssetUrl,
  validateShimejiPackage,
  type Phase,
  type ShimejiManifest,
} from "./shimeji";

// The package the bundle ships, read from public/.
const shipped = (file: string) =>
  JSON.parse(readFileSync(join(import.meta.dirname, "../../public/pets/shimeji/owned", file), "utf8")) as Record<string, unknown>;
const fresh = () => ({ pet: shipped("pet.json"), actions: shipped("actions.json"), behaviors: shipped("behaviors.json") });
type Pkg = ReturnType<typeof fresh> & Record<string, unknown>;
const release = { mode: "release" as const };

const frame = (src: string) => ({ src, anchor: { x: 96, y: 151 } });
const clipOf = (n: number, loop = false) => ({ loop, fps: 8, frames: Array.from({ length: n }, (_, i) => frame(`f${i}.png`)) });

function errorOf(change: (p: Pkg) => void, options: Parameters<typeof validateShimejiPackage>[1] = release): string {
  const p = fresh() as Pkg;
  change(p);
  try {
    validateShimejiPackage(p, options);
  } catch (e) {
    expect((e as Error).name).toBe("ShimejiManifestError");
    return (e as Error).message;
  }
  return "accepted";
}

const pet = (p: Pkg) => p.pet as Record<string, any>;
const clips = (p: Pkg) => (p.actions as Record<string, any>).clips as Record<string, any>;

describe("shimeji package validation", () => {
  it("accepts the shipped package with the release base", () => {
    const { manifest, assetBaseUrl } = validateShimejiPackage(fresh(), release);
    expect(assetBaseUrl).toBe("/pets/shimeji/owned/");
    expect(manifest.canvas).toEqual({ width: 192, height: 208, mountPoint: { x: 96, y: 151 } });
    expect(manifest.clips.cling_start.frames).toHaveLength(2);
    expect(manifest.clips.cling_loop.loop).toBe(true);
    expect(manifest.clips.cling_end?.frames).toHaveLength(2);
    expect(manifest.clips.cling_loop.allowHorizontalFlip).toBe(true);
    expect(frameUrls({ manifest, assetBaseUrl })).toHaveLength(8);
  });

  it.each<[string, (p: Pkg) => void, string]>([
    ["package not an object", (p) => Object.assign(p, { pet: [] }), "pet.json must be an object"],
    ["too large", (p) => (pet(p).pad = "x".repeat(131072)), "manifest exceeds size limit"],
    ["protocol 2", (p) => (pet(p).protocolVersion = 2), "unsupported pet protocol version"],
    ["upper-case id", (p) => (pet(p).packageId = "Owned"), "packageId is invalid"],
    ["id of 65", (p) => (pet(p).packageId = "a".repeat(65)), "packageId is invalid"],
    ["empty asset version", (p) => (pet(p).assetVersion = ""), "assetVersion is invalid"],
    ["asset version of 129", (p) => (pet(p).assetVersion = "v".repeat(129)), "assetVersion is invalid"],
    ["development text", (p) => (pet(p).development = "false"), "development must be boolean"],
    ["development true", (p) => (pet(p).development = true), "development packages cannot load in release mode"],
    ["canvas null", (p) => (pet(p).canvas = null), "canvas must be an object"],
    ["canvas 4097 wide", (p) => (pet(p).canvas.width = 4097), "canvas.width must be a finite number in range"],
    ["canvas height NaN", (p) => (pet(p).canvas.height = Number.NaN), "canvas.height must be a finite number in range"],
    ["mount outside", (p) => (pet(p).canvas.mountPoint.y = 209), "canvas.mountPoint.y must be a finite number in range"],
    ["bounds list", (p) => (pet(p).visibleBounds = []), "visibleBounds must be an object"],
    ["bounds escaping", (p) => (pet(p).visibleBounds.x = 100), "visibleBounds escapes canvas"],
    ["no hit region", (p) => (pet(p).hitRegions = []), "hitRegions is invalid"],
    ["nine hit regions", (p) => (pet(p).hitRegions = Array(9).fill(pet(p).visibleBounds)), "hitRegions is invalid"],
    ["hit region escaping", (p) => (pet(p).hitRegions = [{ x: 100, y: 0, width: 93, height: 10 }]), "hitRegions[0] escapes canvas"],
    ["hit region zero wide", (p) => (pet(p).hitRegions[0].width = 0), "hitRegions[0].width must be a finite number in range"],
    ["fallback unsafe text", (p) => (pet(p).detachedFallbackFrame = "../x.png"), "detachedFallbackFrame is invalid"],
    ["fallback unsafe src", (p) => (pet(p).detachedFallbackFrame = frame("/x.png")), "detachedFallbackFrame is invalid"],
    ["fallback anchor", (p) => (pet(p).detachedFallbackFrame.anchor.x = -1), "detachedFallbackFrame.anchor.x must be a finite number in range"],
    ["actions list", (p) => Object.assign(p, { actions: [] }), "actions.json must be an object"],
    ["clips missing", (p) => (p.actions = {}), "actions.clips must be an object"],
    ["no cling_loop", (p) => delete clips(p).cling_loop, "cling_loop capability is required"],
    ["loop text", (p) => (clips(p).cling_start.loop = "no"), "clips.cling_start.loop must be boolean"],
    ["fps 61", (p) => (clips(p).cling_loop.fps = 61), "clips.cling_loop.fps must be a finite number in range"],
    ["no frames", (p) => (clips(p).cling_end.frames = []), "clips.cling_end.frames is invalid"],
    ["65 frames", (p) => (clips(p).cling_loop = clipOf(65, true)), "clips.cling_loop.frames is invalid"],
    ["unsafe frame", (p) => (clips(p).cling_loop.frames[2].src = "a//b.png"), "clips.cling_loop.frames[2].src is invalid"],
    ["anchor outside", (p) => (clips(p).cling_loop.frames[2].anchor.x = 193), "clips.cling_loop.frames[2].anchor.x must be a finite number in range"],
    ["duration 15", (p) => (clips(p).cling_end.frames[0].durationMs = 15), "clips.cling_end.frames[0].durationMs must be a finite number in range"],
    ["64 frames besides the fallback", (p) => Object.assign(clips(p), { cling_start: clipOf(32), cling_loop: clipOf(30, true) }), "package has too many frames"],
  ])("%s", (_, change, message) => expect(errorOf(change)).toBe(message));

  it("takes a bare fallback path anchored at the mount point, and ignores unknown clips", () => {
    const p = fresh() as Pkg;
    pet(p).detachedFallbackFrame = "sprites/detached.png";
    clips(p).wave = "not a clip";
    delete clips(p).cling_end;
    const { manifest } = validateShimejiPackage(p, release);
    expect(manifest.detachedFallbackFrame).toEqual({ src: "sprites/detached.png", anchor: { x: 96, y: 151 } });
    expect(manifest.clips.cling_end).toBeUndefined();
    expect(Object.keys(manifest.clips)).toEqual(["cling_start", "cling_loop"]);
  });

  it("63 clip frames and a fallback are allowed; flip needs true", () => {
    const p = fresh() as Pkg;
    Object.assign(clips(p), { cling_start: clipOf(32), cling_loop: { ...clipOf(29, true), allowHorizontalFlip: "yes" } });
    const { manifest } = validateShimejiPackage(p, release);
    expect(manifest.clips.cling_loop.allowHorizontalFlip).toBe(false);
  });

  it.each<[Record<string, number>, string]>([
    [{ "sprites/detached.png": 4194304 }, "accepted"],
    [{ "sprites/detached.png": 4194305 }, "asset size for sprites/detached.png must be a finite number in range"],
    [{ "sprites/cling-loop-02.png": -1 }, "asset size for sprites/cling-loop-02.png must be a finite number in range"],
    [{ "sprites/cling-end-01.png": Number.POSITIVE_INFINITY }, "asset size for sprites/cling-end-01.png must be a finite number in range"],
    [
      { "sprites/detached.png": 4194304, "sprites/cling-start-01.png": 4194304, "sprites/cling-start-02.png": 4194304, "sprites/cling-loop-01.png": 4194304 },
      "accepted",
    ],
    [
      { "sprites/detached.png": 4194304, "sprites/cling-start-01.png": 4194304, "sprites/cling-start-02.png": 4194304, "sprites/cling-loop-01.png": 4194304, "sprites/cling-loop-02.png": 1 },
      "package asset bytes exceed limit",
    ],
  ])("asset sizes %j: %s", (sizes, message) => expect(errorOf(() => {}, { mode: "release", assetByteLengths: sizes })).toBe(message));

  it.each<[Parameters<typeof validateShimejiPackage>[1], string]>([
    [{ mode: "development" }, "/_local_pets/owned/"],
    [{ mode: "release" }, "/pets/shimeji/owned/"],
    [{ mode: "release", assetBaseUrl: "/_local_pets/x_1/" }, "/_local_pets/x_1/"],
  ])("base URL for %j is %s", (options, base) => expect(validateShimejiPackage(fresh(), options).assetBaseUrl).toBe(base));

  it.each(["https://evil/", "/pets/shimeji/owned", "/pets/other/owned/", "/pets/shimeji/Owned/", "/pets/shimeji/../x/"])(
    "base URL %s is refused",
    (assetBaseUrl) => expect(errorOf(() => {}, { mode: "release", assetBaseUrl })).toBe("asset base URL is not allowlisted"),
  );
});

describe("asset paths", () => {
  it.each([
    ["sprites/a.png", true],
    ["a b/ü.png", true],
    ["../x.png", false],
    ["/x.png", false],
    ["\\x.png", false],
    ["a//b.png", false],
    ["C:x.png", false],
    ["blob:x", false],
    ["a\\b.png", false],
    ["a/./b.png", false],
    ["a/", false],
    ["", false],
    ["x".repeat(241), false],
    ["x".repeat(240), true],
  ])("%s safe: %s", (path, safe) => expect(isSafeRelativePath(path)).toBe(safe));

  it("encodes each segment and refuses unsafe paths", () => {
    expect(resolveAssetUrl("/pets/shimeji/owned/", "a b/#1?.png")).toBe("/pets/shimeji/owned/a%20b/%231%3F.png");
    expect(() => resolveAssetUrl("/pets/shimeji/owned/", "../x.png")).toThrow("asset path is not a safe relative path");
  });
});

describe("release package loading", () => {
  const serve = (missing?: string) => {
    const asked: [string, RequestInit | undefined][] = [];
    const fetchFn = async (url: string, init?: RequestInit) => {
      asked.push([url, init]);
      const file = url.slice(url.lastIndexOf("/") + 1);
      return { ok: file !== missing, json: async () => shipped(file) };
    };
    return { asked, fetchFn };
  };

  it("fetches the three files past the cache and validates them", async () => {
    const { asked, fetchFn } = serve();
    const pkg = await loadReleaseShimejiPackage(fetchFn);
    expect(pkg.manifest.packageId).toBe("owned");
    expect(asked.map(([u]) => u).sort()).toEqual([
      "/pets/shimeji/owned/actions.json",
      "/pets/shimeji/owned/behaviors.json",
      "/pets/shimeji/owned/pet.json",
    ]);
    expect(asked.every(([, init]) => init?.cache === "no-store")).toBe(true);
  });

  it("names the file that is missing", async () => {
    await expect(loadReleaseShimejiPackage(serve("actions.json").fetchFn)).rejects.toThrow(
      "release Shimeji package is unavailable: actions.json",
    );
  });
});

describe("shimeji phases", () => {
  const full = validateShimejiPackage(fresh(), release).manifest;
  const noEnd: ShimejiManifest = { ...full, clips: { cling_start: full.clips.cling_start, cling_loop: full.clips.cling_loop } };
  const at = (name: Phase["name"], frame = 0): Phase => ({ name, frame });

  it.each<[string, ShimejiManifest, Phase, Parameters<typeof phaseForAttachment>[2], Phase]>([
    ["attaching starts cling_start", full, DETACHED, "attaching", at("cling_start")],
    ["attaching restarts from cling_loop", full, at("cling_loop", 2), "attaching", at("cling_start")],
    ["detaching plays cling_end", full, at("cling_loop", 1), "detaching", at("cling_end")],
    ["detaching without cling_end", noEnd, at("cling_loop", 1), "detaching", DETACHED],
    ["dragging stands", full, at("cling_loop", 1), "dragging", DETACHED],
    ["detached while clinging lets go", full, at("cling_start", 1), "detached", at("cling_end")],
    ["detached without cling_end", noEnd, at("cling_loop"), "detached", DETACHED],
    ["detached while standing", full, DETACHED, "detached", DETACHED],
  ])("%s", (_, m, from, state, to) => expect(phaseForAttachment(m, from, state)).toEqual(to));

  it("steps through start, loop and end", () => {
    let p = phaseForAttachment(full, DETACHED, "attaching");
    const seen: string[] = [];
    for (let i = 0; i < 6; i++) {
      seen.push(`${p.name}:${p.frame}`);
      p = advancePhase(full, p);
    }
    expect(seen).toEqual(["cling_start:0", "cling_start:1", "cling_loop:0", "cling_loop:1", "cling_loop:2", "cling_loop:0"]);
    p = phaseForAttachment(full, p, "detaching");
    expect(advancePhase(full, advancePhase(full, p))).toEqual(DETACHED);
    expect(advancePhase(noEnd, at("cling_end", 1))).toEqual(DETACHED);
  });

  it("times frames by durationMs, else by fps, and draws the fallback when standing", () => {
    const timed: ShimejiManifest = {
      ...full,
      clips: { ...full.clips, cling_loop: { ...full.clips.cling_loop, frames: [{ ...frame("t.png"), durationMs: 40 }] } },
    };
    expect(phaseDelayMs(full, at("cling_loop"))).toBe(125);
    expect(phaseDelayMs(timed, at("cling_loop"))).toBe(40);
    expect(phaseDelayMs(full, DETACHED)).toBeNull();
    expect(frameOfPhase(full, DETACHED).src).toBe("sprites/detached.png");
    expect(frameOfPhase(full, at("cling_start", 9)).src).toBe("sprites/cling-start-02.png");
    expect(frameOfPhase(noEnd, at("cling_end")).src).toBe("sprites/detached.png");
  });

  it("puts the anchor on the mount point, mirrored when asked", () => {
    const f = { src: "x.png", anchor: { x: 90, y: 140 } };
    expect(framePlacement(full, f, 1.5, false)).toEqual({ x: 9, y: 16.5, width: 288, height: 312 });
    // Mirrored, the anchor x becomes 192 - 90 = 102.
    expect(framePlacement(full, f, 1, true).x).toBe(-6);
  });

  it.each([
    [49, 0, 1, true],
    [142, 204, 1, true],
    [48.9, 10, 1, false],
    [143, 10, 1, false],
    [213, 306, 1.5, true],
    [214, 306, 1.5, false],
  ])("press at (%s, %s) scale %s hits: %s", (x, y, scale, hit) => expect(insideHitRegion(full, x, y, scale)).toBe(hit));
});
