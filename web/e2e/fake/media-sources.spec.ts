// The Media page's sources column and preview against the fake native side:
// a YouTube search, a download into the folder on show with its progress
// arriving as events, the preview of a result (HLS failing over to separate
// picture and sound streams served from loopback) and of a library file,
// and the remembered source tab.
import type { Page } from "@playwright/test";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { pngPicture, wavTone, webmClip } from "../shared/media";
import { answerConsoleStart, expect, OUT, test } from "./fixtures";
import type { FakeNative } from "./hub";

const FOLDERS = [
  { id: "general-video", name: "General video", kind: "video" },
  { id: "song-video", name: "Song video (no lyrics)", kind: "video" },
  { id: "song-audio", name: "Song audio", kind: "audio" },
  { id: "instrumental-audio", name: "Instrumental audio", kind: "audio" },
  { id: "instrumental-lyrics", name: "Instrumental with lyrics", kind: "video" },
];
const VIDEO_ID = "aBcDeFgHiJk";

async function openMedia(hub: FakeNative): Promise<Page> {
  const page = await hub.open("console", "index.html", { width: 1280, height: 820 });
  await expect.poll(() => hub.listenersOf("console").length).toBeGreaterThan(10);
  await page.getByRole("tab", { name: "Media" }).click();
  return page;
}

const toast = (page: Page, text: string) => page.locator("[data-sonner-toast]", { hasText: text });

test("a YouTube result downloads into the folder on show with live progress, and is listed when done", async ({ hub, servers, context }) => {
  test.slow();
  const thumb = pngPicture(servers.mediaDir, 320, 180);
  const result = { id: VIDEO_ID, title: "Soaking piano", channel: "Keys", duration_s: 187, thumbnail: hub.assetUrl(thumb) };
  const entry = {
    id: "y1", folder: "song-audio", kind: "audio", title: "Soaking piano", file: `${VIDEO_ID}.m4a`,
    added: 9, path: wavTone(servers.mediaDir), youtube_id: VIDEO_ID, channel: "Keys",
  };
  let listed: unknown[] = [];
  answerConsoleStart(hub)
    .answer("media_folders", { value: FOLDERS })
    .answer("media_tools", { value: { ffmpeg: false } })
    .answer("list_media", { handler: () => listed })
    .answerOnce("youtube_search", { error: "search failed" })
    .answer("youtube_search", { value: [result] })
    .answer("youtube_download", { value: null })
    // The HLS address is missing on the server: the preview falls back to the separate streams.
    .answer("youtube_preview_url", {
      value: { hls: hub.assetUrl(join(servers.mediaDir, "missing.m3u8")), video: hub.assetUrl(webmClip(servers.mediaDir, { seconds: 30 })), audio: hub.assetUrl(wavTone(servers.mediaDir, 30)) },
    });
  await context.route("https://i.ytimg.com/**", (route) => route.fulfill({ path: thumb, contentType: "image/png" }));
  const page = await openMedia(hub);
  await expect(page.getByRole("tab", { name: "YouTube" })).toHaveAttribute("aria-selected", "true");
  await expect(page.getByText("Results appear here.")).toBeVisible();
  await expect(page.getByText("Without ffmpeg installed, videos download at standard quality.", { exact: false })).toBeVisible();

  await page.locator("[data-folder=song-audio]").click();
  const box = page.getByLabel("Search YouTube");
  // A blank query asks nothing.
  await box.fill("   ");
  await box.press("Enter");
  await box.fill("soaking piano");
  await box.press("Enter");
  await expect(toast(page, "YouTube search failed: search failed")).toBeVisible();
  await page.getByRole("button", { name: "Search" }).click();
  expect(hub.callsOf("youtube_search").map((c) => c.args)).toEqual([{ query: "soaking piano" }, { query: "soaking piano" }]);

  const row = page.locator(`[data-result=${VIDEO_ID}]`);
  await expect(row).toContainText("Keys · 3:07");
  await expect(row.locator("img")).toHaveAttribute("src", result.thumbnail);
  // With an audio folder on show, a video result goes there.
  await expect(row.getByLabel("Download to")).toHaveValue("song-audio");
  await row.getByRole("button", { name: "Get" }).click();
  await expect(row.locator("[data-progress]")).toHaveText("0%");
  expect(hub.callsOf("youtube_download").map((c) => c.args)).toEqual([
    { videoId: VIDEO_ID, folder: "song-audio", title: "Soaking piano", channel: "Keys" },
  ]);
  await hub.emit("media-progress", { id: VIDEO_ID, percent: 41.6 });
  await expect(row.locator("[data-progress]")).toHaveText("42%");
  await expect(row.getByRole("button", { name: "Get" })).toHaveCount(0);
  // The installer's status is told and tracks nothing.
  await hub.emit("media-progress", { id: "", status: "Getting the YouTube downloader (yt-dlp)…" });
  await expect(toast(page, "Getting the YouTube downloader (yt-dlp)…")).toBeVisible();

  // The preview of the same result shows the same download.
  await row.getByRole("button", { name: "Preview Soaking piano" }).click();
  const dialog = page.getByRole("dialog");
  await expect(dialog).toContainText("Keys · 3:07 · preview on this computer only, not on the projector");
  await expect(dialog).toContainText("Downloading 42%");
  expect(hub.callsOf("youtube_preview_url").map((c) => c.args)).toEqual([{ videoId: VIDEO_ID }]);
  const video = dialog.locator("video");
  await expect(video).toHaveAttribute("src", /clip-30s/);
  await expect.poll(() => video.evaluate((v: HTMLVideoElement) => v.currentTime), { timeout: 10_000 }).toBeGreaterThan(0.3);
  await expect(dialog).toContainText("Sound starts off: this computer's sound may be going to the room.");
  await dialog.getByRole("button", { name: "Sound off" }).click();
  await expect(dialog.getByRole("button", { name: "Sound on" })).toBeVisible();
  const gap = () =>
    dialog.evaluate((d) => {
      const v = d.querySelector("video")!;
      const a = d.querySelector("audio")!;
      return a.paused ? Infinity : Math.abs(a.currentTime - v.currentTime);
    });
  await expect.poll(gap).toBeLessThan(0.3);
  // A jump of the picture takes the sound along.
  await video.evaluate((v: HTMLVideoElement) => {
    v.currentTime = 20;
  });
  await expect.poll(gap).toBeLessThan(0.3);
  const dir = join(OUT, "screenshots");
  mkdirSync(dir, { recursive: true });
  await page.screenshot({ path: join(dir, "media-youtube-preview.png") });
  await page.keyboard.press("Escape");
  await expect(dialog).toHaveCount(0);

  listed = [entry];
  await hub.emit("media-done", { id: VIDEO_ID, ok: true, error: null });
  await expect(toast(page, "Downloaded to the media library.")).toBeVisible();
  const card = page.locator("[data-media=y1]");
  await expect(card).toBeVisible();
  await expect(card.locator("img")).toHaveAttribute("src", `https://i.ytimg.com/vi/${VIDEO_ID}/mqdefault.jpg`);
  await expect(row.getByRole("button", { name: "Get" })).toBeVisible();

  // A music track's end refreshes the list without a toast of its own; a failure is told.
  const lists = hub.callsOf("list_media").length;
  await hub.emit("media-done", { id: "https://tracks.example/a.mp3", ok: true, error: null });
  await expect.poll(() => hub.callsOf("list_media").length).toBe(lists + 1);
  await hub.emit("media-done", { id: VIDEO_ID, ok: false, error: "ERROR: Video unavailable" });
  await expect(toast(page, "Download failed: ERROR: Video unavailable")).toBeVisible();
  await expect(page.locator("[data-sonner-toast]", { hasText: "Downloaded to the media library." })).toHaveCount(1);

  await page.screenshot({ path: join(dir, "media-youtube.png") });
});

test("a library file previews here; its actions play it in the room", async ({ hub, servers }) => {
  const entry = { id: "m1", folder: "song-audio", kind: "audio", title: "Prelude", file: "m1.wav", added: 5, path: wavTone(servers.mediaDir), channel: "Choir" };
  answerConsoleStart(hub).answer("media_folders", { value: FOLDERS }).answer("list_media", { value: [entry] });
  const page = await openMedia(hub);
  await page.locator("[data-media=m1]").getByRole("button", { name: "Preview here (not on the projector)" }).click();
  const dialog = page.getByRole("dialog");
  await expect(dialog.getByRole("heading", { name: "Prelude" })).toBeVisible();
  await expect(dialog).toContainText("Song audio · Choir · preview on this computer only, not on the projector");
  await expect(dialog.locator("[data-preview-player]")).toContainText("Audio");
  await expect(dialog.locator("video")).toHaveAttribute("src", hub.assetUrl(entry.path));
  const dir = join(OUT, "screenshots");
  mkdirSync(dir, { recursive: true });
  await page.screenshot({ path: join(dir, "media-preview.png") });
  await dialog.getByRole("button", { name: "Play in the room" }).click();
  await expect(dialog).toHaveCount(0);
  await expect(page.getByText("Playing Prelude")).toBeVisible();
  expect(hub.callsOf("youtube_preview_url")).toHaveLength(0);
});

test("a preview with no playable stream says so", async ({ hub }) => {
  answerConsoleStart(hub)
    .answer("media_folders", { value: FOLDERS })
    .answer("youtube_search", { value: [{ id: VIDEO_ID, title: "Gone", channel: "C", duration_s: null, thumbnail: "" }] })
    .answerOnce("youtube_preview_url", { value: { hls: null, video: null, audio: null } })
    .answerOnce("youtube_preview_url", { error: "Error: preview failed" });
  const page = await openMedia(hub);
  await page.getByLabel("Search YouTube").fill("gone");
  await page.getByRole("button", { name: "Search" }).click();
  const preview = page.getByRole("button", { name: "Preview Gone" });
  await preview.click();
  const dialog = page.getByRole("dialog");
  await expect(dialog).toContainText("Could not load the preview: this computer cannot play YouTube's stream for this video.");
  await expect(dialog.getByRole("button", { name: "Sound off" })).toBeDisabled();
  await expect(dialog.getByRole("button", { name: "Get into General video" })).toBeVisible();
  await page.keyboard.press("Escape");
  await preview.click();
  await expect(dialog).toContainText("Could not load the preview: preview failed");
});

test("the source tab is remembered", async ({ hub }) => {
  // The TervinMusic tab asks for the catalogue as it opens.
  answerConsoleStart(hub).answer("media_folders", { value: FOLDERS }).answer("tervin_catalog", { value: [] });
  const page = await openMedia(hub);
  await page.getByRole("tab", { name: "TervinMusic" }).click();
  await expect(page.getByLabel("Search YouTube")).toHaveCount(0);
  expect(await page.evaluate(() => localStorage.getItem("media-source"))).toBe("tervin");
  await page.reload();
  await expect.poll(() => hub.listenersOf("console").length).toBeGreaterThan(10);
  await page.getByRole("tab", { name: "Media" }).click();
  await expect(page.getByRole("tab", { name: "TervinMusic" })).toHaveAttribute("aria-selected", "true");
  await page.getByRole("tab", { name: "YouTube" }).click();
  expect(await page.evaluate(() => localStorage.getItem("media-source"))).toBe("youtube");
});
