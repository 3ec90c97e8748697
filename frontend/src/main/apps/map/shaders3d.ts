// GLSL ES 3.00 sources of the 3D view. The shading constants come from the map tables.
import { SHADING } from "./tables";

const S = SHADING;
const f = (v: number) => (Number.isInteger(v) ? `${v}.0` : String(v));

const LIGHT = `
uniform vec3 uSunDir;
uniform vec3 uSunCol;
uniform float uSunI;
uniform vec3 uAmbCol;
uniform float uAmbI;
uniform vec3 uSky;
uniform vec3 uEye;
uniform vec2 uFog;
uniform float uWaterY;
uniform int uShadowOn;
uniform mediump sampler2DShadow uShadow;
uniform mat4 uLightVP;

float shadowAt(vec3 w, vec3 n) {
  if (uShadowOn == 0) return 1.0;
  vec4 p = uLightVP * vec4(w, 1.0);
  vec3 c = p.xyz / p.w * 0.5 + 0.5;
  if (c.x < 0.0 || c.y < 0.0 || c.z < 0.0 || c.x > 1.0 || c.y > 1.0 || c.z > 1.0) return 1.0;
  float bias = max(0.0035 * (1.0 - dot(n, uSunDir)), 0.0009);
  vec2 texel = 1.0 / vec2(textureSize(uShadow, 0));
  float s = 0.0;
  for (int y = -1; y <= 1; y++)
    for (int x = -1; x <= 1; x++) s += texture(uShadow, vec3(c.xy + vec2(x, y) * texel, c.z - bias));
  return s / 9.0;
}
`;

export const TERRAIN_VS = `#version 300 es
layout(location = 0) in vec3 aPos;
layout(location = 1) in vec3 aCol;
uniform mat4 uViewProj;
uniform vec3 uOrigin;
out vec3 vWorld;
out vec3 vCol;
void main() {
  vWorld = aPos + uOrigin;
  vCol = aCol;
  gl_Position = uViewProj * vec4(vWorld, 1.0);
}
`;

/** Instances: a unit shape scaled by width and height, standing at (x, y, z). */
export const INSTANCE_VS = `#version 300 es
layout(location = 0) in vec3 aPos;
layout(location = 2) in vec4 aInst;
layout(location = 3) in vec3 aInstCol;
uniform mat4 uViewProj;
uniform float uWidth;
out vec3 vWorld;
out vec3 vCol;
void main() {
  vWorld = aInst.xyz + vec3(aPos.x * uWidth, aPos.y * aInst.w, aPos.z * uWidth);
  vCol = aInstCol;
  gl_Position = uViewProj * vec4(vWorld, 1.0);
}
`;

export const LIT_FS = `#version 300 es
precision highp float;
in vec3 vWorld;
in vec3 vCol;
uniform int uTerrain;
uniform int uGrid;
uniform int uLegacy;
out vec4 outColor;
${LIGHT}
void main() {
  vec3 n = normalize(cross(dFdx(vWorld), dFdy(vWorld)));
  if (dot(n, uEye - vWorld) < 0.0) n = -n;
  vec3 lit = vCol * (uAmbCol * uAmbI * (0.55 + 0.45 * n.y) + uSunCol * uSunI * max(dot(n, uSunDir), 0.0) * shadowAt(vWorld, n));
  if (uTerrain == 1 && uLegacy == 0 && abs(n.y) < 0.5) {
    float t = abs(fract(vWorld.y / ${f(S.STRATA_PERIOD)}) - 0.5) * 2.0;
    float band = 1.0 - smoothstep(0.5 - 2.0 * ${f(S.STRATA_SOFT)}, 0.5 + 2.0 * ${f(S.STRATA_SOFT)}, t);
    lit *= ${f(S.SIDE_TINT)} * (1.0 + ${f(S.STRATA_AMP)} * (2.0 * band - 1.0));
  }
  if (uGrid == 1 && n.y > 0.5) {
    vec2 c = fract(vWorld.xz);
    float e = min(min(c.x, 1.0 - c.x), min(c.y, 1.0 - c.y));
    lit *= 0.87 + 0.13 * smoothstep(0.0, 0.07, e);
  }
  float d = clamp(1.0 - vWorld.y / max(uWaterY, 0.001), 0.0, 1.0);
  float a = 1.0 - exp(-1.1 * d);
  lit *= mix(1.0, 0.42, a);
  lit = mix(lit, lit * vec3(0.55, 0.85, 1.1), 0.7 * a);
  float fog = smoothstep(uFog.x, uFog.y, length(vWorld - uEye)) * 0.85;
  outColor = vec4(mix(lit, uSky, fog), 1.0);
}
`;

export const DEPTH_FS = `#version 300 es
precision mediump float;
void main() {}
`;

export const WATER_VS = `#version 300 es
layout(location = 0) in vec2 aCorner;
uniform mat4 uViewProj;
uniform vec3 uCentre;
uniform float uHalf;
out vec3 vWorld;
void main() {
  vWorld = uCentre + vec3(aCorner.x * uHalf, 0.0, aCorner.y * uHalf);
  gl_Position = uViewProj * vec4(vWorld, 1.0);
}
`;

export const WATER_FS = `#version 300 es
precision highp float;
in vec3 vWorld;
uniform float uGloss;
uniform float uAlpha;
uniform int uPlate;
out vec4 outColor;
${LIGHT}
void main() {
  vec3 water = vec3(0.227, 0.471, 0.659);
  vec3 view = normalize(uEye - vWorld);
  vec3 base = water * (uAmbCol * uAmbI + uSunCol * uSunI * mix(max(uSunDir.y, 0.0), 0.55, uGloss));
  if (uPlate == 1) {
    float a = 1.0 - exp(-1.1);
    base *= mix(1.0, 0.42, a);
    base = mix(base, base * vec3(0.55, 0.85, 1.1), 0.7 * a);
  }
  float fres = pow(1.0 - max(view.y, 0.0), 3.0) * uGloss;
  vec3 col = mix(base, uSky, 0.6 * fres);
  vec3 h = normalize(uSunDir + view);
  float glint = pow(max(h.y, 0.0), 900.0) * smoothstep(0.0, 0.18, uSunDir.y);
  col += uSunCol * glint * uSunI * 0.22 * uGloss;
  float horizon = smoothstep(0.0, 0.035, view.y);
  col = mix(col, uSky, smoothstep(uFog.x, uFog.y, length(vWorld - uEye)));
  float alpha = mix(uAlpha, 1.0, fres);
  outColor = vec4(mix(uSky, col, horizon), alpha * horizon);
}
`;

export const SKY_VS = `#version 300 es
layout(location = 0) in vec2 aCorner;
out vec2 vNdc;
void main() {
  vNdc = aCorner;
  gl_Position = vec4(aCorner, 0.0, 1.0);
}
`;

export const SKY_FS = `#version 300 es
precision highp float;
in vec2 vNdc;
uniform mat4 uInvViewProj;
uniform vec3 uEye;
uniform vec3 uSky;
uniform vec3 uZenith;
uniform vec3 uSunCol;
uniform vec3 uSun;
uniform float uSunAlt;
uniform float uNight;
uniform float uDusk;
uniform float uTime;
out vec4 outColor;

float hash21(vec2 p) {
  vec2 q = fract(p * vec2(127.1, 311.7));
  q += dot(q, q + 34.56);
  return fract(q.x * q.y);
}
float hash31(vec3 p) {
  vec3 q = 17.0 * fract(p * 0.3183099 + vec3(0.71, 0.113, 0.419));
  return fract(q.x * q.y * q.z * (q.x + q.y + q.z));
}
float noise(vec2 p) {
  vec2 i = floor(p);
  vec2 f = fract(p);
  vec2 u = f * f * f * (f * (f * 6.0 - 15.0) + 10.0);
  float a = hash21(i), b = hash21(i + vec2(1, 0)), c = hash21(i + vec2(0, 1)), d = hash21(i + vec2(1, 1));
  return mix(mix(a, b, u.x), mix(c, d, u.x), u.y);
}
float fbm2(vec2 p) { return (0.6 * noise(p) + 0.3 * noise(2.11 * p)) / 0.9; }
float fbm3(vec2 p) { return (0.53 * noise(p) + 0.27 * noise(2.07 * p) + 0.13 * noise(4.13 * p)) / 0.93; }

void main() {
  vec4 far = uInvViewProj * vec4(vNdc, 1.0, 1.0);
  vec3 r = normalize(far.xyz / far.w - uEye);
  vec3 sky = mix(uSky, uZenith, pow(max(r.y, 0.0), 0.42));

  float edge = smoothstep(-0.015, 0.055, r.y);
  vec2 uv = r.xz / (r.y + 0.30) * 2.0 + uTime * vec2(0.0042, 0.0026);
  float w = fbm2(0.55 * uv);
  float f = fbm3(uv + 0.5 * w);
  float A = smoothstep(0.46, 0.76, f) * edge;
  float rim = clamp(A - smoothstep(0.56, 0.86, f), 0.0, 1.0);
  float light = clamp((f - fbm2(uv + 0.30 * uSun.xz + 0.5 * w)) * 2.4 + 0.52, 0.0, 1.0);
  vec2 uv2 = r.xz / (r.y + 0.45) * 0.9 + uTime * vec2(0.0016, -0.0009);
  float B = smoothstep(0.58, 0.95, fbm3(uv2)) * 0.45 * edge;
  float cloudA = (A + B * (1.0 - A)) * mix(1.0, 0.5, uNight);

  vec3 lit = mix(vec3(0.96, 0.97, 0.99), uSunCol * 1.05 + vec3(0.06, 0.02, 0.0), 0.85 * uDusk);
  lit = mix(lit, vec3(0.17, 0.20, 0.31), uNight);
  vec3 dark = mix(vec3(0.60, 0.66, 0.75), vec3(0.46, 0.33, 0.36), uDusk);
  dark = mix(dark, vec3(0.09, 0.11, 0.19), uNight);
  vec3 cloud = mix(dark, lit, light);
  cloud = mix(cloud, lit, 0.5 * B);
  cloud = mix(cloud, uSky, 0.6 * (1.0 - edge));

  float a = acos(clamp(dot(r, uSun), -1.0, 1.0));
  float vis = smoothstep(-0.02, 0.12, uSunAlt);
  float dr = mix(0.020, 0.046, uDusk);
  float disc = (1.0 - smoothstep(0.78 * dr, dr, a)) * vis;
  float halo = exp(-a * mix(9.0, 4.2, uDusk)) * max(vis, 0.5 * uDusk);
  vec3 tint = mix(uSunCol, vec3(1.0, 0.60, 0.33), 0.85 * uDusk);

  float fade = smoothstep(0.25, 0.80, uNight) * smoothstep(0.0, 0.05, r.y);
  vec3 cell = floor(165.0 * r);
  float h = hash31(cell);
  vec3 dd = abs(fract(165.0 * r) - 0.5);
  float d = length(dd);
  float bright = h >= 0.972 ? 1.0 : 0.0;
  float faint = (h >= 0.90 && h < 0.972) ? 1.0 : 0.0;
  float twinkle = 0.65 + 0.35 * sin(1.7 * uTime + 90.0 * h);
  float star = (1.0 - smoothstep(0.05, 0.30, d)) * bright * twinkle + (1.0 - smoothstep(0.02, 0.13, d)) * faint * 0.42;
  vec3 starCol = mix(vec3(0.78, 0.86, 1.0), vec3(1.0, 0.93, 0.82), fract(37.0 * h));

  vec3 col = sky + tint * halo * mix(0.55, 0.95, uDusk) + starCol * star * fade;
  col = mix(col, cloud, cloudA);
  col += tint * rim * exp(-2.2 * a) * mix(0.30, 1.10, uDusk) * (1.0 - uNight);
  col += tint * disc * (1.0 - 0.9 * cloudA) * 1.2;
  col += (hash21(gl_FragCoord.xy) - 0.5) / 255.0;
  outColor = vec4(col, 1.0);
}
`;

export const LABEL_VS = `#version 300 es
layout(location = 0) in vec2 aCorner;
layout(location = 2) in vec4 aAnchor;
layout(location = 3) in vec4 aUv;
uniform mat4 uViewProj;
uniform vec3 uRight;
uniform vec3 uUp;
uniform vec3 uEye;
uniform vec2 uFade;
uniform vec2 uAtlas;
out vec2 vUv;
out float vAlpha;
void main() {
  float h = 1.75;
  float w = 1.75 * aAnchor.w / 36.0;
  vec3 p = aAnchor.xyz + uRight * (aCorner.x - 0.5) * w + uUp * aCorner.y * h;
  vUv = (aUv.xy + vec2(aCorner.x, 1.0 - aCorner.y) * aUv.zw) / uAtlas;
  vAlpha = 1.0 - smoothstep(uFade.x, uFade.y, length(aAnchor.xyz - uEye));
  gl_Position = uViewProj * vec4(p, 1.0);
}
`;

export const LABEL_FS = `#version 300 es
precision mediump float;
in vec2 vUv;
in float vAlpha;
uniform sampler2D uAtlasTex;
out vec4 outColor;
void main() {
  vec4 c = texture(uAtlasTex, vUv);
  float a = c.a * vAlpha;
  if (a < 0.01) discard;
  outColor = vec4(c.rgb, a);
}
`;
