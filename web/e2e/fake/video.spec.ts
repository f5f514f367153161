// Moving pictures on the projector with small generated clips: the looping
// motion background (cross-fade only for clips longer than 3 s) and a video
// slide following the console's "video-sync".
import type { Page } from "@playwright/test";
import { expect, test } from "./fixtures";
import type { FakeNative } from "./hub";
import { webmClip } from "../shared/media";
import { defaultTheme, JOHN_3_16 } from "./slides";

async function openProjector(hub: FakeNative): Promise<Page> {
  const page = await hub.open("output", "output.html", { width: 640, height: 360 });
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

  // Another video's late message changes nothing.
  await hub.emit("video-sync", { src: `${url}-old`, t: 1, playing: true });
  await page.waitForTimeout(200);
  expect((await videos(page, sel))[0]).toMatchObject({ paused: true, time: 6 });

  // Playing and a little ahead of the console: play on, slightly slower.
  await hub.emit("video-sync", { src: url, t: 5.8, playing: true });
  await expect.poll(async () => (await videos(page, sel))[0]).toMatchObject({ paused: false, rate: 0.96 });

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
  await page.waitForTimeout(1_500);
  expect(hub.callsOf("projector_play").length).toBe(settled);
});
