// Timing, run on demand (KVR_CORE_BENCH=1 with playwright.core.config.ts):
// from the console page calling `show_verse` to the projector page having
// painted the verse, against the real command layer. Prints the spread.
//
//   KVR_CORE_BENCH=1 KVR_TESTHOST=<release build>/native/kelvara-testhost \
//   KVR_WEB_DIST=<build>/web/dist node node_modules/@playwright/test/cli.js test -c playwright.core.config.ts
//
// (the release preset builds the test host with -DKVR_BUILD_TESTS=ON).
//
// Both marks use performance.timeOrigin + performance.now(), which count
// from one clock in every page of the browser. "shown" is the moment a
// DOM mutation put the text in the document; "painted" is a task posted
// from the next animation frame's callback, which runs once that frame
// has been produced. "answered" is the console's call coming back.
import type { Page } from "@playwright/test";
import { expect, test } from "./fixtures";
import { arm, spread } from "./marks";
import type { WithIpc } from "../shared/page-ipc";

const RUNS = Number(process.env.KVR_BENCH_RUNS ?? 100);
const WARMUP = 5;

interface Hit {
  label: string;
  text: string;
}

async function showAndWait(console_: Page, output: Page, hit: Hit): Promise<{ answered: number; shown: number; painted: number }> {
  await arm(output, hit.text);
  const sent = await console_.evaluate(async (h) => {
    const t0 = performance.timeOrigin + performance.now();
    await (window as unknown as WithIpc).__KVR_IPC__.invoke("show_verse", { hit: h });
    return { t0, answered: performance.timeOrigin + performance.now() };
  }, hit);
  const marks = await output.evaluate(
    () => (window as unknown as { __painted: Promise<{ shown: number; painted: number }> }).__painted,
  );
  return { answered: sent.answered - sent.t0, shown: marks.shown - sent.t0, painted: marks.painted - sent.t0 };
}

test("show_verse to painted text on the projector page", async ({ openWindow }) => {
  test.setTimeout(600_000);
  const console_ = await openWindow("console");
  const output = await openWindow("output");
  const hits: Hit[] = [];
  for (const input of ["John 3:16", "John 3:17"]) {
    const found = (await console_.evaluate((i) => (window as unknown as WithIpc).__KVR_IPC__.invoke("lookup", { input: i }), input)) as Hit[];
    hits.push(found[0]);
  }
  // The projector is a visible window in the app: its page must not be throttled as a background tab.
  await output.bringToFront();
  // Alternate two verses so every run changes what is on screen.
  const answered: number[] = [];
  const shown: number[] = [];
  const painted: number[] = [];
  for (let i = 0; i < WARMUP + RUNS; i++) {
    const r = await showAndWait(console_, output, hits[i % 2]);
    if (i >= WARMUP) {
      answered.push(r.answered);
      shown.push(r.shown);
      painted.push(r.painted);
    }
  }
  expect(painted).toHaveLength(RUNS);
  console.log(`show_verse → projector page, ${RUNS} runs (${process.env.KVR_TESTHOST ?? ""})`);
  console.log(spread("answered", answered));
  console.log(spread("shown", shown));
  console.log(spread("painted", painted));
});
