import { defineConfig } from "vitest/config";

// The front-end benchmarks: timing runs that print their figures; they assert nothing
// about speed.
export default defineConfig({
  test: { include: ["bench/**/*.bench.ts"], environment: "node", testTimeout: 600_000 },
});
