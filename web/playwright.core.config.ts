// The end-to-end page ring: the production bundle in Debian's Chromium
// against the real command layer (kelvara-testhost, windows faked). The
// build passes KVR_TESTHOST, KVR_WEB_DIST and KVR_E2E_OUT. With
// KVR_CORE_BENCH=1 it runs the timing scripts (*.bench.ts) instead of the tests.
import { defineConfig } from "@playwright/test";
import { join } from "node:path";
import { chromiumUse } from "./e2e/shared/browser";
import { outDir } from "./e2e/shared/env";
import { pinnedFontConfig } from "./e2e/shared/fonts";

const bench = process.env.KVR_CORE_BENCH === "1";
const out = outDir("e2e-core");
const fonts = pinnedFontConfig(join(out, "fonts"));

export default defineConfig({
  testDir: "e2e/core",
  testMatch: bench ? "**/*.bench.ts" : "**/*.spec.ts",
  outputDir: join(out, "results"),
  // One host per worker; the tests of a file share it.
  workers: 1,
  retries: 0,
  timeout: bench ? 600_000 : 60_000,
  expect: { timeout: 10_000 },
  forbidOnly: Boolean(process.env.CI),
  reporter: [["list"]],
  use: chromiumUse(fonts),
});
