// Moving pictures on the projector with small generated clips: the looping
// motion background (cross-fade only for clips longer than 3 s) and a video
// slide following the console's "video-sync".
import type { Page } from "@playwright/test";
import { answerConsoleStart, expect, shoot, test } from "./fixtures";
import type { FakeNative } from "./hub";
import { webmClip } from "../shared/media";
import { defaultTheme, JOHN_3_16 } from "./slides";

async function openProjector(hub: FakeNative, size = { width: 640, height: 360 }): Promise<Page> {
  const page = await hub.open("output", "output.html", size);
  await expect.poll(() => hub.eventsNamed("output-ready").length).toBe(1);
  return page;
}

interface VideoState {
  opacity: string;
  paused: boolean;
  time: number;
  rate: number;
  src: string;
}

const videos = (page: Page, selector: string) =>
  page.locator(selector).evaluateAll((els) =>
    (els as HTMLVideoElement[]).map((v) => ({
      opacity: getComputedStyle(v).opacity,
      paused: v.paused,
      time: v.currentTime,
      rate: v.playbackRate,
      src: v.currentSrc || v.src,
    })),
  ) as Promise<VideoState[]>;

test("a motion background longer than 3 s cross-fades into its twin", async ({ hub, servers }) => {
  test.slow();
  // Long enough that a busy machine is still in the first play after the set-up checks.
  const url = hub.assetUrl(webmClip(servers.mediaDir, { seconds: 8 }));
  const page = await openProjector(hub);
  await hub.emit("output-theme", defaultTheme({ bgKind: "video", video: url, overlay: 0.2 }));
  await hub.emit("slide", JOHN_3_16);
  const sel = ".slide.verse video.bgvideo";
  await expect(page.locator(sel)).toHaveCount(2);
  await expect(page.locator(".slide.verse")).toHaveCSS("background-color", "rgb(0, 0, 0)");
  await expect(page.locator(".slide.verse > div.bglayer")).toHaveCSS("background-color", "rgba(5, 8, 14, 0.2)");

  // A plays first while B waits unseen.
  // The state is read in the same look as the time: on a busy machine a second
  // look could already fall inside the fade.
  let start: VideoState[] = [];
  await expect
    .poll(
      async () => {
        start = await videos(page, sel);
        return start[0].time;
      },
      { timeout: 5_000, intervals: [100] },
    )
    .toBeGreaterThan(0.5);
  expect(start[0].time).toBeLessThan(7);
  expect(start[0]).toMatchObject({ opacity: "1", paused: false });
  expect(start[1]).toMatchObject({ opacity: "0", paused: true });

  // From 7 s on B takes over; A pauses once the fade is done.
  await expect
    .poll(async () => (await videos(page, sel)).map((v) => [v.opacity, v.paused]), { timeout: 15_000 })
    .toEqual([
      ["0", true],
      ["1", false],
    ]);
  // The video element fetched its file in ranges.
  expect(servers.media.requests.some((r) => r.status === 206)).toBe(true);
});

test("a motion background of 3 s restarts without a fade", async ({ hub, servers }) => {
  test.slow();
  const url = hub.assetUrl(webmClip(servers.mediaDir, { seconds: 3 }));
  const page = await openProjector(hub);
  await hub.emit("output-theme", defaultTheme({ bgKind: "video", video: url }));
  await hub.emit("slide", JOHN_3_16);
  const sel = ".slide.verse video.bgvideo";
  await expect(page.locator(sel)).toHaveCount(2);
  // Watched from inside the page: A's restarts, and whether B ever showed or played.
  await page.locator(sel).evaluateAll((els) => {
    const [a, b] = els as HTMLVideoElement[];
    const w = window as unknown as { watch: { restarts: number; last: number; bShown: boolean; bPlayed: boolean } };
    w.watch = { restarts: 0, last: 0, bShown: false, bPlayed: false };
    setInterval(() => {
      if (a.currentTime < w.watch.last - 1) w.watch.restarts++;
      w.watch.last = a.currentTime;
      if (getComputedStyle(b).opacity !== "0") w.watch.bShown = true;
      if (!b.paused) w.watch.bPlayed = true;
    }, 50);
  });
  const watch = () =>
    page.evaluate(() => (window as unknown as { watch: { restarts: number; bShown: boolean; bPlayed: boolean } }).watch);
  await expect.poll(async () => (await watch()).restarts, { timeout: 8_000 }).toBeGreaterThanOrEqual(1);
  expect(await watch()).toMatchObject({ bShown: false, bPlayed: false });
  const [a] = await videos(page, sel);
  expect([a.opacity, a.paused]).toEqual(["1", false]);
});

test("a video slide follows video-sync for its own source only", async ({ hub, servers }) => {
  test.slow();
  const url = hub.assetUrl(webmClip(servers.mediaDir, { seconds: 10 }));
  const page = await openProjector(hub);
  await hub.emit("slide", { kind: "video", title: "", body: url, sub: "" });
  const sel = "video.videoslide";
  await expect(page.locator(sel)).toHaveCount(1);
  await expect(page.locator(".slide.idle")).toHaveCSS("background-color", "rgb(0, 0, 0)");
  await expect.poll(async () => (await videos(page, sel))[0].time, { timeout: 5_000 }).toBeGreaterThan(0.2);
  await expect.poll(() => hub.listenersOf("output").filter((l) => l.event === "video-sync").length).toBe(1);

  // Paused far away: pause and jump.
  await hub.emit("video-sync", { src: url, t: 6, playing: false });
  await expect.poll(async () => (await videos(page, sel))[0]).toMatchObject({ paused: true, time: 6 });

  // Another video's late message changes nothing: the element's own events
  // are logged from here on, up to the effect of the next message for this
  // video, which arrives after it.
  await page.locator(sel).evaluate((el: HTMLVideoElement) => {
    const w = window as unknown as { mediaLog: string[] };
    w.mediaLog = [];
    for (const type of ["seeking", "play", "pause", "ratechange"]) el.addEventListener(type, () => w.mediaLog.push(type));
  });
  await hub.emit("video-sync", { src: `${url}-old`, t: 1, playing: true });
  expect((await videos(page, sel))[0]).toMatchObject({ paused: true, time: 6 });

  // Playing and a little ahead of the console: play on, slightly slower.
  await hub.emit("video-sync", { src: url, t: 5.8, playing: true });
  await expect.poll(async () => (await videos(page, sel))[0]).toMatchObject({ paused: false, rate: 0.96 });
  const mediaLog = () => page.evaluate(() => (window as unknown as { mediaLog: string[] }).mediaLog);
  await expect.poll(async () => (await mediaLog()).includes("play")).toBe(true);
  // A timer the other video's message might have left behind has run by now too.
  await hub.pageQuiet(page, 200);
  expect(await mediaLog()).toEqual(["play", "ratechange"]);

  // A new slide ends the listener.
  await hub.emit("slide", JOHN_3_16);
  await expect.poll(() => hub.listenersOf("output").filter((l) => l.event === "video-sync").length).toBe(0);
});

test("a refused start asks for projector_play at most once a second", async ({ hub, servers, context }) => {
  test.slow();
  // The web view refuses playback until the page says otherwise.
  await context.addInitScript(() => {
    const w = window as unknown as { refuse: boolean; kvrPlays: number };
    w.refuse = true;
    w.kvrPlays = 0;
    window.addEventListener("kvr-play", () => w.kvrPlays++);
    const proto = HTMLMediaElement.prototype;
    const play = Object.getOwnPropertyDescriptor(proto, "play")!.value as (this: HTMLMediaElement) => Promise<void>;
    proto.play = function (this: HTMLMediaElement) {
      if (w.refuse) return Promise.reject(new DOMException("refused", "NotAllowedError"));
      return play.call(this);
    };
  });
  const url = hub.assetUrl(webmClip(servers.mediaDir, { seconds: 4 }));
  const page = await openProjector(hub);
  await hub.emit("output-theme", defaultTheme({ bgKind: "video", video: url }));
  await hub.emit("slide", JOHN_3_16);

  await expect.poll(() => hub.callsOf("projector_play").length, { timeout: 6_000 }).toBeGreaterThanOrEqual(3);
  const at = hub.callsOf("projector_play").map((c) => c.at);
  for (let i = 1; i < at.length; i++) expect(at[i] - at[i - 1]).toBeGreaterThan(900);
  // Each answer raised "kvr-play" in the page.
  // (another retry may land meanwhile, so at least as many)
  await expect
    .poll(() => page.evaluate(() => (window as unknown as { kvrPlays: number }).kvrPlays))
    .toBeGreaterThanOrEqual(at.length);

  // Once playback is allowed the asking stops and the background moves.
  await page.evaluate(() => ((window as unknown as { refuse: boolean }).refuse = false));
  const sel = ".slide.verse video.bgvideo";
  await expect.poll(async () => (await videos(page, sel))[0].time, { timeout: 5_000 }).toBeGreaterThan(0.3);
  const settled = hub.callsOf("projector_play").length;
  // Asks are at most once a second on the page's clock: half a second more of
  // that clock, with every timer of the page due by then run and its calls in.
  await hub.pageQuiet(page, 1_500);
  expect(hub.callsOf("projector_play").length).toBe(settled);
});

interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

const boxOf = (page: Page, selector: string) =>
  page.locator(selector).evaluate((el) => {
    const r = el.getBoundingClientRect();
    return { x: r.x, y: r.y, width: r.width, height: r.height };
  }) as Promise<Box>;

// The brightest channel value inside each region of the page's picture as
// the screen shows it (0 is black). Decoded by the page itself, which
// already has an image decoder.
async function brightest(page: Page, regions: Box[]): Promise<number[]> {
  const png = (await page.screenshot()).toString("base64");
  return page.evaluate(
    async ({ png, regions }) => {
      const img = new Image();
      img.src = `data:image/png;base64,${png}`;
      await img.decode();
      const canvas = document.createElement("canvas");
      canvas.width = img.width;
      canvas.height = img.height;
      const g = canvas.getContext("2d")!;
      g.drawImage(img, 0, 0);
      return regions.map((r) => {
        const d = g.getImageData(r.x, r.y, r.width, r.height).data;
        let max = 0;
        for (let i = 0; i < d.length; i += 4) max = Math.max(max, d[i], d[i + 1], d[i + 2]);
        return max;
      });
    },
    { png, regions },
  );
}

// A video slide on the projector, held still at 1 s by the console's clock.
async function stillVideo(hub: FakeNative, page: Page, url: string) {
  await hub.emit("slide", { kind: "video", title: "", body: url, sub: "" });
  await expect.poll(() => hub.listenersOf("output").filter((l) => l.event === "video-sync").length).toBe(1);
  await hub.emit("video-sync", { src: url, t: 1, playing: false });
  await expect
    .poll(() =>
      page.locator("video.videoslide").evaluate((v: HTMLVideoElement) => [v.paused, v.currentTime, v.readyState >= 2, v.seeking]),
      { timeout: 15_000 },
    )
    .toEqual([true, 1, true, false]);
}

for (const size of [
  { width: 1280, height: 720 },
  { width: 1920, height: 1080 },
]) {
  test(`a 16:9 video fills the whole ${size.width}×${size.height} projector`, async ({ hub, servers }) => {
    test.slow();
    const url = hub.assetUrl(webmClip(servers.mediaDir, { seconds: 4, width: 320, height: 180 }));
    const page = await openProjector(hub, size);
    await stillVideo(hub, page, url);
    const slide = await boxOf(page, ".slide");
    expect(slide).toEqual({ x: 0, y: 0, ...size });
    expect(await boxOf(page, "video.videoslide")).toEqual(slide);
    // The picture reaches all four edges: no text padding around it.
    const { width: w, height: h } = size;
    const [left, right, top, bottom] = await brightest(page, [
      { x: 0, y: h / 2, width: 4, height: h / 4 },
      { x: w - 4, y: h / 4, width: 4, height: h / 2 },
      { x: w / 4, y: 0, width: w / 2, height: 4 },
      { x: w / 4, y: h - 4, width: w / 2, height: 4 },
    ]);
    expect(Math.min(left, right, top, bottom)).toBeGreaterThan(100);
    await shoot(page, `projector-video-16x9-${w}x${h}.png`);
  });
}

test("a 4:3 video is letterboxed left and right only", async ({ hub, servers }) => {
  test.slow();
  const size = { width: 1280, height: 720 };
  const url = hub.assetUrl(webmClip(servers.mediaDir, { seconds: 4, width: 320, height: 240 }));
  const page = await openProjector(hub, size);
  await stillVideo(hub, page, url);
  expect(await boxOf(page, "video.videoslide")).toEqual({ x: 0, y: 0, ...size });
  // 720 high makes the picture 960 wide: 160 of black on either side.
  const [leftBar, rightBar, leftEdge, rightEdge, top, bottom] = await brightest(page, [
    { x: 0, y: 0, width: 156, height: 720 },
    { x: 1124, y: 0, width: 156, height: 720 },
    { x: 164, y: 360, width: 4, height: 180 },
    { x: 1112, y: 180, width: 4, height: 360 },
    { x: 400, y: 0, width: 480, height: 4 },
    { x: 400, y: 716, width: 480, height: 4 },
  ]);
  expect([leftBar, rightBar]).toEqual([0, 0]);
  expect(Math.min(leftEdge, rightEdge, top, bottom)).toBeGreaterThan(100);
  await shoot(page, "projector-video-4x3-1280x720.png");
});

test("the Look page's preview shows a video slide over its whole box", async ({ hub, servers, context }) => {
  test.slow();
  const url = hub.assetUrl(webmClip(servers.mediaDir, { seconds: 4, width: 320, height: 180 }));
  answerConsoleStart(hub);
  // The video was on screen before a restart: the console puts it back.
  const slide = { kind: "video", title: "Welcome", body: url, sub: "" };
  await context.addInitScript((s) => localStorage.setItem("kvr-last-slide", JSON.stringify({ slide: s, at: Date.now() })), slide);
  const page = await hub.open("console", "index.html", { width: 1280, height: 820 });
  await expect(page.locator(".live-preview video.videoslide")).toHaveCount(1);
  expect(await boxOf(page, ".live-preview video.videoslide")).toEqual(await boxOf(page, ".live-preview .slide"));
  await page.getByRole("tab", { name: "Look" }).click();
  const preview = "[data-look-preview]";
  await expect(page.locator(`${preview} video.videoslide`)).toHaveCount(1);
  const box = await boxOf(page, `${preview} .slide`);
  expect(box.width).toBeGreaterThan(300);
  expect(await boxOf(page, `${preview} video.videoslide`)).toEqual(box);
});

test("the live preview's Play, Pause and Restart drive the console's clock; the projector follows", async ({ hub, servers }) => {
  test.slow();
  const clip = webmClip(servers.mediaDir, { seconds: 10 });
  const url = hub.assetUrl(clip);
  const entry = { id: "v1", folder: "general-video", kind: "video", title: "Welcome", file: "v1.webm", added: 5, path: clip };
  answerConsoleStart(hub)
    .answer("media_folders", { value: [{ id: "general-video", name: "General video", kind: "video" }] })
    .answer("list_media", { value: [entry] });
  const out = await openProjector(hub);
  const page = await hub.open("console", "index.html", { width: 1280, height: 820 });
  const preview = page.locator(".live-preview");
  // Nothing to play: no buttons.
  await expect(preview).toBeVisible();
  await expect(preview.getByRole("button", { name: "Pause" })).toHaveCount(0);
  await page.getByRole("tab", { name: "Media" }).click();
  await page.locator("[data-media=v1]").getByRole("button", { name: "Show" }).click();
  await expect(page.getByText("Video: Welcome")).toBeVisible();
  await page.getByRole("tab", { name: "Live" }).click();

  const syncs = () => hub.eventsNamed("video-sync", "console").map((e) => e.payload as { src: string; t: number; playing: boolean });
  const projector = () =>
    out.locator("video.videoslide").evaluate((v: HTMLVideoElement) => ({ paused: v.paused, time: v.currentTime }));
  await expect.poll(() => syncs().filter((s) => s.playing && s.t > 1).length, { timeout: 10_000 }).toBeGreaterThan(0);
  await expect(preview.locator("[data-video-controls] button")).toHaveText(["Play", "Pause", "Restart"]);
  await shoot(page, "live-preview-video-controls.png");

  // Pause: every message after the click says not playing, and the projector's copy stops.
  await preview.getByRole("button", { name: "Pause" }).click();
  let from = syncs().length;
  await expect.poll(() => syncs().length, { timeout: 5_000 }).toBeGreaterThan(from + 2);
  // (one message may have been on its way while the click went in)
  expect(syncs().slice(from + 1).every((s) => !s.playing && s.src === url)).toBe(true);
  const held = syncs().at(-1)!.t;
  // Every message sent so far has reached the projector.
  await hub.settle();
  await expect.poll(projector).toMatchObject({ paused: true });
  expect(Math.abs((await projector()).time - held)).toBeLessThan(0.36);

  // Restart: back to 0 and playing, on both. Where the projector's copy
  // jumps to is recorded in its page: on a busy machine it may have played on
  // past the first second by the time the test looks.
  await out.locator("video.videoslide").evaluate((v: HTMLVideoElement) => {
    const w = window as unknown as { seekedTo: number[] };
    w.seekedTo = [];
    v.addEventListener("seeked", () => w.seekedTo.push(v.currentTime));
  });
  await preview.getByRole("button", { name: "Restart" }).click();
  from = syncs().length;
  await expect.poll(() => syncs().length, { timeout: 5_000 }).toBeGreaterThan(from + 1);
  const restarted = syncs()[from + 1];
  expect(restarted.playing).toBe(true);
  expect(restarted.t).toBeLessThan(0.8);
  await hub.settle();
  await expect
    .poll(() => out.evaluate(() => (window as unknown as { seekedTo: number[] }).seekedTo.some((t) => t < 0.8)))
    .toBe(true);
  await expect.poll(async () => (await projector()).paused).toBe(false);

  // Play after a pause goes on from where it stood.
  await preview.getByRole("button", { name: "Pause" }).click();
  from = syncs().length;
  await expect.poll(() => syncs().length, { timeout: 5_000 }).toBeGreaterThan(from + 1);
  await hub.settle();
  await expect.poll(async () => (await projector()).paused).toBe(true);
  await preview.getByRole("button", { name: "Play" }).click();
  from = syncs().length;
  await expect.poll(() => syncs().length, { timeout: 5_000 }).toBeGreaterThan(from + 1);
  expect(syncs()[from + 1].playing).toBe(true);
  await hub.settle();
  await expect.poll(async () => (await projector()).paused).toBe(false);
});

test("the Service page's preview has its own Play, Pause and Restart, which drive the console's clock", async ({ hub, servers }) => {
  test.slow();
  const clip = webmClip(servers.mediaDir, { seconds: 10 });
  const url = hub.assetUrl(clip);
  const entry = { id: "v1", folder: "general-video", kind: "video", title: "Welcome", file: "v1.webm", added: 5, path: clip };
  answerConsoleStart(hub)
    .answer("media_folders", { value: [{ id: "general-video", name: "General video", kind: "video" }] })
    .answer("list_media", { value: [entry] })
    .answer("load_library", {
      value: JSON.stringify({ version: 1, songs: [], agendas: [{ id: "s", name: "Sunday", date: "2026-12-13", items: [] }], currentAgendaId: "s" }),
    })
    .answer("save_library", { value: null });
  const out = await openProjector(hub);
  const page = await hub.open("console", "index.html", { width: 1280, height: 820 });
  await page.getByRole("tab", { name: "Media" }).click();
  await page.locator("[data-media=v1]").getByRole("button", { name: "Show" }).click();
  await expect(page.getByText("Video: Welcome")).toBeVisible();
  await page.getByRole("tab", { name: "Service" }).click();
  await expect(page.getByRole("heading", { name: /^Songs · / })).toBeVisible();
  const preview = page.locator(".live-preview");
  await expect(preview).toHaveCount(1);
  await expect(preview.locator("[data-video-controls] button")).toHaveText(["Play", "Pause", "Restart"]);

  const syncs = () => hub.eventsNamed("video-sync", "console").map((e) => e.payload as { src: string; t: number; playing: boolean });
  const projectorPaused = () => out.locator("video.videoslide").evaluate((v: HTMLVideoElement) => v.paused);
  await expect.poll(() => syncs().filter((s) => s.playing && s.t > 1).length, { timeout: 10_000 }).toBeGreaterThan(0);

  // Pause: every message after the click says not playing, and the projector's copy stops.
  await preview.getByRole("button", { name: "Pause" }).click();
  let from = syncs().length;
  await expect.poll(() => syncs().length, { timeout: 5_000 }).toBeGreaterThan(from + 2);
  // (one message may have been on its way while the click went in)
  expect(syncs().slice(from + 1).every((s) => !s.playing && s.src === url)).toBe(true);
  await hub.settle();
  await expect.poll(projectorPaused).toBe(true);

  // Restart: back to the start and playing.
  await preview.getByRole("button", { name: "Restart" }).click();
  from = syncs().length;
  await expect.poll(() => syncs().length, { timeout: 5_000 }).toBeGreaterThan(from + 1);
  expect(syncs()[from + 1]).toMatchObject({ playing: true, src: url });
  expect(syncs()[from + 1].t).toBeLessThan(0.8);

  // Play after a pause goes on from where it stood.
  await preview.getByRole("button", { name: "Pause" }).click();
  from = syncs().length;
  await expect.poll(() => syncs().length, { timeout: 5_000 }).toBeGreaterThan(from + 1);
  const held = syncs().at(-1)!;
  expect(held.playing).toBe(false);
  await preview.getByRole("button", { name: "Play" }).click();
  from = syncs().length;
  await expect.poll(() => syncs().length, { timeout: 5_000 }).toBeGreaterThan(from + 1);
  expect(syncs()[from + 1].playing).toBe(true);
  expect(syncs()[from + 1].t).toBeGreaterThanOrEqual(held.t - 0.05);
  await hub.settle();
  await expect.poll(projectorPaused).toBe(false);
});
