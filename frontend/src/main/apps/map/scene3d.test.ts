import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ChunkStore } from "./chunkStore";
import type { Item } from "./decor";
import { FieldCache } from "./fieldCache";
import type { Frame, PinLabel } from "./mapDraw";
import { chunkKey, newChunk } from "./mapColor";
import { columnTop } from "./mesher";
import { type Drawer, Scene, type ViewData } from "./scene3d";
import { BUILTIN_BRUSHES } from "./tables";

class FakeDrawer implements Drawer<number> {
  shadowOk = true;
  uploads = 0;
  released: number[] = [];
  pins: PinLabel[][] = [];
  decor: { trees: Item[]; houses: Item[] }[] = [];
  frames: Frame<number>[] = [];
  upload() {
    return ++this.uploads;
  }
  release(g: number) {
    this.released.push(g);
  }
  setDecor(trees: Item[], houses: Item[]) {
    this.decor.push({ trees, houses });
  }
  setPins(pins: PinLabel[]) {
    this.pins.push(pins);
  }
  draw(f: Frame<number>) {
    this.frames.push({ ...f, meshes: [...f.meshes] });
  }
  dispose() {}
}

function land(h: number, overlay: number) {
  const c = newChunk();
  c.heights.fill(h);
  c.overlay.fill(overlay);
  return c;
}

let scene: Scene<number> | null = null;
afterEach(() => scene?.dispose());

function setup(known = [chunkKey(0, 0)]) {
  const store = new ChunkStore();
  store.set(chunkKey(0, 0), land(5, 1));
  const asked: [number, number][][] = [];
  let answer: () => Promise<boolean> = () => Promise.reject(new Error("offline"));
  const data: ViewData = {
    chunks: store,
    palette: BUILTIN_BRUSHES,
    pins: [{ pin_id: "p1", cell_x: 3, cell_y: 4, name: "望海塔", note: "", oc_id: null }],
    cellKm: 0.1,
    version: 1,
    ensureChunks: (coords) => {
      asked.push(coords);
      return answer();
    },
    chunkCoords: new Set(known),
    hypsoScale: 1,
    heightScale: 0.35,
    mapId: "m1",
  };
  const drawer = new FakeDrawer();
  const surface = { clientWidth: 120, clientHeight: 80, width: 0, height: 0 };
  // No workers in Node: the field cache interprets on the page, which these frames never wait for.
  scene = new Scene(surface, drawer, () => data, new FieldCache(() => null));
  return { data, drawer, surface, asked, store, setAnswer: (f: () => Promise<boolean>) => (answer = f), scene };
}

const settle = () => new Promise((r) => setTimeout(r, 0));
const keys = (f: Frame<number>) => f.meshes.map((m) => m.key).sort();

describe("3D scene", () => {
  // The first frame builds meshes for up to a fixed time; a still clock keeps a
  // loaded machine from cutting that short.
  beforeEach(() => {
    vi.spyOn(performance, "now").mockReturnValue(0);
  });
  afterEach(() => {
    vi.restoreAllMocks();
  });

  it("sizes the canvas, uploads the pins and decor, and draws the loaded chunk on its first frame", () => {
    const { drawer, surface, scene } = setup();
    scene.frame(1000);
    expect([surface.width, surface.height]).toEqual([120, 80]);
    expect(drawer.pins.length).toBe(1);
    expect(drawer.pins[0][0]).toMatchObject({ x: 3.5, z: 4.5, name: "望海塔", owned: false });
    expect(drawer.pins[0][0].foot).toBeCloseTo(columnTop(5, 0.35), 9);
    expect(keys(drawer.frames[0])).toEqual(["0:0,0"]);
    expect(drawer.frames[0].waterY).toBeCloseTo(2.8, 9);
    expect(drawer.decor.at(-1)!.trees.length).toBeGreaterThan(500);
    expect(drawer.decor.at(-1)!.houses).toEqual([]);
  });

  it("asks for missing known chunks, again after a failed request, and draws them once they arrive", async () => {
    const { drawer, asked, store, setAnswer, scene } = setup([chunkKey(0, 0), chunkKey(1, 0)]);
    scene.frame(1000);
    expect(asked).toEqual([[[1, 0]]]);
    // Until its neighbour arrives the loaded chunk shows in the coarse group over both.
    expect(keys(drawer.frames[0])).toEqual(["3:0,0"]);
    scene.frame(1016); // one request at a time
    expect(asked.length).toBe(1);
    await settle();
    setAnswer(() => {
      store.set(chunkKey(1, 0), land(-3, 0));
      return Promise.resolve(true);
    });
    scene.frame(1032);
    expect(asked.length).toBe(2);
    await settle();
    scene.frame(1048); // builds the arrived chunk's group
    scene.frame(1064);
    expect(keys(drawer.frames.at(-1)!)).toEqual(["0:0,0", "0:1,0"]);
    expect(asked.length).toBe(2);
  });

  it("rebuilds on a new version and uploads the pins again only when they change", () => {
    const { data, drawer, scene } = setup();
    scene.frame(1000);
    scene.frame(1016);
    const built = drawer.uploads;
    expect(drawer.pins.length).toBe(1);
    data.version = 2;
    scene.frame(1032);
    expect(drawer.uploads).toBeGreaterThan(built);
    expect(drawer.released.length).toBeGreaterThan(0);
    expect(drawer.pins.length).toBe(2); // a version change hands everything over
    scene.frame(1048);
    expect(drawer.pins.length).toBe(2);
    data.pins = [{ ...data.pins[0], name: "新名字" }];
    scene.frame(1064);
    expect(drawer.pins.at(-1)![0].name).toBe("新名字");
  });

  it("moves the camera with held keys, and the hour and the shadow switch reach the frame", () => {
    const { drawer, scene } = setup();
    scene.frame(1000);
    const eye = [...scene.cam.eye];
    scene.held.up = true;
    for (let t = 1016; t < 1500; t += 16) scene.frame(t);
    expect(scene.cam.eye[1]).toBeGreaterThan(eye[1]);
    scene.releaseKeys();
    scene.hour = 0;
    scene.shadows = false;
    scene.frame(1600);
    const f = drawer.frames.at(-1)!;
    expect(f.light.night).toBe(1);
    expect(f.shadows).toBe(false);
  });
});
