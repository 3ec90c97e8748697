// Drawing one frame of the 3D view with WebGL2: shadow pass, sky, terrain meshes,
// pin poles, trees and houses, the water and the pin labels. Holds every GPU object
// of the view; the scene decides what to draw.
import { serifStack } from "../../../shared/chromeTokens";
import type { Camera } from "./camera3d";
import { ATLAS_W, type Item, labelText, packLabels, ROW_H, shotCaption, shotFileName } from "./decor";
import { buffer, program, type Program, shadowMap, type ShadowMap } from "./gl3d";
import type { MeshRec } from "./lod";
import { invert, lookAt, multiply, ortho, perspective, type Mat4 } from "./mat4";
import { downloadBlob } from "./mapExport";
import type { MeshData } from "./mesher";
import { DEPTH_FS, INSTANCE_VS, LABEL_FS, LABEL_VS, LIT_FS, SKY_FS, SKY_VS, TERRAIN_VS, WATER_FS, WATER_VS } from "./shaders3d";
import type { Drawer } from "./scene3d";
import type { Light } from "./timeOfDay";

export interface GpuMesh {
  vao: WebGLVertexArrayObject;
  bufs: WebGLBuffer[];
  count: number;
}

export interface Frame<G = GpuMesh> {
  width: number;
  height: number;
  cam: Camera;
  light: Light;
  shadows: boolean;
  meshes: MeshRec<G>[];
  /** World bounds in cells. */
  bounds: { x0: number; z0: number; x1: number; z1: number };
  big: boolean;
  waterY: number;
  legacy: boolean;
  /** Seconds since the page loaded. */
  time: number;
}

export interface PinLabel {
  x: number;
  z: number;
  foot: number;
  name: string;
  owned: boolean;
}

const FOV = (48 * Math.PI) / 180;
const POLE_COLOR: [number, number, number] = [0.54, 0.36, 0.96];

// Unit shapes as triangle lists: a triangular pyramid (base radius 0.5, apex at 1) and a box.
const PYRAMID = (() => {
  const b = [90, 210, 330].map((d) => [0.5 * Math.cos((d * Math.PI) / 180), 0, 0.5 * Math.sin((d * Math.PI) / 180)]);
  const apex = [0, 1, 0];
  return new Float32Array([b[0], b[1], apex, b[1], b[2], apex, b[2], b[0], apex, b[0], b[2], b[1]].flat());
})();
const BOX = (() => {
  const v = (x: number, y: number, z: number) => [x - 0.5, y, z - 0.5];
  const face = (a: number[], b: number[], c: number[], d: number[]) => [a, b, c, a, c, d];
  const [p000, p100, p110, p010, p001, p101, p111, p011] = [v(0, 0, 0), v(1, 0, 0), v(1, 1, 0), v(0, 1, 0), v(0, 0, 1), v(1, 0, 1), v(1, 1, 1), v(0, 1, 1)];
  return new Float32Array(
    [face(p001, p101, p111, p011), face(p100, p000, p010, p110), face(p101, p100, p110, p111), face(p000, p001, p011, p010), face(p011, p111, p110, p010)].flat(2),
  );
})();

interface Instances {
  vao: WebGLVertexArrayObject;
  buf: WebGLBuffer;
  count: number;
  verts: number;
}

/** The camera's matrices, the water's half-size and the fog range for a frame. */
export function viewSetup(cam: Camera, bounds: Frame["bounds"], big: boolean, aspect: number) {
  const l0 = Math.max(bounds.x1 - bounds.x0, bounds.z1 - bounds.z0, 16);
  const l = big ? Math.min(l0, 3000) : l0;
  const w = Math.max(60 * cam.radius, 8 * l, 3000);
  const near = Math.max(0.5, 0.02 * cam.radius);
  const far = Math.max(6 * cam.radius + 4 * l, 1.6 * w);
  const view = lookAt(cam.eye, cam.target);
  const vp = multiply(perspective(FOV, aspect, near, far), view);
  const b = big ? Math.max(l, 4 * cam.radius, 96) : Math.max(l, 96);
  return { view, vp, w, fog: [0.5 * b, 2.6 * b] as [number, number] };
}

export class Renderer implements Drawer<GpuMesh> {
  readonly shadowOk: boolean;
  private lit: Program;
  private inst: Program;
  private depth: Program;
  private instDepth: Program;
  private water: Program;
  private sky: Program;
  private label: Program;
  private quad: WebGLVertexArrayObject;
  private quadBuf: WebGLBuffer;
  private shapeBufs: WebGLBuffer[] = [];
  private trees: Instances;
  private houses: Instances;
  private poles: Instances;
  private labels: Instances;
  private atlas: WebGLTexture;
  private atlasSize: [number, number] = [ATLAS_W, 40];
  private shadow: ShadowMap;

  constructor(private gl: WebGL2RenderingContext) {
    this.lit = program(gl, TERRAIN_VS, LIT_FS);
    this.inst = program(gl, INSTANCE_VS, LIT_FS);
    this.depth = program(gl, TERRAIN_VS, DEPTH_FS);
    this.instDepth = program(gl, INSTANCE_VS, DEPTH_FS);
    this.water = program(gl, WATER_VS, WATER_FS);
    this.sky = program(gl, SKY_VS, SKY_FS);
    this.label = program(gl, LABEL_VS, LABEL_FS);
    this.quadBuf = buffer(gl, gl.ARRAY_BUFFER, new Float32Array([-1, -1, 1, -1, 1, 1, -1, -1, 1, 1, -1, 1]));
    this.quad = this.vao((g) => {
      g.bindBuffer(g.ARRAY_BUFFER, this.quadBuf);
      g.enableVertexAttribArray(0);
      g.vertexAttribPointer(0, 2, g.FLOAT, false, 0, 0);
    });
    this.trees = this.instances(PYRAMID, 3);
    this.houses = this.instances(BOX, 3);
    this.poles = this.instances(BOX, 3);
    const unit = new Float32Array([0, 0, 1, 0, 1, 1, 0, 0, 1, 1, 0, 1]);
    this.labels = this.instances(unit, 2);
    this.atlas = gl.createTexture()!;
    this.shadow = shadowMap(gl);
    this.shadowOk = this.shadow.fbo !== null;
  }

  private vao(setup: (gl: WebGL2RenderingContext) => void): WebGLVertexArrayObject {
    const gl = this.gl;
    const v = gl.createVertexArray();
    if (!v) throw new Error("createVertexArray returned null");
    gl.bindVertexArray(v);
    setup(gl);
    gl.bindVertexArray(null);
    return v;
  }

  /** A shape (location 0) with an instance buffer (locations 2 and 3, one per instance). */
  private instances(shape: Float32Array<ArrayBuffer>, size: number): Instances {
    const gl = this.gl;
    const sb = buffer(gl, gl.ARRAY_BUFFER, shape);
    this.shapeBufs.push(sb);
    const buf = buffer(gl, gl.ARRAY_BUFFER, new Float32Array(8), gl.DYNAMIC_DRAW);
    const vao = this.vao((g) => {
      g.bindBuffer(g.ARRAY_BUFFER, sb);
      g.enableVertexAttribArray(0);
      g.vertexAttribPointer(0, size, g.FLOAT, false, 0, 0);
      g.bindBuffer(g.ARRAY_BUFFER, buf);
      g.enableVertexAttribArray(2);
      g.vertexAttribPointer(2, 4, g.FLOAT, false, 32, 0);
      g.vertexAttribDivisor(2, 1);
      g.enableVertexAttribArray(3);
      g.vertexAttribPointer(3, 4, g.FLOAT, false, 32, 16);
      g.vertexAttribDivisor(3, 1);
    });
    return { vao, buf, count: 0, verts: shape.length / size };
  }

  private fill(target: Instances, data: Float32Array<ArrayBuffer>): void {
    const gl = this.gl;
    gl.bindBuffer(gl.ARRAY_BUFFER, target.buf);
    gl.bufferData(gl.ARRAY_BUFFER, data.length ? data : new Float32Array(8), gl.DYNAMIC_DRAW);
    target.count = data.length / 8;
  }

  upload(m: MeshData): GpuMesh {
    const gl = this.gl;
    const pos = buffer(gl, gl.ARRAY_BUFFER, m.pos);
    const col = buffer(gl, gl.ARRAY_BUFFER, m.col);
    let idx: WebGLBuffer | null = null;
    const vao = this.vao((g) => {
      g.bindBuffer(g.ARRAY_BUFFER, pos);
      g.enableVertexAttribArray(0);
      g.vertexAttribPointer(0, 3, g.FLOAT, false, 0, 0);
      g.bindBuffer(g.ARRAY_BUFFER, col);
      g.enableVertexAttribArray(1);
      g.vertexAttribPointer(1, 3, g.FLOAT, false, 0, 0);
      idx = buffer(g, g.ELEMENT_ARRAY_BUFFER, m.idx);
    });
    return { vao, bufs: [pos, col, idx!], count: m.idx.length };
  }

  release(m: GpuMesh): void {
    this.gl.deleteVertexArray(m.vao);
    for (const b of m.bufs) this.gl.deleteBuffer(b);
  }

  setDecor(trees: Item[], houses: Item[]): void {
    const pack = (items: Item[]) => {
      const out = new Float32Array(items.length * 8);
      items.forEach((t, i) => out.set([t.x, t.y, t.z, t.h, t.r, t.g, t.b, 0], i * 8));
      return out;
    };
    this.fill(this.trees, pack(trees));
    this.fill(this.houses, pack(houses));
  }

  /** Poles and the label atlas of the pins. */
  setPins(pins: PinLabel[]): void {
    const gl = this.gl;
    const poles = new Float32Array(pins.length * 8);
    pins.forEach((p, i) => poles.set([p.x, p.foot, p.z, 3, ...POLE_COLOR, 0], i * 8));
    this.fill(this.poles, poles);

    const canvas = document.createElement("canvas");
    const font = `600 22px ${serifStack}`;
    const probe = canvas.getContext("2d")!;
    probe.font = font;
    const texts = pins.map((p) => labelText(p.name));
    const { rects, height } = packLabels(texts, (t) => probe.measureText(t).width);
    canvas.width = ATLAS_W;
    canvas.height = height;
    const c = canvas.getContext("2d")!;
    c.font = font;
    c.textAlign = "center";
    c.textBaseline = "middle";
    const boards: number[] = [];
    rects.forEach((r, i) => {
      if (!r) return;
      c.beginPath();
      c.roundRect(r.x + 0.75, r.y + 0.75, r.w - 1.5, ROW_H - 1.5, 7);
      c.fillStyle = "rgba(30,30,30,0.86)";
      c.fill();
      c.lineWidth = 1.5;
      c.strokeStyle = "hsla(258,88%,66%,0.75)";
      c.stroke();
      c.fillStyle = "#dadada";
      c.fillText(r.text, r.x + r.w / 2, r.y + ROW_H / 2 + 1);
      if (pins[i].owned) {
        const tw = c.measureText(r.text).width;
        c.beginPath();
        c.arc(r.x + r.w / 2 - tw / 2 - 7, r.y + ROW_H / 2, 3, 0, Math.PI * 2);
        c.fillStyle = "#a78bfa";
        c.fill();
      }
      const p = pins[i];
      boards.push(p.x, p.foot + 3, p.z, r.w, r.x, r.y, r.w, ROW_H);
    });
    this.fill(this.labels, new Float32Array(boards));
    this.atlasSize = [ATLAS_W, height];
    gl.bindTexture(gl.TEXTURE_2D, this.atlas);
    gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, gl.RGBA, gl.UNSIGNED_BYTE, canvas);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.LINEAR);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.LINEAR);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
  }

  draw(f: Frame): void {
    const gl = this.gl;
    const { cam, light } = f;
    const { view, vp, w, fog } = viewSetup(cam, f.bounds, f.big, f.width / Math.max(1, f.height));

    // Light camera: follows the view target and shrinks with the camera radius.
    const s = Math.min(Math.max(1.25 * cam.radius, 20), 420);
    const centre: [number, number, number] = [cam.target[0], f.waterY, cam.target[2]];
    const d = 3 * s + 40;
    const lightEye: [number, number, number] = [centre[0] + light.sunDir[0] * d, centre[1] + light.sunDir[1] * d, centre[2] + light.sunDir[2] * d];
    const lightVP = multiply(ortho(-s, s, -s, s, 0.5, 6 * s + 40), lookAt(lightEye, centre));
    const shadowsOn = f.shadows && this.shadowOk;

    gl.enable(gl.DEPTH_TEST);
    gl.depthFunc(gl.LEQUAL);
    gl.disable(gl.CULL_FACE);
    gl.disable(gl.BLEND);
    gl.depthMask(true);

    if (shadowsOn) {
      gl.bindFramebuffer(gl.FRAMEBUFFER, this.shadow.fbo);
      gl.viewport(0, 0, this.shadow.size, this.shadow.size);
      gl.clear(gl.DEPTH_BUFFER_BIT);
      gl.enable(gl.POLYGON_OFFSET_FILL);
      gl.polygonOffset(1.6, 4);
      gl.useProgram(this.depth.prog);
      gl.uniformMatrix4fv(this.depth.u.uViewProj, false, lightVP);
      for (const m of f.meshes) if (m.level === 0) this.drawMesh(this.depth, m);
      gl.useProgram(this.instDepth.prog);
      gl.uniformMatrix4fv(this.instDepth.u.uViewProj, false, lightVP);
      this.drawInstances(this.instDepth);
      gl.disable(gl.POLYGON_OFFSET_FILL);
      gl.bindFramebuffer(gl.FRAMEBUFFER, null);
    }

    gl.viewport(0, 0, f.width, f.height);
    gl.clearColor(light.sky[0], light.sky[1], light.sky[2], 1);
    gl.clear(gl.COLOR_BUFFER_BIT | gl.DEPTH_BUFFER_BIT);

    // Sky.
    gl.disable(gl.DEPTH_TEST);
    gl.depthMask(false);
    const sp = this.sky;
    gl.useProgram(sp.prog);
    gl.uniformMatrix4fv(sp.u.uInvViewProj, false, invert(vp));
    gl.uniform3fv(sp.u.uEye, cam.eye);
    gl.uniform3fv(sp.u.uSky, light.sky);
    gl.uniform3fv(sp.u.uZenith, light.zenith);
    gl.uniform3fv(sp.u.uSunCol, light.sun);
    gl.uniform3fv(sp.u.uSun, light.sunSky);
    gl.uniform1f(sp.u.uSunAlt, light.sunAlt);
    gl.uniform1f(sp.u.uNight, light.night);
    gl.uniform1f(sp.u.uDusk, light.dusk);
    gl.uniform1f(sp.u.uTime, f.time);
    gl.bindVertexArray(this.quad);
    gl.drawArrays(gl.TRIANGLES, 0, 6);
    gl.enable(gl.DEPTH_TEST);
    gl.depthMask(true);

    // Terrain, then poles, trees and houses.
    gl.activeTexture(gl.TEXTURE1);
    gl.bindTexture(gl.TEXTURE_2D, this.shadow.tex);
    this.lighting(this.lit, f, vp, lightVP, fog, shadowsOn);
    gl.uniform1i(this.lit.u.uTerrain, 1);
    gl.uniform1i(this.lit.u.uLegacy, f.legacy ? 1 : 0);
    for (const m of f.meshes) {
      gl.uniform1i(this.lit.u.uGrid, m.level === 0 ? 1 : 0);
      this.drawMesh(this.lit, m);
    }
    this.lighting(this.inst, f, vp, lightVP, fog, shadowsOn);
    gl.uniform1i(this.inst.u.uTerrain, 0);
    gl.uniform1i(this.inst.u.uGrid, 0);
    this.drawInstances(this.inst);

    // Water: the sea-floor plate, then the glossy surface.
    const wp = this.water;
    this.lighting(wp, f, vp, lightVP, fog, false);
    gl.uniform1f(wp.u.uHalf, w);
    gl.enable(gl.BLEND);
    gl.blendFunc(gl.SRC_ALPHA, gl.ONE_MINUS_SRC_ALPHA);
    gl.depthMask(false);
    gl.enable(gl.POLYGON_OFFSET_FILL);
    gl.bindVertexArray(this.quad);
    for (const [y, plate, alpha, gloss, off] of [
      [-0.35, 1, 1, 0, 4],
      [f.waterY + 0.01, 0, 0.34, 1, -4],
    ]) {
      gl.polygonOffset(off, off);
      gl.uniform3f(wp.u.uCentre, cam.target[0], y, cam.target[2]);
      gl.uniform1i(wp.u.uPlate, plate);
      gl.uniform1f(wp.u.uAlpha, alpha);
      gl.uniform1f(wp.u.uGloss, gloss);
      gl.drawArrays(gl.TRIANGLES, 0, 6);
    }
    gl.disable(gl.POLYGON_OFFSET_FILL);

    // Pin labels, facing the camera.
    if (this.labels.count) {
      const lp = this.label;
      gl.useProgram(lp.prog);
      gl.uniformMatrix4fv(lp.u.uViewProj, false, vp);
      gl.uniform3f(lp.u.uRight, view[0], view[4], view[8]);
      gl.uniform3f(lp.u.uUp, view[1], view[5], view[9]);
      gl.uniform3fv(lp.u.uEye, cam.eye);
      gl.uniform2f(lp.u.uFade, 1.2 * cam.radius, 3 * cam.radius);
      gl.uniform2f(lp.u.uAtlas, this.atlasSize[0], this.atlasSize[1]);
      gl.activeTexture(gl.TEXTURE2);
      gl.bindTexture(gl.TEXTURE_2D, this.atlas);
      gl.uniform1i(lp.u.uAtlasTex, 2);
      gl.bindVertexArray(this.labels.vao);
      gl.drawArraysInstanced(gl.TRIANGLES, 0, 6, this.labels.count);
    }
    gl.depthMask(true);
    gl.disable(gl.BLEND);
    gl.bindVertexArray(null);
  }

  private lighting(p: Program, f: Frame, vp: Mat4, lightVP: Mat4, fog: [number, number], shadowsOn: boolean): void {
    const gl = this.gl;
    const { light } = f;
    gl.useProgram(p.prog);
    gl.uniformMatrix4fv(p.u.uViewProj, false, vp);
    gl.uniformMatrix4fv(p.u.uLightVP, false, lightVP);
    gl.uniform3fv(p.u.uSunDir, light.sunDir);
    gl.uniform3fv(p.u.uSunCol, light.sun);
    gl.uniform1f(p.u.uSunI, light.sunI);
    gl.uniform3fv(p.u.uAmbCol, light.ambient);
    gl.uniform1f(p.u.uAmbI, light.ambI);
    gl.uniform3fv(p.u.uSky, light.sky);
    gl.uniform3fv(p.u.uEye, f.cam.eye);
    gl.uniform2fv(p.u.uFog, fog);
    gl.uniform1f(p.u.uWaterY, f.waterY);
    gl.uniform1i(p.u.uShadowOn, shadowsOn ? 1 : 0);
    gl.uniform1i(p.u.uShadow, 1);
  }

  private drawMesh(p: Program, m: MeshRec<GpuMesh>): void {
    const gl = this.gl;
    gl.uniform3f(p.u.uOrigin, m.ox, 0, m.oz);
    gl.bindVertexArray(m.gpu.vao);
    gl.drawElements(gl.TRIANGLES, m.gpu.count, gl.UNSIGNED_SHORT, 0);
  }

  /** Poles, trees and houses with the program in use. */
  private drawInstances(p: Program): void {
    const gl = this.gl;
    for (const [set, width] of [
      [this.poles, 0.3],
      [this.trees, 0.26],
      [this.houses, 0.3],
    ] as [Instances, number][]) {
      if (!set.count) continue;
      gl.uniform1f(p.u.uWidth, width);
      gl.bindVertexArray(set.vao);
      gl.drawArraysInstanced(gl.TRIANGLES, 0, set.verts, set.count);
    }
  }

  dispose(): void {
    const gl = this.gl;
    for (const p of [this.lit, this.inst, this.depth, this.instDepth, this.water, this.sky, this.label]) gl.deleteProgram(p.prog);
    for (const s of [this.trees, this.houses, this.poles, this.labels]) {
      gl.deleteVertexArray(s.vao);
      gl.deleteBuffer(s.buf);
    }
    for (const b of this.shapeBufs) gl.deleteBuffer(b);
    gl.deleteVertexArray(this.quad);
    gl.deleteBuffer(this.quadBuf);
    gl.deleteTexture(this.atlas);
    gl.deleteTexture(this.shadow.tex);
    if (this.shadow.fbo) gl.deleteFramebuffer(this.shadow.fbo);
  }
}

/** "截图": the canvas with a caption box at the bottom left, downloaded through a blob link. */
export function screenshot(src: HTMLCanvasElement, cellKm: number, hour: number, now = new Date()): void {
  const c = document.createElement("canvas");
  c.width = src.width;
  c.height = src.height;
  const g = c.getContext("2d")!;
  g.drawImage(src, 0, 0);
  const f = Math.max(1, c.width / 1280);
  const text = shotCaption(cellKm, hour);
  g.font = `${Math.round(13 * f)}px ${serifStack}`;
  const bw = g.measureText(text).width + 22 * f;
  const bh = 26 * f;
  const x = 16 * f;
  const y = c.height - 42 * f;
  g.beginPath();
  g.roundRect(x, y, bw, bh, 7 * f);
  g.fillStyle = "rgba(30,30,30,0.72)";
  g.fill();
  g.lineWidth = Math.max(1, f);
  g.strokeStyle = "hsla(258,88%,66%,0.5)";
  g.stroke();
  g.fillStyle = "#dadada";
  g.textBaseline = "middle";
  g.fillText(text, x + 11 * f, y + bh / 2);
  const name = shotFileName(now);
  if (typeof Blob === "undefined" || typeof URL.createObjectURL !== "function") {
    const a = document.createElement("a");
    a.href = c.toDataURL("image/png");
    a.download = name;
    a.click();
    return;
  }
  c.toBlob((blob) => {
    if (blob) downloadBlob(blob, name, 4000);
  }, "image/png");
}
