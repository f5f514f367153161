// The Media tab against the fake native side: files added from this
// computer, played by the background audio bar, renamed and deleted.
import type { Page } from "@playwright/test";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { wavTone, webmClip } from "../shared/media";
import { answerConsoleStart, expect, OUT, test } from "./fixtures";
import type { FakeNative } from "./hub";

const FOLDERS = [
  { id: "general-video", name: "General video", kind: "video" },
  { id: "worship-audio", name: "Worship audio", kind: "audio" },
];

async function openMedia(hub: FakeNative): Promise<Page> {
  const page = await hub.open("console", "index.html", { width: 1280, height: 820 });
  await expect.poll(() => hub.listenersOf("console").length).toBeGreaterThan(10);
  await page.getByRole("tab", { name: "Media" }).click();
  return page;
}

test("a file added from this computer plays in the room; the bar stops it", async ({ hub, servers }) => {
  const tone = wavTone(servers.mediaDir);
  const entry = { id: "m1", folder: "worship-audio", kind: "audio", title: "Prelude", file: "m1.wav", added: 5, path: tone };
  answerConsoleStart(hub)
    .answer("media_folders", { value: FOLDERS })
    .answer("plugin:dialog|open", { value: ["/home/op/Prelude.wav"] })
    .answer("import_media", { value: [entry] })
    .answerOnce("rename_media", { value: [{ ...entry, title: "Opening" }] })
    .answer("delete_media", { value: [] });
  const page = await openMedia(hub);
  await expect(page.getByText("Nothing here yet. Search YouTube or TervinMusic on the right, or add files from this computer.")).toBeVisible();
  await page.locator("[data-folder=worship-audio]").click();
  await page.getByRole("button", { name: "Add from this computer" }).click();
  await expect(page.locator("[data-sonner-toast]", { hasText: "Added to Worship audio." })).toBeVisible();
  expect(hub.callsOf("import_media").map((c) => c.args)).toEqual([{ paths: ["/home/op/Prelude.wav"], folder: "worship-audio" }]);

  const card = page.locator("[data-media=m1]");
  await card.getByRole("button", { name: "Play" }).click();
  await expect(page.getByText("Playing Prelude")).toBeVisible();
  const bar = page.locator("[data-audio-bar]");
  await expect(bar).toContainText("Prelude");
  await expect(bar.getByRole("button", { name: "Pause" })).toBeVisible();
  await expect.poll(() => servers.media.requests.some((r) => r.path.endsWith(encodeURIComponent(tone)))).toBe(true);
  const dir = join(OUT, "screenshots");
  mkdirSync(dir, { recursive: true });
  await page.screenshot({ path: join(dir, "media-page.png") });
  await bar.getByRole("button", { name: "Stop" }).click();
  await expect(bar).toHaveCount(0);

  await card.getByRole("button", { name: "Rename" }).click();
  await page.getByRole("textbox", { name: "Name" }).fill(" Opening ");
  await page.getByRole("button", { name: "OK" }).click();
  await expect(card).toContainText("Opening");
  expect(hub.callsOf("rename_media").map((c) => c.args)).toEqual([{ id: "m1", title: " Opening " }]);

  // Declining the question keeps the file.
  hub.answerOnce("plugin:dialog|confirm", { value: false }).answerOnce("plugin:dialog|confirm", { value: true });
  await card.getByRole("button", { name: "Delete from this computer" }).click();
  await expect.poll(() => hub.callsOf("plugin:dialog|confirm").length).toBe(1);
  await expect(card).toBeVisible();
  expect(hub.callsOf("delete_media")).toHaveLength(0);
  await card.getByRole("button", { name: "Delete from this computer" }).click();
  await expect(card).toHaveCount(0);
  expect(hub.callsOf("plugin:dialog|confirm").map((c) => c.args.message)).toEqual([
    "Delete \u201cOpening\u201d from this computer?",
    "Delete \u201cOpening\u201d from this computer?",
  ]);
  expect(hub.callsOf("delete_media").map((c) => c.args)).toEqual([{ id: "m1" }]);
});

test("a library video goes on the projector; its muted copy follows the console's clock", async ({ hub, servers }) => {
  test.slow();
  const clip = webmClip(servers.mediaDir, { seconds: 6 });
  const url = hub.assetUrl(clip);
  const entry = { id: "v1", folder: "general-video", kind: "video", title: "Welcome", file: "v1.webm", added: 5, path: clip };
  answerConsoleStart(hub).answer("media_folders", { value: FOLDERS }).answer("list_media", { value: [entry] });
  const out = await hub.open("output", "output.html", { width: 640, height: 360 });
  const page = await openMedia(hub);
  await page.locator("[data-media=v1]").getByRole("button", { name: "Show" }).click();
  await expect(page.getByText("Video: Welcome")).toBeVisible();
  expect(hub.callsOf("show_slide").map((c) => c.args)).toEqual([{ kind: "video", title: "Welcome", body: url, sub: "" }]);

  const syncs = () => hub.eventsNamed("video-sync", "console").map((e) => e.payload as { src: string; t: number; playing: boolean });
  await expect.poll(() => syncs().filter((s) => s.playing && s.t > 0.5).length).toBeGreaterThan(0);
  expect(new Set(syncs().map((s) => s.src))).toEqual(new Set([url]));
  // The projector's copy stays within the receivers' resync distance.
  const gap = async () => {
    const projector = await out.locator("video").first().evaluate((v: HTMLVideoElement) => v.currentTime);
    return Math.abs(projector - (syncs().at(-1)?.t ?? 0));
  };
  await expect.poll(gap, { timeout: 10_000 }).toBeLessThan(0.6);

  // Blackout releases the console's file: the sender stops.
  await page.locator("body").press("b");
  await expect.poll(() => hub.callsOf("show_slide").length).toBe(2);
  const before = syncs().length;
  // Long enough on the console's own timers for two more messages (one every 250 ms).
  await hub.pageQuiet(page, 600);
  expect(syncs().length - before).toBeLessThanOrEqual(1);
});
