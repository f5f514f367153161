// The media library against the real command layer: a clip chosen from
// this computer is copied into the library by `import_media`, listed, and
// shown on the projector page, which plays it from the host's asset server.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { webmClip } from "../shared/media";
import { openConsole } from "./dialogs";
import { expect, test } from "./fixtures";

test("a clip imported into the media library plays on the projector", async ({ context, core, pages, openWindow, pageErrors }) => {
  test.slow();
  const dir = mkdtempSync(join(tmpdir(), "kvr-media-"));
  try {
    const clip = webmClip(dir, { seconds: 4 });
    const output = await openWindow("output");
    const page = await openConsole(context, pages.origin, core, pageErrors);
    await page.evaluate((path) => {
      (window as unknown as { __dialogs: Record<string, unknown> }).__dialogs = { "plugin:dialog|open": [path] };
    }, clip);
    await page.getByRole("tab", { name: "Media" }).click();
    await page.getByRole("button", { name: "Add from this computer" }).click();
    await expect(page.getByText("Added to General video.")).toBeVisible();
    const card = page.locator("article[data-media]");
    await expect(card).toHaveCount(1);
    await expect(card).toContainText("clip-4s-320x180");
    await expect(card).toContainText("General video");

    await card.getByRole("button", { name: "Show" }).click();
    await expect(page.getByText("Video: clip-4s-320x180")).toBeVisible();
    // The library's copy, not the chosen file, is what the projector plays.
    const video = output.locator("video").first();
    await expect(video).toHaveAttribute("src", new RegExp(`^${core.assets.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}`));
    expect(await video.getAttribute("src")).not.toContain(encodeURIComponent(dir));
    await expect.poll(() => video.evaluate((v: HTMLVideoElement) => v.currentTime), { timeout: 15_000 }).toBeGreaterThan(0.5);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
