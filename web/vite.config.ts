import { fileURLToPath } from "node:url";
import tailwindcss from "@tailwindcss/vite";
import react from "@vitejs/plugin-react";
import { defineConfig, type Plugin } from "vitest/config";
import { generateEventsFile, generateFile } from "./scripts/gen-commands.mjs";

const here = (p: string) => fileURLToPath(new URL(p, import.meta.url));

// What both pages load: React and its scheduler, the bridge and the slide
// renderer. Everything else (toasts, dialogs, icons) belongs to the console
// alone and stays out of the projector's first load.
const SHARED_PACKAGES = /\/node_modules\/(react|react-dom|scheduler)\//;

function chunkOf(id: string): string | undefined {
  // What both pages load before their first frame: the slide styles, the
  // wait for that frame, and the bundler's loader of the rest. It must not
  // pull in the shared module, which each page loads only after that frame.
  if (id.includes("/src/boot/") || id.endsWith("/src/shared/slides.css") || id.includes("vite/preload-helper")) {
    return "boot";
  }
  // Every other style sheet goes with the page that loads it.
  if (id.endsWith(".css")) return undefined;
  if (id.includes("/src/shared/") || id.includes("/src/generated/")) return "slides";
  if (SHARED_PACKAGES.test(id)) return "slides";
  // Bundler helpers (CommonJS interop) are used by React, so they go with it
  // instead of forming a chunk of their own.
  if (id.startsWith("\0")) return "slides";
  return undefined;
}

// The typed command and event tables are made from native/commands.json and
// native/events.json before anything is compiled, for builds and test runs alike.
function commandTable(): Plugin {
  return {
    name: "kvr-command-table",
    config() {
      generateFile();
      generateEventsFile();
    },
  };
}

// Two pages sharing one module ("slides"). Everything is a file of its own:
// no inline scripts, so the pages run under a policy that admits only our
// own scripts. scripts/dist-report.mjs checks that the output holds exactly
// these entries.
export default defineConfig({
  plugins: [commandTable(), react(), tailwindcss()],
  base: "/",
  // The embedding worker is one module script of its own, with the machine-
  // learning library inside it and the runtime's WebAssembly beside it.
  worker: {
    format: "es",
    rollupOptions: {
      output: {
        entryFileNames: "assets/[name]-[hash].js",
        chunkFileNames: "assets/[name]-[hash].js",
        assetFileNames: "assets/[name]-[hash][extname]",
        inlineDynamicImports: true,
      },
    },
  },
  build: {
    target: "es2022",
    // No preload hints: the view fetches a preloaded module a second time
    // when it imports it, so a hint only adds a request through the window
    // thread (and, for the large modules, doubles the bytes sent and read).
    modulePreload: false,
    assetsInlineLimit: 0,
    sourcemap: false,
    rollupOptions: {
      input: { main: here("index.html"), output: here("output.html") },
      output: {
        entryFileNames: "assets/[name]-[hash].js",
        chunkFileNames: "assets/[name]-[hash].js",
        assetFileNames: "assets/[name]-[hash][extname]",
        manualChunks: chunkOf,
      },
    },
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
  },
});
