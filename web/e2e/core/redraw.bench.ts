// Timing, run on demand (KVR_CORE_BENCH=1 with playwright.core.config.ts, as
// paint.bench.ts says): one coalesced redraw of the whole console, from the
// request to the committed page, with a full service's worth of state: 200
// processed transcript lines, 12 verses shown recently and 8 waiting under
// Hold. The console times each redraw itself ("console-draw").
import type { Page } from "@playwright/test";
import { expect, test } from "./fixtures";
import { spread } from "./marks";

const RUNS = Number(process.env.KVR_BENCH_RUNS ?? 50);

interface Draw {
  start: number;
  duration: number;
}

const lastDraw = (page: Page) =>
  page.evaluate((): Draw | null => {
    const e = performance.getEntriesByName("console-draw", "measure").at(-1);
    return e ? { start: e.startTime, duration: e.duration } : null;
  });

test("console redraw with 200 lines, 12 recent and 8 waiting", async ({ core, openWindow }) => {
  test.setTimeout(900_000);
  const console_ = await openWindow("console");
  await console_.setViewportSize({ width: 1280, height: 820 });
  await expect(console_.getByText("Nothing on screen")).toBeVisible();
  await openWindow("output");

  // 192 verses shown one after another; the last 12 stay in "Shown recently".
  const shown = [
    ...Array.from({ length: 176 }, (_, i) => [119, i + 1]),
    ...Array.from({ length: 16 }, (_, i) => [118, i + 1]),
  ];
  for (const [i, [chapter, verse]] of shown.entries()) {
    core.emit("transcript", { text: `psalm ${chapter} verse ${verse} says`, ms: 200, seg: i + 1 });
    if ((i + 1) % 16 === 0) await expect(console_.getByText(`Psalm ${chapter}:${verse}`).first()).toBeVisible();
  }
  // Hold on (the find box has the focus from the start), then 8 more
  // references wait in the queue.
  await console_.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
  await console_.keyboard.press("h");
  for (let v = 1; v <= 8; v++) core.emit("transcript", { text: `psalm 116 verse ${v} says`, ms: 200, seg: 500 + v });
  await expect(console_.getByTitle("Show now")).toHaveCount(8);

  const times: number[] = [];
  for (let i = 0; i < RUNS; i++) {
    const prev = (await lastDraw(console_))?.start ?? -1;
    // Filler changes only the raw list, but asks for a whole redraw.
    core.emit("transcript", { text: "Thank you.", ms: 100, seg: 1000 + i });
    await expect.poll(async () => (await lastDraw(console_))?.start ?? -1).not.toBe(prev);
    times.push((await lastDraw(console_))!.duration);
  }
  console.log(`console redraw, 200 lines + 12 recent + 8 waiting, ${times.length} draws`);
  console.log(spread("draw", times));
});
