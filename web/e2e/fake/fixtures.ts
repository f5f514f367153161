// Playwright fixtures of the fake-native ring: the built pages and the media
// fixtures on loopback servers (one pair per worker), and a fresh hub per
// test on the test's browser context. A test fails when its hub saw a
// contract breach or a page error, even if its own assertions passed.
//
//   test("…", async ({ hub }) => {
//     hub.answer("list_translations", { value: [...] });           // every call
//     hub.answerOnce("lookup", { error: "no bible", latencyMs: 200 }); // next call only
//     const page = await hub.open("output", "output.html", { width: 1280, height: 720 });
//     await hub.emit("slide", { kind: "verse", ... });            // a native event
//     expect(hub.callsOf("projector_toggle_fill")).toHaveLength(1);
//     expect(hub.eventsNamed("projector-key", "output").map((e) => e.payload)).toEqual(["A"]);
//   });
import { test as base, expect, type Locator, type Page } from "@playwright/test";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { outDir, pagesDir } from "../shared/env";
import { startMediaServer, startPagesServer, type StaticServer } from "../shared/static-server";
import { ASSET_SECRET, FakeNative } from "./hub";

export interface Servers {
  pages: StaticServer;
  media: StaticServer;
  // The folder the media server serves (the stand-in asset scope).
  mediaDir: string;
}

export const OUT = outDir("e2e-fake");

export const test = base.extend<{ hub: FakeNative; setupDone: boolean }, { servers: Servers }>({
  // A fresh installation opens the first-start wizard over the console; the
  // tests of other things start as if it had been closed once. Tests of the
  // wizard itself set this to false.
  setupDone: [true, { option: true }],
  servers: [
    // eslint-disable-next-line no-empty-pattern -- Playwright reads the fixture's needs from this pattern
    async ({}, use) => {
      const mediaDir = join(OUT, "media");
      const pages = await startPagesServer(pagesDir());
      const media = await startMediaServer([mediaDir], ASSET_SECRET);
      await use({ pages, media, mediaDir });
      await Promise.all([pages.close(), media.close()]);
    },
    { scope: "worker" },
  ],
  hub: async ({ context, servers, setupDone }, use) => {
    if (setupDone) await context.addInitScript(() => localStorage.setItem("kvr-setup-done", "1"));
    const hub = new FakeNative(context, { pagesOrigin: servers.pages.origin, mediaOrigin: servers.media.origin });
    await hub.install();
    await use(hub);
    await hub.settle();
    expect(hub.problems, "contract breaches and page errors").toEqual([]);
  },
});

export { expect };

// What the console asks at start, answered as a fresh installation would
// (no songs, no media, the built-in Bibles). `show_slide` answers with the
// slide and broadcasts it, as the native side does. Tests override single
// answers after calling this.
export const TRANSLATIONS = [
  { id: "kjv", name: "King James Version", abbrev: "KJV", edition: "1769", copyright: "Public domain", bundled: true },
  { id: "web", name: "World English Bible", abbrev: "WEB", edition: "2020", copyright: "Public domain", bundled: true },
];

export function answerConsoleStart(hub: FakeNative): FakeNative {
  return hub
    .answer("speech_engines", { value: { nemotron: true } })
    .answer("has_deepgram_key", { value: false })
    .answer("llm_settings", { value: { enabled: false, protocol: "openai", base_url: "", model: "", has_key: false } })
    .answer("list_audio_inputs", { value: ["Default input"] })
    .answer("list_translations", { value: TRANSLATIONS })
    .answer("list_media", { value: [] })
    .answer("media_folders", { value: [] })
    .answer("media_tools", { value: { ffmpeg: true } })
    .answer("list_user_backgrounds", { value: [] })
    .answer("load_library", { value: "" })
    .answer("list_displays", { value: [] })
    .answer("lookup", { value: [] })
    .answer("show_slide", {
      handler: (args, { hub: h }) => {
        const slide = { kind: args.kind, title: args.title, body: args.body, sub: args.sub };
        void h.emit("slide", slide);
        return slide;
      },
    });
}

// A picture for the ring's screenshots folder, under `file`: once the page's
// fonts are in, with the pointer parked at `pointer` (the window's bottom-left
// corner unless given) so that no hover or focus ring from the steps before
// shows; the whole page, or only `what`.
export async function shoot(
  page: Page,
  file: string,
  opts: { pointer?: { x: number; y: number }; what?: Locator } = {},
): Promise<string> {
  const dir = join(OUT, "screenshots");
  mkdirSync(dir, { recursive: true });
  await page.evaluate(() => document.fonts.ready.then(() => undefined));
  const pointer = opts.pointer ?? { x: 0, y: (page.viewportSize()?.height ?? 1) - 1 };
  await page.mouse.move(pointer.x, pointer.y);
  const path = join(dir, file);
  await (opts.what ?? page).screenshot({ path, animations: "disabled" });
  test.info().annotations.push({ type: "screenshot", description: path });
  return path;
}

// The lightness (0 black, 1 white) of what is painted behind the page's
// content at the window's bottom-centre: the first element from there up
// with a background that is not transparent, its colour turned into sRGB by
// a canvas (the stylesheets write colours as oklch).
export async function backgroundLightness(page: Page): Promise<number> {
  return page.evaluate(() => {
    let el: Element | null = document.elementFromPoint(innerWidth / 2, innerHeight - 2);
    let colour = "white";
    for (; el; el = el.parentElement) {
      const c = getComputedStyle(el).backgroundColor;
      if (c !== "transparent" && c !== "rgba(0, 0, 0, 0)") {
        colour = c;
        break;
      }
    }
    const ctx = document.createElement("canvas").getContext("2d")!;
    ctx.fillStyle = colour;
    ctx.fillRect(0, 0, 1, 1);
    const [r, g, b] = ctx.getImageData(0, 0, 1, 1).data;
    return (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255;
  });
}

// The picture is of the page in `mode`: the document says so and its
// background is dark, or light, to match.
export async function expectMode(page: Page, mode: "dark" | "light"): Promise<void> {
  const dark = await page.evaluate(() => document.documentElement.classList.contains("dark"));
  expect(dark, "the document's mode").toBe(mode === "dark");
  const lightness = await backgroundLightness(page);
  if (mode === "dark") expect(lightness, "a dark background").toBeLessThan(0.3);
  else expect(lightness, "a light background").toBeGreaterThan(0.7);
}
