// The page ring against the fake native side: the production bundle in
// Debian's Chromium, with a Node-side hub standing in for the native host.
// The build passes KVR_WEB_DIST (the built pages) and KVR_E2E_OUT (where
// screenshots, generated media and results go).
import { defineConfig } from "@playwright/test";
import { join } from "node:path";
import { chromiumUse } from "./e2e/shared/browser";
import { outDir } from "./e2e/shared/env";
import { pinnedFontConfig } from "./e2e/shared/fonts";

const out = outDir("e2e-fake");
const fonts = pinnedFontConfig(join(out, "fonts"));

// KVR_FAKE_BENCH=1 runs the timing scripts (*.bench.ts) instead of the tests.
const bench = process.env.KVR_FAKE_BENCH === "1";

export default defineConfig({
  testDir: "e2e/fake",
  testMatch: bench ? "**/*.bench.ts" : "**/*.spec.ts",
  outputDir: join(out, "results"),
  workers: 3,
  fullyParallel: true,
  retries: 0,
  timeout: bench ? 900_000 : 60_000,
  expect: { timeout: 5_000 },
  forbidOnly: Boolean(process.env.CI),
  reporter: [["list"]],
  use: chromiumUse(fonts),
});
