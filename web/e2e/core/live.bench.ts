// Timing, run on demand (KVR_CORE_BENCH=1 with playwright.core.config.ts, as
// paint.bench.ts says): from a "transcript" event raised by the native side
// arriving in the console page to the verse painted on the projector page,
// through the console's whole pipeline (cleaning, lookup_live, the queue,
// show_verse). Each run names another verse, so no repeat block applies.
import type { Page } from "@playwright/test";
import { expect, test } from "./fixtures";
import { arm, spread } from "./marks";
import type { WithIpc } from "../shared/page-ipc";

const RUNS = Number(process.env.KVR_BENCH_RUNS ?? 200);
const WARMUP = 5;

// Records, in the console page, when each "transcript" event arrives.
function watchArrivals(console_: Page): Promise<void> {
  return console_.evaluate(async () => {
    const w = window as unknown as WithIpc & { __arrived?: number[] };
    w.__arrived = [];
    const handler = w.__KVR_IPC__.transformCallback(() => w.__arrived!.push(performance.timeOrigin + performance.now()));
    await w.__KVR_IPC__.invoke("plugin:event|listen", { event: "transcript", target: { kind: "Any" }, handler });
  });
}

test("transcript event to the verse painted on the projector page", async ({ core, openWindow }) => {
  test.setTimeout(900_000);
  const console_ = await openWindow("console");
  await expect(console_.getByText("Nothing on screen")).toBeVisible();
  const output = await openWindow("output");
  await output.bringToFront();
  await watchArrivals(console_);
  // Psalm 119 and 118 give more than 200 verses, one per run.
  const verses = (await console_.evaluate(async () => {
    const ipc = (window as unknown as WithIpc).__KVR_IPC__;
    const a = await ipc.invoke("verse_range", { book: 18, chapter: 119, from: 1, to: 176, translation: null });
    const b = await ipc.invoke("verse_range", { book: 18, chapter: 118, from: 1, to: 29, translation: null });
    return [...(a as unknown[]), ...(b as unknown[])];
  })) as { text: string; reference: { chapter: number; verse: number } }[];
  expect(verses.length).toBeGreaterThanOrEqual(WARMUP + RUNS);

  const painted: number[] = [];
  const shown: number[] = [];
  for (let i = 0; i < WARMUP + RUNS; i++) {
    const v = verses[i];
    await arm(output, v.text.slice(0, 60));
    core.emit("transcript", { text: `psalm ${v.reference.chapter} verse ${v.reference.verse} says`, ms: 200, seg: i + 1 });
    const marks = await output.evaluate(
      () => (window as unknown as { __painted: Promise<{ shown: number; painted: number }> }).__painted,
    );
    const arrived = await console_.evaluate(() => (window as unknown as { __arrived: number[] }).__arrived.at(-1)!);
    if (i >= WARMUP) {
      shown.push(marks.shown - arrived);
      painted.push(marks.painted - arrived);
    }
  }
  console.log(`"transcript" in the console → projector page, ${RUNS} runs (${process.env.KVR_TESTHOST ?? ""})`);
  console.log(spread("shown", shown));
  console.log(spread("painted", painted));
});

// From Enter in "Find a verse" with the whole of Psalm 119 (verse_range,
// packing into a reading, show_verse) to its first slide painted on the
// projector page; John 3:16 goes up between runs so every run changes the screen.
test("a 176-verse range from Enter to its first slide painted", async ({ openWindow }) => {
  test.setTimeout(900_000);
  const console_ = await openWindow("console");
  await expect(console_.getByText("Nothing on screen")).toBeVisible();
  const output = await openWindow("output");
  await output.bringToFront();
  const box = console_.getByPlaceholder("john 3 16 · psalm 91 1-2");
  const results = console_.locator("section", { has: console_.getByRole("heading", { name: "Find a verse" }) });
  await console_.evaluate(() => {
    const w = window as unknown as { __enter?: number };
    window.addEventListener("keydown", (e) => {
      if (e.key === "Enter") w.__enter = performance.timeOrigin + performance.now();
    }, { capture: true });
  });
  // Enter shows the first result, so the answer for this text must be in first.
  const show = async (input: string, label: string) => {
    await box.fill(input);
    await expect(results.getByRole("button").first()).toHaveText(new RegExp(`^${label}(?![\\d:-])`));
    await box.press("Enter");
  };
  const runs = Math.min(RUNS, 60);
  const painted: number[] = [];
  for (let i = 0; i < WARMUP + runs; i++) {
    await arm(output, "For God so loved the world");
    await show("john 3 16", "John 3:16");
    await output.evaluate(() => (window as unknown as { __painted: Promise<unknown> }).__painted);
    await arm(output, "Blessed are the undefiled in the way");
    await show("psalm 119 1-176", "Psalm 119:1-176");
    const marks = await output.evaluate(
      () => (window as unknown as { __painted: Promise<{ shown: number; painted: number }> }).__painted,
    );
    const enter = await console_.evaluate(() => (window as unknown as { __enter: number }).__enter);
    if (i >= WARMUP) painted.push(marks.painted - enter);
  }
  console.log(`Psalm 119:1-176 from Enter → first slide painted, ${runs} runs`);
  console.log(spread("painted", painted));
});
