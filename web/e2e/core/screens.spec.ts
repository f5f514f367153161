// Pictures of a reading in progress against the real command layer: a
// spoken range that packs into several slides, stepped on by key and by a
// spoken verse number. The console at its usual window size and the
// projector page at the two common projector sizes, kept in the ring's
// screenshots folder after the state they show has been checked.
import type { Page } from "@playwright/test";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { outDir } from "../shared/env";
import { expect, test } from "./fixtures";

const SHOT_DIR = join(outDir("e2e-core"), "screenshots");

async function shoot(page: Page, name: string): Promise<void> {
  mkdirSync(SHOT_DIR, { recursive: true });
  await page.evaluate(() => document.fonts.ready.then(() => undefined));
  const { width, height } = page.viewportSize()!;
  await page.mouse.move(0, height - 1);
  const path = join(SHOT_DIR, `${name}-${width}x${height}.png`);
  await page.screenshot({ path, animations: "disabled" });
  test.info().annotations.push({ type: "screenshot", description: path });
}

// Romans 8:28, 8:31, 8:37 and 8:39, as the bundled King James text has them.
const V28 = "And we know that all things work together for good";
const V31 = "What shall we then say to these things?";
const V37 = "Nay, in all these things we are more than conquerors";
const V39 = "Nor height, nor depth, nor any other creature";

test("a spoken range is read slide by slide; the console and the projector show where it stands", async ({
  core,
  openWindow,
}) => {
  const console_ = await openWindow("console");
  await console_.setViewportSize({ width: 1280, height: 820 });
  await expect(console_.getByText("Nothing on screen")).toBeVisible();
  const output = await openWindow("output");
  await output.setViewportSize({ width: 1920, height: 1080 });

  const said = "our text this morning is romans eight twenty eight to thirty nine";
  core.emit("transcript", { text: said, ms: 420, seg: 1 });
  const onScreen = output.locator(".vtxt");
  await expect(onScreen).toContainText(V28);
  // Twelve verses do not fit one slide: only the first ones are up.
  await expect(onScreen).not.toContainText(V39);
  await expect(console_.locator(".live-preview .vtxt")).toContainText(V28);

  // The arrow key steps on within the reading.
  await console_.locator("body").click({ position: { x: 5, y: 800 } });
  await console_.keyboard.press("ArrowRight");
  await expect(onScreen).not.toContainText(V28);
  await expect(onScreen).toContainText(V31);

  // A verse of the reading, spoken, jumps to its slide and says where that is.
  core.emit("transcript", { text: "look at verse thirty seven", ms: 260, seg: 2 });
  await expect(onScreen).toContainText(V37);
  const status = console_.getByRole("status");
  await expect(status).toHaveText(/^Following the reading: Romans 8:3\d-3\d \(\d of \d\)$/);
  const [, first, last, shown, count] = /8:(\d+)-(\d+) \((\d) of (\d)\)$/.exec((await status.textContent()) ?? "")!;
  expect(Number(first)).toBeLessThanOrEqual(37);
  expect(Number(last)).toBeGreaterThanOrEqual(37);
  expect(Number(shown)).toBeGreaterThan(2);
  expect(Number(shown)).toBeLessThanOrEqual(Number(count));
  await shoot(console_, "console-reading");

  // The packed verse keeps its number, and the slide fits the projector.
  for (const size of [
    { width: 1920, height: 1080 },
    { width: 1280, height: 720 },
  ]) {
    await output.setViewportSize(size);
    await expect(onScreen).toContainText(`\u00b3\u2077 ${V37}`);
    const fits = await onScreen.evaluate((el) => {
      const box = el.closest(".slide")!.getBoundingClientRect();
      const r = el.getBoundingClientRect();
      return r.top >= box.top && r.bottom <= box.bottom && r.left >= box.left && r.right <= box.right;
    });
    expect(fits, `reading slide fits at ${size.width}x${size.height}`).toBe(true);
    await shoot(output, "projector-reading");
  }
});
