// The map realization of one 256 × 256 grid with the standard tier: the whole run and
// each of its stages (timed through the progress callback), best of several runs.
import { it } from "vitest";
import { realize, tierParams, type Stage } from "../src/main/apps/map/realize";

const W = 256, H = 256;

function terrain(): Float32Array {
  const g = new Float32Array(W * H);
  for (let y = 0; y < H; y++)
    for (let x = 0; x < W; x++) g[y * W + x] = Math.round(45 * Math.sin(x / 23) * Math.cos(y / 17) + 15 * Math.sin((x + 2 * y) / 7) + 10);
  return g;
}

it("realize of a 256 × 256 grid, standard tier", () => {
  const g = terrain();
  const p = tierParams("standard", 12345);
  const best: Record<string, number> = {};
  let sink = 0;
  for (let run = 0; run < 5; run++) {
    const begun = new Map<Stage, number>();
    const took: Record<string, number> = {};
    const t0 = performance.now();
    const out = realize(g, W, H, p, (stage, frac) => {
      if (frac === 0) begun.set(stage, performance.now());
      else if (frac === 1) took[stage] = performance.now() - begun.get(stage)!;
    });
    took.total = performance.now() - t0;
    sink += out[W * 100 + 100];
    for (const [k, v] of Object.entries(took)) best[k] = Math.min(best[k] ?? Infinity, v);
  }
  const parts = Object.entries(best)
    .filter(([k]) => k !== "total")
    .map(([k, v]) => `${k} ${v.toFixed(1)} ms (${((100 * v) / best.total).toFixed(0)} %)`);
  console.log(`realize ${W}×${H} standard: ${best.total.toFixed(1)} ms; ${parts.join(", ")}`);
  const perCell = (best.valley * 1e6) / (W * H * p.valleyOctaves);
  console.log(`valley: ${perCell.toFixed(0)} ns per cell and layer; valley ÷ the other stages ${(best.valley / (best.total - best.valley)).toFixed(2)}`);
  console.log(`(checksum ${sink})`);
});
