import { resolve } from "node:path";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { defineConfig } from "vitest/config";

// Shared libraries go into named chunks so that the three pages share them and the
// main program stays small.  Higher priority wins when a module matches two groups.
const chunkGroups = [
  { name: "react", test: /node_modules[\\/](react|react-dom|scheduler)[\\/]/, priority: 50 },
  { name: "radix", test: /node_modules[\\/](@radix-ui|react-remove-scroll|react-remove-scroll-bar|react-style-singleton|use-callback-ref|use-sidecar|aria-hidden|get-nonce|tslib|@floating-ui)[\\/]/, priority: 40 },
  { name: "icons", test: /node_modules[\\/]lucide-react[\\/]/, priority: 40 },
  { name: "motion", test: /node_modules[\\/](motion|framer-motion|motion-dom|motion-utils)[\\/]/, priority: 40 },
  { name: "sonner", test: /node_modules[\\/]sonner[\\/]/, priority: 40 },
  { name: "window", test: /[\\/]src[\\/]shell[\\/]/, priority: 30 },
];

export default defineConfig({
  plugins: [react(), tailwindcss()],
  base: "/",
  // The map's workers are module workers, emitted under assets/ like every script.
  worker: { format: "es" },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // Pictures stay files of their own: the embedded table serves them by path.
    assetsInlineLimit: 0,
    rollupOptions: {
      input: {
        main: resolve(import.meta.dirname, "index.html"),
        pet: resolve(import.meta.dirname, "pet.html"),
        toast: resolve(import.meta.dirname, "toast.html"),
      },
      output: { codeSplitting: { groups: chunkGroups } },
    },
  },
  server: { port: 5173, strictPort: true },
  test: {
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    environment: "node",
    // Rendering whole screens in jsdom takes seconds on a loaded machine; these are
    // limits, not durations (the clocks of the timing tests are faked).
    testTimeout: 30_000,
  },
});
