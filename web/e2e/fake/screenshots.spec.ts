// Pictures of the projector page at the two common projector sizes, kept in
// the build tree for a person to look at (the folder is printed below). The
// test checks only what can be checked without eyes: the text fits its box.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { expect, OUT, test } from "./fixtures";
import { BLANK, defaultTheme, JOHN_3_16, LOGO, PSALM_119_PACKED, SHORT_VERSE, SUMMARY, TITLE_ONLY, type SlideMsg } from "./slides";

const SHOTS: { name: string; slide: SlideMsg | null; text?: string }[] = [
  { name: "idle", slide: null },
  { name: "verse-short", slide: SHORT_VERSE, text: ".vtxt" },
  { name: "verse-john-3-16", slide: JOHN_3_16, text: ".vtxt" },
  { name: "verse-psalm-119-packed", slide: PSALM_119_PACKED, text: ".vtxt" },
  { name: "title-only", slide: TITLE_ONLY, text: ".texttitle" },
  { name: "logo", slide: LOGO, text: ".logoname" },
  { name: "blank", slide: BLANK },
  { name: "summary", slide: SUMMARY, text: ".points" },
];

const SIZES = [
  { width: 1920, height: 1080 },
  { width: 1280, height: 720 },
];

export const SHOT_DIR = join(OUT, "screenshots");

for (const size of SIZES) {
  test(`projector screenshots at ${size.width}x${size.height}`, async ({ hub }) => {
    mkdirSync(SHOT_DIR, { recursive: true });
    const page = await hub.open("output", "output.html", size);
    await expect.poll(() => hub.eventsNamed("output-ready").length).toBe(1);
    for (const shot of SHOTS) {
      if (shot.slide) {
        await hub.emit("output-theme", defaultTheme());
        await hub.emit("slide", shot.slide);
      }
      if (shot.text) await expect(page.locator(shot.text)).toBeVisible();
      await page.evaluate(() => document.fonts.ready.then(() => undefined));
      if (shot.text) {
        // Nothing of the text is cut off by the slide box.
        const fit = await page.locator(shot.text).evaluate((el) => {
          const box = el.closest(".slide")!.getBoundingClientRect();
          const r = el.getBoundingClientRect();
          return r.top >= box.top && r.bottom <= box.bottom && r.left >= box.left && r.right <= box.right;
        });
        expect(fit, `${shot.name} fits`).toBe(true);
      }
      const path = join(SHOT_DIR, `projector-${shot.name}-${size.width}x${size.height}.png`);
      await page.screenshot({ path, animations: "disabled" });
      test.info().annotations.push({ type: "screenshot", description: path });
    }
  });
}
