// Timing, run on demand (KVR_CORE_BENCH=1 with playwright.core.config.ts, as
// paint.bench.ts says), against the real command layer and its event relay:
// - a projector video 0.3 s behind the console's clock, until "video-sync"
//   has brought it within 0.04 s;
// - the console page's main-thread time while a library video plays (its
//   sound element and the four syncs a second), against the same page idle;
// - a Look page change until the projector page has painted it.
import type { Page } from "@playwright/test";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { MediaItem } from "../../src/shared/types";
import { webmClip } from "../shared/media";
import type { WithIpc } from "../shared/page-ipc";
import { expect, test } from "./fixtures";
import { spread } from "./marks";

const RUNS = Number(process.env.KVR_BENCH_RUNS ?? 50);
// Each convergence takes several seconds of playback.
const SYNC_RUNS = Math.max(3, Math.round(RUNS / 10));

const invoke = (page: Page, cmd: string, args: Record<string, unknown> = {}) =>
  page.evaluate(([c, a]) => (window as unknown as WithIpc).__KVR_IPC__.invoke(c, a), [cmd, args] as const);

// A clip copied into the host's media library, and its asset address.
async function importClip(console_: Page, seconds: number): Promise<{ item: MediaItem; url: string; cleanup: () => void }> {
  const dir = mkdtempSync(join(tmpdir(), "kvr-media-bench-"));
  const clip = webmClip(dir, { seconds });
  const list = (await invoke(console_, "import_media", { paths: [clip], folder: "general-video" })) as MediaItem[];
  const item = list.at(-1)!;
  const url = await console_.evaluate((p) => (window as unknown as WithIpc).__KVR_IPC__.convertFileSrc(p, "asset"), item.path);
  return { item, url, cleanup: () => rmSync(dir, { recursive: true, force: true }) };
}

test("video-sync: 0.3 s behind to within 0.04 s", async ({ openWindow }) => {
  test.setTimeout(900_000);
  const console_ = await openWindow("console");
  const output = await openWindow("output");
  await output.bringToFront();
  const { url, cleanup } = await importClip(console_, 120);
  try {
    await invoke(console_, "show_slide", { kind: "video", title: "Bench", body: url, sub: "" });
    const video = output.locator("video.videoslide");
    await expect.poll(() => video.evaluate((v: HTMLVideoElement) => v.currentTime), { timeout: 20_000 }).toBeGreaterThan(0.5);
    const times: number[] = [];
    const gaps: number[] = [];
    for (let i = 0; i < SYNC_RUNS; i++) {
      // Start from a steady projector copy, then let the console's clock run
      // 0.3 s ahead of it, sending as the console does (every 250 ms).
      const start = await output.evaluate(() => {
        const v = document.querySelector<HTMLVideoElement>("video.videoslide")!;
        v.playbackRate = 1;
        if (v.currentTime > 90) v.currentTime = 1;
        return { t: v.currentTime, at: performance.timeOrigin + performance.now() };
      });
      const master = { t0: start.t + 0.3, at: start.at };
      // Converged when the projector, having sped up to catch up, goes back
      // to normal speed: its own judgement that it is within 0.04 s of the
      // last sync it heard. The true distance to the console's clock at that
      // moment is kept too (it includes the relay's delay).
      const done = output.evaluate(
        (m) =>
          new Promise<{ ms: number; gap: number }>((resolve, reject) => {
            const v = document.querySelector<HTMLVideoElement>("video.videoslide")!;
            const now = () => performance.timeOrigin + performance.now();
            let caughtUp = false;
            const check = () => {
              const gap = Math.abs(v.currentTime - (m.t0 + (now() - m.at) / 1000));
              if (v.playbackRate > 1) caughtUp = true;
              if (caughtUp && v.playbackRate === 1) resolve({ ms: now() - m.at, gap });
              else if (now() - m.at > 30_000) reject(new Error(`still ${gap.toFixed(3)} s apart`));
              else setTimeout(check, 5);
            };
            check();
          }),
        master,
      );
      await console_.evaluate(
        ([m, src]) => {
          const w = window as unknown as WithIpc & { __sender?: number };
          const send = () =>
            void w.__KVR_IPC__.invoke("plugin:event|emit", {
              event: "video-sync",
              payload: { src, t: m.t0 + (performance.timeOrigin + performance.now() - m.at) / 1000, playing: true },
            });
          send();
          w.__sender = window.setInterval(send, 250);
        },
        [master, url] as const,
      );
      const r = await done;
      times.push(r.ms);
      gaps.push(r.gap * 1000);
      await console_.evaluate(() => window.clearInterval((window as unknown as { __sender: number }).__sender));
    }
    console.log(`video-sync convergence, 0.3 s behind → within 0.04 s, ${SYNC_RUNS} runs`);
    console.log(spread("converge", times));
    console.log(spread("gap then", gaps));
  } finally {
    cleanup();
  }
});

// Main-thread busy time of a page over a stretch of wall time, as a share.
async function busyShare(page: Page, ms: number): Promise<number> {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Performance.enable");
  const task = async () => {
    const { metrics } = await cdp.send("Performance.getMetrics");
    return metrics.find((m) => m.name === "TaskDuration")!.value;
  };
  const before = await task();
  const t0 = Date.now();
  await page.waitForTimeout(ms);
  const share = (await task() - before) / ((Date.now() - t0) / 1000);
  await cdp.detach();
  return share;
}

test("console page CPU while a video slide plays", async ({ openWindow }) => {
  test.setTimeout(600_000);
  const console_ = await openWindow("console");
  await console_.setViewportSize({ width: 1280, height: 820 });
  const output = await openWindow("output");
  const { item, cleanup } = await importClip(console_, 120);
  try {
    await console_.getByRole("tab", { name: "Media" }).click();
    await expect(console_.locator(`[data-media="${item.id}"]`)).toBeVisible();
    await console_.getByRole("tab", { name: "Live" }).click();
    const seconds = 10;
    const idle: number[] = [];
    const playing: number[] = [];
    for (let i = 0; i < 3; i++) idle.push(await busyShare(console_, seconds * 1000));
    await console_.getByRole("tab", { name: "Media" }).click();
    await console_.locator(`[data-media="${item.id}"]`).getByRole("button", { name: "Show" }).click();
    await expect(console_.getByText(`Video: ${item.title}`)).toBeVisible();
    await console_.getByRole("tab", { name: "Live" }).click();
    await expect.poll(() => output.locator("video.videoslide").evaluate((v: HTMLVideoElement) => v.currentTime)).toBeGreaterThan(0.5);
    for (let i = 0; i < 3; i++) playing.push(await busyShare(console_, seconds * 1000));
    const med = (xs: number[]) => [...xs].sort((a, b) => a - b)[1];
    console.log(`console main thread, Live tab, 3 × ${seconds} s each (share of one core, median)`);
    console.log(`idle     ${(med(idle) * 100).toFixed(2)} %  (${idle.map((x) => (x * 100).toFixed(2)).join(", ")})`);
    console.log(`video    ${(med(playing) * 100).toFixed(2)} %  (${playing.map((x) => (x * 100).toFixed(2)).join(", ")})`);
    console.log(`ratio    ${(med(playing) / med(idle)).toFixed(2)}`);
  } finally {
    cleanup();
  }
});

test("Look page change to the projector painted", async ({ openWindow }) => {
  test.setTimeout(900_000);
  const console_ = await openWindow("console");
  await console_.setViewportSize({ width: 1280, height: 820 });
  const output = await openWindow("output");
  await output.bringToFront();
  await invoke(console_, "show_slide", { kind: "text", title: "Welcome", body: "Harvest supper at six", sub: "" });
  await expect(output.getByText("Harvest supper at six")).toBeVisible();
  await console_.getByRole("tab", { name: "Look" }).click();
  // Two presets in turn, each told apart on the projector by its first colour.
  const presets = [
    { name: "Slate", colour: "rgb(42, 53, 72)" },
    { name: "Forest", colour: "rgb(18, 48, 31)" },
  ];
  const painted: number[] = [];
  for (let i = 0; i < 5 + RUNS; i++) {
    const p = presets[i % 2];
    // Armed before the click, so no change can slip past the observer.
    await output.evaluate((colour) => {
      const w = window as unknown as { __lookPainted?: Promise<number> };
      w.__lookPainted = new Promise<number>((resolve) => {
        const now = () => performance.timeOrigin + performance.now();
        const has = () => [...document.querySelectorAll<HTMLElement>("[style]")].some((e) => e.style.background.includes(colour));
        const observer = new MutationObserver(() => {
          if (!has()) return;
          observer.disconnect();
          requestAnimationFrame(() => {
            const channel = new MessageChannel();
            channel.port1.onmessage = () => resolve(now());
            channel.port2.postMessage(null);
          });
        });
        observer.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ["style"] });
      });
    }, p.colour);
    const sent = await console_.evaluate((name) => {
      const t0 = performance.timeOrigin + performance.now();
      document.querySelector<HTMLButtonElement>(`[data-gradient="${name}"]`)!.click();
      return t0;
    }, p.name);
    const at = await output.evaluate(() => (window as unknown as { __lookPainted: Promise<number> }).__lookPainted);
    if (i >= 5) painted.push(at - sent);
  }
  console.log(`Look preset click → projector painted, ${RUNS} runs`);
  console.log(spread("painted", painted));
});
