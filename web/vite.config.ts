import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

// One script, one style sheet, the page and the font files, each named with the
// hash of its content: nothing inlined, no module-preload polyfill, so the page
// holds no inline script or style. The program embeds whatever this writes.
export default defineConfig({
  plugins: [react()],
  base: "/",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    rollupOptions: {
      output: {
        entryFileNames: "assets/[name]-[hash].js",
        chunkFileNames: "assets/[name]-[hash].js",
        // The one style sheet is named after the page, like its script.
        assetFileNames: (asset) =>
          asset.names.some((name) => name.endsWith(".css"))
            ? "assets/index-[hash][extname]"
            : "assets/[name]-[hash][extname]",
      },
    },
  },
  test: {
    environment: "happy-dom",
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    // A case checks what the page does, not how fast: on a loaded machine rendering a view can
    // take seconds, which the default limit of 5 s reports as a failure.
    testTimeout: 60000,
    // Each test file runs in a fresh worker process, which must report that it started within
    // a limit the runner fixes at 60 s. Seven workers starting at once on a loaded machine share
    // what CPU the run gets, and their starts ran past that limit; two start in time and still
    // run the files side by side.
    maxWorkers: 2,
  },
});
