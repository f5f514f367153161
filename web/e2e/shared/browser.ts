// What both page rings ask of the browser: Debian's Chromium, headless, with
// pinned fonts, locale and time zone so that screenshots and local date texts
// do not depend on the machine.
import type { PlaywrightTestConfig } from "@playwright/test";

process.env.TZ = "UTC";
process.env.PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD = "1";

export function chromiumUse(fontConfigFile: string): PlaywrightTestConfig["use"] {
  return {
    headless: true,
    locale: "en-US",
    timezoneId: "UTC",
    viewport: { width: 1280, height: 720 },
    deviceScaleFactor: 1,
    trace: "retain-on-failure",
    screenshot: "only-on-failure",
    launchOptions: {
      executablePath: "/usr/bin/chromium",
      env: { ...process.env, FONTCONFIG_FILE: fontConfigFile, TZ: "UTC" },
    },
  };
}
